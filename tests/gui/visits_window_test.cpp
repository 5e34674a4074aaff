// Service visits in the window, offscreen, with a real SQLite log: the "Service visit" group on
// "Connection" and the log's status field, what the wiring records from the engine's reports and
// the pages, the service report written as PDF and JSON, the history (filters, trends, two visits
// side by side, export and import between two logs), and the plots' export.

#include "engine/bank_feed.hpp"
#include "report_sample.hpp"
#include "sample_bank.hpp"
#include "servicelog/json.hpp"
#include "shell/main_window.hpp"
#include "shell/wiring.hpp"
#include "support/qt_wait.hpp"
#include "tabs/battery_tester_tab.hpp"
#include "tabs/connection_tab.hpp"
#include "tabs/visit_panel.hpp"
#include "ui/bus_status_bar.hpp"
#include "ui/cell_grid.hpp"
#include "ui/recorder_panel.hpp"
#include "visits/visit_session.hpp"
#include "windows/chart_export.hpp"
#include "windows/history_window.hpp"
#include "windows/plot_window.hpp"
#include "windows/report_dialog.hpp"

#include <QApplication>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QValueAxis>

#include <gtest/gtest.h>

namespace zanst::test {
namespace {

using namespace std::chrono_literals;
using app::PortStatus;
using servicelog::LogState;
using servicelog::ServiceLogOwner;
using servicelog::SnapshotKind;

QString runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString pdfText(const QString& path) {
    return runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
}

class VisitsWindow : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(session()); }

    app::VisitSession* session() { return app::visitSessionOf(window); }
    app::VisitPanel* panel() { return window.connectionTab()->findChild<app::VisitPanel*>(); }
    QLabel* field() { return window.statusBar()->findChild<QLabel*>(QStringLiteral("serviceLogField")); }
    QString logPath() const { return dir.filePath(QStringLiteral("log.sqlite")); }

    void openLog(const QString& path) {
        QSignalSpy status(session(), &app::VisitSession::logStatusChanged);
        session()->openLog(path);
        ASSERT_TRUE(waitUntil([&] { return !status.isEmpty(); }));
    }
    // Everything posted to the log so far is written, and its signals have come back.
    void settle() {
        session()->host().runBlocking([](ServiceLogOwner&) {});
        pump(30ms);
    }
    // What the engine would report, emitted as its objects do; the window's slots take it.
    void portStatus(PortStatus status, const QString& name) {
        emit window.engine()->ports()->portStatusChanged(status, name, {});
    }
    app::BankFeed* feed() { return window.findChild<app::BankFeed*>(); }
    void seed(const std::vector<servicelog::VisitRecord>& visits, const QString& path) {
        servicelog::ServiceLog log;
        servicelog::Location where;
        where.path = path;
        ASSERT_TRUE(log.open(where)) << log.lastError().message.toStdString();
        const servicelog::ImportResult r = log.importVisits(servicelog::exportDocument(visits));
        ASSERT_TRUE(r.ok) << r.error.toStdString();
    }
    servicelog::VisitRecord readVisit(const QString& id) {
        servicelog::ServiceLog log;
        servicelog::Location where;
        where.path = logPath();
        EXPECT_TRUE(log.open(where));
        const auto v = log.visit(id);
        EXPECT_TRUE(v);
        return v.value_or(servicelog::VisitRecord{});
    }

    QTemporaryDir dir;
    app::diag_form window{app::ServiceMode::On};
};

