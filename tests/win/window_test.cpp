// Botsift.exe's window driven in-process, as a user or a test robot would: the box's text set,
// the button pressed, the list's items and colours read, message boxes read and closed, the
// header clicked, and Ctrl+C read back from the real clipboard.

// Sockets first: their header brings the system's own in the order they need.
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../analysis/test_support.h"
#include "../analysis/window_cases.h"
#include "progresswindow.h"
#include "ufrmBotsift.h"
#include "winshared.h"
#include "wintext.h"

namespace botsift::win {
namespace {

// Message boxes opened on this thread are read and closed with OK.
struct BoxSeen {
    std::wstring caption;
    std::wstring text;
    int count = 0;
};

BoxSeen* g_seen = nullptr;

BOOL CALLBACK LongestStatic(HWND child, LPARAM longest) {
    wchar_t kind[16] = {};
    GetClassNameW(child, kind, 16);
    const std::wstring text = WindowText(child);
    auto* best = reinterpret_cast<std::wstring*>(longest);
    if (lstrcmpiW(kind, L"Static") == 0 && text.size() > best->size()) *best = text;
    return TRUE;
}

LRESULT CALLBACK CloseBoxes(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && g_seen != nullptr) {
        const HWND box = HWND(wParam);
        wchar_t kind[16] = {};
        GetClassNameW(box, kind, 16);
        if (lstrcmpW(kind, L"#32770") == 0) {
            g_seen->caption = WindowText(box);
            g_seen->text.clear();
            EnumChildWindows(box, &LongestStatic, LPARAM(&g_seen->text));
            ++g_seen->count;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A DROPFILES block as the shell hands it over, the drop at `at` in the window's client area.
HGLOBAL DropOf(const std::vector<std::wstring>& paths, POINT at) {
    std::size_t units = 1;
    for (const std::wstring& path : paths) units += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + units * 2);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->pt = at;
    drop->fWide = TRUE;
    auto* names = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::memcpy(names, path.c_str(), path.size() * sizeof(wchar_t));
        names += path.size() + 1;
    }
    GlobalUnlock(memory);
    return memory;
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        m_window.Create(GetModuleHandleW(nullptr), SW_SHOW);
        m_hook = SetWindowsHookExW(WH_CBT, &CloseBoxes, nullptr, GetCurrentThreadId());
    }
    void TearDown() override { UnhookWindowsHookEx(m_hook); }

    HWND List() const { return m_window.Control(kLvwLogs); }

    BoxSeen Analyse(const std::string& path) {
        SetWindowTextW(m_window.Control(kEdtLogFile), Wide(path).c_str());
        return Press();
    }
    BoxSeen Press(const std::function<void()>& betweenMessages = {}) {
        BoxSeen seen;
        g_seen = &seen;
        SendMessageW(m_window.Control(kBtnAnalysis), BM_CLICK, 0, 0);
        Settle(betweenMessages);
        g_seen = nullptr;
        return seen;
    }
    // Until the window's run, and the boxes its outcome shows, are over: the messages go
    // round as in the program's loop, `betweenMessages` called before each.
    void Settle(const std::function<void()>& betweenMessages = {}) {
        while (m_window.Busy()) {
            if (betweenMessages) betweenMessages();
            MSG message;
            if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
                continue;
            }
            m_window.HandleMessage(message);
        }
    }
    // `paths` dropped on the middle of the list, and the run they start.
    BoxSeen DropOnList(const std::vector<std::wstring>& paths) {
        RECT list;
        GetWindowRect(List(), &list);
        MapWindowPoints(nullptr, m_window.hwnd(), reinterpret_cast<POINT*>(&list), 2);
        const POINT inList = {(list.left + list.right) / 2, (list.top + list.bottom) / 2};
        BoxSeen seen;
        g_seen = &seen;
        SendMessageW(m_window.hwnd(), WM_DROPFILES, WPARAM(DropOf(paths, inList)), 0);
        Settle();
        g_seen = nullptr;
        return seen;
    }
    // A command of the list's menu, and the run it starts.
    void Command(int command, int row) {
        m_window.ListCommand(command, row);
        Settle();
    }
    std::wstring Cell(int row, int column) const {
        wchar_t text[1024] = {};
        ListView_GetItemText(List(), row, column, text, 1024);
        return text;
    }
    void ClickHeader(int column) {
        NMLISTVIEW click = {};
        click.hdr.hwndFrom = List();
        click.hdr.idFrom = kLvwLogs;
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = column;
        SendMessageW(m_window.hwnd(), WM_NOTIFY, kLvwLogs, LPARAM(&click));
        Settle();
    }
    int SortArrow(int column) const {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        Header_GetItem(ListView_GetHeader(List()), column, &item);
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    }

    test::TempDir m_dir;
    TfrmBotsift m_window;
    HHOOK m_hook = nullptr;
};

std::string Fixture(const char* name) {
    std::ifstream in(std::string(BOTSIFT_TEST_DATA) + "/" + name, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Real input (defined with the tests of the frame below): a press and a release of the mouse's
// left button, one move or button of the mouse, and the messages going round for a while.
void RealDrag(POINT from, POINT to);
void MouseInput(DWORD flags, POINT to = {});
void Pump(TfrmBotsift& window, int rounds = 20);
bool PumpUntil(TfrmBotsift& window, const std::function<bool()>& done);

TEST_F(WindowTest, ControlsStandWhereTheDesignHasThem) {
    const struct {
        ControlId id;
        RECT rect;
    } places[] = {
        {kLabel1, {10, 16, 85, 30}},       {kBtnAnalysis, {764, 10, 840, 35}},
        {kLvwLogs, {8, 124, 841, 548}},
        {kLabel2, {694, 554, 840, 568}},
        {kLblStatus, {8, 554, 598, 568}},
    };
    // The design's places at 96 DPI, scaled to the monitor's (the test runs at 96 and 144).
    const int dpi = int(GetDpiForWindow(m_window.hwnd()));
    const auto scale = [dpi](LONG pixels) { return MulDiv(int(pixels), dpi, 96); };
    for (const auto& place : places) {
        RECT rect;
        GetWindowRect(m_window.Control(place.id), &rect);
        MapWindowPoints(nullptr, m_window.hwnd(), reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, scale(place.rect.left)) << place.id;
        EXPECT_EQ(rect.top, scale(place.rect.top)) << place.id;
        EXPECT_EQ(rect.right - rect.left, scale(place.rect.right - place.rect.left)) << place.id;
        EXPECT_EQ(rect.bottom - rect.top, scale(place.rect.bottom - place.rect.top)) << place.id;
    }
    RECT client;
    GetClientRect(m_window.hwnd(), &client);
    EXPECT_EQ(client.right, scale(853));
    EXPECT_EQ(client.bottom, scale(574));
    EXPECT_EQ(ListView_GetColumnWidth(List(), 1), scale(180));
    // The picture stands in the strip's corner, as wide as the strip, 80 high: its own height.
    RECT picture;
    GetWindowRect(m_window.Control(kImgTitle), &picture);
    MapWindowPoints(nullptr, m_window.hwnd(), reinterpret_cast<POINT*>(&picture), 2);
    EXPECT_EQ(picture.left, scale(8));
    EXPECT_EQ(picture.top, scale(44));
    EXPECT_EQ(picture.right - picture.left, scale(833));
    EXPECT_EQ(picture.bottom - picture.top, 80);
    std::printf("laid out at %d DPI\n", dpi);
    EXPECT_EQ(WindowText(m_window.hwnd()), L"云雀坊-访客星图 V0.1");
    EXPECT_EQ(WindowText(m_window.Control(kBtnAnalysis)), L"分析");
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(List())), 9);
}

// There is no browser engine here: either the browser control cannot be created, or its
// navigation fails; the picture takes the strip either way.
TEST_F(WindowTest, WithoutABrowserThePictureShows) {
    const DWORD start = GetTickCount();
    while (!IsWindowVisible(m_window.Control(kImgTitle)) && GetTickCount() - start < 10000) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    EXPECT_TRUE(IsWindowVisible(m_window.Control(kImgTitle)));
    RECT banner;
    GetClientRect(m_window.Control(kEwbCore), &banner);
    // The browser's host stays in its place with no height.
    EXPECT_TRUE(IsWindowVisible(m_window.Control(kEwbCore)));
    EXPECT_EQ(banner.bottom, 0);
}

TEST_F(WindowTest, AnalysisListsTheRowsInRedUnlessTheStatusIs200) {
    const BoxSeen seen = Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    EXPECT_EQ(seen.count, 0);
    ASSERT_EQ(ListView_GetItemCount(List()), 7);
    EXPECT_EQ(Cell(0, 0), L"1");
    EXPECT_EQ(Cell(0, 1), L"/index.html");
    EXPECT_EQ(Cell(0, 4), L"谷歌");
    EXPECT_EQ(Cell(1, 5), L"404");
    EXPECT_EQ(TfrmBotsift::RowColour(m_window.List(), 0), RGB(0, 0, 0));
    EXPECT_EQ(TfrmBotsift::RowColour(m_window.List(), 1), RGB(255, 0, 0));
    // The first row is selected.
    EXPECT_EQ(ListView_GetNextItem(List(), -1, LVNI_SELECTED), 0);
}

TEST_F(WindowTest, TheBoxReadsQuotedPathsAndFoldersAndWarnsOfMissingOnes) {
    const std::string none = m_dir.Path("none.log");
    const std::pair<std::string, std::wstring> cases[] = {
        {"", L"请选择您要分析的日志文件！"},
        {"   ", L"请选择您要分析的日志文件！"},
        {none, Wide(none) + L"：找不到该文件，请检查路径是否正确！"},
        {"\"" + none + "\"", Wide(none) + L"：找不到该文件，请检查路径是否正确！"},
    };
    for (const auto& [box, warning] : cases) {
        const BoxSeen seen = Analyse(box);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.caption, L"警告");
        EXPECT_EQ(seen.text, warning);
        EXPECT_EQ(GetFocus(), m_window.Control(kEdtLogFile));
    }
    // Quoted, a log is read; a folder's logs start a new list.
    EXPECT_EQ(Analyse("\"" + m_dir.Write("basic.log", Fixture("basic.log")) + "\"").count, 0);
    EXPECT_EQ(ListView_GetItemCount(List()), 7);
    std::filesystem::create_directories(std::filesystem::u8path(m_dir.Path("logs")));
    m_dir.Write("logs\\u_ex01.log", test::Header("date cs-uri-stem") + "2024-03-05 /a\r\n");
    m_dir.Write("logs\\u_ex02.log", test::Header("date cs-uri-stem") + "2024-03-06 /b\r\n");
    EXPECT_EQ(Analyse(m_dir.Path("logs")).count, 0);
    EXPECT_EQ(ListView_GetItemCount(List()), 2);
}

