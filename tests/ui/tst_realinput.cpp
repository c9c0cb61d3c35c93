// The main window under real X input (xdotool inside Xvfb): a click on the progress window's
// "取消" and Esc stop the run, while the main window's input stays blocked; the list menu's
// "复制全部提示" puts every notice on the clipboard; "实时追踪", chosen with real clicks, shows the
// rows another process writes while the selection stays; "导出HTML报告…" in the report's menu
// writes the page where the real save dialog is told.

#include <QClipboard>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QMessageBox>
#include <QTimer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <optional>
#include <QtTest>

#include "../analysis/test_support.h"
#include "../analysis/window_cases.h"
#include "filenameedit.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "exportdialog.h"
#include "reportwindow.h"
#include "ufrmBotsift.h"

namespace {

// Runs xdotool with `arguments`; true when it succeeded.
bool XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // A process that crashed has finished too, so the exit status and code are checked as well.
    // The wait blocks this thread without running the event loop: input sent here reaches a window
    // of this program only once the caller lets events go round.
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// A real click at `where` in `widget` (its middle when not given); button 3 is the right one.
bool Click(QWidget* widget, std::optional<QPoint> where = {}, int button = 1) {
    const QPoint at = widget->mapToGlobal(where.value_or(widget->rect().center()));
    // (--sync would wait for ever when the pointer is there already.)
    return XDoTool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button)});
}

// Looked up by object name on each call; null both when there is no such window and when it is
// hidden, so the same call serves to wait for it and to check that it has gone.
QWidget* ProgressWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("frmProgress") && top->isVisible()) return top;
    }
    return nullptr;
}

// The main window shown, basic.log analysed with a real click on 分析, and its report opened:
// the report's window, or null when a step failed.
botsift::ui::ReportWindow* ReportOfBasicLog(TfrmBotsift& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return nullptr;
    window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"))
        ->setText(QStringLiteral(BOTSIFT_TEST_DATA "/basic.log"));
    if (!Click(window.findChild<QPushButton*>(QStringLiteral("btnAnalysis")))) return nullptr;
    if (!QTest::qWaitFor([&] { return !window.Busy() && window.Analysis().FRecNo == 7; }, 10000)) return nullptr;
    window.Controller().OpenReport();
    if (!QTest::qWaitFor([&] { return window.Report() != nullptr && !window.Busy(); }, 10000)) return nullptr;
    botsift::ui::ReportWindow* report = window.Report();
    return QTest::qWaitForWindowExposed(report) ? report : nullptr;
}

}  // namespace

class RealInputTest : public QObject {
    Q_OBJECT
private slots:
    void cancelStopsTheRun_data();
    void cancelStopsTheRun();
    void theReportsCheckRunsAndCancels();
    void aRightClickOnTheTypesTableOpensItsMenuOnly();
    void everyNoticeIsCopiedFromTheMenu();
    void followingShowsTheRowsAWriterAdds();
    void thePageIsWrittenThroughTheSaveDialog();
};

void RealInputTest::cancelStopsTheRun_data() {
    QTest::addColumn<bool>("escape");
    QTest::addRow("click on 取消") << false;
    QTest::addRow("Esc") << true;
}