TEST_F(VisitsWindow, TheLogsStateShowsInTheStatusBarAndAProblemOnThePanel) {
    QFile damaged(dir.filePath(QStringLiteral("damaged.sqlite")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(8192, 'x'));
    damaged.close();
    ASSERT_NE(panel(), nullptr);
    ASSERT_NE(field(), nullptr);
    EXPECT_TRUE(field()->isHidden()) << "nothing to say before the log is opened";
    const struct {
        QString file;
        LogState state;
        const char* shown;
        bool red;
    } cases[] = {
        {logPath(), LogState::Ready, "Service log: log.sqlite", false},
        {dir.filePath(QStringLiteral("damaged.sqlite")), LogState::Unavailable, "damaged.sqlite is damaged",
         true},
    };
    for (const auto& c : cases) {
        openLog(c.file);
        EXPECT_EQ(session()->logState(), c.state);
        EXPECT_FALSE(field()->isHidden());
        EXPECT_TRUE(field()->text().contains(QString::fromLatin1(c.shown))) << field()->text().toStdString();
        EXPECT_EQ(field()->styleSheet().contains(QStringLiteral("red")), c.red);
        EXPECT_EQ(field()->toolTip(), session()->logMessage()) << "the whole message in the tool tip";
        EXPECT_EQ(panel()->problem->isHidden(), !c.red);
        if (c.red) {
            EXPECT_TRUE(panel()->problem->text().endsWith(
                QStringLiteral("the tool goes on without the service log")));
        }
    }
}

TEST_F(VisitsWindow, TheWiringRecordsAVisitFromTheEngineAndThePages) {
    openLog(logPath());
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    app::VisitPanel* p = panel();
    p->site->setText(QStringLiteral("Quay 9"));
    emit p->site->editingFinished();
    portStatus(PortStatus::Open, QStringLiteral("/dev/pts/77"));
    EXPECT_TRUE(p->state->text().startsWith(QStringLiteral("Visit since ")))
        << p->state->text().toStdString();
    EXPECT_TRUE(p->state->text().contains(QStringLiteral("on /dev/pts/77")));
    EXPECT_FALSE(p->takeSnapshot->isEnabled()) << "no balancer found yet";

    const bank::BankSnapshot bank = sampleBank(1, 4, 90);
    emit feed()->snapshotTaken(bank);
    EXPECT_TRUE(p->takeSnapshot->isEnabled());
    QTest::mouseClick(p->takeSnapshot, Qt::LeftButton);
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(p->state->text().contains(QStringLiteral("3 snapshots"))) << p->state->text().toStdString();

    // A recording started on "Battery tester", a metrics record stored by the Metrics tab.
    window.tabs()->setCurrentWidget(window.batteryTesterTab());
    app::RecorderPanel* recorder = window.batteryTesterTab()->recorder();
    QTest::mouseClick(recorder->startButton, Qt::LeftButton);
    ASSERT_TRUE(recorder->isRecording());
    QTest::mouseClick(recorder->startButton, Qt::LeftButton);
    metrics::FetchReport fetched;
    fetched.started = true;
    fetched.recordsReceived = {sampleMetricsRecord(1, 2999, 3600)};
    emit window.engine()->metrics()->reported(fetched);

    QTest::keyClicks(p->notes, QStringLiteral("Terminal 2 retightened"));
    portStatus(PortStatus::Idle, {});
    EXPECT_TRUE(p->notes->toPlainText().isEmpty()) << "the next visit starts with its own notes";
    EXPECT_TRUE(p->state->text().startsWith(QStringLiteral("No visit")));
    settle();

    const servicelog::VisitRecord v = readVisit(session()->lastVisit());
    EXPECT_EQ(v.site, "Quay 9");
    EXPECT_EQ(v.port, "/dev/pts/77");
    EXPECT_EQ(v.notes, "Terminal 2 retightened");
    EXPECT_EQ(v.toolVersion, QStringLiteral(ZANST_VERSION));
    std::vector<SnapshotKind> kinds;
    for (const auto& s : v.snapshots) {
        kinds.push_back(s.kind);
    }
    EXPECT_EQ(kinds, (std::vector<SnapshotKind>{SnapshotKind::Start, SnapshotKind::Manual,
                                                SnapshotKind::Manual, SnapshotKind::End}));
    ASSERT_EQ(v.actions.size(), 2U);
    ASSERT_TRUE(v.actions[0].recording);
    EXPECT_TRUE(v.actions[0].recording->path.endsWith(QStringLiteral(".txt")));
    EXPECT_TRUE(QFile::exists(v.actions[0].recording->path));
    ASSERT_TRUE(v.actions[1].metrics);
    EXPECT_EQ(v.actions[1].metrics->serial, QString::fromStdString(sampleSerial(90)));
    EXPECT_TRUE(QFile::exists(v.actions[1].metrics->file)) << v.actions[1].metrics->file.toStdString();

    // Quitting ends an open visit with the bank it last saw.
    portStatus(PortStatus::Open, QStringLiteral("/dev/pts/78"));
    emit feed()->snapshotTaken(bank);
    window.close();
    settle();
    const servicelog::VisitRecord quit = readVisit(session()->lastVisit());
    EXPECT_EQ(quit.endReason, servicelog::EndReason::Quit);
    ASSERT_EQ(quit.snapshots.size(), 2U);
    EXPECT_EQ(quit.snapshots[1].kind, SnapshotKind::End);
}

TEST_F(VisitsWindow, TheReportOfTheNewestVisitIsWrittenAsPdfAndJsonWithTheNotesTyped) {
    seed({samplePreviousVisit(), sampleReportVisit()}, logPath());
    openLog(logPath());
    window.show();
    QTest::mouseClick(panel()->report, Qt::LeftButton);
    auto* dialog = window.findChild<app::ReportDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitUntil([&] { return dialog->hasVisit(); }));
    EXPECT_EQ(dialog->visitId(), sampleReportVisit().id) << "the newest visit in the log";
    EXPECT_EQ(dialog->visit->count(), 2);
    EXPECT_TRUE(dialog->summary->text().contains(QStringLiteral("Harbour depot, hall 3")));
    EXPECT_TRUE(dialog->summary->text().contains(QStringLiteral("Compared with the visit of")));

    dialog->notes->setPlainText(QStringLiteral("Replaced the fuse of battery 4."));
    QString asked;
    dialog->choosePath = [&](QWidget*, const QString& suggested, app::ReportDialog::Format format) {
        asked = suggested;
        return dir.filePath(format == app::ReportDialog::Format::Pdf ? QStringLiteral("r.pdf")
                                                                     : QStringLiteral("r.json"));
    };
    QTest::mouseClick(dialog->writePdf, Qt::LeftButton);
    QTest::mouseClick(dialog->writeJson, Qt::LeftButton);
    EXPECT_EQ(asked.toStdString().substr(0, 38), "service-report-Harbour_depot_hall_3-20");
    EXPECT_TRUE(dialog->status->text().startsWith(QStringLiteral("Saved to ")))
        << dialog->status->text().toStdString();

    if (const QByteArray grab = qgetenv("ZANST_GRAB_DIR"); !grab.isEmpty()) {
        QFile::copy(dir.filePath(QStringLiteral("r.pdf")),
                    QString::fromLocal8Bit(grab) + QStringLiteral("/report.pdf"));
    }
    const QString text = pdfText(dir.filePath(QStringLiteral("r.pdf")));
    EXPECT_TRUE(text.contains(QStringLiteral("Replaced the fuse of battery 4.")))
        << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("ZB000000004")));
    const QString info = runTool(QStringLiteral("pdfinfo"), {dir.filePath(QStringLiteral("r.pdf"))});
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+[123]\\n"))))
        << info.toStdString();
    QFile json(dir.filePath(QStringLiteral("r.json")));
    ASSERT_TRUE(json.open(QIODevice::ReadOnly));
    const QJsonObject doc = QJsonDocument::fromJson(json.readAll()).object();
    EXPECT_EQ(doc.value(QStringLiteral("visit")).toObject().value(QStringLiteral("notes")).toString(),
              "Replaced the fuse of battery 4.");

    // The notes went into the log with the visit; a file that cannot be written says so in red.
    settle();
    EXPECT_EQ(readVisit(sampleReportVisit().id).notes, "Replaced the fuse of battery 4.");
    dialog->choosePath = [&](QWidget*, const QString&, app::ReportDialog::Format) {
        return dir.filePath(QStringLiteral("no-such-folder/r.json"));
    };
    QTest::mouseClick(dialog->writeJson, Qt::LeftButton);
    EXPECT_TRUE(dialog->status->text().startsWith(QStringLiteral("Cannot write")))
        << dialog->status->text().toStdString();
    EXPECT_TRUE(dialog->status->styleSheet().contains(QStringLiteral("red")));
}