TEST_F(WindowTest, UnknownLogWarnsAndKeepsTheRows) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    const BoxSeen seen = Analyse(m_dir.Write("notes.txt", "hello\r\nworld\r\n\r\n\r\n"));
    EXPECT_EQ(seen.text, L"未知IIS日志文件！");
    EXPECT_EQ(ListView_GetItemCount(List()), 7);
}

TEST_F(WindowTest, ALineThatIsNoRequestIsSkippedAndToldInTheStatus) {
    const BoxSeen seen = Analyse(m_dir.Write("short.log", Fixture("short-line.log")));
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(ListView_GetItemCount(List()), 2);
    EXPECT_EQ(Cell(1, 1), L"/news/a.aspx");
    EXPECT_EQ(WindowText(m_window.Control(kLblStatus)),
              L"共 2 行 · short.log：有 1 行的字段与 #Fields: 不符，已跳过（第一处：第 6 行）");
}

TEST_F(WindowTest, HeaderClicksSortAndShowTheArrow) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    ClickHeader(5);  // status, ascending
    EXPECT_EQ(Cell(0, 5), L"200");
    EXPECT_EQ(Cell(6, 5), L"500");
    EXPECT_EQ(SortArrow(5), HDF_SORTUP);
    ClickHeader(5);
    EXPECT_EQ(Cell(0, 5), L"500");
    EXPECT_EQ(SortArrow(5), HDF_SORTDOWN);
    ClickHeader(0);
    EXPECT_EQ(Cell(0, 0), L"1");
    EXPECT_EQ(SortArrow(5), 0);
    EXPECT_EQ(SortArrow(0), HDF_SORTUP);
}

TEST_F(WindowTest, CtrlCCopiesEveryRowThroughTheClipboard) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    ListView_SetItemState(List(), -1, 0, LVIS_SELECTED);  // none selected: every row
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(List(), WM_KEYDOWN, 'C', 0);
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);

    ASSERT_TRUE(OpenClipboard(m_window.hwnd()));
    std::wstring copied;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        copied = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(Utf8(copied), Fixture("basic.tsv"));
}

TEST_F(WindowTest, PastedTextIsCutAtItsFirstLineBreak) {
    const std::wstring text = L"C:\\logs\\u_ex261214.log\r\nsecond line";
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    ASSERT_TRUE(OpenClipboard(m_window.hwnd()));
    EmptyClipboard();
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
    const HWND box = m_window.Control(kEdtLogFile);
    SetWindowTextW(box, L"");
    SendMessageW(box, WM_PASTE, 0, 0);
    EXPECT_EQ(WindowText(box), L"C:\\logs\\u_ex261214.log");
}

TEST_F(WindowTest, TheNumberCanBeEditedInPlace) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    wchar_t text[] = L"x";
    NMLVDISPINFOW edit = {};
    edit.hdr.hwndFrom = List();
    edit.hdr.idFrom = kLvwLogs;
    edit.hdr.code = LVN_ENDLABELEDITW;
    edit.item.iItem = 2;
    edit.item.pszText = text;
    EXPECT_TRUE(SendMessageW(m_window.hwnd(), WM_NOTIFY, kLvwLogs, LPARAM(&edit)));
    EXPECT_EQ(Cell(2, 0), L"x");
    ClickHeader(0);  // the edited caption sorts with its row: after the numbers
    EXPECT_EQ(Cell(6, 0), L"x");
}

TEST_F(WindowTest, ADroppedFileFillsTheBox) {
    const std::wstring path = Wide(m_dir.Path("dropped.log"));
    // What the shell hands over: a DROPFILES block, then the names, each ended by a NUL.
    const std::size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(),
                path.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    SendMessageW(m_window.hwnd(), WM_DROPFILES, WPARAM(memory), 0);
    EXPECT_EQ(WindowText(m_window.Control(kEdtLogFile)), path);
}

// Alt+Down opens "浏览" in the box's folder with its file name filled in; OK puts the
// chosen path into the box, unquoted, and the focus goes back to the box.
TEST_F(WindowTest, AltDownBrowsesFromTheBoxsText) {
    const std::string log = m_dir.Write("basic.log", Fixture("basic.log"));
    const HWND box = m_window.Control(kEdtLogFile);
    SetWindowTextW(box, Wide(log).c_str());
    BoxSeen seen;
    g_seen = &seen;
    SendMessageW(box, WM_SYSKEYDOWN, VK_DOWN, 1 << 29);
    g_seen = nullptr;
    EXPECT_EQ(seen.caption, L"浏览");
    EXPECT_EQ(Utf8(WindowText(box)), log);
    EXPECT_EQ(GetFocus(), box);
    // The browse button says what it does, and its key.
    wchar_t tip[80] = {};
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = m_window.hwnd();
    tool.uId = UINT_PTR(m_window.Control(kBrowse));
    tool.lpszText = tip;
    SendMessageW(m_window.TipWindow(), TTM_GETTEXTW, std::size(tip), LPARAM(&tool));
    EXPECT_STREQ(tip, L"浏览日志文件（Alt+↓）");
}


// The texts of a menu's items, separators left out, and which of them are enabled.
std::vector<std::pair<std::wstring, bool>> MenuItems(HMENU menu) {
    std::vector<std::pair<std::wstring, bool>> items;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        if (GetMenuStringW(menu, UINT(i), text, 64, MF_BYPOSITION) == 0) continue;
        items.emplace_back(text, (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_GRAYED) == 0);
    }
    return items;
}

std::vector<std::wstring> WideAll(const std::vector<std::string>& texts) {
    std::vector<std::wstring> wide;
    for (const std::string& text : texts) wide.push_back(Wide(text));
    return wide;
}

std::vector<std::wstring> Numbers(HWND list) {
    std::vector<std::wstring> numbers;
    for (int row = 0; row < ListView_GetItemCount(list); ++row) {
        wchar_t text[32] = {};
        ListView_GetItemText(list, row, 0, text, 32);
        numbers.emplace_back(text);
    }
    return numbers;
}

TEST_F(WindowTest, TheListsMenuFiltersKeepingNumbersAndSort) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    HMENU menu = m_window.ListMenu(1);
    const std::vector<std::pair<std::wstring, bool>> items = MenuItems(menu);
    DestroyMenu(menu);
    std::vector<std::pair<std::wstring, bool>> expected;
    for (const auto& [text, enabled] : test::shown::kListMenuOnBaidu) expected.emplace_back(Wide(text), enabled);
    EXPECT_EQ(items, expected);
    menu = m_window.ListMenu(-1);  // off every row, there is no type to keep
    EXPECT_FALSE(MenuItems(menu)[2].second);
    DestroyMenu(menu);

    ClickHeader(1);  // by URL
    Command(kCmdOnlyNotOk, 0);
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kNotOkByUrl));
    EXPECT_EQ(SortArrow(1), HDF_SORTUP);
    for (std::size_t place = 0; place < 4; ++place)
        EXPECT_EQ(TfrmBotsift::RowColour(m_window.List(), place), RGB(255, 0, 0));
    EXPECT_EQ(ListView_GetNextItem(List(), -1, LVNI_SELECTED), 0);
    ClickHeader(1);  // the shown rows, descending
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kNotOkByUrlDescending));
    Command(kCmdShowAll, 0);
    EXPECT_EQ(ListView_GetItemCount(List()), test::shown::kBasicRows);
    EXPECT_EQ(Cell(0, 1), Wide(test::shown::kFirstUrlDescending));
    // The type of the row the menu was opened on: 百度 is row 2.
    int baidu = 0;
    while (Cell(baidu, 0) != L"2") ++baidu;
    Command(kCmdOnlyType, baidu);
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kOnlyBaidu));
    menu = m_window.ListMenu(0);
    EXPECT_TRUE(GetMenuState(menu, kCmdOnlyType, MF_BYCOMMAND) & MF_CHECKED);
    DestroyMenu(menu);
    const HWND status = m_window.Control(kLblStatus);
    EXPECT_EQ(WindowText(status), Wide(test::shown::kStatusOnlyBaidu));
    // The type and the red rows together; each entry turns its own condition off again.
    Command(kCmdOnlyNotOk, 0);
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kOnlyBaidu));
    EXPECT_EQ(WindowText(status), Wide(test::shown::kStatusOnlyBaiduNotOk));
    Command(kCmdOnlyType, 0);
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kNotOkByUrlDescending));
    EXPECT_EQ(WindowText(status), Wide(test::shown::kStatusNotOk));
    Command(kCmdShowAll, 0);
    EXPECT_EQ(WindowText(status), Wide(test::shown::kStatusAll));
    // A new analysis shows every row in file order.
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    EXPECT_EQ(Numbers(List()).front(), L"1");
    EXPECT_EQ(ListView_GetItemCount(List()), test::shown::kBasicRows);
    EXPECT_EQ(SortArrow(1), 0);
}

// The menu key opens the menu at the selected row.
HWND g_menuSeen = nullptr;
int g_menuItems = 0;
std::vector<std::wstring> g_menuTexts;
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR timer, DWORD) {
    if (HWND popup = FindWindowW(L"#32768", nullptr)) {
        g_menuSeen = popup;
        const HMENU menu = HMENU(SendMessageW(popup, MN_GETHMENU, 0, 0));
        g_menuItems = GetMenuItemCount(menu);
        g_menuTexts.clear();
        for (int item = 0; item < g_menuItems; ++item) {
            wchar_t text[256] = {};
            GetMenuStringW(menu, UINT(item), text, 256, MF_BYPOSITION);
            g_menuTexts.emplace_back(text);
        }
    }
    KillTimer(nullptr, timer);
    EndMenu();
}

TEST_F(WindowTest, ASortWithNoRowSelectedShowsTheTop) {
    std::string log = test::Header("cs-uri-stem sc-status");
    for (int i = 100; i < 400; ++i) log += "/p" + std::to_string(i) + " 200\r\n";
    Analyse(m_dir.Write("many.log", log));
    const int selected = ListView_GetNextItem(List(), -1, LVNI_SELECTED);
    if (selected >= 0) ListView_SetItemState(List(), selected, 0, LVIS_SELECTED);
    ListView_EnsureVisible(List(), 299, FALSE);
    ASSERT_GT(ListView_GetTopIndex(List()), 0);
    ClickHeader(1);
    ClickHeader(1);  // descending
    EXPECT_EQ(ListView_GetTopIndex(List()), 0);
    EXPECT_EQ(Cell(0, 1), L"/p399");
}

