#pragma once

// The main window of Botsift.exe: the file-name box, the analyse button, the result list, the
// banner strip and the maker links, made of the system's standard controls. It draws what the
// core's controller says and passes the user's input on to it; long runs go on in the
// background while the progress window shows.

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/app/windowplace.h"
#include "listview.h"
#include "progresswindow.h"
#include "reportwindow.h"
#include "wnd.h"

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
    kLblStatus,  // what the list shows
};

// The commands of the list's context menu: kCmdReport + the core's ListCommand.
enum ListCommandId : int {
    kCmdReport = 401,
    kCmdOnlyType,
    kCmdOnlyNotOk,
    kCmdShowAll,
    kCmdAppend,
    kCmdExport,
    kCmdVerify,
    kCmdOnlyFake,
    kCmdAppendFolder,
    kCmdExportJson,
    kCmdCopyNotices,
    kCmdFollow,
    kCmdExportPage,
};

class TfrmBotsift : public Wnd, private ControllerView {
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
    // Which folder "追加文件夹…" appends: asks the user with the folder dialog; empty when
    // cancelled.
    std::function<std::wstring(HWND owner)> askFolderPath;
    // Where "导出JSON…" writes: asks the user with the save dialog, empty when cancelled.
    std::function<std::wstring(HWND owner, const std::wstring& suggestedName)> askJsonPath;
    // Where "导出HTML报告…" writes: asks the user with the save dialog, empty when cancelled.
    std::function<std::wstring(HWND owner, const std::wstring& suggestedName)> askHtmlPath;

    // Creates the window and its controls, centred on the desktop, and shows it.
    HWND Create(HINSTANCE instance, int show);
    // Opens where the place kept at `path` says, when it still fits on the screens, and
    // keeps the window's place there when it closes. Call before Create.
    void RememberPlaceIn(std::string path) { m_placePath = std::move(path); }
    HWND Control(ControlId id) const { return Wnd::Control(id); }

    const ResultList& List() const { return m_controller.List(); }
    const LogAnalysis& Analysis() const { return m_controller.Analysis(); }
    botsift::Controller& Controller() { return m_controller; }
    // A run goes on, or its outcome is being shown.
    bool Busy() const { return m_controller.Busy(); }
    // The colour a row's text is drawn in, and the background of a cell drawn apart (a fake
    // crawler's spider type).
    static COLORREF RowColour(const ResultList& list, std::size_t place);
    static std::optional<COLORREF> CellBackground(const ResultList& list, std::size_t place,
                                                  int column);
    // The tip the list shows at a point of its client area: a crawler's verdict on its
    // spider-type cell; empty elsewhere.
    std::wstring TipAt(POINT client) const;
    // The list's tip window.
    HWND TipWindow() const { return m_tip; }

    // The maker's pages.
    static std::wstring BannerPageAddress();
    static std::wstring HomePageAddress();

    // Whether a message belongs to a window's keyboard navigation (Tab between controls, Esc
    // in the progress window).
    bool TranslateDialogMessage(MSG& message);
    // A message taken from the queue, handled as the program's loop handles it: a window's
    // keyboard navigation first, then translated and dispatched.
    void HandleMessage(MSG& message);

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

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void FormCreate();
    void FormDestroy();
    void CreateControls();
    // The file-name box's completion, drops, keys and pastes, and the browse button's icon.
    void SetUpFileNameBox(HWND edit, HWND browse);
    // The result list's columns and cells, its clicks and keys, and its tips' cells.
    void SetUpList(HWND list);
    // The tips of the spider-type cells and of the browse button.
    void SetUpTips(HINSTANCE instance, HWND list, HWND browse);
    // The banner's picture, its right-hand edge carried across a wider strip.
    void SetUpPicture(HINSTANCE instance);
    void Layout();
    void PlaceControls();
    // Takes the kept place, if any; whether it was maximised.
    bool TakePlaceKept();
    void KeepPlace();
    void OnCommand(int id, int code);
    LRESULT OnNotify(NMHDR* header);
    void OnColumnClick(int column);
    bool OnEndLabelEdit(NMLVDISPINFOW* info);
    void CopyRows();
    void OnDropFiles(HDROP drop);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    void OnClose();
    std::optional<LRESULT> OnEditMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Browse();
    void OpenHomePage();
    void SelectFirstRow();
    void OnListContextMenu(LPARAM at);
    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }

    // Runs an event handler's body; an error inside it ends the body and is shown.
    template <class Body>
    void RunHandler(Body&& body);
    void ShowWarning(std::string_view text);

    // What the controller asks of the window.
    void Wake() override;
    void RunStarted() override;
    void ShowProgress(const ProgressView& progress) override;
    void RunEnded() override;
    void ListAboutToChange(ListChange change) override;
    void ListChanged(ListChange change, const std::vector<std::uint32_t>* placeOf) override;
    void StatusChanged() override;
    void ReportChanged(bool bringForward) override;
    void Warn(std::string_view text) override;
    void ShowError(std::string_view text) override;
    void CopyToClipboard(std::string_view text) override;
    void FocusFileNameBox() override;
    std::vector<std::string> AskLogPaths() override;
    std::string AskFolderPath() override;
    std::string AskJsonPath(const std::string& suggestedName) override;
    std::string AskHtmlPath(const std::string& suggestedName) override;
    std::string AskCsvPath(const std::string& suggestedName) override;
    std::string FileNameBoxText() override;
    void Close() override;

    UINT m_dpi = 96;
    HICON m_folderIcon = nullptr;
    HWND m_tip = nullptr;
    std::pair<int, int> m_tipCell = {-1, -1};  // the list's row and column under the pointer
    std::wstring m_tipText;
    HBITMAP m_picture = nullptr;
    std::wstring m_bannerPage;
    std::unique_ptr<BannerHost> m_banner;
    OwnerDataList m_rows;
    std::optional<std::size_t> m_selectedBefore;  // the selected row when a sort began
    HWND m_focusBefore = nullptr;                 // where the focus goes back to after a run
    std::vector<HWND> m_disabledForRun;           // the controls a run took input from
    std::string m_placePath;  // where the window's place is kept; empty: nowhere
    RECT m_normal = {};       // the frame when last neither maximised nor minimised

    botsift::Controller m_controller;
    std::unique_ptr<TfrmProgress> m_progress;
    std::unique_ptr<TfrmReport> m_report;
};

}  // namespace botsift::win