void RealInputTest::cancelStopsTheRun() {
    QFETCH(bool, escape);
    QTemporaryDir dir;
    QByteArray log =
        "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
        "#Date: 2024-03-05 00:00:00\r\n#Fields: date time cs-uri-stem sc-status\r\n";
    const QByteArray line = "2024-03-05 08:00:01 /a/rather/long/path/to/a/page.html 200\r\n";
    const int requests = 600000;
    for (int i = 0; i < requests; ++i) log += line;
    const QString path = dir.filePath(QStringLiteral("u_ex261214.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(log);
    file.close();

    TfrmBotsift window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The reads past the log's first 64 KiB wait until the input has cancelled the run: it
    // lasts while the input is sent.
    botsift::test::InputFaultScope held(botsift::test::ReadsHeldFrom(64 * 1024));
    window.Controller().progressDelay = std::chrono::milliseconds(0);
    window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"))->setText(path);
    auto* analyse = window.findChild<QPushButton*>(QStringLiteral("btnAnalysis"));
    QVERIFY(Click(analyse));
    QVERIFY(QTest::qWaitFor([] { return ProgressWindow() != nullptr; }, 10000));
    QWidget* progress = ProgressWindow();
    QCOMPARE(progress->findChild<QLabel*>(QStringLiteral("lblWhat"))->text(),
             QStringLiteral("正在分析 u_ex261214.log"));
    QVERIFY(window.Busy());
    // The main window takes no click meanwhile (one would start the analysis again).
    QVERIFY(Click(analyse));
    if (escape) {
        QVERIFY(XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                         QString::number(progress->winId())}));
        QVERIFY(XDoTool({QStringLiteral("key"), QStringLiteral("Escape")}));
    } else {
        QVERIFY(Click(progress->findChild<QPushButton*>(QStringLiteral("btnCancel"))));
    }
    QVERIFY(QTest::qWaitFor(
        [&] {
            QWidget* shown = ProgressWindow();
            if (shown != nullptr &&
                shown->findChild<QLabel*>(QStringLiteral("lblWhat"))->text() ==
                                    QString::fromStdString(botsift::test::shown::kCancelling))
                held.Release();
            return !window.Busy();
        },
        20000));
    QVERIFY(ProgressWindow() == nullptr);
    auto* model =
        window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"))->logModel();
    QVERIFY2(model->rowCount() < requests, qPrintable(QString::number(model->rowCount())));
    QCOMPARE(window.Analysis().FRecNo, model->rowCount());
}

void RealInputTest::theReportsCheckRunsAndCancels() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("u_ex261215.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
               "#Date: 2024-03-05 00:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) "
               "sc-status\r\n2024-03-05 08:00:01 /wp-login.php 203.0.113.9 Baiduspider 404\r\n");
    file.close();
    // A DNS server that takes the questions and never answers: the check lasts until cancelled.
    QUdpSocket silent;
    // Port 0 lets the system pick a free one, read back below for the DNS options. The socket is
    // declared before the window and so outlives it.
    QVERIFY(silent.bind(QHostAddress::LocalHost, 0));

    TfrmBotsift window;
    // A cache of its own, so that no verdict kept from elsewhere can answer the check without a
    // DNS question.
    window.Controller().verdictCachePath = botsift::ui::PathBytes(dir.filePath(QStringLiteral("v.tsv")));
    window.Controller().dnsOptions.servers = "127.0.0.1:" + std::to_string(silent.localPort());
    // Six times the 10 seconds allowed for the run to end after the cancel, so a timeout cannot
    // pass for a cancelled check.
    window.Controller().dnsOptions.timeout = std::chrono::milliseconds(60000);
    window.Controller().progressDelay = std::chrono::milliseconds(0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"))->setText(path);
    QVERIFY(Click(window.findChild<QPushButton*>(QStringLiteral("btnAnalysis"))));
    // Not being busy is no proof by itself: it also holds before the click has been delivered. The
    // one row of the log shows that the analysis has been done.
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy() && window.Analysis().FRecNo == 1; }, 10000));
    window.Controller().OpenReport();
    QVERIFY(QTest::qWaitFor([&] { return window.Report() != nullptr && !window.Busy(); }, 10000));
    QVERIFY(QTest::qWaitForWindowExposed(window.Report()));
    QVERIFY(Click(window.Report()->findChild<QPushButton*>(QStringLiteral("btnVerify"))));
    QVERIFY(QTest::qWaitFor([] { return ProgressWindow() != nullptr; }, 10000));
    QCOMPARE(ProgressWindow()->findChild<QLabel*>(QStringLiteral("lblWhat"))->text(),
             QStringLiteral("正在验证蜘蛛"));
    QVERIFY(Click(ProgressWindow()->findChild<QPushButton*>(QStringLiteral("btnCancel"))));
    // Well before the server's silence would have ended it.
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy(); }, 10000));
    QVERIFY(ProgressWindow() == nullptr);
}

// A real right click on another line of the report's types table opens the tables' menu,
// which names the chosen line's export, and leaves the chosen line as it was.
void RealInputTest::aRightClickOnTheTypesTableOpensItsMenuOnly() {
    TfrmBotsift window;
    botsift::ui::ReportWindow* report = ReportOfBasicLog(window);
    QVERIFY(report != nullptr);
    report->ChooseType(1);
    auto* types = report->findChild<QTableWidget*>(QStringLiteral("tblTypes"));
    QVERIFY(Click(types->viewport(), types->visualItemRect(types->item(3, 0)).center(), 3));
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                            10000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QAction* line = menu->findChild<QAction*>(QStringLiteral("actExportLine"));
    QVERIFY(line != nullptr);
    QCOMPARE(line->text(), QStringLiteral("导出“谷歌”的标签页…"));
    menu->close();
    QCOMPARE(report->ChosenType(), 1);
}