TEST_F(WindowTest, TheMenuKeyOpensTheMenu) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    g_menuSeen = nullptr;
    SetTimer(nullptr, 0, 200, &CloseMenu);
    SendMessageW(m_window.hwnd(), WM_CONTEXTMENU, WPARAM(List()), LPARAM(-1));
    EXPECT_NE(g_menuSeen, nullptr);
    EXPECT_EQ(g_menuItems, 16);  // thirteen commands, three separators
    EXPECT_EQ(ListView_GetItemCount(List()), 7);  // closed without a choice
}

// Picks the entry g_pickCommand from the list's menu once it shows, with the mouse as the
// system sees it; g_picked says whether the entry was enabled.
int g_pickCommand = 0;
bool g_picked = false;
void CALLBACK PickMenuEntry(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND popup = FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !IsWindowVisible(popup)) return;
    KillTimer(nullptr, timer);
    const HMENU menu = HMENU(SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int k = 0; k < GetMenuItemCount(menu); ++k) {
        if (GetMenuItemID(menu, k) != UINT(g_pickCommand)) continue;
        g_picked = (GetMenuState(menu, UINT(k), MF_BYPOSITION) & MF_GRAYED) == 0;
        RECT item = {};
        GetMenuItemRect(nullptr, menu, UINT(k), &item);
        SetCursorPos((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        INPUT click[2] = {};
        click[0].type = click[1].type = INPUT_MOUSE;
        click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, click, sizeof(INPUT));
        return;
    }
    EndMenu();
}

// A real right click at `at` (the screen's), and the entry `command` then picked.
void PickFromMenuAt(POINT at, int command) {
    SetCursorPos(at.x, at.y);
    g_pickCommand = command;
    g_picked = false;
    SetTimer(nullptr, 0, 10, &PickMenuEntry);
    INPUT click[2] = {};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
    SendInput(2, click, sizeof(INPUT));
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        text = static_cast<const wchar_t*>(GlobalLock(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// Fourteen files that are no logs: one box with the first ten, and all fourteen on the
// clipboard from the list's menu, chosen with a real right click and a real click.
TEST_F(WindowTest, EveryNoticeIsCopiedFromTheMenu) {
    std::vector<std::wstring> paths;
    std::wstring expected;
    for (int k = 10; k < 24; ++k) {
        const std::string name = "u_ex" + std::to_string(k) + ".txt";
        paths.push_back(Wide(m_dir.Write(name, "not a log\r\n")));
        expected += Wide(name) + L"：未知IIS日志文件！\r\n";
    }
    const BoxSeen seen = DropOnList(paths);
    EXPECT_EQ(seen.count, 1);
    const std::wstring tail = L"……另有 4 条（列表右键菜单的“复制全部提示”可复制全部）";
    EXPECT_TRUE(seen.text.size() > tail.size() &&
                seen.text.compare(seen.text.size() - tail.size(), tail.size(), tail) == 0)
        << Utf8(seen.text);
    if (OpenClipboard(nullptr)) {
        EmptyClipboard();
        CloseClipboard();
    }
    RECT list;
    GetWindowRect(List(), &list);
    SetForegroundWindow(m_window.hwnd());
    PickFromMenuAt({(list.left + list.right) / 2, (list.top + list.bottom) / 2}, kCmdCopyNotices);
    std::wstring copied;
    for (int round = 0; round < 300 && copied.empty(); ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) m_window.HandleMessage(message);
        Sleep(10);
        copied = ClipboardText();
    }
    EXPECT_TRUE(g_picked);
    EXPECT_EQ(copied, expected);
}

// The IP段 tab, chosen with a real click: its note above the table, each block's figures
// once worked out; then the page, chosen from the table's menu with a real right click and
// a real click, written where the save dialog says.
TEST_F(WindowTest, TheIpBlocksTabAndThePageFromTheReportsMenu) {
    Analyse(m_dir.Write("u_ex240305.log", test::Header("date time c-ip cs-uri-stem cs(User-Agent) sc-status") +
                                              "2024-03-05 08:00:00 220.181.108.1 /a Baiduspider 200\r\n"
                                              "2024-03-05 08:00:01 220.181.108.2 /b Baiduspider 404\r\n"
                                              "2024-03-05 08:00:02 123.125.71.9 /a Baiduspider 200\r\n"));
    Command(kCmdReport, 0);
    TfrmReport* report = m_window.Report();
    ASSERT_NE(report, nullptr);
    const HWND tabs = report->Control(kTabDetails);
    RECT tab = {};
    TabCtrl_GetItemRect(tabs, int(Detail::kIpBlocks), &tab);
    POINT at = {(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
    ClientToScreen(tabs, &at);
    SetForegroundWindow(report->hwnd());
    RealDrag(at, at);
    const HWND detail = report->Control(kTblDetail);
    const auto cell = [&](int row, int column) {
        wchar_t text[256] = {};
        ListView_GetItemText(detail, row, column, text, 256);
        return std::wstring(text);
    };
    // Shown once the blocks are worked out, in a run of their own.
    EXPECT_TRUE(PumpUntil(m_window, [&] { return cell(0, 0) == L"220.181.108.0/24"; }));
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), int(Detail::kIpBlocks));
    EXPECT_EQ(ListView_GetItemCount(detail), 2);
    EXPECT_EQ(cell(0, 0), L"220.181.108.0/24");
    EXPECT_EQ(cell(0, 1), L"2");
    EXPECT_EQ(cell(0, 2), L"66.67%");
    EXPECT_EQ(cell(0, 8), L"1");  // 4xx
    EXPECT_EQ(cell(1, 0), L"123.125.71.0/24");
    const HWND note = report->Control(kLblDetailNote);
    EXPECT_TRUE(IsWindowVisible(note));
    EXPECT_EQ(WindowText(note), L"按观察到的地址段统计；搜索引擎未公布其地址段");
    RECT noteRect, tableRect;
    GetWindowRect(note, &noteRect);
    GetWindowRect(detail, &tableRect);
    EXPECT_LE(noteRect.bottom, tableRect.top);

    const std::string page = m_dir.Path("report.html");
    std::wstring suggested;
    report->askCsvPath = [&](HWND, const std::wstring& name) {
        suggested = name;
        return Wide(page);
    };
    RECT row = {};
    ListView_GetItemRect(detail, 0, &row, LVIR_LABEL);
    POINT onRow = {(row.left + row.right) / 2, (row.top + row.bottom) / 2};
    ClientToScreen(detail, &onRow);
    SetForegroundWindow(report->hwnd());
    PickFromMenuAt(onRow, kExportPageCommand);
    EXPECT_TRUE(PumpUntil(m_window, [&] { return std::filesystem::exists(std::filesystem::u8path(page)); }));
    EXPECT_TRUE(g_picked);
    EXPECT_EQ(suggested, L"u_ex240305.html");
    std::ifstream in(std::filesystem::u8path(page), std::ios::binary);
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">", 0), 0u);
    EXPECT_NE(html.find("<td>220.181.108.0/24</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>u_ex240305.log</td>"), std::string::npos);
    // The tab closed over the table: the note goes with it.
    TabCtrl_GetItemRect(tabs, int(Detail::kTopUrls), &tab);
    at = {(tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2};
    ClientToScreen(tabs, &at);
    SetForegroundWindow(report->hwnd());
    RealDrag(at, at);
    EXPECT_TRUE(PumpUntil(m_window, [&] { return !IsWindowVisible(note); }));
}

// "实时追踪" chosen with a real right click and a real click: the rows written to the log
// appear at the end of the list, numbered on, the selected row stays selected; chosen again,
// it stops.
TEST_F(WindowTest, FollowingShowsTheRowsWrittenToTheLog) {
    std::string log = test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status");
    for (int i = 0; i < 5; ++i)
        log += "2024-03-05 08:00:0" + std::to_string(i) + " /p" + std::to_string(i) + " 10.0.0.1 Baiduspider 200\r\n";
    const std::string path = m_dir.Write("u_ex240305.log", log);
    m_window.Controller().followInterval = std::chrono::milliseconds(50);
    Analyse(path);
    ASSERT_EQ(ListView_GetItemCount(List()), 5);
    ListView_SetItemState(List(), 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    const auto choose = [&] {
        // On the selected row, which a right click keeps selected.
        RECT row = {};
        ListView_GetItemRect(List(), 1, &row, LVIR_LABEL);
        POINT at = {(row.left + row.right) / 2, (row.top + row.bottom) / 2};
        ClientToScreen(List(), &at);
        SetForegroundWindow(m_window.hwnd());
        PickFromMenuAt(at, kCmdFollow);
    };
    choose();
    EXPECT_TRUE(PumpUntil(m_window, [&] { return m_window.Controller().Following(); }));
    EXPECT_TRUE(g_picked);
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "2024-03-05 08:01:00 /new1 10.0.0.2 Googlebot 404\r\n2024-03-05 08:01:01 /new2 10.0.0.2 Googlebot 200\r\n";
    }
    EXPECT_TRUE(PumpUntil(m_window, [&] { return ListView_GetItemCount(List()) == 7; }));
    EXPECT_EQ(Cell(5, 1), L"/new1");
    EXPECT_EQ(Cell(6, 0), L"7");
    EXPECT_EQ(ListView_GetNextItem(List(), -1, LVNI_SELECTED), 1);
    EXPECT_NE(WindowText(m_window.Control(kLblStatus)).find(L"实时追踪中 · 最后更新 "), std::wstring::npos);
    choose();
    EXPECT_TRUE(PumpUntil(m_window, [&] { return !m_window.Controller().Following(); }));
    EXPECT_EQ(WindowText(m_window.Control(kLblStatus)).find(L"实时追踪"), std::wstring::npos);
}

TEST_F(WindowTest, ExportWritesTheShownRowsAsCsv) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    Command(kCmdOnlyNotOk, 0);
    std::wstring suggested;
    // Plain ASCII: wine, in the test's Chinese locale that the machine does not have, cannot
    // map other names to the Linux side.
    const std::string path = m_dir.Path("failed.csv");
    m_window.askCsvPath = [&](HWND, const std::wstring& name) {
        suggested = name;
        return Wide(path);
    };
    BoxSeen none;
    g_seen = &none;
    Command(kCmdExport, 0);
    g_seen = nullptr;
    EXPECT_EQ(none.count, 0) << Utf8(none.text);
    EXPECT_EQ(suggested, Wide(test::shown::kSuggestedCsv));
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string csv = bytes.str();
    EXPECT_EQ(csv.rfind(test::shown::kCsvCaptions, 0), 0u);
    EXPECT_NE(csv.find(test::shown::kCsvSecondRow), std::string::npos);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), test::shown::kCsvNotOkLines);
    // The same rows as JSON, through "导出JSON…".
    const std::string json = m_dir.Path("failed.ndjson");
    m_window.askJsonPath = [&](HWND, const std::wstring& name) {
        suggested = name;
        return Wide(json);
    };
    Command(kCmdExportJson, 0);
    EXPECT_EQ(suggested, Wide(test::shown::kSuggestedJson));
    std::ifstream jsonIn(std::filesystem::u8path(json), std::ios::binary);
    const std::string rows((std::istreambuf_iterator<char>(jsonIn)), {});
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), test::shown::kJsonNotOkLines);
    EXPECT_NE(rows.find(test::shown::kJsonSecondRow), std::string::npos) << rows;
    // A folder that is not there: the error box with the system's reason, and no file.
    BoxSeen seen;
    g_seen = &seen;
    m_window.ExportShownRows(Wide(m_dir.Path("gone\\rows.csv")));
    Settle();
    g_seen = nullptr;
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text.rfind(L"无法写入文件 \"", 0), 0u) << Utf8(seen.text);
    EXPECT_NE(seen.text.find(L"rows.csv\"："), std::wstring::npos) << Utf8(seen.text);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(m_dir.Path("gone"))));
}

