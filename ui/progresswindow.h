#pragma once

// The progress window of a long run: what is being done, the share done, the rows so far and
// "取消" (Esc and the close button too), which ask the controller to stop the run. It is a
// window of its own, placed over the main window, and the only one that takes input while the
// run goes on.

#include <QDialog>
#include <functional>

#include "botsift/app/controller.h"

class QLabel;
class QProgressBar;

namespace botsift::ui {

class ProgressWindow : public QDialog {
public:
    // `over`: the window it is placed over and belongs to; `cancel`: what 取消 does.
    ProgressWindow(QWidget* over, std::function<void()> cancel);

    void Show(const ProgressView& progress);

protected:
    void reject() override;  // Esc and the close button
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* m_over;
    std::function<void()> m_cancel;
    QLabel* m_what;
    QProgressBar* m_bar;
    QLabel* m_rows;
};

// Keeps the user's input from a window and the windows it owns while a run goes on; they
// still repaint. Windows of their own, such as the progress window, take input as usual.
class InputBlocker : public QObject {
public:
    explicit InputBlocker(QWidget* window) : m_window(window) {}
    void SetBlocking(bool blocking);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Blocked(QObject* watched) const;

    QWidget* m_window;
    bool m_blocking = false;
};

}  // namespace botsift::ui
