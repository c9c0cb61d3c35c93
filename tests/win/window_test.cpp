// Botsift.exe's window driven in-process, as a user or a test robot would: the box's text set,
// the button pressed, the list's items and colours read, message boxes read and closed, the
// header clicked, and Ctrl+C read back from the real clipboard.

#include <windows.h>

#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../analysis/test_support.h"
#include "ufrmBotsift.h"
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
    BoxSeen Press() {
        BoxSeen seen;
        g_seen = &seen;
        SendMessageW(m_window.Control(kBtnAnalysis), BM_CLICK, 0, 0);
        g_seen = nullptr;
        return seen;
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

TEST_F(WindowTest, ControlsStandWhereTheDesignHasThem) {
    const struct {
        ControlId id;
        RECT rect;
    } places[] = {
        {kLabel1, {10, 16, 85, 30}},       {kBtnAnalysis, {764, 10, 840, 35}},
        {kLvwLogs, {8, 124, 841, 548}},
        {kLabel2, {694, 554, 840, 568}},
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
    // The picture stands in the strip's corner at its own size, 833 by 80.
    RECT picture;
    GetWindowRect(m_window.Control(kImgTitle), &picture);
    MapWindowPoints(nullptr, m_window.hwnd(), reinterpret_cast<POINT*>(&picture), 2);
    EXPECT_EQ(picture.left, scale(8));
    EXPECT_EQ(picture.top, scale(44));
    EXPECT_EQ(picture.right - picture.left, 833);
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
    EXPECT_TRUE(!IsWindowVisible(m_window.Control(kEwbCore)) || banner.bottom == 0);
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

TEST_F(WindowTest, MissingFileWarnsAndSelectsTheBox) {
    for (const std::string& box : {std::string(), std::string("   "), m_dir.Path("none.log")}) {
        const BoxSeen seen = Analyse(box);
        EXPECT_EQ(seen.count, 1);
        EXPECT_EQ(seen.caption, L"警告");
        EXPECT_EQ(seen.text, L"请选择您要分析的日志文件！");
        EXPECT_EQ(GetFocus(), m_window.Control(kEdtLogFile));
    }
}

TEST_F(WindowTest, UnknownLogWarnsAndKeepsTheRows) {
    Analyse(m_dir.Write("basic.log", Fixture("basic.log")));
    const BoxSeen seen = Analyse(m_dir.Write("notes.txt", "hello\r\nworld\r\n\r\n\r\n"));
    EXPECT_EQ(seen.text, L"未知IIS日志文件！");
    EXPECT_EQ(ListView_GetItemCount(List()), 7);
}

TEST_F(WindowTest, AnErrorPartWayShowsTheErrorBoxAndKeepsTheRows) {
    const BoxSeen seen = Analyse(m_dir.Write("short.log", Fixture("short-line.log")));
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text.rfind(L"List index out of bounds (", 0), 0u);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    EXPECT_EQ(seen.caption, Wide(ApplicationTitle(Utf8(path))));
    EXPECT_GT(ListView_GetItemCount(List()), 0);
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

// Alt+Down opens "Browse" in the box's folder with its file name filled in; OK puts the
// chosen path into the box, unquoted, and the focus goes back to the box.
TEST_F(WindowTest, AltDownBrowsesFromTheBoxsText) {
    const std::string log = m_dir.Write("basic.log", Fixture("basic.log"));
    const HWND box = m_window.Control(kEdtLogFile);
    SetWindowTextW(box, Wide(log).c_str());
    BoxSeen seen;
    g_seen = &seen;
    SendMessageW(box, WM_SYSKEYDOWN, VK_DOWN, 1 << 29);
    g_seen = nullptr;
    EXPECT_EQ(seen.caption, L"Browse");
    EXPECT_EQ(Utf8(WindowText(box)), log);
    EXPECT_EQ(GetFocus(), box);
}

}  // namespace
}  // namespace botsift::win

int main(int argc, char** argv) {
    OleInitialize(nullptr);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES | ICC_LINK_CLASS |
                                                          ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    OleUninitialize();
    return result;
}