void RealInputTest::everyNoticeIsCopiedFromTheMenu() {
    QTemporaryDir dir;
    std::vector<std::string> paths;
    QString expected;
    // The numbers 10 to 23 all have two digits, so the order of the names is also the order in
    // which the paths and the expected lines are built.
    for (int k = 10; k < 24; ++k) {
        const QString name = QStringLiteral("u_ex%1.txt").arg(k);
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a log\r\n");
        file.close();
        paths.push_back(botsift::ui::PathBytes(file.fileName()));
        expected += name + QStringLiteral("：未知IIS日志文件！\r\n");
    }
    TfrmBotsift window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* list = window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"));
    // One box for the 14, closed with a real key. It runs its own loop inside the delivery,
    // so it is answered from a timer.
    QString boxText;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // The box may still be up at a later tick, after its key was sent. Text already taken
        // means it has been answered, and a second Return could land in another window.
        if (box == nullptr || !box->isVisible() || !boxText.isEmpty()) return;
        boxText = box->text();
        XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(box->winId())});
        XDoTool({QStringLiteral("key"), QStringLiteral("Return")});
    });
    // Started before the logs are appended, so that it is already ticking when the box opens.
    answer.start(100);
    window.Controller().Append(paths);
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy() && QApplication::activeModalWidget() == nullptr; },
                            20000));
    answer.stop();
    // The box tells of 10 of the 14 notices and counts the other 4 in its last line.
    QVERIFY2(boxText.endsWith(QStringLiteral("……另有 4 条（列表右键菜单的“复制全部提示”可复制全部）")),
             qPrintable(boxText));
    // Emptied first, because the wait after the menu click takes any text as the copied one.
    QApplication::clipboard()->clear();
    QVERIFY(Click(list->viewport(), QPoint(20, 20), 3));
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                            10000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    auto* copy = menu->findChild<QAction*>(QStringLiteral("actCopyNotices"));
    QVERIFY(copy != nullptr && copy->isEnabled());
    // The action's rectangle is in the menu's own coordinates, which is what Click expects.
    QVERIFY(Click(menu, menu->actionGeometry(copy).center()));
    QVERIFY(QTest::qWaitFor([] { return !QApplication::clipboard()->text().isEmpty(); }, 10000));
    // All 14 lines are compared, with those the box left out, each with its file's bare name and
    // ended by CR LF.
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

