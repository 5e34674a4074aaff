// A log that cannot be used: one clear message, no password in it, nothing else lost. And the
// locations the tool is given.

#include "sample_bank.hpp"
#include "test_database.hpp"

#include "servicelog/location.hpp"
#include "servicelog/owner.hpp"
#include "servicelog/service_log.hpp"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zanst::servicelog {
namespace {

bool contains(const QString& text, const char* part) {
    return text.contains(QLatin1String(part));
}

// Never reachable on this machine: nothing listens on port 1, the socket folder does not exist.
TEST(ServiceLogFaults, UnreachableServerGivesOneMessageWithoutThePassword) {
    const char* urls[] = {
        "postgresql://tech:s3cr%40t-pw@127.0.0.1:1/zanst",
        "postgresql://tech:s3cr%40t-pw@/zanst?host=/nonexistent/zanst-socket&port=5432",
    };
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        const auto parsed = parseLocation(QString::fromLatin1(url));
        ASSERT_TRUE(parsed.location) << parsed.error.toStdString();
        EXPECT_EQ(parsed.location->password, QStringLiteral("s3cr@t-pw"));
        ServiceLog log;
        EXPECT_FALSE(log.open(*parsed.location));
        EXPECT_EQ(log.lastError().kind, ErrorKind::Unreachable);
        const QString message = log.lastError().message;
        EXPECT_TRUE(contains(message, "cannot be reached")) << message.toStdString();
        EXPECT_FALSE(contains(message, "s3cr")) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1Char('\n')));
        // The owner says it once and drops what follows, without a second message.
        ServiceLogOwner owner;
        QSignalSpy status(&owner, &ServiceLogOwner::statusChanged);
        owner.open(*parsed.location);
        owner.beginVisit({});
        owner.takeSnapshot(test::sampleSnapshot(test::sampleBank(1, 4), SnapshotKind::Start, {}));
        ASSERT_EQ(status.size(), 1);
        EXPECT_EQ(status.at(0).at(0).value<LogState>(), LogState::Unavailable);
        EXPECT_TRUE(contains(status.at(0).at(1).toString(), "goes on without the service log"));
        EXPECT_FALSE(contains(status.at(0).at(1).toString(), "s3cr"));
        EXPECT_EQ(owner.droppedWrites(), 1); // the visit; the snapshot had no visit to go to
    }
}

#ifdef ZANST_TEST_POSTGRES

TEST(ServiceLogPostgres, WrongPasswordIsRefusedAndNeverShown) {
    test::TestDatabase db;
    ASSERT_TRUE(db.ok()) << db.error().toStdString();
    Location wrong = db.location();
    wrong.password = QStringLiteral("Wr0ng-pass word");
    ServiceLog log;
    EXPECT_FALSE(log.open(wrong));
    EXPECT_EQ(log.lastError().kind, ErrorKind::Refused);
    EXPECT_TRUE(contains(log.lastError().message, "refused the connection"))
        << log.lastError().message.toStdString();
    EXPECT_FALSE(contains(log.lastError().message, "Wr0ng")) << log.lastError().message.toStdString();
}

TEST(ServiceLogPostgres, ReadOnlyDatabaseAndALostConnection) {
    test::TestDatabase db;
    ASSERT_TRUE(db.ok()) << db.error().toStdString();
    QString id;
    {
        ServiceLog log;
        ASSERT_TRUE(log.open(db.location())) << log.lastError().message.toStdString();
        ASSERT_TRUE(log.beginVisit({}, &id));
    }
    Location admin = db.location();
    admin.database = QStringLiteral("postgres");
    ASSERT_TRUE(db.execute(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                               .arg(db.location().database),
                           &admin));
    {
        ServiceLog log;
        ASSERT_TRUE(log.open(db.location())) << log.lastError().message.toStdString();
        EXPECT_EQ(
            log.recordSnapshot(id, test::sampleSnapshot(test::sampleBank(1, 4), SnapshotKind::Start, {})), 0);
        EXPECT_EQ(log.lastError().kind, ErrorKind::ReadOnly);
        EXPECT_TRUE(contains(log.lastError().message, "is read-only"))
            << log.lastError().message.toStdString();
        EXPECT_TRUE(log.visit(id)); // reading still works
    }
    ASSERT_TRUE(db.execute(QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = off")
                               .arg(db.location().database),
                           &admin));
    // The server ends the connection under the tool's feet.
    ServiceLog log;
    ASSERT_TRUE(log.open(db.location()));
    ASSERT_TRUE(db.execute(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                          " WHERE datname = '%1' AND application_name = 'zanst'")
                               .arg(db.location().database),
                           &admin));
    EXPECT_EQ(log.recordSnapshot(id, test::sampleSnapshot(test::sampleBank(1, 4), SnapshotKind::Start, {})),
              0);
    EXPECT_EQ(log.lastError().kind, ErrorKind::Unreachable) << log.lastError().message.toStdString();
    ServiceLog again;
    ASSERT_TRUE(again.open(db.location()));
    EXPECT_TRUE(again.visit(id)->snapshots.empty());
}