// Three visits to one bank ten days apart, its cells a little lower each time, and one to another.
std::vector<servicelog::VisitRecord> historyVisits() {
    std::vector<servicelog::VisitRecord> visits;
    for (int n = 0; n < 4; ++n) {
        const bool other = n == 3;
        servicelog::VisitRecord v;
        v.id = QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(n);
        v.startedAt = sampleTime(10 * n);
        v.endedAt = sampleTime(10 * n, 3600);
        v.endReason = servicelog::EndReason::Closed;
        v.site = other ? QStringLiteral("Hill farm") : QStringLiteral("Quay 9");
        bank::BankSnapshot bank = sampleBank(2, 4, other ? 50 : 1, -5 * n, 7);
        for (auto& b : bank.balancers) {
            b.fwVersion = n < 2 ? 0x000104FF : 0x000203FF;
        }
        v.snapshots = {sampleSnapshot(bank, SnapshotKind::End, sampleTime(10 * n, 3000))};
        v.snapshots[0].seq = 1;
        v.balancers = servicelog::balancersOf(bank);
        servicelog::ActionRecord m;
        m.kind = servicelog::ActionKind::Metrics;
        m.seq = 1;
        m.at = sampleTime(10 * n, 100);
        m.metrics = servicelog::MetricsRecord{
            m.at, QStringLiteral("/m.txt"), QString::fromStdString(sampleSerial(1)),
            sampleMetricsRecord(1, static_cast<std::uint16_t>(3000 - n), 86400u * (100 + 10 * n))};
        if (!other) {
            v.actions.push_back(m);
        }
        visits.push_back(v);
    }
    return visits;
}

