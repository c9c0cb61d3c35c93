#include "ufrmBotsift.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>

#include "backgroundrun.h"
#include "banner.h"
#include "botsift/backgroundjob.h"
#include "botsift/errors.h"
#include "botsift/platform.h"
#include "picture.h"
#include "winshared.h"
#include "wintext.h"

#ifndef BOTSIFT_SUPPORT_EMAIL
#define BOTSIFT_SUPPORT_EMAIL "hi@botsift.test"
#endif
#ifndef BOTSIFT_SITE_HOST
#define BOTSIFT_SITE_HOST "www.botsift.test"
#endif

namespace botsift::win {
namespace {

constexpr wchar_t kClassName[] = L"TfrmBotsift";
constexpr UINT_PTR kCloseTimer = 1;
constexpr wchar_t kCaption[] = L"云雀坊-访客星图 V0.1";
constexpr int kClientWidth = 853;
constexpr int kClientHeight = 574;
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

// Where each control stands at 96 DPI.
struct Place {
    ControlId id;
    int left, top, width, height;
};

constexpr Place kPlaces[] = {
    {kLabel1, 10, 16, 75, 14},       {kEdtLogFile, 86, 12, 634, 22}, {kBrowse, 720, 12, 22, 22},
    {kBtnAnalysis, 764, 10, 76, 25}, {kImgTitle, 8, 44, 833, 80},    {kEwbCore, 8, 44, 833, 80},
    {kLvwLogs, 8, 124, 833, 424},    {kJvLinkLabel1, 610, 554, 64, 14},
    {kLabel2, 694, 554, 146, 14},
};

// The user's decimal separator, for sorting numbers.
char DecimalSeparator() {
    wchar_t separator[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) == 2 &&
        separator[0] < 0x80) {
        return char(separator[0]);
    }
    return '.';
}

}  // namespace

TfrmBotsift::TfrmBotsift(std::wstring bannerPage)
    : m_bannerPage(bannerPage.empty() ? BannerPageAddress() : std::move(bannerPage)) {}

TfrmBotsift::~TfrmBotsift() {
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    if (m_font != nullptr) DeleteObject(m_font);
    if (m_folderIcon != nullptr) DestroyIcon(m_folderIcon);
    if (m_picture != nullptr) DeleteObject(m_picture);
}

std::wstring TfrmBotsift::BannerPageAddress() {
    return L"https://" + Wide(BOTSIFT_SITE_HOST) + L"/st/iis.html";
}

std::wstring TfrmBotsift::HomePageAddress() { return L"https://" + Wide(BOTSIFT_SITE_HOST) + L"/"; }

COLORREF TfrmBotsift::RowColour(const ResultList& list, std::size_t place) {
    return list.IsRed(place) ? RGB(255, 0, 0) : RGB(0, 0, 0);
}

