/*
 * Runs a piece of work on a second thread while the calling thread goes on handling its messages.
 * The two sides meet in a Progress object, which the progress window reads and cancels through,
 * and in an event that the job sets as it ends. The loop in RunInBackground waits for that event
 * or for messages, opens the window after the delay, refreshes it and filters input. Clean-up then
 * runs in a fixed order: window, font, a pending quit, and last the job's outcome.
 */
#include "backgroundrun.h"

#include <commctrl.h>

#include <cwchar>
#include <optional>

#include "botsift/backgroundjob.h"
#include "winshared.h"

namespace botsift::win {
namespace {

// Lives on RunInBackground's stack. The window procedure reaches it through the window's user
// data, so the window must be destroyed before it goes.
struct ProgressWindow {
    Progress* progress = nullptr;
    HFONT font = nullptr;
};

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message still goes on to DefWindowProcW below, since a zero result here would abort the
    // creation.
    if (message == WM_NCCREATE) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    }
    auto* window = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_COMMAND:
            // IDCANCEL comes from the button and, through IsDialogMessageW, from Esc. Cancel is a
            // request: the window stays until the job has ended.
            if (LOWORD(wParam) == IDCANCEL && window != nullptr) {
                window->progress->Cancel();
                SetDlgItemTextW(hwnd, kLblWhat, L"正在取消…");
            }
            return 0;
        case WM_CLOSE:
            if (window != nullptr) window->progress->Cancel();
            // Not passing this to DefWindowProcW keeps the window alive; RunInBackground destroys
            // it.
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

HWND CreateProgressWindow(HWND owner, const std::wstring& what, ProgressWindow& state) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &ProgressProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kProgressClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered

    const UINT dpi = owner != nullptr ? GetDpiForWindow(owner) : 96;
    // At 144 dpi the client width of 400 becomes 600 pixels.
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, int(dpi), 96); };
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    RECT frame = {0, 0, scale(400), scale(130)};
    // Adds the caption and borders around the client area; left and top turn negative, hence the
    // differences below.
    AdjustWindowRectExForDpi(&frame, style, FALSE, WS_EX_DLGMODALFRAME, dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // With no owner the rectangle equals the window's size, so the centring below gives 0, 0. With
    // an owner reaching from 100 to 900 and a width of 400, left is (1000 - 400) / 2 = 300.
    RECT ownerRect = {0, 0, width, height};
    if (owner != nullptr) GetWindowRect(owner, &ownerRect);
    const std::wstring title = owner != nullptr ? [&] {
        wchar_t text[256] = {};
        GetWindowTextW(owner, text, 256);
        return std::wstring(text);
    }() : what;
    const HWND window = CreateWindowExW(
        WS_EX_DLGMODALFRAME, kProgressClass, title.c_str(), style,
        (ownerRect.left + ownerRect.right - width) / 2, (ownerRect.top + ownerRect.bottom - height) / 2,
        width, height, owner, nullptr, instance, &state);
    // The caller's loop tries again on its next pass.
    if (window == nullptr) return nullptr;
    state.font = CreateWindowFont(dpi);
    const auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD controlStyle, int id,
                          int left, int top, int w, int h) {
        const HWND control = CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | controlStyle,
                                             scale(left), scale(top), scale(w), scale(h), window,
                                             HMENU(INT_PTR(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, WPARAM(state.font), TRUE);
        return control;
    };
    make(L"STATIC", what.c_str(), SS_LEFT | SS_ENDELLIPSIS, kLblWhat, 12, 10, 376, 18);
    const HWND bar = make(PROGRESS_CLASSW, L"", 0, kPbrDone, 12, 34, 376, 18);
    SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
    make(L"STATIC", L"", SS_LEFT, kLblRows, 12, 60, 250, 18);
    make(WC_BUTTONW, L"取消", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL, 300, 92, 88, 26);
    return window;
}