// The colours of a window's client area as drawn through WM_PRINTCLIENT.
std::vector<COLORREF> Pixels(HWND window, RECT& area) {
    GetClientRect(window, &area);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = area.right;
    info.bmiHeader.biHeight = -area.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    const HDC screen = GetDC(nullptr);
    const HDC dc = CreateCompatibleDC(screen);
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(dc, bitmap);
    SendMessageW(window, WM_PRINTCLIENT, WPARAM(dc), PRF_CLIENT);
    GdiFlush();
    std::vector<COLORREF> pixels;
    const auto* quads = static_cast<const std::uint32_t*>(bits);
    for (LONG i = 0; i < area.right * area.bottom; ++i) {
        const std::uint32_t q = quads[i];
        pixels.push_back(RGB((q >> 16) & 0xFF, (q >> 8) & 0xFF, q & 0xFF));
    }
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return pixels;
}

TEST_F(WindowTest, TheReportWindowShowsTheFiguresAndFollowsTheAnalysis) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    Command(kCmdReport, 0);
    TfrmReport* report = m_window.Report();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(IsWindowVisible(report->hwnd()));
    EXPECT_EQ(WindowText(report->hwnd()), L"蜘蛛统计");
    {
        // Beside the main window where the monitor has room: this one (1280 by 800) has none
        // beside the main window (861 by 601 at 209, 99) for the report, which then stands as
        // near its right as the monitor lets it, whole on the monitor: at its bottom right.
        RECT frame, main;
        GetWindowRect(report->hwnd(), &frame);
        GetWindowRect(m_window.hwnd(), &main);
        EXPECT_EQ(main.left, 209);
        EXPECT_EQ(main.top, 99);
        EXPECT_GT(frame.right - frame.left, 1280 - main.right);
        EXPECT_EQ(frame.right, 1280);
        EXPECT_EQ(frame.bottom, 800);
        EXPECT_GE(frame.left, 0);
        EXPECT_GE(frame.top, 0);
    }
    EXPECT_EQ(GetWindow(report->hwnd(), GW_OWNER), nullptr);  // not kept above the main one
    EXPECT_TRUE(IsWindowEnabled(m_window.hwnd()));           // and not modal
    Command(kCmdReport, 0);  // one at a time
    EXPECT_EQ(m_window.Report(), report);

    const HWND types = report->Control(kTblTypes);
    // The types that came, the unknown type with its crawlers under it, and the totals; one
    // line names the types that did not come.
    namespace shown = test::shown;
    ASSERT_EQ(ListView_GetItemCount(types), shown::kReportLineCount);
    EXPECT_TRUE(IsWindowVisible(report->Control(kLblMissing)));
    EXPECT_EQ(WindowText(report->Control(kLblMissing)), Wide(shown::kAbsentTypes));
    const auto cell = [](HWND list, int row, int column) {
        wchar_t text[256] = {};
        ListView_GetItemText(list, row, column, text, 256);
        return std::wstring(text);
    };
    const auto cells = [&](HWND list, int row) {
        std::vector<std::wstring> texts;
        for (int column = 0; column < Header_GetItemCount(ListView_GetHeader(list)); ++column)
            texts.push_back(cell(list, row, column));
        return texts;
    };
    for (const auto& [line, name] : shown::kReportLines) EXPECT_EQ(cell(types, line, 0), Wide(name));
    {
        // Wide enough for every column, where the monitor has room.
        int columns = 0;
        for (int column = 0; column < Header_GetItemCount(ListView_GetHeader(types)); ++column)
            columns += ListView_GetColumnWidth(types, column);
        RECT inside, frame;
        GetClientRect(types, &inside);
        GetWindowRect(report->hwnd(), &frame);
        MONITORINFO monitor = {};
        monitor.cbSize = sizeof monitor;
        GetMonitorInfoW(MonitorFromWindow(report->hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
        // This monitor (1280 wide) has room for them all.
        EXPECT_EQ(monitor.rcWork.right - monitor.rcWork.left, 1280);
        EXPECT_LE(columns, inside.right);
        EXPECT_LT(frame.right - frame.left, 1280);
    }
    EXPECT_EQ((std::vector<std::wstring>{cell(types, shown::kTotalsLine, 1), cell(types, shown::kTotalsLine, 2)}),
              WideAll(shown::kTotalsFigures));
    // Every line shows without scrolling.
    RECT last;
    ListView_GetItemRect(types, shown::kTotalsLine, &last, LVIR_BOUNDS);
    RECT client;
    GetClientRect(types, &client);
    EXPECT_LE(last.bottom, client.bottom);

    // A line per type that came, drawn in its colour with a legend entry; the crawlers are
    // in the unknown type's.
    std::vector<std::size_t> lines;
    for (std::size_t line = 0; line < shown::kChartLines.size(); ++line) lines.push_back(line);
    EXPECT_EQ(report->ChartSeries(), lines);
    for (std::size_t line = 0; line < lines.size(); ++line)
        EXPECT_EQ(report->Report().types[line].name, shown::kChartLines[line]);
    RECT area;
    const std::vector<COLORREF> pixels = Pixels(report->Control(kChtHours), area);
    for (std::size_t type = 0; type < 10; ++type) {
        const std::uint32_t rgb = SeriesColour(type);
        const COLORREF colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        const auto drawn = std::count(pixels.begin(), pixels.end(), colour);
        const bool came = type < shown::kChartLines.size();
        if (came) {
            EXPECT_GT(drawn, 50) << type;
        } else {
            EXPECT_EQ(drawn, 0) << type;
        }
    }

    // The unknown type's URLs and crawlers.
    const HWND detail = report->Control(kTblDetail);
    report->ChooseType(shown::kUnknownLine);
    EXPECT_EQ(cell(detail, 0, 0), Wide(shown::kUnknownFirstUrl));
    report->ChooseDetail(Detail::kCrawlers);
    EXPECT_EQ(ListView_GetItemCount(detail), shown::kUnknownCrawlers);
    // All requests by directory, and 百度's by day with their status classes.
    report->ChooseType(shown::kTotalsLine);
    report->ChooseDetail(Detail::kDirectories);
    ASSERT_EQ(ListView_GetItemCount(detail), shown::kTotalsDirectories);
    EXPECT_EQ(cells(detail, 0), WideAll(shown::kTotalsFirstDirectory));
    EXPECT_EQ(cells(detail, shown::kTotalsDirectories - 1), WideAll(shown::kTotalsLastDirectory));
    report->ChooseType(0);
    report->ChooseDetail(Detail::kByDate);
    EXPECT_EQ(cells(detail, 0), WideAll(shown::kBaiduFirstDay));
    report->ChooseType(shown::kUnknownLine);
    report->ChooseDetail(Detail::kCrawlers);

    // A new analysis brings new figures; the chosen type stays, on its new line.
    Analyse(m_dir.Write("other.log",
                        test::Header("date time cs-uri-stem cs(User-Agent) sc-status") +
                            "2024-03-06 01:02:03 /one Mozilla/5.0+(compatible;+AhrefsBot/7.0) 200\r\n"
                            "2024-03-06 01:02:04 /two Bytespider 404\r\n"));
    ASSERT_EQ(ListView_GetItemCount(types), 4);
    EXPECT_EQ(cell(types, 3, 1), L"2");
    EXPECT_EQ(cell(types, 1, 0), L"└ AhrefsBot");
    // This one has no client IPs: none is counted, and the window says why.
    EXPECT_TRUE(IsWindowVisible(report->Control(kLblMissing)));
    EXPECT_EQ(WindowText(report->Control(kLblMissing)),
              L"日志中没有以下列，相关数字以“—”表示：c-ip\n没有请求的类型：百度、谷歌、MSN、有道、SOSO、雅虎、搜狗、必应、Alexa");
    EXPECT_EQ(cell(types, 3, 8), L"—");
    EXPECT_EQ(report->ChosenType(), 0);
    EXPECT_EQ(ListView_GetItemCount(detail), 2);
    EXPECT_EQ(cell(detail, 0, 0), L"AhrefsBot");

    // Its export, and closing it.
    const std::string path = m_dir.Path("report.csv");
    report->askCsvPath = [&](HWND, const std::wstring&) { return Wide(path); };
    SendMessageW(report->Control(kBtnExport), BM_CLICK, 0, 0);
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first.rfind("\xEF\xBB\xBF蜘蛛类型,请求数,占比,", 0), 0u);
    EXPECT_NE(first.find(",23时\r"), std::string::npos);
    in.close();
    // Every tab of every line in one file, from the window's own button; the main window's
    // status says what was written.
    const std::string all = m_dir.Path("all.csv");
    std::wstring suggested;
    report->askCsvPath = [&](HWND, const std::wstring& name) {
        suggested = name;
        return Wide(all);
    };
    SendMessageW(report->Control(kBtnExportAll), BM_CLICK, 0, 0);
    Settle();
    EXPECT_EQ(suggested, L"蜘蛛统计-全部.csv");
    const std::wstring status = WindowText(m_window.Control(kLblStatus));
    EXPECT_EQ(status.substr(status.size() - std::min(status.size(), Wide(all).size())), Wide(all)) << Utf8(status);
    EXPECT_NE(status.find(L" · 已导出到 "), std::wstring::npos) << Utf8(status);
    std::ifstream tabs(std::filesystem::u8path(all), std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(tabs)), std::istreambuf_iterator<char>());
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF蜘蛛统计\r\n蜘蛛类型,", 0), 0u);
    EXPECT_NE(csv.find("\r\n\r\n未知类型 - 爬虫名称\r\n爬虫名称,次数\r\nAhrefsBot,1\r\n"), std::string::npos);
    EXPECT_NE(csv.find("\r\n\r\n合计 - 爬虫名称\r\n爬虫名称,次数\r\nAhrefsBot,1\r\n"), std::string::npos);
    EXPECT_LT(csv.find("\r\n\r\n未知类型 - 按日期\r\n"), csv.find("\r\n\r\n合计 - 按日期\r\n"));

    // A right click on another line of the types table, as the mouse does it, opens the menu,
    // which names the chosen line's export, and chooses nothing.
    {
        const int chosen = report->ChosenType();
        RECT rect = {};
        ListView_GetItemRect(types, chosen == 0 ? 1 : 0, &rect, LVIR_BOUNDS);
        POINT at = {rect.left + 20, (rect.top + rect.bottom) / 2};
        ClientToScreen(types, &at);
        SetForegroundWindow(report->hwnd());
        g_menuSeen = nullptr;
        g_menuTexts.clear();
        SetTimer(nullptr, 0, 200, &CloseMenu);
        SetCursorPos(at.x, at.y);
        MouseInput(MOUSEEVENTF_RIGHTDOWN);
        MouseInput(MOUSEEVENTF_RIGHTUP);
        EXPECT_TRUE(PumpUntil(m_window, [] { return g_menuSeen != nullptr; }));
        EXPECT_EQ(report->ChosenType(), chosen);
        EXPECT_EQ(g_menuTexts, (std::vector<std::wstring>{
                                   L"导出CSV…", Wide(ExportLineText(report->Report(), std::size_t(chosen))),
                                   L"导出全部标签页…", L"导出HTML报告…"}));
    }

    // One day: by hour only. Rows of three days: by day first, and by hour once switched.
    const HWND chartTabs = report->Control(kTabCharts);
    EXPECT_FALSE(IsWindowVisible(chartTabs));
    Analyse(m_dir.Write("days.log",
                        test::Header("date time cs-uri-stem cs(User-Agent) sc-status") +
                            "2024-03-04 01:00:00 /a Baiduspider 200\r\n"
                            "2024-03-05 02:00:00 /a Baiduspider 404\r\n"
                            "2024-03-05 02:00:00 /b Baiduspider 200\r\n"
                            "2024-03-06 03:00:00 /c Googlebot 200\r\n"));
    EXPECT_TRUE(IsWindowVisible(chartTabs));
    EXPECT_EQ(report->ShownChart(), ChartKind::kDays);
    EXPECT_EQ(TabCtrl_GetCurSel(chartTabs), 1);
    const auto baiduPixels = [&] {
        RECT chartArea;
        const std::vector<COLORREF> drawn = Pixels(report->Control(kChtHours), chartArea);
        const std::uint32_t rgb = SeriesColour(0);
        return std::count(drawn.begin(), drawn.end(), RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    };
    EXPECT_GT(baiduPixels(), 50);
    report->ChooseChart(ChartKind::kHours);
    EXPECT_EQ(report->ShownChart(), ChartKind::kHours);
    EXPECT_GT(baiduPixels(), 50);
    // A real click on 百度's name takes its line off the chart; another puts it back.
    const auto clickName = [&] {
        const std::optional<RECT> name = report->LegendBox(0);
        ASSERT_TRUE(name);
        POINT at = {(name->left + name->right) / 2, (name->top + name->bottom) / 2};
        ClientToScreen(report->Control(kChtHours), &at);
        SetForegroundWindow(report->hwnd());
        const std::set<std::size_t> before = report->HiddenLines();
        RealDrag(at, at);
        EXPECT_TRUE(PumpUntil(m_window, [&] { return report->HiddenLines() != before; }));
    };
    clickName();
    EXPECT_EQ(report->HiddenLines(), std::set<std::size_t>{0});
    // Only its name's hollow swatch is left in its colour.
    EXPECT_LE(baiduPixels(), 4 * MulDiv(10, int(GetDpiForWindow(report->hwnd())), 96));
    clickName();
    EXPECT_TRUE(report->HiddenLines().empty());
    EXPECT_GT(baiduPixels(), 50);

    // A log with the time taken and the bytes sent: their columns, and the slowest URLs.
    Analyse(m_dir.Write("cost.log",
                        test::Header("date time cs-uri-stem cs(User-Agent) sc-status time-taken sc-bytes") +
                            "2024-03-06 01:00:00 /slow Baiduspider 200 900 1000\r\n"
                            "2024-03-06 01:00:01 /slow Baiduspider 200 1100 3000\r\n"
                            "2024-03-06 01:00:02 /slow Baiduspider 200 1000 2000\r\n"
                            "2024-03-06 01:00:03 /fast Baiduspider 200 10 100\r\n"));
    const auto caption = [&](int column) {
        wchar_t text[64] = {};
        LVCOLUMNW info = {};
        info.mask = LVCF_TEXT;
        info.pszText = text;
        info.cchTextMax = 64;
        ListView_GetColumn(types, column, &info);
        return std::wstring(text);
    };
    EXPECT_EQ(caption(15), L"平均耗时(ms)");
    EXPECT_EQ(caption(18), L"平均字节");
    EXPECT_EQ(cell(types, 0, 15) + L" " + cell(types, 0, 16) + L" " + cell(types, 0, 17) + L" " +
                  cell(types, 0, 18),
              L"753 1,100 6,100 1,525");
    // The slowest URLs are worked out once their tab shows.
    report->ChooseType(0);
    report->ChooseDetail(Detail::kSlowUrls);
    Settle();
    ASSERT_EQ(ListView_GetItemCount(detail), 1);
    EXPECT_EQ(cell(detail, 0, 0) + L" " + cell(detail, 0, 1) + L" " + cell(detail, 0, 2), L"/slow 3 1,000");
    SendMessageW(report->Control(kBtnClose), BM_CLICK, 0, 0);
    EXPECT_EQ(m_window.Report(), nullptr);
}

