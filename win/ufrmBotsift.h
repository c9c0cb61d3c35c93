#pragma once

// The main window of Botsift.exe: the file-name box, the analyse button, the result list, the
// banner strip and the maker links, made of the system's standard controls. Every rule of
// the list lives in the core's ResultList; the window draws from it and passes clicks on.

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "botsift/analysis.h"
#include "botsift/resultlist.h"
#include "reportwindow.h"

namespace botsift::win {

class BannerHost;

// Control identifiers, which tests and robots find the controls by.
enum ControlId : int {
    kLabel1 = 101,
    kEdtLogFile,
    kBrowse,
    kBtnAnalysis,
    kImgTitle,
    kEwbCore,
    kLvwLogs,
    kJvLinkLabel1,
    kLabel2,
};

// The commands of the list's context menu.
enum ListCommand : int {
    kCmdReport = 401,
    kCmdOnlyType,
    kCmdOnlyNotOk,
    kCmdShowAll,
    kCmdAppend,
    kCmdExport,
};

class TfrmBotsift : private AnalysisHost {
public:
    // `bannerPage`: the page the banner strip shows; the maker's banner page when empty.
    explicit TfrmBotsift(std::wstring bannerPage = {});
    ~TfrmBotsift() override;
    TfrmBotsift(const TfrmBotsift&) = delete;
    TfrmBotsift& operator=(const TfrmBotsift&) = delete;

    // Closing the window ends the message loop (the program's window does; tests' do not).
    bool quitOnDestroy = false;
    // Where exports go: asks the user with the save dialog, empty when cancelled. Tests
    // answer for the user.
    std::function<std::wstring(HWND owner, const std::wstring& suggestedName)> askCsvPath;
    // Which logs "追加日志…" appends: asks the user with the open dialog; none when cancelled.
    std::function<std::vector<std::wstring>(HWND owner)> askLogPaths;

    // Creates the window and its controls, centred on the desktop, and shows it.
    HWND Create(HINSTANCE instance, int show);
    HWND hwnd() const { return m_hwnd; }
    HWND Control(ControlId id) const { return GetDlgItem(m_hwnd, id); }

    const ResultList& List() const { return m_list; }
    const LogAnalysis& Analysis() const { return m_analysis; }
    // The colour a row's text is drawn in.
    static COLORREF RowColour(const ResultList& list, std::size_t place);

    // The maker's pages.
    static std::wstring BannerPageAddress();
    static std::wstring HomePageAddress();

    // Whether a message belongs to the window's keyboard navigation (Tab between controls).
    bool TranslateDialogMessage(MSG& message);

    // The list's context menu for the row shown at `row` (none: -1), and what its commands do.
    HMENU ListMenu(int row) const;
    void ListCommand(int command, int row);
    // The crawler report's window while it is open, else null.
    TfrmReport* Report() const;
    // Writes the shown rows as CSV to `path`; a failure shows the error box.
    void ExportShownRows(const std::wstring& path);
    // Reads more logs, in the order of their names, and lists their rows after those there.
    void AppendLogs(const std::vector<std::wstring>& paths);

    void btnAnalysisClick();
    void EwbCoreNavigateError();
    void imgTitleClick();
    void JvLinkLabel1LinkClick();

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void FormCreate();
    void FormDestroy();
    void CreateControls();
    void Layout();
    void OnCommand(int id, int code);
    LRESULT OnNotify(NMHDR* header);
    LRESULT OnListCustomDraw(NMLVCUSTOMDRAW* draw);
    void OnListDisplayInfo(NMLVDISPINFOW* info);
    void OnColumnClick(int column);
    bool OnEndLabelEdit(NMLVDISPINFOW* info);
    void CopyRows();
    void OnDropFiles(HDROP drop);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void Browse();
    void OpenHomePage();
    void SelectFirstRow();
    void ShowSortArrow();
    void OnListContextMenu(LPARAM at);
    void ApplyFilter(const ResultList::Filter& filter);
    void ShowReport();
    void RefreshReport();
    void Export();
    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }

    // Runs an event handler's body; an error inside it ends the body and is shown.
    template <class Body>
    void RunHandler(Body&& body);
    void ShowWarning(std::string_view text);

    // What the analysis run needs of the window.
    void WarnNoLogFile() override;
    void WarnUnknownLog() override;
    void ClearRows() override;
    void BeginUpdate() override;
    void EndUpdate() override;
    RowStore& Rows() override { return m_list.Rows(); }

    HWND m_hwnd = nullptr;
    UINT m_dpi = 96;
    HFONT m_font = nullptr;
    HICON m_folderIcon = nullptr;
    HBITMAP m_picture = nullptr;
    std::wstring m_bannerPage;
    std::unique_ptr<BannerHost> m_banner;
    std::wstring m_displayText;  // the text of the cell the list asked for last
    int m_updateDepth = 0;

    std::unique_ptr<SpiderTable> FSpiderList;
    LogAnalysis m_analysis;
    ResultList m_list;
    std::unique_ptr<TfrmReport> m_report;
};

}  // namespace botsift::win
