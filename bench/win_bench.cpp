// botsift-win-bench FILE: Botsift.exe's window on a big log, for comparing with
// botsift-ui-bench on Linux.
//
// Prints, one per line:
//   window seconds=S rows=N           from the click on the analyse button to the rows painted
//   sort column=C order=O seconds=S   for each of the nine columns, both directions, painted
//   click seconds=S                   a left click on a row while another is selected,
//                                     handled (not drawn)
//   right_click seconds=S             a right click on a third row, its menu opened and closed
//   key_down seconds=S                the Down key, the next row selected
//   clear_every_row seconds=S         every row's selection cleared at once (as the right
//                                     click did before)
//   copy seconds=S                    Ctrl+C of every row into the clipboard
//   copy_text seconds=S               of that, making the text (UTF-8, then UTF-16)
//   cancel stop_seconds=S idle_seconds=S   a second analysis cancelled by a click on 取消 once
//                                     its progress window shows: until that window has gone,
//                                     and until the rows kept are shown

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "ufrmBotsift.h"
#include "wintext.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One message handled as the program's loop does, or a wait of up to a millisecond for one.
void PumpOnce(botsift::win::TfrmBotsift& window) {
    MSG message;
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
        return;
    }
    window.HandleMessage(message);
}

// Until the window's run has ended and its outcome is shown.
void WaitIdle(botsift::win::TfrmBotsift& window) {
    while (window.Busy()) PumpOnce(window);
}

void Paint(HWND window) {
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: botsift-win-bench FILE\n", stderr);
        return 64;
    }
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    using namespace botsift::win;
    TfrmBotsift window;
    window.Create(GetModuleHandleW(nullptr), SW_SHOW);
    const HWND list = window.Control(kLvwLogs);
    SetWindowTextW(window.Control(kEdtLogFile), argv[1]);

    auto start = Clock::now();
    SendMessageW(window.Control(kBtnAnalysis), BM_CLICK, 0, 0);
    WaitIdle(window);
    Paint(list);
    std::printf("window seconds=%.3f rows=%d\n", Since(start), ListView_GetItemCount(list));

    for (int column = 0; column < botsift::kListColumnCount; ++column) {
        for (const char* order : {"ascending", "descending"}) {
            NMLISTVIEW click = {};
            click.hdr.hwndFrom = list;
            click.hdr.idFrom = kLvwLogs;
            click.hdr.code = LVN_COLUMNCLICK;
            click.iItem = -1;
            click.iSubItem = column;
            start = Clock::now();
            SendMessageW(window.hwnd(), WM_NOTIFY, kLvwLogs, LPARAM(&click));
            WaitIdle(window);
            Paint(list);
            std::printf("sort column=%d order=%s seconds=%.3f\n", column, order, Since(start));
        }
    }

    // Clicks on a row: the time the list and the window take to handle them, not to draw.
    // A right click opens the list's menu, closed again as soon as it shows.
    const auto rowAt = [list](int item) {
        RECT row = {};
        ListView_GetItemRect(list, item, &row, LVIR_BOUNDS);
        return MAKELPARAM(row.left + 40, (row.top + row.bottom) / 2);
    };
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    start = Clock::now();
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, rowAt(3));
    SendMessageW(list, WM_LBUTTONUP, 0, rowAt(3));
    std::printf("click seconds=%.3f\n", Since(start));
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR timer, DWORD) {
        if (FindWindowW(L"#32768", nullptr) == nullptr) return;
        KillTimer(nullptr, timer);
        EndMenu();
    });
    start = Clock::now();
    SendMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, rowAt(5));
    SendMessageW(list, WM_RBUTTONUP, 0, rowAt(5));
    std::printf("right_click seconds=%.3f\n", Since(start));
    start = Clock::now();
    SendMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageW(list, WM_KEYUP, VK_DOWN, 0);
    std::printf("key_down seconds=%.3f selected=%d\n", Since(start),
                ListView_GetNextItem(list, -1, LVNI_SELECTED));
    // What the right click did before: every row's state cleared at once.
    start = Clock::now();
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    std::printf("clear_every_row seconds=%.3f\n", Since(start));

    const int selected = ListView_GetNextItem(list, -1, LVNI_SELECTED);
    if (selected >= 0) ListView_SetItemState(list, selected, 0, LVIS_SELECTED);
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    start = Clock::now();
    SendMessageW(list, WM_KEYDOWN, 'C', 0);
    std::printf("copy seconds=%.3f\n", Since(start));

    start = Clock::now();
    const botsift::ResultList::CopyPlan plan = window.List().PlanCopy(std::nullopt);
    std::string text(plan.size, '\0');
    window.List().WriteCopy(plan, text.data());
    std::wstring wide(Utf8ToUtf16(text, nullptr), L'\0');
    Utf8ToUtf16(text, wide.data());
    std::printf("copy_text seconds=%.3f\n", Since(start));

    // 取消 on the progress window of a second analysis, clicked as the mouse does.
    SendMessageW(window.Control(kBtnAnalysis), BM_CLICK, 0, 0);
    HWND progress = nullptr;
    while (progress == nullptr && window.Busy()) {
        PumpOnce(window);
        const HWND found = FindWindowW(kProgressClass, nullptr);
        if (found != nullptr && IsWindowVisible(found)) progress = found;
    }
    if (progress != nullptr) {
        RECT button;
        GetWindowRect(GetDlgItem(progress, IDCANCEL), &button);
        SetCursorPos((button.left + button.right) / 2, (button.top + button.bottom) / 2);
        INPUT click[2] = {};
        click[0].type = click[1].type = INPUT_MOUSE;
        click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        start = Clock::now();
        SendInput(2, click, sizeof(INPUT));
        double stop = -1;
        while (window.Busy()) {
            PumpOnce(window);
            if (stop < 0 && !IsWindow(progress)) stop = Since(start);
        }
        if (stop < 0) stop = Since(start);
        std::printf("cancel stop_seconds=%.3f idle_seconds=%.3f rows=%d\n", stop, Since(start),
                    ListView_GetItemCount(list));
    }
    OleUninitialize();
    return 0;
}
