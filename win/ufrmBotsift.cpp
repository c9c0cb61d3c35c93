/*
 * Runs the main window: it creates the controls, turns window messages into calls on the
 * controller, and shows what the controller reports back. User actions arrive in OnMessage, pass
 * through OnCommand, OnNotify or a subclassed control, and reach the controller inside RunHandler.
 * Results come back through callbacks such as ListAboutToChange, ListChanged and ReportChanged,
 * while the list view reads its rows from List() as it draws. A run wakes the window with a posted
 * message, so its outcome is delivered on the window's own thread. Positions are kept in 96 DPI
 * units and scaled by m_dpi, which has to be current before any layout.
 */
#include "ufrmBotsift.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shobjidl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "banner.h"
#include "botsift/app/windowtexts.h"
#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/maker.h"
#include "picture.h"
#include "winshared.h"
#include "wintext.h"

namespace botsift::win {
namespace {

constexpr wchar_t kClassName[] = L"TfrmBotsift";
// Identifies the timer that runs from RunStarted to RunEnded; WM_TIMER checks it before calling
// Tick.
constexpr UINT_PTR kTickTimer = 1;
// The controller's word that a run has ended, posted from the run's thread.
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr wchar_t kCaption[] = L"云雀坊-访客星图 V0.1";
// Shared by window creation and FrameSize: if the two used different styles, the computed outer
// size would not fit the real frame.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Where each control stands at 96 DPI in the window's opening size, and which edges it
// follows as the window's size changes.
struct Place {
    ControlId id;
    // The box in 96 DPI units, then how it follows the width and how it follows the height.
    Anchored anchored;
};

constexpr Follow kStay = Follow::kStay;
constexpr Follow kMove = Follow::kMove;
constexpr Follow kStretch = Follow::kStretch;

// Layout and PlaceControls both walk this table, so a new control needs an entry here to get a
// font and a place. The picture and the browser have the same box because one stands in for the
// other; the list starts right under them, at 44 + 80 = 124.
constexpr Place kPlaces[] = {
    {kLabel1, {{10, 16, 75, 14}, kStay, kStay}},
    {kEdtLogFile, {{86, 12, 634, 22}, kStretch, kStay}},
    {kBrowse, {{720, 12, 22, 22}, kMove, kStay}},
    {kBtnAnalysis, {{764, 10, 76, 25}, kMove, kStay}},
    {kImgTitle, {{8, 44, 833, 80}, kStretch, kStay}},
    {kEwbCore, {{8, 44, 833, 80}, kStretch, kStay}},
    {kLvwLogs, {{8, 124, 833, 424}, kStretch, kStretch}},
    {kJvLinkLabel1, {{610, 554, 64, 14}, kMove, kMove}},
    {kLabel2, {{694, 554, 146, 14}, kMove, kMove}},
    {kLblStatus, {{8, 554, 590, 14}, kStretch, kMove}},
};

// The outer size of a window whose inside is `width` by `height` at `dpi`.
SIZE FrameSize(int width, int height, UINT dpi) {
    // The adjusted rectangle grows outwards from 0,0, so its left and top turn negative and the
    // size has to be taken as a difference. With edges of -8 and 808 around an 800 wide inside,
    // the outer width is 816. FALSE stands for a window without a menu bar.
    RECT frame = {0, 0, width, height};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

// Called by EnumDisplayMonitors once per monitor; `areas` carries the caller's vector. A monitor
// that gives no information is left out, and TRUE keeps the enumeration going to the next one.
BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM areas) {
    MONITORINFO info = {};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const RECT& work = info.rcWork;
        reinterpret_cast<std::vector<ScreenRect>*>(areas)->push_back(
            {work.left, work.top, work.right - work.left, work.bottom - work.top});
    }
    return TRUE;
}

}  // namespace

// An empty page address selects the built-in one; a caller can pass another page for the banner.
TfrmBotsift::TfrmBotsift(std::wstring bannerPage)
    : m_bannerPage(bannerPage.empty() ? BannerPageAddress() : std::move(bannerPage)),
      m_controller(*this) {}

// If the window still exists, WM_DESTROY has not yet released what FormDestroy releases, so it is
// done here. The icon and the bitmap belong to this object: the controls they were set on do not
// free them.
TfrmBotsift::~TfrmBotsift() {
    if (hwnd() != nullptr) FormDestroy();
    m_progress.reset();
    if (m_folderIcon != nullptr) DestroyIcon(m_folderIcon);
    if (m_picture != nullptr) DeleteObject(m_picture);
}

std::wstring TfrmBotsift::BannerPageAddress() { return Wide(kBannerPageAddress); }

std::wstring TfrmBotsift::HomePageAddress() { return Wide(kHomePageAddress); }

COLORREF TfrmBotsift::RowColour(const ResultList& list, std::size_t place) {
    return list.IsRed(place) ? RGB(255, 0, 0) : RGB(0, 0, 0);
}

// The colour constant holds red in its high byte, while a COLORREF holds red in its low byte, so
// it is taken apart and rebuilt. For instance 0x112233 becomes RGB(0x11, 0x22, 0x33), which is
// stored as 0x332211. The place is checked against the size before IsFake is asked, and no value
// means the cell keeps its usual background.
std::optional<COLORREF> TfrmBotsift::CellBackground(const ResultList& list, std::size_t place,
                                                    int column) {
    if (column != kSpiderColumn || place >= list.size() || !list.IsFake(place)) return std::nullopt;
    return RGB((kFakeCellColour >> 16) & 0xFF, (kFakeCellColour >> 8) & 0xFF, kFakeCellColour & 0xFF);
}

// Takes a point in the list's client coordinates. Off the rows the hit test gives a negative
// index, and the empty text returned then means that no tip appears.
std::wstring TfrmBotsift::TipAt(POINT client) const {
    LVHITTESTINFO hit = {};
    hit.pt = client;
    if (ListView_SubItemHitTest(Control(kLvwLogs), &hit) < 0 || hit.iItem < 0) return {};
    return Wide(List().CellTip(std::size_t(hit.iItem), hit.iSubItem));
}

