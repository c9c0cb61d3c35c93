/*
 * Builds and updates a small popup that tells how far a run has come, and passes the wish to stop
 * to the callback given at construction. Create makes the frame and the child controls, Layout
 * places them, and Show fills them before the window appears; later progress goes through Show
 * alone. The button and the close message call only the callback, so neither of them takes the
 * window away.
 */
#include "progresswindow.h"

#include <commctrl.h>

#include "wintext.h"

namespace botsift::win {
namespace {

constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Where each control stands at 96 DPI.
struct Place {
    int id, left, top, width, height;
};
// In client pixels of a 400 by 130 area: the button ends at 388 and 118, which leaves a margin of
// 12 at the right and the foot.
constexpr Place kPlaces[] = {
    {kLblWhat, 12, 10, 376, 18},
    {kPbrDone, 12, 34, 376, 18},
    {kLblRows, 12, 60, 376, 18},
    {IDCANCEL, 300, 92, 88, 26},
};

}  // namespace

// Without an owner the scale is 96 DPI, the title is empty and the window lands at 0, 0, because
// ownerRect then has the window's own size.
void TfrmProgress::Create(HWND owner, const ProgressView& progress) {
    m_dpi = owner != nullptr ? GetDpiForWindow(owner) : 96;
    RECT frame = {0, 0, Scale(400), Scale(130)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, m_dpi);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT ownerRect = {0, 0, width, height};
    std::wstring title;
    if (owner != nullptr) {
        GetWindowRect(owner, &ownerRect);
        title = WindowText(owner);
    }
    CreateArgs args;
    args.windowClass.name = kProgressClass;
    args.title = title;
    args.style = kStyle;
    args.exStyle = kExStyle;
    // Half the sum of the owner's edges less the size centres it: an owner from 100 to 1100 and a
    // width of 400 give a left of 400.
    args.rect = {(ownerRect.left + ownerRect.right - width) / 2,
                 (ownerRect.top + ownerRect.bottom - height) / 2, width, height};
    args.parent = owner;
    CreateWnd(args);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id) {
        CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd(),
                        HMENU(INT_PTR(id)), instance, nullptr);
    };
    make(L"STATIC", L"", SS_LEFT | SS_ENDELLIPSIS, kLblWhat);
    make(PROGRESS_CLASSW, L"", 0, kPbrDone);
    SendMessageW(Control(kPbrDone), PBM_SETRANGE32, 0, 1000);
    make(L"STATIC", L"", SS_LEFT, kLblRows);
    make(WC_BUTTONW, L"取消", BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL);
    Layout();
    Show(progress);
    ShowWindow(hwnd(), SW_SHOW);
    SetFocus(Control(IDCANCEL));
    // Painted at once, its controls too (the focused button as focused): a run that ends soon
    // after would take it away before their turn came.
    RedrawWindow(hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

void TfrmProgress::Layout() {
    for (const Place& place : kPlaces) {
        const HWND control = Control(place.id);
        SendMessageW(control, WM_SETFONT, WPARAM(Fonts::Normal(m_dpi)), TRUE);
        SetWindowPos(control, nullptr, Scale(place.left), Scale(place.top), Scale(place.width),
                     Scale(place.height), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TfrmProgress::Show(const ProgressView& progress) {
    SetDlgItemTextW(hwnd(), kLblWhat, Wide(progress.what).c_str());
    const HWND bar = Control(kPbrDone);
    // The bar's own style tells which mode it is in, so repeated calls switch modes only when
    // shareKnown has changed.
    const bool marquee = (GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE) != 0;
    if (!progress.shareKnown) {
        // No share to tell: the bar only shows that work goes on.
        if (!marquee) {
            // The style has to be on before PBM_SETMARQUEE, which works only on a bar that has it.
            SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) | PBS_MARQUEE);
            SendMessageW(bar, PBM_SETMARQUEE, TRUE, 50);
        }
    } else {
        if (marquee) {  // the share is known now (a check once it has counted its addresses)
            SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
            SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) & ~LONG_PTR(PBS_MARQUEE));
            SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
        }
        SendMessageW(bar, PBM_SETPOS, WPARAM(progress.permille), 0);
    }
    SetDlgItemTextW(hwnd(), kLblRows, Wide(progress.rows).c_str());
}

void TfrmProgress::OnDpiChanged(UINT dpi, const RECT& suggested) {
    // Set first, since Layout scales and picks the font by it.
    m_dpi = dpi;
    SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

LRESULT TfrmProgress::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) == IDCANCEL) m_cancel();  // the button, and Esc
            return 0;
        // Answered here because the default handling would destroy the window at once.
        case WM_CLOSE:
            m_cancel();
            return 0;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        default:
            return Default(message, wParam, lParam);
    }
}

}  // namespace botsift::win