HWND TfrmBotsift::Create(HINSTANCE instance, int show) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &TfrmBotsift::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    windowClass.lpszClassName = kClassName;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered

    m_hwnd = CreateWindowExW(0, kClassName, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             kClientWidth, kClientHeight, nullptr, nullptr, instance, this);
    if (m_hwnd == nullptr) throw std::runtime_error("Cannot create the window");
    m_dpi = GetDpiForWindow(m_hwnd);
    CreateControls();
    Layout();

    // Centred on the whole desktop, every monitor together, its corner kept on it.
    RECT frame;
    GetWindowRect(m_hwnd, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int desktopWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int desktopHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    SetWindowPos(m_hwnd, nullptr, left + std::max(0, (desktopWidth - width) / 2),
                 top + std::max(0, (desktopHeight - height) / 2), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    RunHandler([this] { FormCreate(); });
    ShowWindow(m_hwnd, show);
    SetFocus(Control(kBtnAnalysis));
    return m_hwnd;
}

void TfrmBotsift::CreateControls() {
    const HINSTANCE instance = HINSTANCE(GetWindowLongPtrW(m_hwnd, GWLP_HINSTANCE));
    const auto make = [&](const wchar_t* kind, const std::wstring& text, DWORD style, ControlId id,
                          DWORD exStyle = 0) {
        // Siblings clip each other: the progress panel lies over them during long runs.
        return CreateWindowExW(exStyle, kind, text.c_str(),
                               WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 0, 0,
                               m_hwnd, HMENU(INT_PTR(id)), instance, nullptr);
    };
    // Created in tab order: the button, the list, the file-name box, the banner.
    make(L"STATIC", L"IIS日志文件：", SS_LEFT, kLabel1);
    make(WC_BUTTONW, L"分析", BS_PUSHBUTTON | WS_TABSTOP, kBtnAnalysis);
    const HWND list = make(WC_LISTVIEWW, L"",
                           LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_EDITLABELS | WS_TABSTOP,
                           kLvwLogs, WS_EX_CLIENTEDGE);
    const HWND edit =
        make(WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP, kEdtLogFile, WS_EX_CLIENTEDGE);
    const HWND browse = make(WC_BUTTONW, L"Browse", BS_PUSHBUTTON | BS_ICON, kBrowse);
    make(L"STATIC", L"", SS_BITMAP | SS_NOTIFY, kImgTitle);
    make(WC_LINK, L"<a>访问云雀坊</a>", WS_TABSTOP, kJvLinkLabel1);
    make(L"STATIC", L"邮箱: " + Wide(BOTSIFT_SUPPORT_EMAIL), SS_LEFT, kLabel2);
    make(L"STATIC", L"", SS_NOTIFY, kEwbCore);  // the banner's browser lives in it

    // The file-name box: file-system completion, dropped files, Alt+Down and pasted text.
    SHAutoComplete(edit, SHACF_FILESYSTEM);
    SetWindowSubclass(edit, &TfrmBotsift::EditProc, 1, DWORD_PTR(this));
    DragAcceptFiles(m_hwnd, TRUE);
    SHSTOCKICONINFO folder = {};
    folder.cbSize = sizeof folder;
    if (SUCCEEDED(SHGetStockIconInfo(SIID_FOLDER, SHGSI_ICON | SHGSI_SMALLICON, &folder))) {
        m_folderIcon = folder.hIcon;
    }
    if (m_folderIcon == nullptr) ExtractIconExW(L"shell32.dll", 3, nullptr, &m_folderIcon, 1);
    if (m_folderIcon != nullptr) {
        SendMessageW(browse, BM_SETIMAGE, IMAGE_ICON, LPARAM(m_folderIcon));
    } else {
        SetWindowLongPtrW(browse, GWL_STYLE, GetWindowLongPtrW(browse, GWL_STYLE) & ~BS_ICON);
        SetWindowTextW(browse, L"...");
    }

    // The result list: nine columns, grid lines, whole rows, the rows' texts asked for only
    // when they are drawn.
    ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                                                LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    for (int column = 0; column < kListColumnCount; ++column) {
        const std::wstring caption = Wide(kListColumns[std::size_t(column)].caption);
        LVCOLUMNW lvc = {};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        lvc.fmt = LVCFMT_LEFT;
        lvc.pszText = const_cast<wchar_t*>(caption.c_str());
        lvc.cx = Scale(kListColumns[std::size_t(column)].width);
        ListView_InsertColumn(list, column, &lvc);
    }

    m_picture = LoadBannerPicture(instance);
    if (m_picture != nullptr) {
        SendMessageW(Control(kImgTitle), STM_SETIMAGE, IMAGE_BITMAP, LPARAM(m_picture));
    }
}

void TfrmBotsift::Layout() {
    if (m_font != nullptr) DeleteObject(m_font);
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, m_dpi);
    m_font = CreateWindowFont(m_dpi);
    for (const Place& place : kPlaces) {
        const HWND control = Control(place.id);
        if (control == nullptr) continue;
        SendMessageW(control, WM_SETFONT, WPARAM(m_font), TRUE);
        // Everything follows the monitor's DPI but the picture, which keeps its own size.
        int width = Scale(place.width);
        int height = Scale(place.height);
        BITMAP bitmap;
        if (place.id == kImgTitle && m_picture != nullptr &&
            GetObjectW(m_picture, sizeof bitmap, &bitmap) != 0) {
            width = bitmap.bmWidth;
            height = bitmap.bmHeight;
        }
        SetWindowPos(control, nullptr, Scale(place.left), Scale(place.top), width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (m_banner) m_banner->Resize();
    RECT frame = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, m_dpi);
    SetWindowPos(m_hwnd, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TfrmBotsift::FormCreate() {
    FSpiderList = std::make_unique<SpiderTable>();
    m_banner = BannerHost::Create(Control(kEwbCore), m_bannerPage, [this] {
        EwbCoreNavigateError();
    });
    // Without a browser control the picture takes the strip at once.
    ShowWindow(Control(kImgTitle), m_banner ? SW_HIDE : SW_SHOW);
    if (!m_banner) ShowWindow(Control(kEwbCore), SW_HIDE);
}

void TfrmBotsift::FormDestroy() {
    m_report.reset();
    m_banner.reset();
    FSpiderList.reset();
}

template <class Body>
void TfrmBotsift::RunHandler(Body&& body) {
    win::RunHandler(m_hwnd, std::forward<Body>(body));
}

void TfrmBotsift::ShowWarning(std::string_view text) {
    const std::wstring wide = Wide(text);
    const std::wstring caption = Wide(kWarningCaption);
    MessageBoxW(m_hwnd, wide.c_str(), caption.c_str(), MB_OK | MB_ICONWARNING);
}

namespace {

std::wstring FileNameOf(const std::wstring& path) {
    return Wide(platform::FileNameOf(Utf8(path)));
}

}  // namespace

void TfrmBotsift::btnAnalysisClick() {
    RunHandler([this] {
        if (!FSpiderList) FSpiderList = std::make_unique<SpiderTable>();
        const std::optional<std::string> path =
            BeginAnalysis(Utf8(WindowText(Control(kEdtLogFile))), m_analysis, *this);
        if (!path) return;
        // The records are read off the window's thread into rows of their own, which then
        // take the list's place: also when the reading ended part-way or was cancelled.
        RowStore rows;
        Progress progress;
        progress.Start(platform::FileSize(*path).value_or(0));
        m_analysis.progress = &progress;
        std::exception_ptr error;
        try {
            RunInBackground(m_hwnd, L"正在分析 " + FileNameOf(Wide(*path)), progress,
                            [&] { m_analysis.LoadRecords(*path, *FSpiderList, rows); });
        } catch (...) {
            error = std::current_exception();
        }
        m_analysis.progress = nullptr;
        ClearRows();
        BeginUpdate();
        m_list.Rows() = std::move(rows);
        EndUpdate();
        if (error) std::rethrow_exception(error);
    });
}

void TfrmBotsift::AppendLogs(const std::vector<std::wstring>& files) {
    RunHandler([&] {
        if (files.empty()) return;
        if (!FSpiderList) FSpiderList = std::make_unique<SpiderTable>();
        std::vector<std::string> paths;
        std::uint64_t bytes = 0;
        for (const std::wstring& file : files) {
            paths.push_back(Utf8(file));
            bytes += platform::FileSize(paths.back()).value_or(0);
        }
        Progress progress;
        progress.Start(bytes);
        m_analysis.progress = &progress;
        RowStore rows;
        std::vector<AppendNotice> notices;
        const std::size_t before = m_list.Rows().size();
        std::exception_ptr error;
        try {
            RunInBackground(m_hwnd, L"正在追加日志", progress, [&] {
                notices = botsift::AppendLogs(paths, m_analysis, *FSpiderList, rows, before);
            });
        } catch (...) {
            error = std::current_exception();
        }
        m_analysis.progress = nullptr;
        BeginUpdate();
        m_list.Rows().Splice(std::move(rows));
        EndUpdate();
        if (error) std::rethrow_exception(error);
        for (const AppendNotice& notice : notices) {
            if (notice.warning) {
                ShowWarning(notice.text);
            } else {
                ShowErrorBox(m_hwnd, notice.text);
            }
        }
    });
}

namespace {

std::vector<std::wstring> AskLogPaths(HWND owner) {
    std::vector<wchar_t> buffer(1 << 16, L'\0');
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = L"Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = DWORD(buffer.size());
    dialog.lpstrTitle = L"追加日志";
    dialog.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                   OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return {};
    // One file: its path. Several: the folder, then each name, every one ended by a NUL.
    std::vector<std::wstring> parts;
    for (const wchar_t* part = buffer.data(); *part != L'\0'; part += wcslen(part) + 1)
        parts.emplace_back(part);
    if (parts.size() <= 1) return parts;
    std::vector<std::wstring> paths;
    for (std::size_t i = 1; i < parts.size(); ++i) paths.push_back(parts[0] + L"\\" + parts[i]);
    return paths;
}

}  // namespace

void TfrmBotsift::EwbCoreNavigateError() {
    RunHandler([this] {
        // The picture takes the strip's place; the browser stays, with no height.
        ShowWindow(Control(kImgTitle), SW_SHOW);
        RECT rect;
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
    ShellExecuteW(m_hwnd, L"open", HomePageAddress().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TfrmBotsift::WarnNoLogFile() {
    ShowWarning(kNoLogFileWarning);
    const HWND edit = Control(kEdtLogFile);
    SetFocus(edit);
    Edit_SetSel(edit, 0, -1);
}

void TfrmBotsift::WarnUnknownLog() { ShowWarning(kUnknownLogWarning); }

void TfrmBotsift::ClearRows() {
    m_list.Clear();
    ListView_SetItemCountEx(Control(kLvwLogs), 0, 0);
}

void TfrmBotsift::BeginUpdate() {
    if (m_updateDepth++ == 0) SendMessageW(Control(kLvwLogs), WM_SETREDRAW, FALSE, 0);
}

void TfrmBotsift::EndUpdate() {
    if (m_updateDepth == 0 || --m_updateDepth != 0) return;
    const HWND list = Control(kLvwLogs);
    m_list.RowsReplaced();
    ListView_SetItemCountEx(list, int(m_list.size()), 0);
    ShowSortArrow();
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
    SelectFirstRow();
    // The report follows the last analysis.
    RefreshReport();
}

HMENU TfrmBotsift::ListMenu(int row) const {
    HMENU menu = CreatePopupMenu();
    const bool any = m_list.Rows().size() > 0;
    const bool onRow = any && row >= 0 && std::size_t(row) < m_list.size();
    const ResultList::Filter shown = m_list.filter();
    const ResultList::Filter red{ResultList::FilterKind::kNotOk, -1};
    const auto flags = [](bool enabled, bool checked = false) {
        return UINT(MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED) | (checked ? MF_CHECKED : 0));
    };
    AppendMenuW(menu, flags(true), kCmdReport, L"蜘蛛统计…");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, flags(onRow, onRow && shown == m_list.TypeOfRow(std::size_t(row))),
                kCmdOnlyType, L"只看此蜘蛛类型");
    AppendMenuW(menu, flags(any, shown == red), kCmdOnlyNotOk, L"只看非200");
    AppendMenuW(menu, flags(any && shown.kind != ResultList::FilterKind::kAll), kCmdShowAll,
                L"显示全部");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, flags(true), kCmdAppend, L"追加日志…");
    AppendMenuW(menu, flags(true), kCmdExport, L"导出CSV…");
    return menu;
}

void TfrmBotsift::OnListContextMenu(LPARAM at) {
    const HWND list = Control(kLvwLogs);
    POINT point = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    int row = -1;
    if (at == -1) {
        // The menu key: the menu opens at the selected row.
        row = ListView_GetNextItem(list, -1, LVNI_SELECTED);
        RECT rect = {};
        if (row < 0 || !ListView_GetItemRect(list, row, &rect, LVIR_BOUNDS)) GetClientRect(list, &rect);
        point = {rect.left + Scale(8), rect.bottom};
        ClientToScreen(list, &point);
    } else {
        LVHITTESTINFO hit = {};
        hit.pt = point;
        ScreenToClient(list, &hit.pt);
        row = ListView_HitTest(list, &hit);
        if (row >= 0) {
            ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
            ListView_SetItemState(list, row, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        }
    }
    HMENU menu = ListMenu(row);
    const int command = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x,
                                           point.y, 0, m_hwnd, nullptr));
    DestroyMenu(menu);
    if (command != 0) ListCommand(command, row);
}

void TfrmBotsift::ListCommand(int command, int row) {
    switch (command) {
        case kCmdReport:
            RunHandler([this] { ShowReport(); });
            break;
        case kCmdOnlyType:
            if (row >= 0 && std::size_t(row) < m_list.size())
                ApplyFilter(m_list.TypeOfRow(std::size_t(row)));
            break;
        case kCmdOnlyNotOk:
            ApplyFilter({ResultList::FilterKind::kNotOk, -1});
            break;
        case kCmdShowAll:
            ApplyFilter({});
            break;
        case kCmdAppend:
            RunHandler([this] {
                AppendLogs(askLogPaths ? askLogPaths(m_hwnd) : AskLogPaths(m_hwnd));
            });
            break;
        case kCmdExport:
            RunHandler([this] { Export(); });
            break;
        default:
            break;
    }
}

void TfrmBotsift::ApplyFilter(const ResultList::Filter& filter) {
    RunHandler([&] {
        const BusyCursor busy;
        const HWND list = Control(kLvwLogs);
        ResultList::PreparedFilter prepared;
        Progress progress;
        RunInBackground(m_hwnd, L"正在筛选", progress, [&] {
            prepared = m_list.PrepareFilter(filter, DecimalSeparator(), &progress);
        });
        ListView_SetItemState(list, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        m_list.CommitFilter(std::move(prepared));
        ListView_SetItemCountEx(list, int(m_list.size()), 0);
        InvalidateRect(list, nullptr, TRUE);
        SelectFirstRow();
    });
}

TfrmReport* TfrmBotsift::Report() const {
    return m_report && m_report->hwnd() != nullptr ? m_report.get() : nullptr;
}

void TfrmBotsift::ShowReport() {
    if (Report() == nullptr) {
        m_report = std::make_unique<TfrmReport>();
        m_report->askCsvPath = askCsvPath;
        m_report->Create(m_hwnd);
        RefreshReport();
    }
    ShowWindow(m_report->hwnd(), SW_SHOW);
    SetForegroundWindow(m_report->hwnd());
}

void TfrmBotsift::RefreshReport() {
    if (Report() == nullptr) return;
    RunHandler([this] {
        if (!FSpiderList) FSpiderList = std::make_unique<SpiderTable>();
        const BusyCursor busy;
        SpiderReport report;
        Progress progress;
        RunInBackground(m_hwnd, L"正在统计", progress,
                        [&] { report = BuildReport(m_list.Rows(), *FSpiderList); });
        m_report->SetReport(std::move(report));
    });
}

void TfrmBotsift::Export() {
    const std::wstring name = Wide(SuggestedCsvName(Utf8(WindowText(Control(kEdtLogFile)))));
    const std::wstring path = askCsvPath ? askCsvPath(m_hwnd, name) : AskCsvPath(m_hwnd, name);
    if (!path.empty()) ExportShownRows(path);
}

void TfrmBotsift::ExportShownRows(const std::wstring& path) {
    RunHandler([&] {
        const BusyCursor busy;
        Progress progress;
        RunInBackground(m_hwnd, L"正在导出 " + FileNameOf(path), progress,
                        [&] { m_list.ExportCsv(Utf8(path), &progress); });
    });
}

void TfrmBotsift::SelectFirstRow() {
    if (m_list.size() == 0) return;
    const HWND list = Control(kLvwLogs);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(list, 0, FALSE);
}

void TfrmBotsift::ShowSortArrow() {
    const HWND header = ListView_GetHeader(Control(kLvwLogs));
    const ResultList::SortState sort = m_list.sortState();
    for (int column = 0; column < kListColumnCount; ++column) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        Header_GetItem(header, column, &item);
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (column == sort.column) item.fmt |= sort.descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, column, &item);
    }
}

void TfrmBotsift::OnColumnClick(int column) {
    RunHandler([&] {
        const BusyCursor busy;
        const HWND list = Control(kLvwLogs);
        const int selected = ListView_GetNextItem(list, -1, LVNI_SELECTED);
        ResultList::PreparedSort sorted;
        Progress progress;
        RunInBackground(m_hwnd, L"正在排序", progress, [&] {
            sorted = m_list.PrepareSort(m_list.ClickedOrder(column), DecimalSeparator(), &progress);
        });
        // The selected row stays selected where it goes.
        const int moved = selected < 0 ? -1 : int(sorted.placeOf[std::size_t(selected)]);
        m_list.CommitSort(std::move(sorted));
        ShowSortArrow();
        if (moved >= 0) {
            // Only the one row: clearing every row's state costs a call per row.
            ListView_SetItemState(list, selected, 0, LVIS_SELECTED | LVIS_FOCUSED);
            ListView_SetItemState(list, moved, LVIS_SELECTED | LVIS_FOCUSED,
                                  LVIS_SELECTED | LVIS_FOCUSED);
        }
        InvalidateRect(list, nullptr, FALSE);
    });
}

void TfrmBotsift::CopyRows() {
    RunHandler([this] {
        const BusyCursor busy;
        const int selected = ListView_GetNextItem(Control(kLvwLogs), -1, LVNI_SELECTED);
        const ResultList::CopyPlan plan = m_list.PlanCopy(
            selected < 0 ? std::nullopt : std::optional<std::size_t>(std::size_t(selected)));
        std::string text(plan.size, '\0');
        m_list.WriteCopy(plan, text.data());
        // The clipboard takes UTF-16, written straight into the memory it keeps.
        const std::size_t units = Utf8ToUtf16(text, nullptr);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (units + 1) * sizeof(wchar_t));
        if (memory == nullptr) throw std::bad_alloc();
        auto* wide = static_cast<wchar_t*>(GlobalLock(memory));
        Utf8ToUtf16(text, wide);
        wide[units] = L'\0';
        GlobalUnlock(memory);
        if (!OpenClipboard(m_hwnd)) {
            GlobalFree(memory);
            return;
        }
        EmptyClipboard();
        if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
        CloseClipboard();
    });
}

bool TfrmBotsift::OnEndLabelEdit(NMLVDISPINFOW* info) {
    if (info->item.pszText == nullptr) return false;  // cancelled
    RunHandler([&] { m_list.SetCaption(std::size_t(info->item.iItem), Utf8(info->item.pszText)); });
    return true;
}

void TfrmBotsift::OnListDisplayInfo(NMLVDISPINFOW* info) {
    if ((info->item.mask & LVIF_TEXT) == 0) return;
    const auto place = std::size_t(info->item.iItem);
    if (place >= m_list.size() || info->item.iSubItem >= kListColumnCount) return;
    std::string scratch;
    m_displayText = Wide(m_list.CellText(place, info->item.iSubItem, scratch));
    // The list may keep a pointer to text of its own owner's until it asks again.
    info->item.pszText = m_displayText.data();
}

LRESULT TfrmBotsift::OnListCustomDraw(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            // The whole row is red unless its status is "200", a row without one included.
            const auto place = std::size_t(draw->nmcd.dwItemSpec);
            if (place < m_list.size()) draw->clrText = RowColour(m_list, place);
            return CDRF_NEWFONT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

LRESULT TfrmBotsift::OnNotify(NMHDR* header) {
    switch (header->idFrom) {
        case kLvwLogs:
            switch (header->code) {
                case LVN_GETDISPINFOW:
                    OnListDisplayInfo(reinterpret_cast<NMLVDISPINFOW*>(header));
                    return 0;
                case NM_CUSTOMDRAW:
                    return OnListCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(header));
                case LVN_COLUMNCLICK:
                    OnColumnClick(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
                    return 0;
                case LVN_KEYDOWN: {
                    const auto* key = reinterpret_cast<NMLVKEYDOWN*>(header);
                    if (key->wVKey == 'C' && GetKeyState(VK_CONTROL) < 0) CopyRows();
                    return 0;
                }
                case LVN_BEGINLABELEDITW:
                    return FALSE;  // the number may be edited
                case LVN_ENDLABELEDITW:
                    return OnEndLabelEdit(reinterpret_cast<NMLVDISPINFOW*>(header));
                default:
                    return 0;
            }
        case kJvLinkLabel1:
            if (header->code == NM_CLICK || header->code == NM_RETURN) JvLinkLabel1LinkClick();
            return 0;
        default:
            return 0;
    }
}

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
        default:
            break;  // Enter and Esc start nothing
    }
}