void ShowProgress(HWND window, const Progress& progress) {
    const HWND bar = GetDlgItem(window, kPbrDone);
    if (progress.Total() == 0) {
        // No share to tell: the bar only shows that work goes on.
        if ((GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) == 0) {
            // The style bit also marks that the animation has been started, so later calls leave
            // it running.
            SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) | PBS_MARQUEE);
            SendMessageW(bar, PBM_SETMARQUEE, TRUE, 50);
        }
    } else {
        // A share of 0.25 puts the bar at 250 of the 1000 set at creation.
        SendMessageW(bar, PBM_SETPOS, WPARAM(progress.Share() * 1000), 0);
    }
    // The longest text is 3 characters, 20 digits and the terminator.
    wchar_t rows[64];
    swprintf(rows, 64, L"行数：%llu", static_cast<unsigned long long>(progress.Rows()));
    SetDlgItemTextW(window, kLblRows, rows);
}

// Mouse messages for title bars and borders count too, so the other windows cannot be dragged or
// closed by them. Painting and timers are not input and pass.
bool IsInput(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
           (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_DROPFILES;
}

}  // namespace

void RunInBackground(HWND owner, const std::wstring& what, Progress& progress,
                     const std::function<void()>& work) {
    // Manual-reset: once set it stays set, so both waits in the loop can see it.
    const HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (finished == nullptr) throw std::bad_alloc();
    // Closed once the job's thread, which sets it, has ended.
    struct CloseEvent {
        HANDLE event;
        ~CloseEvent() { CloseHandle(event); }
    } closeEvent{finished};
    // Declared after closeEvent, so it is destroyed before the handle is closed.
    BackgroundJob job(progress, work, [finished] { SetEvent(finished); });
    ProgressWindow state;
    state.progress = &progress;
    // Optional, because 0 is a valid exit code.
    std::optional<int> quit;
    HWND window = nullptr;
    // Keeps an owner that was already disabled from being enabled at the end.
    bool ownerWasEnabled = false;
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        // Wakes for the event, for messages, or after 100 ms so that the figures stay fresh.
        // MWMO_INPUTAVAILABLE also counts messages already seen but still queued.
        const DWORD wait = MsgWaitForMultipleObjectsEx(1, &finished, 100, QS_ALLINPUT,
                                                       MWMO_INPUTAVAILABLE);
        if (wait == WAIT_OBJECT_0) break;
        // With the default delay, work that ends after 300 ms shows no window at all.
        if (window == nullptr && GetTickCount64() - start >= ULONGLONG(g_progressDelayMs)) {
            window = CreateProgressWindow(owner, what, state);
            if (window != nullptr) {
                ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
                if (ownerWasEnabled) EnableWindow(owner, FALSE);
                ShowWindow(window, SW_SHOW);
                SetFocus(GetDlgItem(window, IDCANCEL));
            }
        }
        if (window != nullptr) ShowProgress(window, progress);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Quitting: the run stops first; the quit goes on once it has.
                progress.Cancel();
                quit = int(message.wParam);
                continue;
            }
            const bool forProgress =
                window != nullptr && (message.hwnd == window || IsChild(window, message.hwnd));
            // Input for the other windows is dropped: they show, but take nothing.
            if (IsInput(message.message) && !forProgress) continue;
            if (forProgress && IsDialogMessageW(window, &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (WaitForSingleObject(finished, 0) == WAIT_OBJECT_0) break;
    }
    if (window != nullptr) {
        // The owner takes the activation back before the progress window goes.
        if (ownerWasEnabled) EnableWindow(owner, TRUE);
        // Were the window destroyed while its owner is still disabled, Windows could activate
        // another program's window.
        if (owner != nullptr) SetActiveWindow(owner);
        DestroyWindow(window);
    }
    if (state.font != nullptr) DeleteObject(state.font);
    // PeekMessageW took the quit off the queue, so it is posted again for the caller's own loop.
    // This comes before Finish, because an exception from there would skip it.
    if (quit) PostQuitMessage(*quit);
    // Last, so that a rethrown exception leaves no progress window behind and no owner disabled.
    job.Finish();
}

}  // namespace botsift::win