// The steps depend on each other: the DPI is known once the window exists, the controls need the
// DPI, and the kept place replaces the centred one before anything is shown.
HWND TfrmBotsift::Create(HINSTANCE instance, int show) {
    CreateArgs args;
    args.windowClass = {kClassName, nullptr, LoadIconW(instance, L"MAINICON")};
    args.title = kCaption;
    args.style = kStyle;
    // A provisional size: the system picks the position, and with it the monitor whose DPI decides
    // the real size below.
    args.rect = {CW_USEDEFAULT, CW_USEDEFAULT, kMainWindowWidth, kMainWindowHeight};
    CreateWnd(args);
    m_dpi = GetDpiForWindow(hwnd());
    // The main window's width and height constants measure the inside, so the frame is added for
    // this DPI.
    const SIZE opening = FrameSize(Scale(kMainWindowWidth), Scale(kMainWindowHeight), m_dpi);
    SetWindowPos(hwnd(), nullptr, 0, 0, opening.cx, opening.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    CreateControls();
    Layout();

    // Centred on the whole desktop, every monitor together, its corner kept on it.
    RECT frame;
    // The virtual desktop can start at negative coordinates, which is why its left and top are
    // added. With left -1920, a desktop width of 3840 and a window 900 wide, the window goes to
    // -1920 + 1470 = -450. When the window is larger than the desktop, the 0 in max keeps its top
    // left corner reachable.
    GetWindowRect(hwnd(), &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int desktopWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int desktopHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    SetWindowPos(hwnd(), nullptr, left + std::max(0, (desktopWidth - width) / 2),
                 top + std::max(0, (desktopHeight - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // KeepPlace saves this rectangle, so it starts as the centred place; TakePlaceKept replaces it
    // when it restores another.
    GetWindowRect(hwnd(), &m_normal);
    const bool maximise = TakePlaceKept();

    // Done before the window is shown, so that it opens with either the browser or the picture
    // already chosen for the strip.
    RunHandler([this] { FormCreate(); });
    // Maximised again, unless the program was asked to start otherwise (minimised). Once
    // more if need be: the first call may be told how to show by whoever started the program.
    const bool asked = show == SW_SHOWNORMAL || show == SW_SHOWDEFAULT || show == SW_SHOW;
    ShowWindow(hwnd(), maximise && asked ? SW_SHOWMAXIMIZED : show);
    if (maximise && asked && !IsZoomed(hwnd())) ShowWindow(hwnd(), SW_SHOWMAXIMIZED);
    SetFocus(Control(kBtnAnalysis));
    return hwnd();
}

// The controls are made with no size; Layout gives them their fonts and places afterwards. The
// identifier passed in the menu parameter is what Control() and the notifications go by.
void TfrmBotsift::CreateControls() {
    const HINSTANCE instance = HINSTANCE(GetWindowLongPtrW(hwnd(), GWLP_HINSTANCE));
    const auto make = [&](const wchar_t* kind, const std::wstring& text, DWORD style, ControlId id,
                          DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, kind, text.c_str(),
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                               hwnd(), HMENU(INT_PTR(id)), instance, nullptr);
    };
    // Created in tab order: the button, the list, the file-name box, the banner.
    make(L"STATIC", L"IIS日志文件：", SS_LEFT, kLabel1);
    make(WC_BUTTONW, L"分析", BS_PUSHBUTTON | WS_TABSTOP, kBtnAnalysis);
    // With LVS_OWNERDATA the list stores no rows, just their count, and asks for texts through the
    // callbacks set in SetUpList. LVS_EDITLABELS allows the first column to be edited in place,
    // which ends in OnEndLabelEdit.
    const HWND list = make(WC_LISTVIEWW, L"",
                           LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_EDITLABELS | WS_TABSTOP,
                           kLvwLogs, WS_EX_CLIENTEDGE);
    const HWND edit =
        make(WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, kEdtLogFile, WS_EX_CLIENTEDGE);
    // It has no tab stop; from the keyboard the same dialog opens with Alt+Down in the file-name
    // box.
    const HWND browse = make(WC_BUTTONW, L"Browse", BS_PUSHBUTTON | BS_ICON, kBrowse);
    // Without SS_NOTIFY a static control sends no STN_CLICKED, and the picture would not work as a
    // link.
    make(L"STATIC", L"", SS_BITMAP | SS_NOTIFY, kImgTitle);
    make(WC_LINK, L"<a>访问云雀坊</a>", WS_TABSTOP, kJvLinkLabel1);
    make(L"STATIC", Wide(SupportEmailText()), SS_LEFT, kLabel2);
    // SS_NOPREFIX keeps an ampersand in the status text visible instead of turning it into an
    // underline.
    make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kLblStatus);
    make(L"STATIC", L"", SS_NOTIFY, kEwbCore);  // the banner's browser lives in it

    SetUpFileNameBox(edit, browse);
    SetUpList(list);
    SetUpTips(instance, list, browse);
    SetUpPicture(instance);
}

void TfrmBotsift::SetUpFileNameBox(HWND edit, HWND browse) {
    // The file-name box: file-system completion, dropped files, Alt+Down and pasted text.
    SHAutoComplete(edit, SHACF_FILESYSTEM);
    // An empty result from OnEditMessage lets the edit box handle the message itself; a value ends
    // the handling there.
    Subclass(edit, [this](UINT message, WPARAM wParam, LPARAM lParam) {
        return OnEditMessage(message, wParam, lParam);
    });
    // The main window takes the drops, not the box, so OnDropFiles decides by the drop point what
    // they are for.
    DragAcceptFiles(hwnd(), TRUE);
    SHSTOCKICONINFO folder = {};
    folder.cbSize = sizeof folder;
    // The icon returned has to be destroyed by its receiver, which the destructor does. If the
    // stock icon cannot be had, the small icon at index 3 of shell32.dll is tried.
    if (SUCCEEDED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_ICON | SHGSI_SMALLICON, &folder))) {
        m_folderIcon = folder.hIcon;
    }
    if (m_folderIcon == nullptr) ExtractIconExW(L"shell32.dll", 3, nullptr, &m_folderIcon, 1);
    if (m_folderIcon != nullptr) {
        SendMessageW(browse, BM_SETIMAGE, IMAGE_ICON, LPARAM(m_folderIcon));
    } else {
        // Without an icon the BS_ICON style has to go, or the button would not draw the text set
        // next.
        SetWindowLongPtrW(browse, GWL_STYLE, GetWindowLongPtrW(browse, GWL_STYLE) & ~BS_ICON);
        SetWindowTextW(browse, L"...");
    }
}

void TfrmBotsift::SetUpList(HWND list) {
    // The result list: nine columns, the rows' texts asked for only when they are drawn.
    std::vector<std::pair<std::wstring, int>> columns;
    for (const ListColumn& column : kListColumns) columns.emplace_back(Wide(column.caption), column.width);
    // The callbacks look at List() each time they are called, so new results need no new Attach,
    // just a new row count and a redraw.
    m_rows.Attach(
        list, columns, m_dpi,
        [this](std::size_t place, int column, std::string& scratch) {
            // The list view may ask for a row while its count and the results differ, so a place
            // past the end gives an empty text. The view returned may point into `scratch`, which
            // therefore has to outlive its use.
            if (place >= List().size() || column >= kListColumnCount) return std::string_view();
            return List().CellText(place, column, scratch);
        },
        [this](std::size_t place) {
            // The whole row is red unless its status is "200", a row without one included.
            return place < List().size() ? RowColour(List(), place) : RGB(0, 0, 0);
        },
        [this](std::size_t place, int column) { return CellBackground(List(), place, column); });

    Subclass(list, [this](UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        // The row helper sees each message first; what it handles does not reach the tip code
        // below.
        if (const std::optional<LRESULT> handled = m_rows.OnListMessage(message, wParam, lParam))
            return handled;
        if (message == WM_MOUSEMOVE && m_tip != nullptr) {
            const POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            LVHITTESTINFO hit = {};
            hit.pt = at;
            ListView_SubItemHitTest(Control(kLvwLogs), &hit);
            const std::pair<int, int> cell = {hit.iItem, hit.iSubItem};
            // The whole list is one tool to the tip window, so moving between its cells does not
            // close a tip by itself. Comparing row and column with the last cell pops the tip once
            // per change and not at every mouse move.
            if (cell != m_tipCell) {
                m_tipCell = cell;
                SendMessageW(m_tip, TTM_POP, 0, 0);  // the next cell's tip, if any, follows
            }
        }
        // The tip window sends its request to the tool's window, which is the list, so it is
        // answered here and not in OnNotify.
        if (message == WM_NOTIFY) {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom == m_tip && header->code == TTN_GETDISPINFOW) {
                auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
                POINT at;
                GetCursorPos(&at);
                ScreenToClient(Control(kLvwLogs), &at);
                // The text is held in a member because the tip window reads the pointer after this
                // handler has returned.
                m_tipText = TipAt(at);
                info->lpszText = m_tipText.data();
                return 0;
            }
        }
        return std::nullopt;
    });
}

