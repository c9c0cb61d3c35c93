#pragma once

// Long work off the window's thread. While it runs the windows take no input but repaint;
// once it has run for half a second a modal progress window over the owner shows what is
// being done, the share done, the rows so far and a "取消" button (Esc too) that asks the work
// to stop.

#include <windows.h>

#include <functional>
#include <string>

#include "botsift/progress.h"

namespace botsift::win {

// The progress window's class and its controls, which tests find it by.
inline constexpr wchar_t kProgressClass[] = L"BotsiftProgress";
enum ProgressControlId : int { kLblWhat = 501, kPbrDone, kLblRows };

// Runs `work` on a thread of its own and returns when it has ended, rethrowing what it threw
// (Cancelled when it was stopped). `progress` is the work's; the window reads it.
void RunInBackground(HWND owner, const std::wstring& what, Progress& progress,
                     const std::function<void()>& work);

// How long a run goes before the progress window shows; tests shorten it.
inline int g_progressDelayMs = 500;

}  // namespace botsift::win
