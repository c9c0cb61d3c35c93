#pragma once

// The owner-data list view: a report list whose rows' texts are asked for only when they are
// drawn, so that millions of rows cost the list nothing. The wrapper sets it up, answers its
// questions for texts and colours from the functions it is given, and keeps its selection,
// its row count and the header's sort arrow.

#include <windows.h>
// commctrl.h needs what windows.h declares.
#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace botsift::win {

// The arrow on a report-view list's header: on `column` (none: -1), up or down.
void ShowSortArrow(HWND list, int column, bool descending);

class OwnerDataList {
public:
    // The text of a cell (`scratch` may hold it) and the colour of a row's text.
    using CellText =
        std::function<std::string_view(std::size_t row, int column, std::string& scratch)>;
    using RowColour = std::function<COLORREF(std::size_t row)>;
    // The background of a cell drawn apart from its row's; nothing for the list's own.
    using CellBackground = std::function<std::optional<COLORREF>(std::size_t row, int column)>;

    // Makes `list` (created with LVS_REPORT | LVS_OWNERDATA) show `columns` captions at their
    // widths at 96 DPI, scaled to `dpi`.
    void Attach(HWND list, const std::vector<std::pair<std::wstring, int>>& columns, UINT dpi,
                CellText text, RowColour colour, CellBackground background = {});
    HWND hwnd() const { return m_list; }

    void SetRowCount(std::size_t rows);
    // More rows after those there: the list keeps its scroll place and its selection, or
    // stays at its end when it was there.
    void AddRows(std::size_t rows);
    // The selected row, if any; selecting one makes it the focused row too.
    std::optional<std::size_t> Selected() const;
    void Select(std::size_t row, bool show = true);
    void ClearSelection();
    // The selected row goes to `to`: only that row's state changes (clearing every row's
    // state costs a call per row).
    void MoveSelection(std::size_t from, std::size_t to);
    // The header's arrow: on `column` (none: -1), up or down.
    void ShowSortArrow(int column, bool descending);
    // The columns' widths at a new DPI.
    void Rescale(UINT dpi);
    void Redraw(bool erase = false) { InvalidateRect(m_list, nullptr, erase ? TRUE : FALSE); }

    // The list's notifications of drawing: LVN_GETDISPINFOW and NM_CUSTOMDRAW are answered
    // here; others give nothing.
    std::optional<LRESULT> OnNotify(NMHDR* header);
    // The list's own messages, from its subclass: a click or a key that selects another row
    // is handled here (its cost then does not grow with the rows); others give nothing.
    std::optional<LRESULT> OnListMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    HWND m_list = nullptr;
    std::vector<int> m_widths;
    CellText m_text;
    RowColour m_colour;
    CellBackground m_background;
    std::optional<std::size_t> m_selected;  // the row the list last said it selected
    std::wstring m_shown;  // the text of the cell the list asked for last, which it may keep
};

}  // namespace botsift::win