void TfrmBotsift::SetUpTips(HINSTANCE instance, HWND list, HWND browse) {
    // A crawler's verdict as the tip of its spider-type cell: the tip asks for its text each
    // time it shows, and goes when the pointer leaves the cell.
    m_tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                            WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, hwnd(), nullptr, instance, nullptr);
    if (m_tip != nullptr) {
        TTTOOLINFOW tool = {};
        tool.cbSize = sizeof tool;
        // TTF_IDISHWND makes uId a window handle, so the tool covers that whole window;
        // TTF_SUBCLASS lets the tip window watch its mouse messages without any relaying here.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = list;
        tool.uId = UINT_PTR(list);
        // Asks for the text at each showing through TTN_GETDISPINFOW, because it depends on the
        // cell under the pointer.
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(m_tip, TTM_ADDTOOLW, 0, LPARAM(&tool));
        // Setting a maximum width also lets a long text break into several lines.
        SendMessageW(m_tip, TTM_SETMAXTIPWIDTH, 0, Scale(600));
        // The browse button's tip, a text of its own (the tip window keeps a copy).
        std::wstring browseTip = Wide(kBrowseTip);
        // The same structure, with its size and flags, now describes the button.
        tool.hwnd = hwnd();
        tool.uId = UINT_PTR(browse);
        tool.lpszText = browseTip.data();
        SendMessageW(m_tip, TTM_ADDTOOLW, 0, LPARAM(&tool));
    }
}

// When no picture loads, the control keeps its own painting and Layout gives it the table's
// height.
void TfrmBotsift::SetUpPicture(HINSTANCE instance) {
    m_picture = LoadBannerPicture(instance);
    if (m_picture != nullptr) {
        SendMessageW(Control(kImgTitle), STM_SETIMAGE, IMAGE_BITMAP, LPARAM(m_picture));
        // The picture at its own size; a wider strip continues its right-hand edge.
        Subclass(Control(kImgTitle), [this](UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            // Painting alone is replaced; clicks and other messages still reach the static
            // control.
            if (message != WM_PAINT) return std::nullopt;
            const HWND control = Control(kImgTitle);
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(control, &paint);
            RECT area;
            GetClientRect(control, &area);
            BITMAP bitmap = {};
            GetObjectW(m_picture, sizeof bitmap, &bitmap);
            const HDC memory = CreateCompatibleDC(dc);
            const HGDIOBJ before = SelectObject(memory, m_picture);
            BitBlt(dc, 0, 0, bitmap.bmWidth, bitmap.bmHeight, memory, 0, 0, SRCCOPY);
            // A control 1000 wide with a bitmap of 833 has 167 pixels left over; they are filled
            // by stretching the bitmap's last column, number 832. A control that is no wider needs
            // nothing more.
            if (area.right > bitmap.bmWidth && bitmap.bmWidth > 0) {
                StretchBlt(dc, bitmap.bmWidth, 0, area.right - bitmap.bmWidth, bitmap.bmHeight, memory,
                           bitmap.bmWidth - 1, 0, 1, bitmap.bmHeight, SRCCOPY);
            }
            // The bitmap has to leave the memory context before that is deleted, as a bitmap can
            // be selected into one context at a time and is needed again for the next paint.
            SelectObject(memory, before);
            DeleteDC(memory);
            EndPaint(control, &paint);
            return 0;
        });
    }
}