// A report of no requests shows the chosen tab's captions over no rows: a list without
// columns draws its header as a black bar.
TEST_F(WindowTest, AnEmptyReportKeepsTheDetailTablesHeader) {
    Analyse(m_dir.Write("empty.log", test::Header("date time cs-uri-stem sc-status")));
    Command(kCmdReport, 0);
    TfrmReport* report = m_window.Report();
    ASSERT_NE(report, nullptr);
    const HWND detail = report->Control(kTblDetail);
    EXPECT_EQ(ListView_GetItemCount(detail), 0);
    const HWND header = ListView_GetHeader(detail);
    ASSERT_EQ(Header_GetItemCount(header), 2);
    wchar_t caption[64] = {};
    HDITEMW item = {};
    item.mask = HDI_TEXT;
    item.pszText = caption;
    item.cchTextMax = 64;
    Header_GetItem(header, 1, &item);
    EXPECT_EQ(std::wstring(caption), L"次数");
    report->ChooseDetail(Detail::kDirectories);
    EXPECT_EQ(Header_GetItemCount(header), 3);
}

TEST_F(WindowTest, ClosingTheReportDuringItsRefreshStopsIt) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    Command(kCmdReport, 0);
    ASSERT_NE(m_window.Report(), nullptr);
    std::string log = test::Header("date time cs-uri-stem cs(User-Agent) sc-status");
    for (int i = 0; i < test::shown::kRefreshRows; ++i)
        log += "2024-03-05 08:00:01 /p" + std::to_string(i % 5000) + " Baiduspider 200\r\n";
    const std::string path = m_dir.Write("big.log", log);
    // Closed once the refresh has started, which is held until it is cancelled: checked
    // between messages.
    test::RunHeldUntilCancelled held(m_window.Controller(), test::shown::kReportRun);
    bool closed = false;
    SetWindowTextW(m_window.Control(kEdtLogFile), Wide(path).c_str());
    const BoxSeen seen = Press([&] {
        if (closed || m_window.Controller().Running() != test::shown::kReportRun || m_window.Report() == nullptr)
            return;
        SendMessageW(m_window.Report()->hwnd(), WM_CLOSE, 0, 0);
        closed = true;
    });
    EXPECT_TRUE(closed);
    EXPECT_TRUE(held.cancelled());
    held.Release();
    EXPECT_EQ(seen.count, 0);
    EXPECT_EQ(m_window.Report(), nullptr);
    EXPECT_EQ(ListView_GetItemCount(List()), test::shown::kRefreshRows);
    // Opened again, it shows the new rows' figures.
    Command(kCmdReport, 0);
    ASSERT_NE(m_window.Report(), nullptr);
    EXPECT_EQ(m_window.Report()->Report().total.requests, std::uint64_t(test::shown::kRefreshRows));
}

TEST_F(WindowTest, AppendedAndDroppedLogsGoAfterTheRows) {
    namespace shown = test::shown;
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    const std::string header = test::Header(shown::kAppendedFields);
    const auto write = [&](const shown::OneRequestLog& log) {
        return Wide(m_dir.Write(log.name, header + log.line + "\r\n"));
    };
    const std::wstring second = write(shown::kDroppedLogs[0]);
    const std::wstring first = write(shown::kDroppedLogs[1]);
    const std::wstring notes = Wide(m_dir.Write(shown::kDroppedNotes, shown::kDroppedNotesText));
    ClickHeader(1);
    // Dropped onto the list: in the order of their names, after the rows there.
    BoxSeen seen = DropOnList({second, notes, first});
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text, Wide(shown::kDroppedNotesMessage));
    ASSERT_EQ(ListView_GetItemCount(List()), shown::kRowsAfterDrop);
    EXPECT_EQ((std::vector<std::wstring>{Cell(7, 0), Cell(8, 0)}), WideAll(shown::kDroppedNumbers));
    EXPECT_EQ((std::vector<std::wstring>{Cell(7, 1), Cell(8, 1)}), WideAll(shown::kDroppedUrls));
    EXPECT_EQ(m_window.Analysis().FRecNo, shown::kRowsAfterDrop);
    EXPECT_EQ(SortArrow(1), 0);  // every row, in file order
    // Through the menu.
    const std::wstring third = write(shown::kMenuLog);
    m_window.askLogPaths = [&](HWND) { return std::vector<std::wstring>{third}; };
    Command(kCmdAppend, 0);
    ASSERT_EQ(ListView_GetItemCount(List()), shown::kRowsAfterMenu);
    EXPECT_EQ(Cell(9, 1), L"/third");
    // A folder, through the menu and dropped: its logs in the order of their names.
    std::filesystem::create_directories(std::filesystem::path(m_dir.Path(shown::kFolder)));
    for (const shown::OneRequestLog& log : shown::kFolderLogs)
        m_dir.Write(shown::kFolder + "/" + log.name, header + log.line + "\r\n");
    const std::wstring folder = Wide(m_dir.Path(shown::kFolder));
    m_window.askFolderPath = [&](HWND) { return folder; };
    Command(kCmdAppendFolder, 0);
    ASSERT_EQ(ListView_GetItemCount(List()), shown::kRowsAfterFolder);
    EXPECT_EQ((std::vector<std::wstring>{Cell(10, 1), Cell(11, 1)}), WideAll(shown::kFolderUrls));
    // Dropped again, its logs are in the list already: not read twice, and said so.
    seen = DropOnList({folder});
    EXPECT_EQ(seen.count, 1);
    for (const std::string& line : shown::kFolderAgain)
        EXPECT_NE(seen.text.find(Wide(line)), std::wstring::npos) << Utf8(seen.text);
    ASSERT_EQ(ListView_GetItemCount(List()), shown::kRowsAfterFolder);
    // Dropped elsewhere, the first file goes into the box as before.
    SendMessageW(m_window.hwnd(), WM_DROPFILES, WPARAM(DropOf({first, second}, {5, 5})), 0);
    EXPECT_EQ(WindowText(m_window.Control(kEdtLogFile)), first);
    EXPECT_EQ(ListView_GetItemCount(List()), shown::kRowsAfterFolder);
}

