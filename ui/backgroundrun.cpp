/*
 * Runs work on another thread while a local event loop keeps the calling thread's windows
 * painting. RunInBackground holds the job, the input filter and two timers: one opens the progress
 * window after a delay, the other refreshes it. The Progress object links the two sides: the
 * window reads its counts and passes a cancel request through it. The call returns, or throws,
 * only after the job has ended.
 */
#include "backgroundrun.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "botsift/backgroundjob.h"

namespace botsift::ui {
namespace {

// Keeps the user's input from every window but the progress window while a run goes on.
class InputBlocker : public QObject {
public:
    // Null until the progress window opens, and null again once that is deleted, so the filter
    // never compares against a dead widget.
    QPointer<QWidget> allowed;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::Shortcut:
            case QEvent::ShortcutOverride:
            case QEvent::Drop:
            case QEvent::DragEnter: {
                auto* widget = qobject_cast<QWidget*>(watched);
                if (allowed != nullptr && widget != nullptr &&
                    (widget == allowed || allowed->isAncestorOf(widget))) {
                    return false;
                }
                return watched->isWidgetType() || watched->isWindowType();
            }
            // Paint and timer events pass, as does the queued call that ends the loop.
            default:
                return false;
        }
    }
};

class ProgressWindow : public QDialog {
public:
    ProgressWindow(QWidget* parent, const QString& what, Progress& progress)
        : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint),
          m_progress(progress) {
        setObjectName(QStringLiteral("frmProgress"));
        setWindowTitle(parent != nullptr ? parent->window()->windowTitle() : what);
        setWindowModality(Qt::ApplicationModal);
        auto* layout = new QVBoxLayout(this);
        m_what = new QLabel(what, this);
        m_what->setObjectName(QStringLiteral("lblWhat"));
        m_bar = new QProgressBar(this);
        m_bar->setObjectName(QStringLiteral("pbrDone"));
        // Thousandths of the work: a share of 0.4567 is shown as 456.
        m_bar->setRange(0, 1000);
        m_bar->setMinimumWidth(360);
        m_rows = new QLabel(this);
        m_rows->setObjectName(QStringLiteral("lblRows"));
        auto* cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("btnCancel"));
        layout->addWidget(m_what);
        layout->addWidget(m_bar);
        layout->addWidget(m_rows);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        connect(cancel, &QPushButton::clicked, this, [this] { Cancel(); });
        // Fills in the figures before the first paint instead of leaving them blank until the next
        // timer tick.
        Update();
    }

    void Update() {
        if (m_progress.Total() == 0) {
            m_bar->setRange(0, 0);  // busy, with no share to tell
        } else {
            m_bar->setValue(int(m_progress.Share() * 1000));
        }
        m_rows->setText(QStringLiteral("行数：%1").arg(QLocale().toString(qulonglong(m_progress.Rows()))));
    }
    // Only asks the work to stop. The window stays open with the new text until the job has really
    // ended.
    void Cancel() {
        m_progress.Cancel();
        m_what->setText(QStringLiteral("正在取消…"));
    }

protected:
    // The base version isn't called, because it would hide the window while the work still runs;
    // RunInBackground alone takes it down.
    void reject() override { Cancel(); }  // Esc and the close button stop the run
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            Cancel();
            return;
        }
        QDialog::keyPressEvent(event);
    }

private:
    Progress& m_progress;
    QLabel* m_what;
    QProgressBar* m_bar;
    QLabel* m_rows;
};

}  // namespace

void RunInBackground(QWidget* parent, const QString& what, Progress& progress,
                     const std::function<void()>& work) {
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);
    QEventLoop loop;
    // The callback may run on the worker's thread, so quit is queued to the thread that owns the
    // loop. The loop is declared before the job and therefore outlives it.
    BackgroundJob job(progress, work,
                      [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    ProgressWindow* window = nullptr;
    QTimer show;
    show.setSingleShot(true);
    QObject::connect(&show, &QTimer::timeout, [&] {
        // The timer can fire when the job has ended but the loop has not yet returned; no window
        // should flash up then.
        if (job.Done()) return;
        window = new ProgressWindow(parent, what, progress);
        blocker.allowed = window;
        window->show();
    });
    QTimer update;
    QObject::connect(&update, &QTimer::timeout, [&] {
        if (window != nullptr) window->Update();
    });
    show.start(g_progressDelayMs);
    update.start(100);
    while (!job.Done()) loop.exec();
    update.stop();
    show.stop();
    // Still null when the work ended before the delay was over, and deleting null does nothing.
    delete window;
    // Must come before Finish, which rethrows the work's exception: the windows take input again
    // by the time the caller handles it.
    qApp->removeEventFilter(&blocker);
    job.Finish();
}

}  // namespace botsift::ui