// Used at creation and after a DPI change. It first resets every control to its opening box at the
// current DPI, then PlaceControls fits them to the window's actual size. The reset matters because
// PlaceControls passes each control's current width and height on to Anchor.
void TfrmBotsift::Layout() {
    for (const Place& place : kPlaces) {
        const HWND control = Control(place.id);
        if (control == nullptr) continue;
        SendMessageW(control, WM_SETFONT, WPARAM(Fonts::Normal(m_dpi)), TRUE);
        // Everything follows the monitor's DPI but the picture's height: the picture is drawn
        // at its own size, and continued across the strip.
        const ScreenRect& box = place.anchored.box;
        int width = Scale(box.width);
        int height = Scale(box.height);
        BITMAP bitmap;
        // The bitmap's own height replaces the scaled one, provided there is a bitmap and its size
        // can be read.
        if (place.id == kImgTitle && m_picture != nullptr &&
            GetObjectW(m_picture, sizeof bitmap, &bitmap) != 0) {
            height = bitmap.bmHeight;
        }
        SetWindowPos(control, nullptr, Scale(box.left), Scale(box.top), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    PlaceControls();
}

// Runs at each WM_SIZE as well as from Layout, and works from the table each time, so rounding
// does not build up over many resizes.
void TfrmBotsift::PlaceControls() {
    RECT client;
    // A minimised window has an empty client area; leaving the controls alone then keeps their
    // layout for when it is restored.
    if (!GetClientRect(hwnd(), &client) || client.right <= 0 || client.bottom <= 0) return;
    // How far the inside differs from the opening size at this DPI: 100 when it is 100 pixels
    // wider, negative when it is narrower.
    const int wider = client.right - Scale(kMainWindowWidth);
    const int taller = client.bottom - Scale(kMainWindowHeight);
    HDWP moves = BeginDeferWindowPos(int(std::size(kPlaces)));
    for (const Place& place : kPlaces) {
        const HWND control = Control(place.id);
        // WM_SIZE already arrives while the window is being created, before its controls exist.
        if (control == nullptr) continue;
        const ScreenRect& box = place.anchored.box;
        RECT now;
        GetWindowRect(control, &now);
        const ScreenRect to = Anchor(
            {{Scale(box.left), Scale(box.top), Scale(box.width), Scale(box.height)},
             place.anchored.across, place.anchored.down},
            wider, taller, now.right - now.left, now.bottom - now.top);
        if (moves != nullptr) {
            // The handle may change with each call and is null after a failure, after which the
            // batch must be neither extended nor ended. Moving the controls as one batch avoids
            // showing them half arranged.
            moves = DeferWindowPos(moves, control, nullptr, to.left, to.top, to.width, to.height,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (moves != nullptr) EndDeferWindowPos(moves);
    // Comes last, as the browser is fitted to the control that has just been given its new size.
    if (m_banner) m_banner->Resize();
}

// Returns whether the window should open maximised. Without a path, a readable place or a position
// that suits the present monitors, it returns false and the centred place stands.
bool TfrmBotsift::TakePlaceKept() {
    if (m_placePath.empty()) return false;
    const std::optional<WindowPlace> kept = ReadWindowPlace(m_placePath);
    if (!kept) return false;
    std::vector<ScreenRect> areas;
    EnumDisplayMonitors(nullptr, nullptr, &AddWorkArea, LPARAM(&areas));
    // The least size is an outer size, like the rectangle that was kept, so the frame is included.
    const SIZE least = FrameSize(Scale(kMainWindowLeastWidth), Scale(kMainWindowLeastHeight), m_dpi);
    const std::optional<ScreenRect> place = PlaceOnScreens(kept->normal, areas, least.cx, least.cy);
    if (!place) return false;
    SetWindowPos(hwnd(), nullptr, place->left, place->top, place->width, place->height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // Read back from the window, so that m_normal holds the rectangle it really took.
    GetWindowRect(hwnd(), &m_normal);
    return kept->maximized;
}

// Has to run while the window still exists. The rectangle comes from m_normal, which is in screen
// coordinates, while the one in WINDOWPLACEMENT is in workspace coordinates and shifts when a
// taskbar stands at the left or top.
void TfrmBotsift::KeepPlace() {
    if (m_placePath.empty()) return;
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd(), &placement);
    // A window minimised from the maximised state is not zoomed now, but would be on restoring, so
    // it counts as maximised.
    const bool maximized = IsZoomed(hwnd()) ||
                           (IsIconic(hwnd()) && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
    WriteWindowPlace(m_placePath, {{m_normal.left, m_normal.top, m_normal.right - m_normal.left,
                                    m_normal.bottom - m_normal.top},
                                   maximized});
}

// The callback handed to the banner brings the picture back if the page fails to load later on.
void TfrmBotsift::FormCreate() {
    m_banner = BannerHost::Create(Control(kEwbCore), m_bannerPage, [this] {
        EwbCoreNavigateError();
    });
    // Without a browser control the picture takes the strip at once.
    ShowWindow(Control(kImgTitle), m_banner ? SW_HIDE : SW_SHOW);
    if (!m_banner) ShowWindow(Control(kEwbCore), SW_HIDE);
}

// Called from WM_DESTROY or from the destructor; a second call finds both pointers empty and does
// nothing. During WM_DESTROY the child windows still exist, so the banner goes before the control
// it lives in.
void TfrmBotsift::FormDestroy() {
    m_report.reset();
    m_banner.reset();
}

template <class Body>
void TfrmBotsift::RunHandler(Body&& body) {
    // The prefix is needed because this member hides the free function of the same name.
    win::RunHandler(hwnd(), std::forward<Body>(body));
}

void TfrmBotsift::ShowWarning(std::string_view text) {
    const std::wstring wide = Wide(text);
    const std::wstring caption = Wide(kWarningCaption);
    MessageBoxW(hwnd(), wide.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

// Both a click on the button and Enter, by way of IDOK, come here; the path is read from the box
// at that moment.
void TfrmBotsift::btnAnalysisClick() {
    RunHandler([this] { m_controller.Analyse(Utf8(WindowText(Control(kEdtLogFile)))); });
}

void TfrmBotsift::AppendLogs(const std::vector<std::wstring>& files) {
    RunHandler([&] {
        std::vector<std::string> paths;
        for (const std::wstring& file : files) paths.push_back(Utf8(file));
        m_controller.Append(std::move(paths));
    });
}

namespace {

// Several files may be chosen at once, and they have to exist.
std::vector<std::wstring> AskLogFiles(HWND owner, const std::wstring& folder) {
    return AskFiles({owner, false, kAppendTitle, kLogFileFilters, folder, {}, {},
                     OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST});
}

// The system's folder dialog, opening at `start` where given; empty when cancelled.
std::wstring AskFolder(HWND owner, const std::wstring& start) {
    // COM has to be initialised on this thread. If the dialog cannot be made, the empty result
    // looks to the caller like a cancelled one.
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog))))
        return {};
    std::wstring folder;
    DWORD options = 0;
    const std::wstring title = Wide(kAppendFolderTitle);
    IShellItem* opening = nullptr;
    // A start folder that cannot be resolved is ignored, and the dialog then opens where the
    // system chooses. The dialog holds its own reference to the item, so this one is released at
    // once.
    if (!start.empty() &&
        SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(&opening)))) {
        dialog->SetFolder(opening);
        opening->Release();
    }
    // The new options are added to the dialog's existing ones, which SetOptions would otherwise
    // replace. Show reports a cancelled dialog as a failure, so the chain ends there and `folder`
    // stays empty.
    if (SUCCEEDED(dialog->GetOptions(&options)) &&
        SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM)) &&
        SUCCEEDED(dialog->SetTitle(title.c_str())) && SUCCEEDED(dialog->Show(owner))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            wchar_t* path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                folder = path;
                // The path was allocated by the shell, so it is freed with the COM allocator once
                // copied.
                CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
    return folder;
}

}  // namespace

void TfrmBotsift::EwbCoreNavigateError() {
    RunHandler([this] {
        // The picture takes the strip's place; the browser stays, with no height.
        ShowWindow(Control(kImgTitle), SW_SHOW);
        RECT rect;
        // SetWindowPos sets width and height together, so the present width is read and passed
        // back along with the height of 0.
        GetWindowRect(Control(kEwbCore), &rect);
        SetWindowPos(Control(kEwbCore), nullptr, 0, 0, rect.right - rect.left, 0,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
}

void TfrmBotsift::imgTitleClick() {
    RunHandler([this] { OpenHomePage(); });
}

void TfrmBotsift::JvLinkLabel1LinkClick() {
    RunHandler([this] { OpenHomePage(); });
}

void TfrmBotsift::OpenHomePage() {
    // The user's browser shows the home page; whether it could is not reported.
    ShellExecuteW(hwnd(), L"open", HomePageAddress().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Like the other Ask functions below, it uses the replaceable callback when one is set and opens
// the system dialog otherwise. An empty result means that nothing was chosen.
std::vector<std::string> TfrmBotsift::AskLogPaths() {
    std::vector<std::string> paths;
    for (const std::wstring& path : askLogPaths ? askLogPaths(hwnd())
                                                  : AskLogFiles(hwnd(), Wide(StartFolder(FileNameBoxText()))))
        paths.push_back(Utf8(path));
    return paths;
}

std::string TfrmBotsift::AskJsonPath(const std::string& suggestedName) {
    const std::wstring name = Wide(suggestedName);
    return Utf8(askJsonPath ? askJsonPath(hwnd(), name)
                            : win::AskExportPath(hwnd(), ExportFormat::kNdjson, name));
}

std::string TfrmBotsift::AskHtmlPath(const std::string& suggestedName) {
    const std::wstring name = Wide(suggestedName);
    return Utf8(askHtmlPath ? askHtmlPath(hwnd(), name) : win::AskExportPath(hwnd(), ExportFormat::kHtml, name));
}

std::string TfrmBotsift::AskFolderPath() {
    return Utf8(askFolderPath ? askFolderPath(hwnd())
                              : AskFolder(hwnd(), Wide(StartFolder(FileNameBoxText()))));
}

std::string TfrmBotsift::AskCsvPath(const std::string& suggestedName) {
    const std::wstring name = Wide(suggestedName);
    return Utf8(askCsvPath ? askCsvPath(hwnd(), name) : win::AskCsvPath(hwnd(), name));
}

std::string TfrmBotsift::FileNameBoxText() { return Utf8(WindowText(Control(kEdtLogFile))); }

void TfrmBotsift::Warn(std::string_view text) { ShowWarning(text); }

void TfrmBotsift::ShowError(std::string_view text) { ShowErrorBox(hwnd(), std::string(text)); }

void TfrmBotsift::FocusFileNameBox() {
    const HWND edit = Control(kEdtLogFile);
    SetFocus(edit);
    // 0 to -1 selects the whole text, so typing replaces it.
    Edit_SetSel(edit, 0, -1);
}

// The message is posted and not sent, so the run's thread goes on without waiting for the window;
// OnMessage answers it with Deliver.
void TfrmBotsift::Wake() {
    // Called on the run's thread; the outcome is taken on the window's.
    PostMessageW(hwnd(), kWakeMessage, 0, 0);
}

void TfrmBotsift::RunStarted() {
    // Only the progress window takes input while the run goes on; the main window's frame
    // stays enabled, so that its close button stops the run and then closes.
    m_focusBefore = GetFocus();
    // Controls that were already disabled are not recorded, so RunEnded does not enable them by
    // mistake.
    m_disabledForRun.clear();
    for (HWND child = GetWindow(hwnd(), GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (IsWindowEnabled(child)) {
            m_disabledForRun.push_back(child);
            EnableWindow(child, FALSE);
        }
    }
    // The report window is not a child of this one, so the loop above does not reach it.
    if (Report() != nullptr) EnableWindow(m_report->hwnd(), FALSE);
    // About 25 ticks a second, each passed on to the controller's Tick.
    SetTimer(hwnd(), kTickTimer, 40, nullptr);
}

// The first call of a run creates the window and later ones update it. The window's own cancel
// action goes straight to the controller.
void TfrmBotsift::ShowProgress(const ProgressView& progress) {
    if (m_progress != nullptr && m_progress->hwnd() != nullptr) {
        m_progress->Show(progress);
        return;
    }
    m_progress = std::make_unique<TfrmProgress>([this] { m_controller.Cancel(); });
    m_progress->Create(hwnd(), progress);
}

void TfrmBotsift::RunEnded() {
    // Stopped first, so that no new ticks are generated for a run that has ended.
    KillTimer(hwnd(), kTickTimer);
    // The windows take input again, and the main one the activation, before the progress
    // window goes.
    if (Report() != nullptr) EnableWindow(m_report->hwnd(), TRUE);
    for (const HWND child : m_disabledForRun) EnableWindow(child, TRUE);
    m_disabledForRun.clear();
    if (m_progress != nullptr && m_progress->hwnd() != nullptr) SetActiveWindow(hwnd());
    m_progress.reset();
    // The focus returns if its old window still exists and the main window is active; otherwise
    // setting it would pull the focus away from where the user is now.
    if (m_focusBefore != nullptr && IsWindow(m_focusBefore) && GetActiveWindow() == hwnd())
        SetFocus(m_focusBefore);
}

// Comes before the results change, ListChanged after. A reordering remembers the selected row by
// its old place, a new set of rows drops the selection, and changed cells or appended rows leave
// it alone.
void TfrmBotsift::ListAboutToChange(ListChange change) {
    if (change == ListChange::kCells || change == ListChange::kAppended) return;
    if (change == ListChange::kReordered) {
        m_selectedBefore = m_rows.Selected();
    } else {
        m_rows.ClearSelection();
    }
}

void TfrmBotsift::StatusChanged() {
    SetWindowTextW(GetDlgItem(hwnd(), kLblStatus), Wide(m_controller.StatusText()).c_str());
}

// By now List() already holds the new state. `placeOf` gives the new place for each old one and is
// used for a reordering alone.
void TfrmBotsift::ListChanged(ListChange change, const std::vector<std::uint32_t>* placeOf) {
    StatusChanged();
    if (change == ListChange::kCells) {
        m_rows.Redraw();
        return;
    }
    if (change == ListChange::kAppended) {
        // A followed log grew: the rows shown keep their places, the selection too.
        m_rows.AddRows(List().size());
        const ResultList::SortState sort = List().sortState();
        m_rows.ShowSortArrow(sort.column, sort.descending);
        return;
    }
    const ResultList::SortState sort = List().sortState();
    m_rows.ShowSortArrow(sort.column, sort.descending);
    if (change == ListChange::kReordered) {
        // The selected row stays selected where it goes.
        if (m_selectedBefore && placeOf != nullptr && *m_selectedBefore < placeOf->size()) {
            // If row 2 was selected and placeOf[2] is 7, the selection moves to row 7.
            m_rows.MoveSelection(*m_selectedBefore, (*placeOf)[*m_selectedBefore]);
        } else if (List().size() != 0) {
            // With no row selected, the new order is shown from its top.
            ListView_EnsureVisible(Control(kLvwLogs), 0, FALSE);
        }
        m_selectedBefore.reset();
        m_rows.Redraw();
        return;
    }
    // For a new set of rows the count comes first, since a row can be selected only once the list
    // view knows that it exists.
    m_rows.SetRowCount(List().size());
    m_rows.Redraw(true);
    SelectFirstRow();
}

// Posted, so the caller can finish its work before the window is destroyed.
void TfrmBotsift::Close() { PostMessageW(hwnd(), WM_CLOSE, 0, 0); }

// A negative row stands for no row. The caller owns the menu returned and has to destroy it.
HMENU TfrmBotsift::ListMenu(int row) const {
    HMENU menu = CreatePopupMenu();
    const std::optional<std::size_t> place =
        row >= 0 ? std::optional<std::size_t>(std::size_t(row)) : std::nullopt;
    for (const MenuEntry& entry : m_controller.ListMenu(place)) {
        if (entry.separatorBefore) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        const UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED) |
                           (entry.checked ? MF_CHECKED : 0);
        // Menu identifiers are the command's number plus kCmdReport, which ListCommand takes off
        // again: command 3 is sent as kCmdReport + 3 and read back as 3. The offset also keeps the
        // first command from being 0, which means a dismissed menu.
        AppendMenuW(menu, flags, UINT_PTR(kCmdReport + int(entry.command)),
                    Wide(entry.text).c_str());
    }
    return menu;
}

void TfrmBotsift::OnListContextMenu(LPARAM at) {
    const HWND list = Control(kLvwLogs);
    // The macros keep the sign, which matters on a monitor left of or above the primary one, where
    // coordinates are negative.
    POINT point = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    int row = -1;
    if (at == -1) {
        // The menu key: the menu opens at the selected row.
        const std::optional<std::size_t> selected = m_rows.Selected();
        row = selected ? int(*selected) : -1;
        RECT rect = {};
        // With no row selected, or when its rectangle cannot be had, the menu opens at the bottom
        // left of the list.
        if (row < 0 || !ListView_GetItemRect(list, row, &rect, LVIR_BOUNDS)) GetClientRect(list, &rect);
        point = {rect.left + Scale(8), rect.bottom};
        ClientToScreen(list, &point);
    } else {
        // The message gives screen coordinates, while the hit test wants the list's own. Beside
        // the rows the result is -1, and the menu is built without a row.
        LVHITTESTINFO hit = {};
        hit.pt = point;
        ScreenToClient(list, &hit.pt);
        row = ListView_HitTest(list, &hit);
        if (row >= 0) {
            // The one selected row's state, not every row's: on millions of rows that costs a
            // call per row in some list views.
            m_rows.ClearSelection();
            m_rows.Select(std::size_t(row), false);
        }
    }
    HMENU menu = ListMenu(row);
    // TPM_RETURNCMD hands back the chosen identifier instead of sending WM_COMMAND; 0 means that
    // the menu was dismissed.
    const int command = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x,
                                           point.y, 0, hwnd(), nullptr));
    DestroyMenu(menu);
    if (command != 0) ListCommand(command, row);
}

void TfrmBotsift::ListCommand(int command, int row) {
    // Checked before the cast below, so that an identifier outside the menu's range does not
    // become a command.
    if (command < kCmdReport || command > kCmdExportPage) return;
    RunHandler([&] {
        m_controller.Command(botsift::ListCommand(command - kCmdReport),
                             row >= 0 ? std::optional<std::size_t>(std::size_t(row)) : std::nullopt);
    });
}

// A closed report leaves its object behind without a window, so this gives null in that case too.
// Code that uses m_report directly checks here first.
TfrmReport* TfrmBotsift::Report() const {
    return m_report && m_report->hwnd() != nullptr ? m_report.get() : nullptr;
}

void TfrmBotsift::ReportChanged(bool bringForward) {
    if (Report() == nullptr) {
        // Replaces the object of a report closed earlier, if there is one.
        m_report = std::make_unique<TfrmReport>(m_controller);
        m_report->askCsvPath = askCsvPath;
        m_report->Create(hwnd());
        m_report->SetReport(m_controller.Report());
        // Filled first: it opens as wide as its columns need, where the monitor has room.
        m_report->WidenForColumns(hwnd());
        // A new window is still hidden, so it has to be shown whatever the caller asked.
        bringForward = true;
    } else {
        m_report->SetReport(m_controller.Report());
    }
    // An open report is refilled without taking the focus from where the user is working.
    if (!bringForward) return;
    ShowWindow(m_report->hwnd(), SW_SHOW);
    SetForegroundWindow(m_report->hwnd());
}

void TfrmBotsift::ExportShownRows(const std::wstring& path) {
    RunHandler([&] { m_controller.Export(Utf8(path)); });
}

void TfrmBotsift::SelectFirstRow() {
    if (List().size() != 0) m_rows.Select(0);
}

void TfrmBotsift::OnColumnClick(int column) {
    RunHandler([&] { m_controller.SortByColumn(column); });
}

void TfrmBotsift::CopyRows() {
    RunHandler([this] {
        const BusyCursor busy;
        // The plan gives the exact size, so the text is allocated once and then filled in place by
        // WriteCopy. Both calls must see the same list, which nothing changes in between.
        const ResultList::CopyPlan plan = List().PlanCopy(m_rows.Selected());
        std::string text(plan.size, '\0');
        List().WriteCopy(plan, text.data());
        CopyToClipboard(text);
    });
}

void TfrmBotsift::CopyToClipboard(std::string_view text) {
    // The clipboard takes UTF-16, written straight into the memory it keeps.
    const std::size_t units = Utf8ToUtf16(text, nullptr);
    // One unit more than the text for the terminator: "ab" takes 2 units, so 3 * 2 = 6 bytes. The
    // clipboard needs movable memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * sizeof(wchar_t));
    if (memory == nullptr) throw std::bad_alloc();
    auto* wide = static_cast<wchar_t*>(GlobalLock(memory));
    Utf8ToUtf16(text, wide);
    wide[units] = L'\0';
    GlobalUnlock(memory);
    // Another program may hold the clipboard open; the copy is then dropped and the memory is
    // still ours to free.
    if (!OpenClipboard(hwnd())) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    // Once this succeeds the system owns the memory, so it is freed here just on failure.
    if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    CloseClipboard();
}

bool TfrmBotsift::OnEndLabelEdit(NMLVDISPINFOW* info) {
    if (info->item.pszText == nullptr) return false;  // cancelled
    RunHandler([&] { m_controller.SetCaption(std::size_t(info->item.iItem), Utf8(info->item.pszText)); });
    return true;
}

LRESULT TfrmBotsift::OnNotify(NMHDR* header) {
    switch (header->idFrom) {
        case kLvwLogs:
            // Drawing and text requests are answered by the row helper; the codes below are what
            // it leaves.
            if (const std::optional<LRESULT> drawn = m_rows.OnNotify(header)) return *drawn;
            switch (header->code) {
                case LVN_COLUMNCLICK:
                    OnColumnClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
                    return 0;
                case LVN_KEYDOWN: {
                    const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
                    // A negative state means that Ctrl is held down, so C alone copies nothing.
                    if (key->wVKey == 'C' && GetKeyState(VK_CONTROL) < 0) CopyRows();
                    return 0;
                }
                case LVN_BEGINLABELEDITW:
                    // Here FALSE allows the edit to begin; TRUE would refuse it.
                    return FALSE;  // the number may be edited
                case LVN_ENDLABELEDITW:
                    return OnEndLabelEdit(reinterpret_cast<NMLVDISPINFOW*>(header));
                default:
                    return 0;
            }
        case kJvLinkLabel1:
            // The link reports a mouse click and the Enter key under different codes.
            if (header->code == NM_CLICK || header->code == NM_RETURN) JvLinkLabel1LinkClick();
            return 0;
        default:
            return 0;
    }
}

namespace {

// The completion list of the file-name box is open: a visible list window of this thread.
BOOL CALLBACK FindCompletionList(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (IsWindowVisible(window) &&
        (std::wstring_view(name) == L"Auto-Suggest Dropdown" || std::wstring_view(name) == L"ListBox")) {
        *reinterpret_cast<bool*>(found) = true;
        // FALSE ends the enumeration, as one match is enough.
        return FALSE;
    }
    return TRUE;
}

// Looks through this thread's top-level windows, since the completion list is not a child of the
// box.
bool CompletionListOpen() {
    bool found = false;
    EnumThreadWindows(GetCurrentThreadId(), &FindCompletionList, LPARAM(&found));
    return found;
}

}  // namespace

void TfrmBotsift::OnCommand(int id, int code) {
    switch (id) {
        case kBtnAnalysis:
            if (code == BN_CLICKED) btnAnalysisClick();
            break;
        case kBrowse:
            if (code == BN_CLICKED) RunHandler([this] { Browse(); });
            break;
        case kImgTitle:
            if (code == STN_CLICKED) imgTitleClick();
            break;
        // IsDialogMessage turns Enter into this command.
        case IDOK: {
            // Enter in the file-name box, or on the focused button, analyses as a click does,
            // unless it picks an entry of the box's open completion list; Enter elsewhere, and
            // Esc, start nothing.
            const HWND focus = GetFocus();
            if ((focus == Control(kEdtLogFile) && !CompletionListOpen()) ||
                focus == Control(kBtnAnalysis)) {
                btnAnalysisClick();
            }
            break;
        }
        default:
            break;
    }
}

void TfrmBotsift::Browse() {
    const HWND edit = Control(kEdtLogFile);
    const std::wstring current = WindowText(edit);
    std::wstring folder, name;
    // Start from the box's text when it names a file: its folder, and the name in the field.
    if (IsValidFileName(Utf8(current))) {
        // Either kind of slash separates the name: C:\logs\a.log gives the folder C:\logs and the
        // name a.log. Text without a slash is all name, and no folder is passed on.
        const std::size_t slash = current.find_last_of(L"\\/");
        name = slash == std::wstring::npos ? current : current.substr(slash + 1);
        if (slash != std::wstring::npos) folder = current.substr(0, slash);
    }
    const std::vector<std::wstring> chosen =
        AskFiles({hwnd(), false, kBrowseTitle, kLogFileFilters, folder, name, {},
                  OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST});
    // A cancelled dialog leaves the box as it was.
    if (!chosen.empty()) SetWindowTextW(edit, chosen.front().c_str());
    SetFocus(edit);
}

// Every way out calls DragFinish once, which frees the memory of the drop; `drop` must not be used
// after it.
void TfrmBotsift::OnDropFiles(HDROP drop) {
    // Nothing is taken while a run goes on; the drop is ended all the same.
    if (Busy()) {
        DragFinish(drop);
        return;
    }
    // Files dropped onto the list are appended; elsewhere, the first goes into the box.
    POINT at = {};
    DragQueryPoint(drop, &at);
    RECT list;
    GetWindowRect(Control(kLvwLogs), &list);
    // The drop point is in this window's client coordinates, so the list's screen rectangle is
    // converted to match, as two points.
    MapWindowPoints(nullptr, hwnd(), reinterpret_cast<POINT*>(&list), 2);
    if (PtInRect(&list, at)) {
        std::vector<std::wstring> files;
        // The index 0xFFFFFFFF asks for the number of files instead of a name.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminator, which the second call does write. The buffer
            // is therefore one longer, and the resize cuts it off again.
            const UINT size = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(std::size_t(size) + 1, L'\0');
            DragQueryFileW(drop, i, path.data(), size + 1);
            path.resize(size);
            files.push_back(std::move(path));
        }
        // The paths are copied by now, so the drop can end before the appending starts.
        DragFinish(drop);
        AppendLogs(files);
        return;
    }
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    if (length > 0) {
        std::wstring path(std::size_t(length) + 1, L'\0');
        DragQueryFileW(drop, 0, path.data(), length + 1);
        path.resize(length);
        SetWindowTextW(Control(kEdtLogFile), path.c_str());
    }
    DragFinish(drop);
}

void TfrmBotsift::OnDpiChanged(UINT dpi, const RECT& suggested) {
    // Set before the window is resized, because the resize sends WM_SIZE at once and PlaceControls
    // scales by this value.
    m_dpi = dpi;
    SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    m_rows.Rescale(dpi);
    Layout();  // the controls take the new font; the old one stays with the fonts holder
}

// Returns true when the message has been dealt with. The progress and report windows come first,
// so that their keys are not treated as the main window's.
bool TfrmBotsift::TranslateDialogMessage(MSG& message) {
    // Esc and Enter in the progress window.
    if (m_progress != nullptr && m_progress->hwnd() != nullptr &&
        (message.hwnd == m_progress->hwnd() || IsChild(m_progress->hwnd(), message.hwnd))) {
        return IsDialogMessageW(m_progress->hwnd(), &message) != FALSE;
    }
    // Tab and Esc in the report window.
    if (const TfrmReport* report = Report()) {
        if (message.hwnd == report->hwnd() || IsChild(report->hwnd(), message.hwnd))
            return IsDialogMessageW(report->hwnd(), &message) != FALSE;
    }
    // Keys for the number being edited in place stay with its edit box.
    const HWND editing = ListView_GetEditControl(Control(kLvwLogs));
    // Otherwise Enter and Esc would be taken as dialog keys and would not finish or cancel the
    // edit.
    if (editing != nullptr && (message.hwnd == editing || IsChild(editing, message.hwnd))) {
        return false;
    }
    return IsDialogMessageW(hwnd(), &message) != FALSE;
}

void TfrmBotsift::HandleMessage(MSG& message) {
    // A message already handled as a dialog key must not be dispatched a second time.
    if (TranslateDialogMessage(message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}


std::optional<LRESULT> TfrmBotsift::OnEditMessage(UINT message, WPARAM wParam, LPARAM) {
    const HWND edit = Control(kEdtLogFile);
    switch (message) {

        // A key pressed together with Alt arrives as WM_SYSKEYDOWN, so the down arrow by itself
        // still goes to the completion list.
        case WM_SYSKEYDOWN:
            if (wParam == VK_DOWN) {  // Alt+Down opens the browse dialog
                RunHandler([this] { Browse(); });
                return 0;
            }
            return std::nullopt;
        case WM_PASTE: {
            // Pasted text is cut at its first line break.
            if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(edit)) return 0;
            std::wstring text;
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
                    // Copied while the memory is locked; the pointer is not valid after the
                    // unlock.
                    text = units;
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
            const std::wstring cut = Wide(CutAtLineBreak(Utf8(text)));
            // Replaces the selection as an ordinary paste would, and TRUE lets the user undo it.
            // Returning 0 keeps the box from pasting the uncut text as well.
            SendMessageW(edit, EM_REPLACESEL, TRUE, LPARAM(cut.c_str()));
            return 0;
        }
        default:
            return std::nullopt;
    }
}

void TfrmBotsift::OnClose() {
    // A run going on is stopped first; the window closes once it has.
    if (!m_controller.RequestClose()) return;
    // Comes before the window is destroyed, since its state is read from it.
    KeepPlace();
    DestroyWindow(hwnd());
}

LRESULT TfrmBotsift::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_NOTIFY:
            return OnNotify(reinterpret_cast<NMHDR*>(lParam));
        case WM_DROPFILES:
            OnDropFiles(HDROP(wParam));
            return 0;
        case WM_CONTEXTMENU:
            if (HWND(wParam) == Control(kLvwLogs)) {
                OnListContextMenu(lParam);
                return 0;
            }
            break;
        case WM_SETCURSOR:
            // wParam is the window under the pointer. TRUE stops further handling, which would set
            // the arrow again.
            if (HWND(wParam) == Control(kImgTitle)) {  // the picture is a link
                SetCursor(LoadCursor(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_DPICHANGED:
            // The high word holds the new vertical DPI, which is the same as the horizontal one;
            // lParam points to the rectangle the system suggests.
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_SIZE:
            PlaceControls();
            [[fallthrough]];
        case WM_MOVE:
            // A maximised or minimised rectangle is not recorded, so m_normal keeps the last
            // ordinary place for KeepPlace.
            if (!IsZoomed(hwnd()) && !IsIconic(hwnd())) GetWindowRect(hwnd(), &m_normal);
            return 0;
        case WM_GETMINMAXINFO: {
            const SIZE least =
                FrameSize(Scale(kMainWindowLeastWidth), Scale(kMainWindowLeastHeight), m_dpi);
            // The tracking size is that of the whole window, so the least inside size is widened
            // by the frame.
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_TIMER:
            if (wParam == kTickTimer) {
                m_controller.Tick();
                return 0;
            }
            break;
        case kWakeMessage:
            m_controller.Deliver();
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            FormDestroy();
            // With the flag off, the window can go without ending the thread's message loop.
            if (quitOnDestroy) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace botsift::win
