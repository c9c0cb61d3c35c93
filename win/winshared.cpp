/*
 * Helpers for the system's own dialogs, menus and list views, taking UTF-8 texts and turning them
 * into wide strings just before each call. An export begins with AskExportMenu, which returns the
 * chosen command's number; AskExportPath then finds the target through AskFiles, which in turn
 * builds its filters with FilterText. FillList and ShowErrorBox stand apart from that path. The
 * one state kept between calls is the folder of the last chosen export. A dialog or menu that is
 * dismissed gives an empty result or 0, not an error.
 */
#include "winshared.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <new>

#include "botsift/app/windowtexts.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "wintext.h"

namespace botsift::win {

// The box's title is derived from the running program's own path, so it follows the name of the
// executable. The call returns once the user has closed the box.
void ShowErrorBox(HWND owner, const std::string& message) {
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    const std::wstring title = Wide(ApplicationTitle(Utf8(path)));
    const std::wstring text = Wide(ErrorBoxText(message));
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

// Each filter gives two NUL-ended strings, so a name "Logs" with the pattern "*.log" becomes
// "Logs\0*.log\0". The dialog reads such pairs until it meets an empty string.
std::wstring FilterText(std::span<const FileFilter> filters) {
    std::wstring text;
    for (const FileFilter& filter : filters) {
        text += Wide(filter.name);
        text += L'\0';
        text += Wide(filter.pattern);
        text += L'\0';
    }
    return text;  // c_str() adds the last NUL
}

// Gives full paths whether one file or several were chosen. The wide strings are named locals
// because the dialog structure holds bare pointers into them while the dialog is open.
std::vector<std::wstring> AskFiles(const FileDialog& dialog) {
    std::vector<wchar_t> buffer(1 << 16, L'\0');
    // The buffer is already all NULs, so copying at most 65535 characters leaves the name ended. A
    // longer name is left out and the box starts blank.
    if (dialog.name.size() < buffer.size()) dialog.name.copy(buffer.data(), dialog.name.size());
    const std::wstring filters = FilterText(dialog.filters);
    const std::wstring title = Wide(dialog.title);
    const std::wstring extension = Wide(dialog.extension);
    OPENFILENAMEW asked = {};
    asked.lStructSize = sizeof asked;
    asked.hwndOwner = dialog.owner;
    asked.lpstrFilter = filters.c_str();
    asked.nFilterIndex = 1;
    asked.lpstrFile = buffer.data();
    asked.nMaxFile = DWORD(buffer.size());
    asked.lpstrInitialDir = dialog.folder.empty() ? nullptr : dialog.folder.c_str();
    asked.lpstrTitle = title.c_str();
    asked.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    asked.Flags = dialog.flags | OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    // Cancelling and a failure of the dialog both give an empty list, so callers can't tell them
    // apart.
    if (!(dialog.save ? GetSaveFileNameW(&asked) : GetOpenFileNameW(&asked))) return {};
    // One file: its path. Several: the folder, then each name, every one ended by a NUL.
    std::vector<std::wstring> parts;
    for (const wchar_t* part = buffer.data(); *part != L'\0'; part += wcslen(part) + 1)
        parts.emplace_back(part);
    if (parts.size() <= 1) return parts;
    std::vector<std::wstring> paths;
    // With the parts "C:\logs", "a.log" and "b.log", this gives "C:\logs\a.log" and
    // "C:\logs\b.log".
    for (std::size_t k = 1; k < parts.size(); ++k) paths.push_back(parts[0] + L"\\" + parts[k]);
    return paths;
}

std::wstring AskExportPath(HWND owner, ExportFormat format, const std::wstring& suggestedName) {
    // Shared by all export formats and kept until the program ends. While it is empty, the system
    // picks the starting folder.
    static std::wstring folder;
    const ExportKind kind = ExportKindOf(format);
    const std::vector<std::wstring> chosen =
        AskFiles({owner, true, kind.title, kind.filters, folder, suggestedName, kind.extension,
                  OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST});
    if (chosen.empty()) return {};
    const std::wstring& path = chosen.front();
    const std::size_t slash = path.find_last_of(L"\\/");
    // Reached only after a choice, so cancelling keeps the earlier folder.
    if (slash != std::wstring::npos) folder = path.substr(0, slash);
    return path;
}

// Replaces the list's columns and rows with the table's. The last row is measured in `boldFont`
// when one is given; drawing it bold is not done here.
void FillList(HWND list, const TextTable& table, std::size_t numbersFrom, int dpi,
              HFONT boldFont) {
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list);
    // Deleting column 0 moves the others down, and the call returns FALSE once none is left.
    while (ListView_DeleteColumn(list, 0)) {
    }
    for (std::size_t column = 0; column < table.captions.size(); ++column) {
        const std::wstring caption = Wide(table.captions[column]);
        LVCOLUMNW lvc = {};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // Figures stand right; a column with texts among them does not.
        bool figures = column >= numbersFrom;
        // Stops at the first text that isn't a figure. Empty cells don't count against a column,
        // so one with nothing but empty cells stays right-aligned.
        for (std::size_t row = 0; figures && row < table.rows.size(); ++row) {
            if (column < table.rows[row].size() && !table.rows[row][column].empty())
                figures = IsFigureText(table.rows[row][column]);
        }
        lvc.fmt = figures ? LVCFMT_RIGHT : LVCFMT_LEFT;
        lvc.pszText = const_cast<wchar_t*>(caption.c_str());
        lvc.cx = MulDiv(60, dpi, 96);
        ListView_InsertColumn(list, int(column), &lvc);
    }
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        for (std::size_t column = 0; column < table.rows[row].size(); ++column) {
            const std::wstring text = Wide(table.rows[row][column]);
            LVITEMW item = {};
            item.mask = LVIF_TEXT;
            item.iItem = int(row);
            item.iSubItem = int(column);
            item.pszText = const_cast<wchar_t*>(text.c_str());
            if (column == 0) {
                // The first cell creates the row; the later cells can only be set on a row that
                // exists.
                ListView_InsertItem(list, &item);
            } else {
                ListView_SetItem(list, &item);
            }
        }
    }
    // Each column as wide as its widest text (the bold line's in its font) or its caption.
    const HWND header = ListView_GetHeader(list);
    const HDC dc = GetDC(list);
    const HFONT listFont = HFONT(SendMessageW(list, WM_GETFONT, 0, 0));
    const HGDIOBJ old = SelectObject(dc, listFont);
    const auto widthOf = [&](const std::string& text, HFONT font) {
        const std::wstring wide = Wide(text);
        SelectObject(dc, font);
        SIZE size = {};
        GetTextExtentPoint32W(dc, wide.c_str(), int(wide.size()), &size);
        return int(size.cx);
    };
    const HFONT headerFont = HFONT(SendMessageW(header, WM_GETFONT, 0, 0));
    for (std::size_t column = 0; column < table.captions.size(); ++column) {
        int widest = widthOf(table.captions[column], headerFont != nullptr ? headerFont : listFont);
        for (std::size_t row = 0; row < table.rows.size(); ++row) {
            if (column >= table.rows[row].size()) continue;
            const bool bold = boldFont != nullptr && row + 1 == table.rows.size();
            widest = std::max(widest, widthOf(table.rows[row][column], bold ? boldFont : listFont));
        }
        // The margin grows with the screen's scale: 16 pixels at 96 dpi, 24 at 144.
        ListView_SetColumnWidth(list, int(column), widest + MulDiv(16, dpi, 96));
    }
    // The device context must not be released with one of the list's fonts still selected in it.
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

int AskExportMenu(HWND owner, HWND control, LPARAM at, const std::string& lineText) {
    POINT point = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    // A context menu opened from the keyboard carries -1 instead of a position, so the menu opens
    // just inside the control's top-left corner.
    if (at == -1) {
        RECT rect;
        GetWindowRect(control, &rect);
        point = {rect.left + 8, rect.top + 8};
    }
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kExportTableCommand, L"导出CSV…");
    AppendMenuW(menu, MF_STRING, kExportLineCommand, Wide(lineText).c_str());
    AppendMenuW(menu, MF_STRING, kExportAllCommand, Wide(kExportAllText).c_str());
    AppendMenuW(menu, MF_STRING, kExportPageCommand, Wide(kExportPageText).c_str());
    // TPM_RETURNCMD makes the call return the chosen command, or 0 if none, instead of posting
    // WM_COMMAND to the owner.
    const int chosen = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y,
                                          0, owner, nullptr));
    DestroyMenu(menu);
    return chosen;
}

}  // namespace botsift::win