#else

class SqliteFaults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(db.ok()); }
    test::TestDatabase db;
};

TEST_F(SqliteFaults, LockedFileGivesOneMessageAndKeepsWhatWasWritten) {
    ServiceLogOwner owner;
    QSignalSpy status(&owner, &ServiceLogOwner::statusChanged);
    owner.open(db.location());
    ASSERT_EQ(owner.state(), LogState::Ready);
    VisitStart start;
    start.site = QStringLiteral("Locked");
    owner.beginVisit(start);
    const QString id = owner.currentVisit();
    ASSERT_FALSE(id.isEmpty());
    const auto bank = test::sampleBank(2, 16);
    owner.takeSnapshot(test::sampleSnapshot(bank, SnapshotKind::Start, {}));

    {
        test::RawConnection other(db.location()); // another program holds the write lock
        QSqlQuery q(other.db());
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN IMMEDIATE")));
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE visits SET notes = 'theirs'")));
        owner.takeSnapshot(test::sampleSnapshot(bank, SnapshotKind::Manual, {}));
        owner.takeSnapshot(test::sampleSnapshot(bank, SnapshotKind::Manual, {}));
        owner.endVisit(EndReason::Closed);
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
    }
    ASSERT_EQ(status.size(), 2);
    EXPECT_EQ(status.at(1).at(0).value<LogState>(), LogState::Unavailable);
    const QString message = status.at(1).at(1).toString();
    EXPECT_TRUE(contains(message, "is locked by another program")) << message.toStdString();
    EXPECT_TRUE(contains(message, "writing a snapshot")) << message.toStdString();
    EXPECT_EQ(owner.droppedWrites(), 3);

    ServiceLog log;
    ASSERT_TRUE(log.open(db.location()));
    const auto v = log.visit(id);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->site, QStringLiteral("Locked"));
    ASSERT_EQ(v->snapshots.size(), 1u);
    EXPECT_EQ(v->snapshots[0].bank.balancers.size(), 32u);
}