// "实时追踪" turned on and off with real clicks in the list's menu: the rows a writer process
// adds appear at the end, the selected row stays selected, and the status text says so.
void RealInputTest::followingShowsTheRowsAWriterAdds() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("u_ex240305.log"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        std::string log = botsift::test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status");
        for (int i = 0; i < 5; ++i)
            log += "2024-03-05 08:00:0" + std::to_string(i) + " /p" + std::to_string(i) + " 10.0.0.1 Baiduspider 200\r\n";
        file.write(log.data(), qint64(log.size()));
    }
    TfrmBotsift window;
    window.Controller().followInterval = std::chrono::milliseconds(100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"))->setText(path);
    QVERIFY(Click(window.findChild<QPushButton*>(QStringLiteral("btnAnalysis"))));
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy() && window.Analysis().FRecNo == 5; }, 10000));
    auto* list = window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("lblStatus"));
    // The second row selected with a click.
    QVERIFY(Click(list->viewport(), list->visualRect(list->model()->index(1, 1)).center()));
    QVERIFY(QTest::qWaitFor([&] { return list->currentIndex().row() == 1; }, 10000));
    const auto choose = [&](const QString& name) {
        if (!Click(list->viewport(), list->visualRect(list->model()->index(1, 1)).center(), 3)) return false;
        if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                             10000))
            return false;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!QTest::qWaitForWindowExposed(menu)) return false;
        QAction* action = menu->findChild<QAction*>(name);
        return action != nullptr && action->isEnabled() && Click(menu, menu->actionGeometry(action).center());
    };
    QVERIFY(choose(QStringLiteral("actFollow")));
    QVERIFY(QTest::qWaitFor([&] { return window.Controller().Following(); }, 10000));
    QVERIFY2(status->text().contains(QStringLiteral("实时追踪中")), qPrintable(status->text()));
    // Another process writes two rows.
    QProcess writer;
    writer.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("printf '2024-03-05 08:01:00 /new1 10.0.0.2 Googlebot 404\\r\\n"
                                 "2024-03-05 08:01:01 /new2 10.0.0.2 Googlebot 200\\r\\n' >> \"$0\""),
                  path});
    QVERIFY(writer.waitForFinished(10000) && writer.exitCode() == 0);
    QVERIFY(QTest::qWaitFor([&] { return list->model()->rowCount() == 7; }, 10000));
    QCOMPARE(list->model()->index(5, 1).data().toString(), QStringLiteral("/new1"));
    QCOMPARE(list->model()->index(6, 0).data().toString(), QStringLiteral("7"));
    QCOMPARE(list->currentIndex().row(), 1);
    QVERIFY(list->selectionModel()->isRowSelected(1, QModelIndex()));
    QVERIFY2(status->text().contains(QStringLiteral("实时追踪中 · 最后更新 ")), qPrintable(status->text()));
    // Scrolled to the end, the list stays at its end as rows come.
    QProcess more;
    QString lines;
    for (int i = 0; i < 100; ++i)
        lines += QStringLiteral("2024-03-05 08:02:00 /more%1 10.0.0.3 Googlebot 200\r\n").arg(i);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(lines.toUtf8());
    }
    QVERIFY(QTest::qWaitFor([&] { return list->model()->rowCount() == 107; }, 10000));
    list->scrollToBottom();
    QVERIFY(QTest::qWaitFor([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }, 5000));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        file.write(lines.replace(QStringLiteral("/more"), QStringLiteral("/last")).toUtf8());
    }
    QVERIFY(QTest::qWaitFor([&] { return list->model()->rowCount() == 207; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }, 5000));
    QCOMPARE(list->currentIndex().row(), 1);  // still the row chosen
    // Off again, from the menu of the chosen row.
    list->scrollTo(list->model()->index(1, 1));
    QVERIFY(choose(QStringLiteral("actFollow")));
    QVERIFY(QTest::qWaitFor([&] { return !window.Controller().Following(); }, 10000));
    QVERIFY2(!status->text().contains(QStringLiteral("实时追踪")), qPrintable(status->text()));
}

// "导出HTML报告…" chosen with a real right click and a real click in the report's detail
// table; the save dialog suggests the log's name, and the path typed into it is written.
void RealInputTest::thePageIsWrittenThroughTheSaveDialog() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.html"));
    TfrmBotsift window;
    botsift::ui::ReportWindow* report = ReportOfBasicLog(window);
    QVERIFY(report != nullptr);
    auto* detail = report->findChild<QTableWidget*>(QStringLiteral("tblDetail"));
    QVERIFY(Click(detail->viewport(), QPoint(20, 10), 3));
    QVERIFY(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; },
                            10000));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QAction* page = menu->findChild<QAction*>(QStringLiteral("actExportPage"));
    QVERIFY(page != nullptr);
    QCOMPARE(page->text(), QStringLiteral("导出HTML报告…"));
    // The dialog runs its own loop inside the click's handling: it is answered from a timer,
    // with real keys.
    QString suggested;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible() || !suggested.isEmpty()) return;
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return;
        suggested = name->text();
        XDoTool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(dialog->winId())});
        name->setFocus();
        XDoTool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        XDoTool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), path});
        XDoTool({QStringLiteral("key"), QStringLiteral("Return")});
    });
    answer.start(100);
    QVERIFY(Click(menu, menu->actionGeometry(page).center()));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(path) && !window.Busy(); }, 20000));
    answer.stop();
    QCOMPARE(suggested, QStringLiteral("basic.html"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray html = file.readAll();
    QVERIFY(html.startsWith("<!DOCTYPE html>\n<html lang=\"zh-CN\">"));
    QVERIFY(html.contains("<td>basic.log</td>"));
    QVERIFY(html.contains("data-csv=\"百度 - IP段\""));
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(RealInputTest)
#include "tst_realinput.moc"
