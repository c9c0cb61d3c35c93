#pragma once

// What the windows of Botsift.exe share: the error box, the handler guard, the busy cursor,
// the save dialog for CSV files and tables of texts in list views.

#include <windows.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/app/windowtexts.h"
#include "botsift/base/csv.h"
#include "botsift/base/progress.h"

namespace botsift::win {

// The application's error box over `owner`: the program file's name as its caption.
void ShowErrorBox(HWND owner, const std::string& message);

// Runs an event handler's body; an error inside it ends the body and is shown.
template <class Body>
void RunHandler(HWND owner, Body&& body) {
    try {
        body();
    } catch (const Cancelled&) {
        // The user stopped it: nothing to say.
    } catch (...) {
        ShowErrorBox(owner, ErrorMessage(std::current_exception()));
    }
}

// The busy cursor while a handler works; boxes it shows bring the arrow back.
class BusyCursor {
public:
    BusyCursor() : m_old(SetCursor(LoadCursor(nullptr, IDC_WAIT))) {}
    ~BusyCursor() { SetCursor(m_old); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    HCURSOR m_old;
};

// Asks where to save an export of that kind, starting from `suggestedName` in the folder of
// the last export; empty when the user cancels.
std::wstring AskExportPath(HWND owner, ExportFormat format, const std::wstring& suggestedName);
inline std::wstring AskCsvPath(HWND owner, const std::wstring& suggestedName) {
    return AskExportPath(owner, ExportFormat::kCsv, suggestedName);
}

// The file dialogs' filters as OPENFILENAMEW takes them: name, NUL, pattern, NUL, ..., NUL.
std::wstring FilterText(std::span<const FileFilter> filters);

// One of the system's file dialogs, to open files or to save one.
struct FileDialog {
    HWND owner = nullptr;
    bool save = false;
    std::string_view title;
    std::span<const FileFilter> filters;
    std::wstring folder;          // where it opens; empty: where the system chooses
    std::wstring name;            // the name in its field at first
    std::string_view extension;   // added to a name saved without one, when not empty
    DWORD flags = 0;              // beyond OFN_EXPLORER, OFN_HIDEREADONLY and OFN_NOCHANGEDIR
};
// The paths chosen (several files picked at once: each of them); none when cancelled.
std::vector<std::wstring> AskFiles(const FileDialog& dialog);

// Shows `table` in a report-view list: its captions as columns, its rows as items; columns
// from `numbersFrom` on are aligned right. `boldFont`, when given, is the last line's.
void FillList(HWND list, const TextTable& table, std::size_t numbersFrom, int dpi,
              HFONT boldFont = nullptr);

// The report tables' context menu, "导出CSV…", `lineText` (the chosen line's tabs) and
// "导出全部标签页…", at the screen point of a WM_CONTEXTMENU (the keyboard's: under the
// window's top left corner); the command chosen, 0 for none.
inline constexpr int kExportTableCommand = 1;
inline constexpr int kExportAllCommand = 2;
inline constexpr int kExportLineCommand = 3;
inline constexpr int kExportPageCommand = 4;  // "导出HTML报告…"
int AskExportMenu(HWND owner, HWND control, LPARAM at, const std::string& lineText);

}  // namespace botsift::win