TEST_F(VisitsWindow, HistoryFiltersVisitsDrawsATrendAndComparesTwoVisitsCellByCell) {
    seed(historyVisits(), logPath());
    openLog(logPath());
    window.show();
    QTest::mouseClick(panel()->history, Qt::LeftButton);
    auto* history = window.findChild<app::HistoryWindow*>();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(waitUntil([&] { return history->visitModel()->rowCount() == 4; }));
    EXPECT_EQ(history->found->text(), "4 visits");

    const struct {
        QString site;
        QString serial;
        int rows;
    } filters[] = {
        {QStringLiteral("quay"), {}, 3},
        {{}, QString::fromStdString(sampleSerial(51)), 1},
        {QStringLiteral("nowhere"), {}, 0},
        {{}, {}, 4},
    };
    for (const auto& f : filters) {
        history->site->setText(f.site);
        history->serial->setText(f.serial);
        QTest::mouseClick(history->search, Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return history->visitModel()->rowCount() == f.rows; }))
            << f.site.toStdString() << f.serial.toStdString() << ": " << history->visitModel()->rowCount();
    }

    // One visit chosen: its first battery's trend over the three visits that found it.
    QItemSelectionModel* selection = history->list->selectionModel();
    selection->select(history->visitModel()->index(1, 0),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ASSERT_TRUE(waitUntil([&] { return history->trend().size() == 3; }));
    EXPECT_EQ(history->battery->currentText().toStdString(), sampleSerial(1));
    EXPECT_EQ(history->trendModel()->rowCount(), 3);
    EXPECT_EQ(*history->trend().back().cyclesBeforeEOL, 2998U);
    EXPECT_EQ(history->trendChart()->series().size(), 3) << "lowest, average, highest";
    history->quantity->setCurrentIndex(static_cast<int>(app::HistoryWindow::Trend::Firmware));
    QCategoryAxis* versions = nullptr;
    for (QAbstractAxis* axis : history->trendChart()->axes(Qt::Vertical)) {
        if (axis->isVisible()) {
            ASSERT_EQ(versions, nullptr) << "one axis shown";
            versions = qobject_cast<QCategoryAxis*>(axis);
        }
    }
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(versions->categoriesLabels(), (QStringList{"v01.04", "v02.03"}));
    const QString csv = app::chartCsv(*history->trendChart());
    EXPECT_EQ(csv.count(QLatin1Char('\n')), 4) << csv.toStdString();
    EXPECT_TRUE(csv.endsWith(QStringLiteral(",v02.03,v02.03\n"))) << csv.toStdString();

    // Two visits: the older on the left, each cell's difference.
    selection->select(history->visitModel()->index(2, 0),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(history->compare->isEnabled());
    QTest::mouseClick(history->compare, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return history->comparisonModel()->rowCount() == 8; }));
    EXPECT_EQ(history->views->currentIndex(), 1);
    for (int row = 0; row < 8; ++row) {
        EXPECT_EQ(history->comparisonModel()->item(row, 6)->text(), "-5 mV") << row;
    }
    if (const QByteArray grab = qgetenv("ZANST_GRAB_DIR"); !grab.isEmpty()) {
        history->grab().save(QString::fromLocal8Bit(grab) + QStringLiteral("/history-comparison.png"));
        history->views->setCurrentIndex(0);
        history->quantity->setCurrentIndex(static_cast<int>(app::HistoryWindow::Trend::Voltages));
        QApplication::processEvents();
        history->grab().save(QString::fromLocal8Bit(grab) + QStringLiteral("/history-trend.png"));
    }
}