void TfrmBotsift::Browse() {
    const HWND edit = Control(kEdtLogFile);
    const std::wstring current = WindowText(edit);
    wchar_t file[32768] = {};
    std::wstring folder;
    // Start from the box's text when it names a file: its folder, and the name in the field.
    if (IsValidFileName(Utf8(current))) {
        const std::size_t slash = current.find_last_of(L"\\/");
        const std::wstring name = slash == std::wstring::npos ? current : current.substr(slash + 1);
        if (slash != std::wstring::npos) folder = current.substr(0, slash);
        if (name.size() < std::size(file)) name.copy(file, name.size());
    }
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = m_hwnd;
    dialog.lpstrFilter = L"Log files (*.log)\0*.log\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = DWORD(std::size(file));
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"Browse";
    dialog.Flags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER |
                   OFN_NOCHANGEDIR;
    if (GetOpenFileNameW(&dialog)) SetWindowTextW(edit, file);
    SetFocus(edit);
}

void TfrmBotsift::OnDropFiles(HDROP drop) {
    // Files dropped onto the list are appended; elsewhere, the first goes into the box.
    POINT at = {};
    DragQueryPoint(drop, &at);
    RECT list;
    GetWindowRect(Control(kLvwLogs), &list);
    MapWindowPoints(nullptr, m_hwnd, reinterpret_cast<POINT*>(&list), 2);
    if (PtInRect(&list, at)) {
        std::vector<std::wstring> files;
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            const UINT size = DragQueryFileW(drop, i, nullptr, 0);
            std::wstring path(std::size_t(size) + 1, L'\0');
            DragQueryFileW(drop, i, path.data(), size + 1);
            path.resize(size);
            files.push_back(std::move(path));
        }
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
    m_dpi = dpi;
    SetWindowPos(m_hwnd, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    const HWND list = Control(kLvwLogs);
    for (int column = 0; column < kListColumnCount; ++column)
        ListView_SetColumnWidth(list, column, Scale(kListColumns[std::size_t(column)].width));
    Layout();
}

bool TfrmBotsift::TranslateDialogMessage(MSG& message) {
    // Tab and Esc in the report window.
    if (const TfrmReport* report = Report()) {
        if (message.hwnd == report->hwnd() || IsChild(report->hwnd(), message.hwnd))
            return IsDialogMessageW(report->hwnd(), &message) != FALSE;
    }
    // Keys for the number being edited in place stay with its edit box.
    const HWND editing = ListView_GetEditControl(Control(kLvwLogs));
    if (editing != nullptr && (message.hwnd == editing || IsChild(editing, message.hwnd))) {
        return false;
    }
    return IsDialogMessageW(m_hwnd, &message) != FALSE;
}

LRESULT CALLBACK TfrmBotsift::EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR, DWORD_PTR self) {
    auto* window = reinterpret_cast<TfrmBotsift*>(self);
    switch (message) {
        case WM_SYSKEYDOWN:
            if (wParam == VK_DOWN) {  // Alt+Down opens the browse dialog
                window->RunHandler([window] { window->Browse(); });
                return 0;
            }
            break;
        case WM_PASTE: {
            // Pasted text is cut at its first line break.
            if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(hwnd)) return 0;
            std::wstring text;
            if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
                if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
                    text = units;
                    GlobalUnlock(data);
                }
            }
            CloseClipboard();
            const std::wstring cut = Wide(CutAtLineBreak(Utf8(text)));
            SendMessageW(hwnd, EM_REPLACESEL, TRUE, LPARAM(cut.c_str()));
            return 0;
        }
        case WM_NCDESTROY:
            RemoveWindowSubclass(hwnd, &TfrmBotsift::EditProc, 1);
            break;
        default:
            break;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TfrmBotsift::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* window = static_cast<TfrmBotsift*>(create->lpCreateParams);
        window->m_hwnd = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, LONG_PTR(window));
    }
    auto* window = reinterpret_cast<TfrmBotsift*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return window->Handle(message, wParam, lParam);
}

LRESULT TfrmBotsift::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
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
            if (HWND(wParam) == Control(kImgTitle)) {  // the picture is a link
                SetCursor(LoadCursor(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            if (BackgroundJob::Running()) {
                // A run going on is stopped first; the window closes once it has.
                BackgroundJob::CancelRunning();
                SetTimer(m_hwnd, kCloseTimer, 50, nullptr);
                return 0;
            }
            DestroyWindow(m_hwnd);
            return 0;
        case WM_TIMER:
            if (wParam == kCloseTimer) {
                KillTimer(m_hwnd, kCloseTimer);
                PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
                return 0;
            }
            break;
        case WM_DESTROY:
            FormDestroy();
            if (quitOnDestroy) PostQuitMessage(0);
            SetWindowLongPtrW(m_hwnd, GWLP_USERDATA, 0);
            m_hwnd = nullptr;
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

}  // namespace botsift::win
