// The progress window under real X input (xdotool inside Xvfb): a click on "取消" and Esc stop
// the run, while the main window's input stays blocked.

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "filenameedit.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "ufrmBotsift.h"

namespace {

// Runs xdotool with `arguments`; true when it succeeded.
bool XDoTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

// A real click at the middle of `widget`.
bool Click(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    // (--sync would wait for ever when the pointer is there already.)
    return XDoTool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

QWidget* ProgressWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("frmProgress") && top->isVisible()) return top;
    }
    return nullptr;
}

}  // namespace

class RealInputTest : public QObject {
    Q_OBJECT
private slots:
    void cancelStopsTheRun_data();
    void cancelStopsTheRun();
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
    // Read in small pieces, so that the analysis lasts while the input is sent.
    window.Controller().Analysis().options.piece = 16;
    window.Controller().Analysis().options.parts = 1;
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
    QVERIFY(QTest::qWaitFor([&] { return !window.Busy(); }, 20000));
    QVERIFY(ProgressWindow() == nullptr);
    auto* model =
        window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"))->logModel();
    QVERIFY2(model->rowCount() < requests, qPrintable(QString::number(model->rowCount())));
    QCOMPARE(window.Analysis().FRecNo, model->rowCount());
}

QTEST_MAIN(RealInputTest)
#include "tst_realinput.moc"
