// botsift-ui-bench FILE: the window's costs on a big log, on whatever platform Qt is given
// (offscreen for a plain measurement).
//
// Prints, one per line:
//   core seconds=S                the core's own analysis of FILE
//   window seconds=S over_core=S  from the click on the analyse button to the rows painted
//   reset_and_paint seconds=S     the list taking a new set of rows and painting them
//   sort column=C order=O seconds=S   for each of the nine columns, both directions
//   scroll seconds=S              to the last row and back, painted
//   model_bytes_per_row=B         what the model keeps besides the core's store
//   cancel stop_seconds=S idle_seconds=S   a second analysis cancelled by 取消 once its
//                                 progress window shows: until the progress window has gone,
//                                 and until the rows kept are shown
//   copy seconds=S text_mb=T extra_mb=E   Ctrl+C of every row: its time, the copied text's
//                                 size, and the memory it took at its peak beyond what the
//                                 process held before (Linux only)

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QMimeData>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "botsift/app/controller.h"
#include "filenameedit.h"
#include "loglistview.h"
#include "logtablemodel.h"
#include "ufrmBotsift.h"

namespace {

// Until the window's run has ended and its outcome is shown.
void WaitIdle(TfrmBotsift& window) {
    while (window.Busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The progress window while it shows; none otherwise.
QWidget* ShownProgressWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == QStringLiteral("frmProgress") && top->isVisible()) return top;
    }
    return nullptr;
}

// A line of /proc/self/status in megabytes; 0 where there is none.
double MemoryMb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key)) return line.mid(int(std::strlen(key))).trimmed().split(' ')[0].toDouble() / 1e3;
    }
    return 0;
}

// Starts the peak (VmHWM) again from the memory held now.
void ResetPeakMemory() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

void Paint(QWidget* widget) {
    QApplication::processEvents();
    widget->repaint();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: botsift-ui-bench FILE\n", stderr);
        return 64;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);

    QElapsedTimer timer;
    // The core alone, through the controller as the window drives it, twice, so that both it
    // and the window below run with memory the process has had before; the faster run counts.
    double core = 0;
    for (int run = 0; run < 2; ++run) {
        botsift::WaitingView view;
        botsift::Controller controller(view);
        timer.start();
        controller.Analyse(argv[1]);
        view.RunToEnd(controller);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        core = run == 0 ? seconds : std::min(core, seconds);
    }
    std::printf("core seconds=%.3f\n", core);

    TfrmBotsift window;
    window.show();
    QApplication::processEvents();
    auto* box = window.findChild<botsift::ui::FileNameEdit*>(QStringLiteral("edtLogFile"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("btnAnalysis"));
    auto* view = window.findChild<botsift::ui::LogListView*>(QStringLiteral("lvwLogs"));
    box->setText(file);

    timer.start();
    button->click();
    WaitIdle(window);
    Paint(view->viewport());
    const double windowSeconds = double(timer.nsecsElapsed()) / 1e9;
    std::printf("window seconds=%.3f over_core=%.3f rows=%d\n", windowSeconds, windowSeconds - core,
                view->model()->rowCount());

    // What the window adds to the analysis: the list taking the new rows, and painting them.
    timer.start();
    view->logModel()->BeginChange(botsift::ListChange::kReset);
    view->logModel()->EndChange(botsift::ListChange::kReset, nullptr);
    Paint(view->viewport());
    std::printf("reset_and_paint seconds=%.3f\n", double(timer.nsecsElapsed()) / 1e9);

    for (int column = 0; column < botsift::ui::LogTableModel::kColumns; ++column) {
        for (const char* order : {"ascending", "descending"}) {
            timer.start();
            view->HeaderClicked(column);
            WaitIdle(window);
            Paint(view->viewport());
            std::printf("sort column=%d order=%s seconds=%.3f\n", column, order,
                        double(timer.nsecsElapsed()) / 1e9);
        }
    }

    timer.start();
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    Paint(view->viewport());
    view->verticalScrollBar()->setValue(0);
    Paint(view->viewport());
    std::printf("scroll seconds=%.3f\n", double(timer.nsecsElapsed()) / 1e9);

    // Ctrl+C with no row selected copies every row.
    view->clearSelection();
    QApplication::clipboard()->clear();
    const double rssBefore = MemoryMb("VmRSS:");
    ResetPeakMemory();
    timer.start();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(view, &copy);
    const double copySeconds = double(timer.nsecsElapsed()) / 1e9;
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    const double textMb =
        copied == nullptr ? 0.0 : double(copied->data(QStringLiteral("text/plain")).size()) / 1e6;
    std::printf("copy seconds=%.3f text_mb=%.1f extra_mb=%.1f\n", copySeconds, textMb,
                MemoryMb("VmHWM:") - rssBefore);

    const auto rows = std::size_t(view->model()->rowCount());
    std::printf("model_bytes_per_row=%.1f\n",
                rows == 0 ? 0.0 : double(view->logModel()->ExtraBytes()) / double(rows));

    // 取消 on the progress window of a second analysis.
    button->click();
    QWidget* progress = nullptr;
    while (progress == nullptr && window.Busy()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        progress = ShownProgressWindow();
    }
    if (progress != nullptr) {
        auto* cancel = progress->findChild<QPushButton*>(QStringLiteral("btnCancel"));
        timer.start();
        cancel->click();
        bool gone = false;
        double stop = 0;
        while (window.Busy()) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (!gone && ShownProgressWindow() == nullptr) {
                gone = true;
                stop = double(timer.nsecsElapsed()) / 1e9;
            }
        }
        if (!gone) stop = double(timer.nsecsElapsed()) / 1e9;
        std::printf("cancel stop_seconds=%.3f idle_seconds=%.3f rows=%d\n", stop,
                    double(timer.nsecsElapsed()) / 1e9, view->model()->rowCount());
    }
    return 0;
}
