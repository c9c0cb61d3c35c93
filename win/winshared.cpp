#include "winshared.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <exception>
#include <new>

#include "botsift/report/report.h"
#include "botsift/app/windowtexts.h"
#include "botsift/list/resultlist.h"
#include "wintext.h"

namespace botsift::win {

void ShowErrorBox(HWND owner, const std::string& message) {
    wchar_t path[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, path, DWORD(std::size(path)));
    const std::wstring title = Wide(ApplicationTitle(Utf8(path)));
    const std::wstring text = Wide(ErrorBoxText(message));
    MessageBoxW(owner, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR);
}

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

std::wstring AskExportPath(HWND owner, ExportFormat format, const std::wstring& suggestedName) {
    static std::wstring folder;
    wchar_t file[32768] = {};
    if (suggestedName.size() < std::size(file)) suggestedName.copy(file, suggestedName.size());
    OPENFILENAMEW dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    const ExportKind kind = ExportKindOf(format);
    const std::wstring filters = FilterText(kind.filters);
    const std::wstring title = Wide(kind.title);
    const std::wstring extension = Wide(kind.extension);
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = DWORD(std::size(file));
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = extension.c_str();
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER |
                   OFN_NOCHANGEDIR;
    if (!GetSaveFileNameW(&dialog)) return {};
    std::wstring path = file;
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) folder = path.substr(0, slash);
    return path;
}

void FillList(HWND list, const TextTable& table, std::size_t numbersFrom, int dpi,
              HFONT boldFont) {
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(list);
    while (ListView_DeleteColumn(list, 0)) {
    }
    for (std::size_t column = 0; column < table.captions.size(); ++column) {
        const std::wstring caption = Wide(table.captions[column]);
        LVCOLUMNW lvc = {};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        // Figures stand right; a column with texts among them does not.
        bool figures = column >= numbersFrom;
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
        ListView_SetColumnWidth(list, int(column), widest + MulDiv(16, dpi, 96));
    }
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, nullptr, TRUE);
}

int AskExportMenu(HWND owner, HWND control, LPARAM at, const std::string& lineText) {
    POINT point = {GET_X_LPARAM(at), GET_Y_LPARAM(at)};
    if (at == -1) {
        RECT rect;
        GetWindowRect(control, &rect);
        point = {rect.left + 8, rect.top + 8};
    }
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kExportTableCommand, L"导出CSV…");
    AppendMenuW(menu, MF_STRING, kExportLineCommand, Wide(lineText).c_str());
    AppendMenuW(menu, MF_STRING, kExportAllCommand, Wide(kExportAllText).c_str());
    const int chosen = int(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, point.x, point.y,
                                          0, owner, nullptr));
    DestroyMenu(menu);
    return chosen;
}

}  // namespace botsift::win
