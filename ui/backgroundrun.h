#pragma once

// Long work off the window's thread. While it runs the windows take no input but repaint;
// once it has run for half a second a modal progress window shows what is being done, the
// share done, the rows so far and a "取消" button (Esc too) that asks the work to stop.

#include <QString>
#include <functional>

#include "botsift/progress.h"

class QWidget;

namespace botsift::ui {

// Runs `work` on a thread of its own (a BackgroundJob) and returns when it has ended, rethrowing what it threw
// (Cancelled when it was stopped). `progress` is the work's; the window reads it.
void RunInBackground(QWidget* parent, const QString& what, Progress& progress,
                     const std::function<void()>& work);

// How long a run goes before the progress window shows; tests shorten it.
inline int g_progressDelayMs = 500;

}  // namespace botsift::ui
