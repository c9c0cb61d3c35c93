/*
 * Shows how far a long run has come and keeps input from the main window meanwhile. Show feeds the
 * progress window; its button, Escape and close box all end in the one cancel callback, and none
 * of them closes the window. InputBlocker works apart from it, as an application-wide event filter
 * that swallows input for the main window and the windows it owns. The progress window has no
 * parent, so it falls outside that family and can still be cancelled.
 */
#include "progresswindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

namespace botsift::ui {
namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace

// The callback must not be empty, since calling an empty std::function throws. A null `over`
// leaves the title empty and the window where the system puts it.
ProgressWindow::ProgressWindow(QWidget* over, std::function<void()> cancel)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                           Qt::WindowCloseButtonHint),
      m_over(over),
      m_cancel(std::move(cancel)) {
    // Not a child of the main window: that window takes no input during the run, this one does.
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(over != nullptr ? over->window()->windowTitle() : QString());
    setFont(over != nullptr ? over->font() : QApplication::font());
    auto* layout = new QVBoxLayout(this);
    m_what = new QLabel(this);
    m_what->setObjectName(QStringLiteral("lblWhat"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("pbrDone"));
    m_bar->setRange(0, 1000);
    m_bar->setMinimumWidth(360);
    m_rows = new QLabel(this);
    m_rows->setObjectName(QStringLiteral("lblRows"));
    auto* cancelButton = new QPushButton(QStringLiteral("取消"), this);
    cancelButton->setObjectName(QStringLiteral("btnCancel"));
    // Otherwise a dialog's push button answers Enter, and a stray Enter would cancel the run.
    cancelButton->setAutoDefault(false);
    layout->addWidget(m_what);
    layout->addWidget(m_bar);
    layout->addWidget(m_rows);
    layout->addWidget(cancelButton, 0, Qt::AlignRight);
    connect(cancelButton, &QPushButton::clicked, this, [this] { m_cancel(); });
}

void ProgressWindow::Show(const ProgressView& progress) {
    m_what->setText(Text(progress.what));
    if (progress.shareKnown) {
        // A maximum of 0 is left from a busy spell. The range has to be restored before setValue,
        // which ignores values outside it; 250 then fills a quarter of the bar.
        if (m_bar->maximum() == 0) m_bar->setRange(0, 1000);
        m_bar->setValue(progress.permille);
    } else {
        m_bar->setRange(0, 0);  // busy, with no share to tell
    }
    m_rows->setText(Text(progress.rows));
    // Later calls change only the texts and the bar, so the window is not moved back or given the
    // focus again.
    if (isVisible()) return;
    adjustSize();
    if (m_over != nullptr) {
        // windowHandle is null until the native window exists, and the transient parent should be
        // set before the window is shown.
        createWinId();
        if (windowHandle() != nullptr && m_over->window()->windowHandle() != nullptr)
            windowHandle()->setTransientParent(m_over->window()->windowHandle());
        QRect place(QPoint(), size());
        place.moveCenter(m_over->window()->frameGeometry().center());
        move(place.topLeft());
    }
    show();
    raise();
    activateWindow();
}

// QDialog sends the close box here as well. The base version is not called, so the window stays
// open.
void ProgressWindow::reject() { m_cancel(); }

void ProgressWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void InputBlocker::SetBlocking(bool blocking) {
    // Calls are not counted: two with true are undone by one with false.
    if (blocking == m_blocking) return;
    m_blocking = blocking;
    if (blocking) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

bool InputBlocker::Blocked(QObject* watched) const {
    // The widget's window, or the widget window Qt delivers the system's input to.
    QWidget* window = nullptr;
    if (auto* widget = qobject_cast<QWidget*>(watched)) {
        window = widget->window();
    } else if (auto* handle = qobject_cast<QWindow*>(watched)) {
        // A QWindow does not name its widget, so the top-level widgets are searched for the one
        // that owns it.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == handle) window = top;
        }
    }
    // Ours are the main window and the windows it owns.
    for (QWidget* w = window; w != nullptr; w = w->parentWidget()) {
        if (w == m_window) return true;
    }
    return false;
}

bool InputBlocker::eventFilter(QObject* watched, QEvent* event) {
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
        case QEvent::DragEnter:
        case QEvent::DragMove:
            // True stops the event before its target sees it. Other events, such as painting and
            // timers, go through, so the blocked window still redraws.
            return Blocked(watched);
        default:
            return false;
    }
}

}  // namespace botsift::ui