TEST_F(VisitsWindow, VisitsExportedFromOneLogAreImportedIntoAnotherOnceWithoutDuplicates) {
    seed(historyVisits(), logPath());
    openLog(logPath());
    QTest::mouseClick(panel()->history, Qt::LeftButton);
    auto* history = window.findChild<app::HistoryWindow*>();
    ASSERT_TRUE(waitUntil([&] { return history->visitModel()->rowCount() == 4; }));
    const QString file = dir.filePath(QStringLiteral("visits.json"));
    history->chooseExportFile = [&](QWidget*) { return file; };
    history->list->selectionModel()->select(history->visitModel()->index(0, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    history->list->selectionModel()->select(history->visitModel()->index(3, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::mouseClick(history->exportVisits, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return history->message->text().contains(QStringLiteral("exported")); }));
    EXPECT_EQ(history->message->text(), QStringLiteral("2 visits exported to ") + file);

    // Another machine: its own window and log.
    QTemporaryDir otherDir;
    app::diag_form other{app::ServiceMode::On};
    app::VisitSession* otherSession = app::visitSessionOf(other);
    otherSession->openLog(otherDir.filePath(QStringLiteral("other.sqlite")));
    ASSERT_TRUE(waitUntil([&] { return otherSession->logState() == LogState::Ready; }));
    QTest::mouseClick(other.connectionTab()->findChild<app::VisitPanel*>()->history, Qt::LeftButton);
    auto* otherHistory = other.findChild<app::HistoryWindow*>();
    otherHistory->chooseImportFile = [&](QWidget*) { return file; };
    const struct {
        const char* message;
    } rounds[] = {{"2 new, 0 merged (2 snapshots, 1 actions added), 0 already here"},
                  {"0 new, 0 merged (0 snapshots, 0 actions added), 2 already here"}};
    for (const auto& r : rounds) {
        otherHistory->showMessage({}, false);
        QTest::mouseClick(otherHistory->importVisits, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return !otherHistory->message->text().isEmpty(); }));
        EXPECT_TRUE(otherHistory->message->text().endsWith(QString::fromLatin1(r.message)))
            << otherHistory->message->text().toStdString();
        EXPECT_TRUE(waitUntil([&] { return otherHistory->visitModel()->rowCount() == 2; }));
    }
    // A file that is not an export changes nothing and says why, in red.
    QFile bad(dir.filePath(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("[1, 2, 3]");
    bad.close();
    otherHistory->chooseImportFile = [&](QWidget*) { return bad.fileName(); };
    QTest::mouseClick(otherHistory->importVisits, Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return otherHistory->message->text().startsWith(QStringLiteral("Nothing imported")); }));
    EXPECT_TRUE(otherHistory->message->styleSheet().contains(QStringLiteral("red")));
    EXPECT_EQ(otherSession->logState(), LogState::Ready);
}