TEST_F(WindowTest, CompressedLogsAreAnalysedAndAppended) {
    // A gzip file through the file-name box and the button.
    EXPECT_EQ(Analyse(m_dir.Write("basic.log.gz", Fixture("basic.log.gz"))).count, 0);
    ASSERT_EQ(ListView_GetItemCount(List()), test::shown::kBasicRows);
    EXPECT_EQ(Cell(1, 5), Wide(test::shown::kSecondStatus));
    // A zip dropped onto the list: its log after the rows, its notes.txt passed over.
    const BoxSeen seen = DropOnList({Wide(m_dir.Write("site.zip", Fixture("site.zip")))});
    EXPECT_EQ(seen.count, 0) << Utf8(seen.text);
    ASSERT_EQ(ListView_GetItemCount(List()), test::shown::kRowsAfterZip);
    EXPECT_EQ(Cell(7, 0), std::to_wstring(test::shown::kBasicRows + 1));
    EXPECT_EQ(Cell(7, 1), Cell(0, 1));
}

// The progress window says that its run is being cancelled.
bool Cancelling() {
    const HWND progress = FindWindowW(kProgressClass, nullptr);
    return progress != nullptr && WindowText(GetDlgItem(progress, kLblWhat)) == Wide(test::shown::kCancelling);
}

// Clicks "取消" on the progress window once it shows, with the mouse as the system sees it.
bool g_progressSeen = false;
bool g_mainWasEnabled = true;
std::wstring g_progressWhat;
void CALLBACK CancelProgress(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND window = FindWindowW(kProgressClass, nullptr);
    if (window == nullptr || !IsWindowVisible(window)) return;
    KillTimer(nullptr, timer);
    g_progressSeen = true;
    g_mainWasEnabled = IsWindowEnabled(GetDlgItem(GetWindow(window, GW_OWNER), kBtnAnalysis)) != FALSE;
    g_progressWhat = WindowText(GetDlgItem(window, kLblWhat));
    RECT button;
    GetWindowRect(GetDlgItem(window, IDCANCEL), &button);
    SetCursorPos((button.left + button.right) / 2, (button.top + button.bottom) / 2);
    INPUT click[2] = {};
    click[0].type = click[1].type = INPUT_MOUSE;
    click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, click, sizeof(INPUT));
}

// The bar only shows that work goes on until the share is known (a check counts its
// addresses first); then it shows the share, and the figures line says what the check waits for.
TEST_F(WindowTest, TheProgressBarShowsTheShareOnceItIsKnown) {
    TfrmProgress progress([] {});
    progress.Create(m_window.hwnd(), ProgressView{"正在验证蜘蛛", false, 0, "IP：0 / 0"});
    // Painted as it shows, its controls too, with no message handled yet: a run over in half a
    // second takes it away before the messages would have painted it.
    EXPECT_FALSE(GetUpdateRect(progress.hwnd(), nullptr, FALSE));
    for (const int control : {int(kLblWhat), int(kPbrDone), int(kLblRows), IDCANCEL})
        EXPECT_FALSE(GetUpdateRect(progress.Control(control), nullptr, FALSE)) << control;
    const HWND bar = progress.Control(kPbrDone);
    EXPECT_NE(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE, 0);
    progress.Show(ProgressView{"正在验证蜘蛛", true, 400, "IP：2 / 5 · 等待DNS应答：3 个IP"});
    EXPECT_EQ(GetWindowLongPtrW(bar, GWL_STYLE) & PBS_MARQUEE, 0);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 400);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 1000);
    EXPECT_EQ(WindowText(progress.Control(kLblRows)), L"IP：2 / 5 · 等待DNS应答：3 个IP");
    DestroyWindow(progress.hwnd());
}

TEST_F(WindowTest, ALongAnalysisShowsProgressAndCanBeCancelled) {
    std::string log = test::Header("date time cs-uri-stem sc-status");
    const std::string line = "2024-03-05 08:00:01 /a/rather/long/path/to/a/page.html 200\r\n";
    const int requests = 1000000;
    log.reserve(log.size() + line.size() * requests);
    for (int i = 0; i < requests; ++i) log += line;
    const std::string path = m_dir.Write(test::shown::kLongLog, log);
    log.clear();
    log.shrink_to_fit();
    m_window.Controller().progressDelay = std::chrono::milliseconds(0);
    // The reads past the log's first 64 KiB wait until the click has cancelled the run: it
    // lasts while the input goes round.
    test::InputFaultScope held(test::ReadsHeldFrom(64 * 1024));
    g_progressSeen = false;
    SetTimer(nullptr, 0, 10, &CancelProgress);
    SetWindowTextW(m_window.Control(kEdtLogFile), Wide(path).c_str());
    const BoxSeen seen = Press([&] { if (Cancelling()) held.Release(); });
    EXPECT_TRUE(g_progressSeen);
    EXPECT_FALSE(g_mainWasEnabled);  // only the progress window takes input, the frame aside
    EXPECT_EQ(g_progressWhat, Wide(test::shown::kAnalysingLongLog));
    EXPECT_EQ(seen.count, 0);  // no error box
    const int rows = ListView_GetItemCount(List());
    EXPECT_LT(rows, requests);
    EXPECT_EQ(m_window.Analysis().FRecNo, rows);
    if (rows > 0) {
        EXPECT_EQ(Cell(rows - 1, 0), std::to_wstring(rows));
    }
    EXPECT_EQ(FindWindowW(kProgressClass, nullptr), nullptr);
    EXPECT_TRUE(IsWindowEnabled(m_window.hwnd()));
}

// Where `window` says a part of its frame is (`hit`, as WM_NCHITTEST names it), in screen
// coordinates: of the points of `area` it names so, the nearest to their middle (a corner's
// points make an L, whose middle is elsewhere); nothing when none.
std::optional<POINT> SpotOf(HWND window, LRESULT hit, const RECT& area) {
    std::vector<POINT> points;
    for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
            if (SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == hit) points.push_back({x, y});
        }
    }
    if (points.empty()) return std::nullopt;
    RECT box = {LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
    for (const POINT& point : points) {
        box = {std::min(box.left, point.x), std::min(box.top, point.y), std::max(box.right, point.x),
               std::max(box.bottom, point.y)};
    }
    const POINT middle = {(box.left + box.right) / 2, (box.top + box.bottom) / 2};
    const auto distance = [&](const POINT& point) {
        return (point.x - middle.x) * (point.x - middle.x) + (point.y - middle.y) * (point.y - middle.y);
    };
    return *std::min_element(points.begin(), points.end(), [&](const POINT& a, const POINT& b) {
        return distance(a) < distance(b);
    });
}

// The caption's button `hit` (HTCLOSE, HTMAXBUTTON) of `window`.
std::optional<POINT> CaptionButton(HWND window, LRESULT hit) {
    RECT frame;
    GetWindowRect(window, &frame);
    return SpotOf(window, hit, {frame.right - 120, frame.top, frame.right, frame.top + 40});
}

// The mouse as the system sees it: a move to `to`, or a press or a release of its left button.
void MouseInput(DWORD flags, POINT to) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    if ((flags & MOUSEEVENTF_MOVE) != 0) {
        const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        input.mi.dx = LONG((to.x * 65536LL + width / 2) / width);
        input.mi.dy = LONG((to.y * 65536LL + height / 2) / height);
        input.mi.dwFlags |= MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
    }
    SendInput(1, &input, sizeof(INPUT));
}

// A drag in steps, one each tick of a timer, so that they come while the system's own loop
// (the frame's sizing) runs, the button down all the while.
struct Drag {
    POINT from, to;
    int step = 0;
};
Drag g_drag;
constexpr int kDragSteps = 8;
void CALLBACK DragOn(HWND, UINT, UINT_PTR timer, DWORD) {
    ++g_drag.step;
    if (g_drag.step <= kDragSteps) {
        MouseInput(MOUSEEVENTF_MOVE,
                   {g_drag.from.x + (g_drag.to.x - g_drag.from.x) * g_drag.step / kDragSteps,
                    g_drag.from.y + (g_drag.to.y - g_drag.from.y) * g_drag.step / kDragSteps});
        return;
    }
    MouseInput(MOUSEEVENTF_LEFTUP);
    KillTimer(nullptr, timer);
}

// The left button pressed at `from` and let go at `to`; a click where they are the same.
void RealDrag(POINT from, POINT to) {
    SetCursorPos(from.x, from.y);
    if (from.x == to.x && from.y == to.y) {
        MouseInput(MOUSEEVENTF_LEFTDOWN);
        MouseInput(MOUSEEVENTF_LEFTUP);
        return;
    }
    g_drag = {from, to, 0};
    MouseInput(MOUSEEVENTF_LEFTDOWN);
    SetTimer(nullptr, 0, 30, &DragOn);
}

// Clicks the main window's close button once the progress window shows, with the mouse as
// the system sees it.
bool g_closeClicked = false;
void CALLBACK ClickClose(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND progress = FindWindowW(kProgressClass, nullptr);
    if (progress == nullptr || !IsWindowVisible(progress)) return;
    KillTimer(nullptr, timer);
    const std::optional<POINT> button = CaptionButton(GetWindow(progress, GW_OWNER), HTCLOSE);
    if (!button) return;
    RealDrag(*button, *button);
    g_closeClicked = true;
}