TEST_F(SqliteFaults, DamagedFilesAreNamedAndLeftAsTheyAre) {
    // A log with some visits, then damaged in three ways.
    {
        ServiceLog log;
        ASSERT_TRUE(log.open(db.location()));
        for (int i = 0; i < 20; ++i) {
            QString id;
            ASSERT_TRUE(log.beginVisit({}, &id));
            log.recordSnapshot(id, test::sampleSnapshot(test::sampleBank(4, 16), SnapshotKind::Start, {}));
        }
        log.close();
        test::RawConnection raw(db.location());
        QSqlQuery(raw.db()).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    QFile original(db.location().path);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray good = original.readAll();
    original.close();
    ASSERT_GT(good.size(), 40000);

    QByteArray overwritten = good;
    for (qsizetype i = 8192; i < overwritten.size() - 4096; ++i) {
        overwritten[i] = static_cast<char>(i * 31 + 7);
    }
    const struct {
        const char* what;
        QByteArray bytes;
    } rows[] = {
        {"not a database at all", QByteArray("Number of instances: 0\n").repeated(100)},
        {"pages overwritten", overwritten},
        {"header damaged", QByteArray(100, 'x') + good.mid(100)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const QString path = db.folder() + QStringLiteral("/damaged.sqlite");
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(row.bytes);
        f.close();
        Location where;
        where.path = path;
        ServiceLog log;
        bool failed = !log.open(where);
        if (!failed) {
            // The first pages may survive: the damage shows when the visits are read.
            failed = !log.visits() || !log.exportVisits();
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(log.lastError().kind, ErrorKind::Corrupt) << log.lastError().message.toStdString();
        EXPECT_TRUE(contains(log.lastError().message, "is damaged")) << log.lastError().message.toStdString();
        EXPECT_TRUE(contains(log.lastError().message, "damaged.sqlite"));
        log.close();
        QFile back(path);
        ASSERT_TRUE(back.open(QIODevice::ReadOnly));
        EXPECT_EQ(back.readAll(), row.bytes) << "the damaged file was changed";
    }
}

TEST_F(SqliteFaults, ReadOnlyFileAndAFolderThatCannotBeMade) {
    {
        ServiceLog log;
        ASSERT_TRUE(log.open(db.location()));
    }
    // Root writes any file, so the writer runs as an unprivileged user when the tests run as root.
    ASSERT_EQ(::chmod(qPrintable(db.location().path), 0444), 0);
    ASSERT_EQ(::chmod(qPrintable(db.folder()), 0755), 0);
    QProcess child;
    child.setProgram(QStringLiteral(ZANST_SERVICELOG_CHILD));
    child.setArguments({QStringLiteral("sqlite:") + db.location().path, QString(), QStringLiteral("-1")});
    if (::geteuid() == 0) {
        child.setChildProcessModifier([] {
            const gid_t nogroup = 65534;
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
        });
    }
    child.start();
    ASSERT_TRUE(child.waitForFinished(20000));
    ASSERT_EQ(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    EXPECT_TRUE(out.startsWith(QStringLiteral("error %1 ").arg(static_cast<int>(ErrorKind::ReadOnly))) ||
                out.startsWith(QStringLiteral("error %1 ").arg(static_cast<int>(ErrorKind::Unreachable))))
        << out.toStdString();
    EXPECT_TRUE(contains(out, "is read-only") || contains(out, "cannot be opened")) << out.toStdString();

    QFile blocker(db.folder() + QStringLiteral("/plain-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Location below;
    below.path = db.folder() + QStringLiteral("/plain-file/service-log.sqlite");
    ServiceLog log;
    EXPECT_FALSE(log.open(below));
    EXPECT_EQ(log.lastError().kind, ErrorKind::Unreachable);
    EXPECT_TRUE(contains(log.lastError().message, "its folder cannot be created"))
        << log.lastError().message.toStdString();
}

// --- locations --------------------------------------------------------------------------------

TEST(ServiceLogLocation, UrlsAndPaths) {
    const QString cwd = QDir::currentPath();
    struct Row {
        const char* text;
        Backend backend;
        const char* path;
        const char* host;
        int port;
        const char* database;
        const char* user;
        const char* password;
        const char* options;
    };
    const Row rows[] = {
        {"/var/lib/zanst/log.sqlite", Backend::Sqlite, "/var/lib/zanst/log.sqlite", "", 0, "", "", "", ""},
        {"sqlite:///abs/my%20log.db", Backend::Sqlite, "/abs/my log.db", "", 0, "", "", "", ""},
        {"sqlite:rel/log.db", Backend::Sqlite, "@/rel/log.db", "", 0, "", "", "", ""},
        {"postgresql://db.example:5433/zanst", Backend::Postgres, "", "db.example", 5433, "zanst", "", "",
         ""},
        {"postgres://tech@db/zanst", Backend::Postgres, "", "db", 0, "zanst", "tech", "", ""},
        {"postgresql://tech:p%3Ass%40w@[::1]:6000/log?sslmode=require&connect_timeout=3", Backend::Postgres,
         "", "::1", 6000, "log", "tech", "p:ss@w", "sslmode=require;connect_timeout=3"},
        {"postgresql:///log?host=/run/pg&port=5499&user=svc", Backend::Postgres, "", "/run/pg", 5499, "log",
         "svc", "", ""},
        {"postgresql://svc@%2Frun%2Fpg/log", Backend::Postgres, "", "/run/pg", 0, "log", "svc", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto r = parseLocation(QString::fromUtf8(row.text));
        ASSERT_TRUE(r.location) << r.error.toStdString();
        const Location& l = *r.location;
        EXPECT_EQ(l.backend, row.backend);
        QString path = QString::fromUtf8(row.path);
        if (path.startsWith(QLatin1Char('@'))) {
            path = cwd + path.mid(1);
        }
        EXPECT_EQ(l.path, path);
        EXPECT_EQ(l.host, QString::fromUtf8(row.host));
        EXPECT_EQ(l.port, row.port);
        EXPECT_EQ(l.database, QString::fromUtf8(row.database));
        EXPECT_EQ(l.user, QString::fromUtf8(row.user));
        EXPECT_EQ(l.password, QString::fromUtf8(row.password));
        EXPECT_EQ(l.connectOptions, QString::fromUtf8(row.options));
        if (!l.password.isEmpty()) {
            EXPECT_FALSE(l.displayName().contains(l.password));
            EXPECT_FALSE(l.displayName().contains(QStringLiteral("p%3A")));
        }
        if (l.backend == Backend::Postgres) { // what is shown reads back as the same place
            const auto again = parseLocation(l.displayName());
            ASSERT_TRUE(again.location);
            EXPECT_EQ(again.location->host, l.host);
            EXPECT_EQ(again.location->port, l.port);
            EXPECT_EQ(again.location->database, l.database);
        }
    }
    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"", "empty"},
        {"mysql://h/db", "unknown kind"},
        {"postgresql://secret-user:hunter2@h:99999/db", "port"},
        {"postgresql://h:5432", "names no database"},
        {"postgresql://h/db?options=-c%20x", "not a connection keyword"},
        {"postgresql://u:hunter2@h/db?bad%20key=1", "not a connection keyword"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.text);
        const auto r = parseLocation(QString::fromUtf8(row.text));
        EXPECT_FALSE(r.location);
        EXPECT_TRUE(contains(r.error, row.reason)) << r.error.toStdString();
        EXPECT_FALSE(contains(r.error, "hunter2"));
    }
}

TEST(ServiceLogLocation, PasswordsAreCutFromEveryText) {
    const auto r = parseLocation(QStringLiteral("postgresql://tech:s%20cret@h/db"));
    ASSERT_TRUE(r.location);
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"FATAL: could not connect with s cret", "FATAL: could not connect with ***"},
        {"url postgresql://tech:s%20cret@h/db failed", "url postgresql://tech:***@h/db failed"},
        {"other postgres://x:y@z/db and password=abc;", "other postgres://x:***@z/db and password=***;"},
        {"nothing to hide", "nothing to hide"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(r.location->redact(QString::fromUtf8(row.in)), QString::fromUtf8(row.out));
    }
}

TEST(ServiceLogLocation, CommandLineThenEnvironmentThenTheDataFolder) {
    qputenv(kServiceDbVariable, "postgresql://env-host/envdb");
    auto r = resolveLocation(QStringLiteral("/cli/log.sqlite"), QStringLiteral("/data"));
    EXPECT_EQ(r.location->path, QStringLiteral("/cli/log.sqlite"));
    r = resolveLocation(QString(), QStringLiteral("/data"));
    EXPECT_EQ(r.location->database, QStringLiteral("envdb"));
    qunsetenv(kServiceDbVariable);
    r = resolveLocation(QString(), QStringLiteral("/data/Kestrova Energy/Zanthe Service Tool"));
    EXPECT_EQ(r.location->backend, Backend::Sqlite);
    EXPECT_EQ(r.location->path,
              QStringLiteral("/data/Kestrova Energy/Zanthe Service Tool/service-log.sqlite"));
    r = resolveLocation(QStringLiteral("bogus://x"), QStringLiteral("/data"));
    EXPECT_FALSE(r.location);
}

#endif

} // namespace
} // namespace zanst::servicelog