TEST_F(VisitsWindow, ThePlotsExportTheirPictureAndTheNumbersShown) {
    window.show(); // every row of the table is selected at the first showing
    app::PlotWindow* plots = window.plotWindow();
    plots->setSelectionSource(window.batteryTesterTab()->model());
    const bank::BankSnapshot bank = sampleBank(1, 4, 1);
    window.batteryTesterTab()->showSnapshot(bank);
    for (int s = 0; s < 5; ++s) {
        bank::BankSnapshot b = bank;
        b.balancers[0].millivolts = 3300 + s;
        plots->addSample(1'700'000'000'000 + s * 1000, b);
    }
    plots->show();
    plots->refresh();
    const QSize shown = plots->findChild<QChartView*>()->size() * plots->devicePixelRatio();
    QString path;
    plots->chooseExportPath = [&](app::ChartFormat format) {
        path = dir.filePath(format == app::ChartFormat::Png   ? QStringLiteral("p.png")
                            : format == app::ChartFormat::Svg ? QStringLiteral("p.svg")
                                                              : QStringLiteral("p.csv"));
        return path;
    };
    for (QAction* action : plots->exportButton->menu()->actions()) {
        action->trigger();
        EXPECT_EQ(plots->exportNote->text(), QStringLiteral("Saved to ") + path);
    }
    const QImage png(dir.filePath(QStringLiteral("p.png")));
    EXPECT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), shown) << "the chart as it was shown";
    QSvgRenderer svg(dir.filePath(QStringLiteral("p.svg")));
    EXPECT_TRUE(svg.isValid());
    QFile csvFile(dir.filePath(QStringLiteral("p.csv")));
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csvFile.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 6) << "a header and five samples";
    // Every cell is ticked: the band of all cells and each cell's own line.
    EXPECT_TRUE(lines[0].startsWith(
        QStringLiteral("time,All cells shown (highest) [V],All cells shown (lowest) [V],Cell 1 [V]")))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[5].startsWith(QDateTime::fromMSecsSinceEpoch(1'700'000'004'000).toString(Qt::ISODateWithMs) +
                            QStringLiteral(",3.304,")))
        << lines[5].toStdString();

    // A file that cannot be written leaves the note in red and no file behind.
    plots->chooseExportPath = [&](app::ChartFormat) { return dir.filePath(QStringLiteral("none/p.csv")); };
    plots->exportButton->menu()->actions().back()->trigger();
    EXPECT_TRUE(plots->exportNote->text().startsWith(QStringLiteral("Cannot write")));
    EXPECT_TRUE(plots->exportNote->styleSheet().contains(QStringLiteral("red")));
}

TEST(ServiceDbOption, AUrlThatCannotBeReadIsRefusedBeforeAnyWindowAndNamesNoPassword) {
    QProcess tool;
    tool.start(QStringLiteral(ZANST_APP_PATH),
               {QStringLiteral("--service-db"), QStringLiteral("mysql://tech:s3cretPW@server/visits")});
    ASSERT_TRUE(tool.waitForFinished(20000));
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(err.startsWith(QStringLiteral("zanst: --service-db: "))) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Usage: zanst [options]")));
    EXPECT_FALSE(err.contains(QStringLiteral("s3cretPW"))) << err.toStdString();
    EXPECT_TRUE(tool.readAllStandardOutput().isEmpty()) << "no start-up lines";

    QProcess help;
    help.start(QStringLiteral(ZANST_APP_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(20000));
    EXPECT_TRUE(
        QString::fromUtf8(help.readAllStandardOutput()).contains(QStringLiteral("--service-db <URL>")));
}

TEST(ChartCsv, OneRowPerXValueWithEmptyCellsAndCategoryNames) {
    QChart chart;
    auto* x = new QValueAxis;
    x->setTitleText(QStringLiteral("s"));
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("mV"));
    auto* names = new QCategoryAxis;
    names->append(QStringLiteral("old"), 0.5);
    names->append(QStringLiteral("new, fixed"), 1.5);
    names->setStartValue(-0.5);
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);
    chart.addAxis(names, Qt::AlignRight);
    auto* a = new QLineSeries;
    a->setName(QStringLiteral("spread"));
    a->append({QPointF(1, 12.5), QPointF(2, 14)});
    auto* b = new QLineSeries;
    b->setName(QStringLiteral("firmware"));
    b->append({QPointF(2, 0), QPointF(3, 1)});
    auto* hidden = new QLineSeries;
    hidden->setName(QStringLiteral("hidden"));
    hidden->append(5, 5);
    for (auto* s : {a, b, hidden}) {
        chart.addSeries(s);
        s->attachAxis(x);
    }
    a->attachAxis(y);
    b->attachAxis(names);
    hidden->attachAxis(y);
    hidden->setVisible(false);
    EXPECT_EQ(app::chartCsv(chart).toStdString(), "s,spread [mV],firmware\n"
                                                  "1,12.5,\n"
                                                  "2,14,old\n"
                                                  "3,,\"new, fixed\"\n");
    EXPECT_EQ(app::chartFormatOf(QStringLiteral("a/b.SVG")), app::ChartFormat::Svg);
    EXPECT_EQ(app::chartFormatOf(QStringLiteral("b.pdf")), std::nullopt);
}

} // namespace
} // namespace zanst::test