// A click on the main window's × during a run stops the run, and then the window closes.
TEST_F(WindowTest, TheCloseButtonDuringARunStopsItAndCloses) {
    std::string log = test::Header("date time cs-uri-stem sc-status");
    const std::string line = "2024-03-05 08:00:01 /a/rather/long/path/to/a/page.html 200\r\n";
    for (int i = 0; i < 1000000; ++i) log += line;
    const std::string path = m_dir.Write("u_ex261215.log", log);
    log = {};
    m_window.Controller().progressDelay = std::chrono::milliseconds(0);
    // The reads past the log's first 64 KiB wait until the click has cancelled the run.
    test::InputFaultScope held(test::ReadsHeldFrom(64 * 1024));
    SetForegroundWindow(m_window.hwnd());
    g_closeClicked = false;
    SetTimer(nullptr, 0, 10, &ClickClose);
    SetWindowTextW(m_window.Control(kEdtLogFile), Wide(path).c_str());
    SendMessageW(m_window.Control(kBtnAnalysis), BM_CLICK, 0, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (m_window.hwnd() != nullptr && std::chrono::steady_clock::now() < until) {
        if (Cancelling()) held.Release();
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        m_window.HandleMessage(message);
    }
    EXPECT_TRUE(g_closeClicked);
    EXPECT_EQ(m_window.hwnd(), nullptr);  // closed
    EXPECT_FALSE(m_window.Busy());
    EXPECT_LT(m_window.Analysis().FRecNo, 1000000);  // stopped, not read to the end
}

// The messages of one kind taken from this thread's queue for one window (nullptr: any),
// counted while the watch lives (one at a time): real input has arrived once they are. A
// key's release is counted also as a system key's.
struct Watched {
    HWND window = nullptr;
    UINT message = 0;
    int count = 0;
    HWND took = nullptr;  // the window of the last one
};
Watched g_watched;
LRESULT CALLBACK CountWatched(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const MSG*>(lParam);
    // A key released while no window has the focus comes to the active one as a system key.
    const bool kind = message->message == g_watched.message ||
                      (g_watched.message == WM_KEYUP && message->message == WM_SYSKEYUP);
    if (code == HC_ACTION && wParam == PM_REMOVE && kind &&
        (g_watched.window == nullptr || message->hwnd == g_watched.window)) {
        ++g_watched.count;
        g_watched.took = message->hwnd;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
class QueueWatch {
public:
    QueueWatch(HWND window, UINT message) {
        g_watched = {window, message, 0};
        m_hook = SetWindowsHookExW(WH_GETMESSAGE, &CountWatched, nullptr, GetCurrentThreadId());
    }
    ~QueueWatch() { UnhookWindowsHookEx(m_hook); }
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;
    int count() const { return g_watched.count; }
    HWND took() const { return g_watched.took; }

private:
    HHOOK m_hook;
};

// The messages going round, as in the program's loop, until `done` says so (or ten seconds
// have passed: false).
bool PumpUntil(TfrmBotsift& window, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        MSG message;
        if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            continue;
        }
        window.HandleMessage(message);
    }
    return true;
}

// The messages going round for about `rounds` hundredths of a second, as in the program's loop.
void Pump(TfrmBotsift& window, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) window.HandleMessage(message);
        Sleep(10);
    }
}

// A key as the system sees it, the messages going round until its release has been taken
// from the queue, by whichever window has the focus then (a run the key starts may disable
// the control that had it). Returns that window.
HWND PressKey(TfrmBotsift& window, WORD key) {
    const QueueWatch ups(nullptr, WM_KEYUP);
    INPUT press[2] = {};
    press[0].type = press[1].type = INPUT_KEYBOARD;
    press[0].ki.wVk = press[1].ki.wVk = key;
    press[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, press, sizeof(INPUT));
    EXPECT_TRUE(PumpUntil(window, [&] { return ups.count() == 1; }));
    return ups.took();
}

// How often the list told its window that every row's state changed at once: the call per
// row that a click or a key on millions of rows must not cost.
int g_everyRowChanged = 0;
LRESULT CALLBACK CountEveryRowChanges(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR, DWORD_PTR) {
    if (message == WM_NOTIFY) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if (change->hdr.idFrom == UINT_PTR(kLvwLogs) && change->hdr.code == LVN_ITEMCHANGED &&
            change->iItem == -1)
            ++g_everyRowChanged;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// Clicks and keys, as the system sees them, move the one selected row without clearing every
// row's state: a click on another row, on the selected one, a right click (its menu closed),
// Down, and Up at the top, which keeps the row.
TEST_F(WindowTest, ClicksAndKeysMoveTheSelectionWithoutTouchingEveryRow) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    ASSERT_EQ(ListView_GetItemCount(List()), 7);
    SetForegroundWindow(m_window.hwnd());
    SetWindowSubclass(m_window.hwnd(), &CountEveryRowChanges, 7, 0);
    g_everyRowChanged = 0;
    const auto rowOnScreen = [&](int row) {
        RECT rect = {};
        ListView_GetItemRect(List(), row, &rect, LVIR_BOUNDS);
        POINT at = {rect.left + 60, (rect.top + rect.bottom) / 2};
        ClientToScreen(List(), &at);
        return at;
    };
    const auto selected = [&] {
        std::vector<int> rows;
        for (int row = 0; row < ListView_GetItemCount(List()); ++row)
            if (ListView_GetItemState(List(), row, LVIS_SELECTED) != 0) rows.push_back(row);
        return rows;
    };
    // Each input is waited for until the list has taken it.
    const auto click = [&](int row) {
        const QueueWatch ups(List(), WM_LBUTTONUP);
        const POINT at = rowOnScreen(row);
        RealDrag(at, at);
        EXPECT_TRUE(PumpUntil(m_window, [&] { return ups.count() == 1; }));
    };
    const auto press = [&](WORD key) {
        const QueueWatch ups(List(), WM_KEYUP);
        INPUT input[2] = {};
        input[0].type = input[1].type = INPUT_KEYBOARD;
        input[0].ki.wVk = input[1].ki.wVk = key;
        input[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, input, sizeof(INPUT));
        EXPECT_TRUE(PumpUntil(m_window, [&] { return ups.count() == 1; }));
    };
    click(2);
    EXPECT_EQ(selected(), std::vector<int>{2});
    click(4);
    EXPECT_EQ(selected(), std::vector<int>{4});
    click(4);
    EXPECT_EQ(selected(), std::vector<int>{4});
    g_menuSeen = nullptr;
    SetTimer(nullptr, 0, 200, &CloseMenu);
    const POINT at = rowOnScreen(5);
    SetCursorPos(at.x, at.y);
    MouseInput(MOUSEEVENTF_RIGHTDOWN);
    MouseInput(MOUSEEVENTF_RIGHTUP);
    EXPECT_TRUE(PumpUntil(m_window, [] { return g_menuSeen != nullptr; }));
    EXPECT_EQ(selected(), std::vector<int>{5});
    press(VK_DOWN);
    EXPECT_EQ(selected(), std::vector<int>{6});
    press(VK_HOME);
    EXPECT_EQ(selected(), std::vector<int>{0});
    press(VK_UP);
    EXPECT_EQ(selected(), std::vector<int>{0});
    EXPECT_EQ(g_everyRowChanged, 0);
    RemoveWindowSubclass(m_window.hwnd(), &CountEveryRowChanges, 7);
}

// The list takes what the window gains or loses, dragged by its frame's corner or maximised
// by its caption's button; the box and the status line stretch across, the button and the
// links keep to the right-hand edge, the banner strip keeps its height. The window shrinks no
// further than its least size.
TEST_F(WindowTest, TheWindowIsResizedByItsFrameAndMaximisedByItsButton) {
    const HWND window = m_window.hwnd();
    const int dpi = int(GetDpiForWindow(window));
    const auto scale = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    const auto inside = [&](ControlId id) {
        RECT rect;
        GetWindowRect(m_window.Control(id), &rect);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    };
    const auto expectFollowed = [&] {
        RECT client;
        GetClientRect(window, &client);
        const RECT list = inside(kLvwLogs);
        EXPECT_EQ(list.left, scale(8));
        EXPECT_EQ(list.top, scale(124));
        EXPECT_EQ(client.right - list.right, scale(853) - scale(8) - scale(833));
        EXPECT_EQ(client.bottom - list.bottom, scale(574) - scale(124) - scale(424));
        const RECT button = inside(kBtnAnalysis);
        EXPECT_EQ(client.right - button.left, scale(853) - scale(764));
        EXPECT_EQ(button.right - button.left, scale(76));
        const RECT box = inside(kEdtLogFile);
        EXPECT_EQ(box.left, scale(86));
        EXPECT_EQ(inside(kBrowse).left - box.right, 0);
        const RECT status = inside(kLblStatus);
        EXPECT_EQ(client.bottom - status.top, scale(574) - scale(554));
        EXPECT_EQ(client.right - status.right, scale(853) - scale(8) - scale(590));
        const RECT mail = inside(kLabel2);
        EXPECT_EQ(client.right - mail.left, scale(853) - scale(694));
        const RECT banner = inside(kEwbCore);
        EXPECT_EQ(banner.right - banner.left, list.right - list.left);
        EXPECT_LE(banner.bottom - banner.top, scale(80));
        return client;
    };
    SetForegroundWindow(window);
    Pump(m_window);

    RECT frame;
    GetWindowRect(window, &frame);
    const std::optional<POINT> corner =
        SpotOf(window, HTBOTTOMRIGHT, {frame.right - 24, frame.bottom - 24, frame.right, frame.bottom});
    ASSERT_TRUE(corner);
    RealDrag(*corner, {corner->x + 200, corner->y + 60});
    // The drag's moves come from a timer inside the system's sizing loop, its end with the last.
    EXPECT_TRUE(PumpUntil(m_window, [] { return g_drag.step > kDragSteps; }));
    RECT client = expectFollowed();
    EXPECT_NEAR(client.right, scale(853) + 200, 2);
    EXPECT_NEAR(client.bottom, scale(574) + 60, 2);

    // Dragged far past the least size.
    GetWindowRect(window, &frame);
    const std::optional<POINT> again =
        SpotOf(window, HTBOTTOMRIGHT, {frame.right - 24, frame.bottom - 24, frame.right, frame.bottom});
    ASSERT_TRUE(again);
    RealDrag(*again, {again->x - 600, again->y - 500});
    EXPECT_TRUE(PumpUntil(m_window, [] { return g_drag.step > kDragSteps; }));
    client = expectFollowed();
    EXPECT_EQ(client.right, scale(640));
    EXPECT_EQ(client.bottom, scale(400));

    const std::optional<POINT> maximise = CaptionButton(window, HTMAXBUTTON);
    ASSERT_TRUE(maximise);
    RealDrag(*maximise, *maximise);
    EXPECT_TRUE(PumpUntil(m_window, [&] { return IsZoomed(window) != FALSE; }));
    client = expectFollowed();
    EXPECT_GT(client.right, scale(853));
}

// The window opens where and as large as it was last closed, maximised when it was; a place
// on no screen of now is passed over.
TEST(WindowPlaceTest, TheWindowOpensWhereItWasLastClosed) {
    const test::TempDir dir;
    const std::string path = dir.Path("Botsift\\window");
    const auto open = [&](TfrmBotsift& window) {
        window.RememberPlaceIn(path);
        window.Create(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
        Pump(window, 5);
    };
    const auto close = [](TfrmBotsift& window) {
        SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
        Pump(window, 5);
        EXPECT_EQ(window.hwnd(), nullptr);
    };
    const auto frameOf = [](const TfrmBotsift& window) {
        RECT frame;
        GetWindowRect(window.hwnd(), &frame);
        return frame;
    };
    const RECT kept = {40, 30, 1040, 730};
    {
        TfrmBotsift first;
        open(first);
        SetWindowPos(first.hwnd(), nullptr, kept.left, kept.top, kept.right - kept.left,
                     kept.bottom - kept.top, SWP_NOZORDER);
        close(first);
    }
    {
        TfrmBotsift second;
        open(second);
        const RECT frame = frameOf(second);
        EXPECT_EQ(frame.left, kept.left);
        EXPECT_EQ(frame.top, kept.top);
        EXPECT_EQ(frame.right, kept.right);
        EXPECT_EQ(frame.bottom, kept.bottom);
        ShowWindow(second.hwnd(), SW_MAXIMIZE);
        Pump(second, 5);
        close(second);
    }
    {
        TfrmBotsift third;
        open(third);
        EXPECT_TRUE(IsZoomed(third.hwnd()));
        ShowWindow(third.hwnd(), SW_RESTORE);  // back to where it was before it was maximised
        Pump(third, 5);
        const RECT frame = frameOf(third);
        EXPECT_EQ(frame.left, kept.left);
        EXPECT_EQ(frame.right, kept.right);
        close(third);
    }
    // Kept on a monitor that is gone: opens at its opening size.
    ASSERT_TRUE(WriteWindowPlace(path, {{-30000, 0, 1000, 700}, false}));
    TfrmBotsift fourth;
    open(fourth);
    RECT client;
    GetClientRect(fourth.hwnd(), &client);
    const int dpi = int(GetDpiForWindow(fourth.hwnd()));
    EXPECT_EQ(client.right, MulDiv(853, dpi, 96));
    EXPECT_GE(frameOf(fourth).left, GetSystemMetrics(SM_XVIRTUALSCREEN));
}

TEST_F(WindowTest, EnterInTheBoxAndReturnOnTheButtonAnalyse) {
    const std::string log = m_dir.Write("basic.log", Fixture("basic.log"));
    SetForegroundWindow(m_window.hwnd());
    for (const int control : {int(kEdtLogFile), int(kBtnAnalysis)}) {
        SCOPED_TRACE(control);
        Analyse(m_dir.Write("other.log", test::Header("date cs-uri-stem") + "2024-03-05 /a\r\n"));
        ASSERT_EQ(ListView_GetItemCount(List()), 1);
        SetWindowTextW(m_window.Control(kEdtLogFile), Wide(log).c_str());
        SetFocus(m_window.Control(ControlId(control)));
        BoxSeen seen;
        g_seen = &seen;
        PressKey(m_window, VK_RETURN);
        Settle();
        g_seen = nullptr;
        EXPECT_EQ(seen.count, 0);
        EXPECT_EQ(ListView_GetItemCount(List()), test::shown::kBasicRows);
    }
    // Esc in the box starts nothing; the key did reach the box.
    Analyse(m_dir.Write("other.log", test::Header("date cs-uri-stem") + "2024-03-05 /a\r\n"));
    SetWindowTextW(m_window.Control(kEdtLogFile), Wide(log).c_str());
    SetFocus(m_window.Control(kEdtLogFile));
    EXPECT_EQ(PressKey(m_window, VK_ESCAPE), m_window.Control(kEdtLogFile));
    Settle();
    EXPECT_EQ(ListView_GetItemCount(List()), 1);
}

// A verdict an earlier check left in the cache: client 220.181.108.75 (row 2 of basic.log)
// is no Baiduspider.
void WriteFakeVerdict(const std::string& path) {
    const std::int64_t now = SecondsNow();
    std::ofstream out(path, std::ios::binary);
    out << "# Botsift crawler verdicts 1\n" << test::shown::kFakeVerdictLine << "\t" << now << "\t"
        << now + 3600 << "\n";
}

// The tip window's text once it shows, waiting for it with the messages going round.
std::wstring ShownTip(TfrmBotsift& window) {
    const HWND tip = window.TipWindow();
    for (int wait = 0; wait < 300 && !IsWindowVisible(tip); ++wait) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) window.HandleMessage(message);
        Sleep(10);
    }
    if (!IsWindowVisible(tip)) return {};
    wchar_t text[256] = {};
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = window.Control(kLvwLogs);
    tool.uId = UINT_PTR(tool.hwnd);
    tool.lpszText = text;
    SendMessageW(tip, TTM_GETTEXTW, 256, LPARAM(&tool));
    return text;
}

TEST_F(WindowTest, FakeCrawlersAreMarkedFilteredAndReported) {
    m_window.Controller().verdictCachePath = m_dir.Path("verdicts.tsv");
    WriteFakeVerdict(m_window.Controller().verdictCachePath);
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    const std::size_t fake = test::shown::kFakeRow;
    EXPECT_EQ(Cell(int(fake), kSpiderColumn), L"百度");  // the text stays
    const std::uint32_t shade = test::shown::kFakeBackground;
    const COLORREF orange = RGB(shade >> 16, (shade >> 8) & 0xFF, shade & 0xFF);
    EXPECT_EQ(TfrmBotsift::CellBackground(m_window.List(), fake, kSpiderColumn), orange);
    EXPECT_FALSE(TfrmBotsift::CellBackground(m_window.List(), fake, kSpiderColumn - 1));
    EXPECT_FALSE(TfrmBotsift::CellBackground(m_window.List(), 0, kSpiderColumn));
    // Drawn so: the cell's middle is orange, its neighbour's is not.
    RECT cell = {};
    ListView_GetSubItemRect(List(), int(fake), kSpiderColumn, LVIR_BOUNDS, &cell);
    RECT area;
    const std::vector<COLORREF> pixels = Pixels(List(), area);
    const auto at = [&](LONG x, LONG y) { return pixels[std::size_t(y * area.right + x)]; };
    EXPECT_EQ(at(cell.right - 4, (cell.top + cell.bottom) / 2), orange);
    EXPECT_NE(at(cell.left - 8, (cell.top + cell.bottom) / 2), orange);

    // The tip, with the mouse as the system sees it.
    EXPECT_EQ(m_window.TipAt({(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2}),
              Wide(test::shown::kFakeTip));
    EXPECT_EQ(m_window.TipAt({cell.left - 8, (cell.top + cell.bottom) / 2}), L"");
    // A URL written with escapes shows its decoded form; one without none.
    RECT url = {};
    ListView_GetSubItemRect(List(), 2, 1, LVIR_BOUNDS, &url);  // /img/%E4%B8%AD.png
    EXPECT_EQ(m_window.TipAt({(url.left + url.right) / 2, (url.top + url.bottom) / 2}),
              L"/img/中.png");
    ListView_GetSubItemRect(List(), 0, 1, LVIR_BOUNDS, &url);
    EXPECT_EQ(m_window.TipAt({(url.left + url.right) / 2, (url.top + url.bottom) / 2}), L"");
    POINT middle = {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    ClientToScreen(List(), &middle);
    SetForegroundWindow(m_window.hwnd());
    SetCursorPos(middle.x - 3, middle.y);
    INPUT move = {};
    move.type = INPUT_MOUSE;
    move.mi.dx = 3;
    move.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &move, sizeof move);
    EXPECT_EQ(ShownTip(m_window), Wide(test::shown::kFakeTip));

    Command(kCmdOnlyFake, 0);
    EXPECT_EQ(Numbers(List()), WideAll(test::shown::kOnlyFake));
    Command(kCmdShowAll, 0);

    Command(kCmdReport, 0);
    TfrmReport* report = m_window.Report();
    ASSERT_NE(report, nullptr);
    const HWND types = report->Control(kTblTypes);
    wchar_t text[64] = {};
    ListView_GetItemText(types, 0, test::shown::kFakeColumn, text, 64);
    EXPECT_EQ(std::wstring(text), Wide(test::shown::kBaiduFakes));  // 百度's requests found fake
    EXPECT_NE(report->Control(kBtnVerify), nullptr);
    report->ChooseType(ListView_GetItemCount(types) - 1);  // every type
    report->ChooseDetail(Detail::kVerification);
    const HWND detail = report->Control(kTblDetail);
    // A click on the verdict's header: fakes first; again: last.
    NMLISTVIEW click = {};
    click.hdr.hwndFrom = detail;
    click.hdr.idFrom = kTblDetail;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = 3;
    SendMessageW(report->hwnd(), WM_NOTIFY, kTblDetail, LPARAM(&click));
    ListView_GetItemText(detail, 0, 0, text, 64);
    EXPECT_EQ(std::wstring(text), Wide(test::shown::kFakeIp));
    ListView_GetItemText(detail, 0, 3, text, 64);
    EXPECT_STREQ(text, L"假冒");
    HDITEMW arrow = {};
    arrow.mask = HDI_FORMAT;
    Header_GetItem(ListView_GetHeader(detail), 3, &arrow);
    EXPECT_EQ(arrow.fmt & (HDF_SORTUP | HDF_SORTDOWN), HDF_SORTDOWN);
    SendMessageW(report->hwnd(), WM_NOTIFY, kTblDetail, LPARAM(&click));
    ListView_GetItemText(detail, ListView_GetItemCount(detail) - 1, 0, text, 64);
    EXPECT_EQ(std::wstring(text), Wide(test::shown::kFakeIp));
    DestroyWindow(report->hwnd());
}

TEST_F(WindowTest, ACrawlerCheckShowsProgressAndCanBeCancelled) {
    // A DNS server that takes the questions and never answers.
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    const SOCKET silent = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    Controller& controller = m_window.Controller();
    controller.verdictCachePath = m_dir.Path("verdicts.tsv");
    controller.dnsOptions.servers = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    controller.dnsOptions.timeout = std::chrono::milliseconds(60000);
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    controller.progressDelay = std::chrono::milliseconds(0);
    g_progressSeen = false;
    SetTimer(nullptr, 0, 10, &CancelProgress);
    Command(kCmdVerify, 0);
    EXPECT_TRUE(g_progressSeen);
    EXPECT_EQ(g_progressWhat, Wide(test::shown::kChecking));
    EXPECT_FALSE(m_window.Busy());
    EXPECT_EQ(FindWindowW(kProgressClass, nullptr), nullptr);
    closesocket(silent);
    WSACleanup();
}

}  // namespace
}  // namespace botsift::win

int main(int argc, char** argv) {
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS | ICC_TAB_CLASSES |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
