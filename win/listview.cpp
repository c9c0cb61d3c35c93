#include "listview.h"

#include "wintext.h"

#include <windowsx.h>

namespace botsift::win {

void OwnerDataList::Attach(HWND list, const std::vector<std::pair<std::wstring, int>>& columns,
                           UINT dpi, CellText text, RowColour colour,
                           CellBackground background) {
    m_list = list;
    m_text = std::move(text);
    m_colour = std::move(colour);
    m_background = std::move(background);
    // Grid lines, whole rows, double-buffered, and a cut cell's whole text as a tip.
    ListView_SetExtendedListViewStyle(
        list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    for (std::size_t column = 0; column < columns.size(); ++column) {
        LVCOLUMNW lvc = {};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        lvc.fmt = LVCFMT_LEFT;
        lvc.pszText = const_cast<wchar_t*>(columns[column].first.c_str());
        // Widths are given for 96 DPI: 100 becomes 150 at 144 DPI, as 100 * 144 / 96.
        lvc.cx = MulDiv(columns[column].second, int(dpi), 96);
        ListView_InsertColumn(list, int(column), &lvc);
        // The unscaled width is kept, so that Rescale starts from it each time and rounding does
        // not add up over several DPI changes.
        m_widths.push_back(columns[column].second);
    }
}

void OwnerDataList::SetRowCount(std::size_t rows) { ListView_SetItemCountEx(m_list, int(rows), 0); }

void OwnerDataList::AddRows(std::size_t rows) {
    const int before = ListView_GetItemCount(m_list);
    const int top = ListView_GetTopIndex(m_list);
    const bool atEnd = before == 0 || top + ListView_GetCountPerPage(m_list) >= before;
    ListView_SetItemCountEx(m_list, int(rows), LVSICF_NOSCROLL | LVSICF_NOINVALIDATEALL);
    if (atEnd && rows != 0) ListView_EnsureVisible(m_list, int(rows) - 1, FALSE);
    InvalidateRect(m_list, nullptr, FALSE);
}

std::optional<std::size_t> OwnerDataList::Selected() const {
    // The list's own search walks the rows from the first; the count and one row's state are
    // cheap, and the row last selected is almost always the one.
    if (ListView_GetSelectedCount(m_list) == 0) return std::nullopt;
    if (m_selected && int(*m_selected) < ListView_GetItemCount(m_list) &&
        (ListView_GetItemState(m_list, int(*m_selected), LVIS_SELECTED) & LVIS_SELECTED) != 0)
        return m_selected;
    const int row = ListView_GetNextItem(m_list, -1, LVNI_SELECTED);
    if (row < 0) return std::nullopt;
    return std::size_t(row);
}

void OwnerDataList::Select(std::size_t row, bool show) {
    ListView_SetItemState(m_list, int(row), LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    if (show) ListView_EnsureVisible(m_list, int(row), FALSE);
}

void OwnerDataList::ClearSelection() {
    // The list selects one row at most; clearing every row's state at once costs a call per
    // row in some list views.
    const int focused = ListView_GetNextItem(m_list, -1, LVNI_FOCUSED);
    // Focus and selection can sit on different rows, so the focused row is cleared first and then
    // whichever row is still selected.
    if (focused >= 0) ListView_SetItemState(m_list, focused, 0, LVIS_SELECTED | LVIS_FOCUSED);
    if (const std::optional<std::size_t> selected = Selected())
        ListView_SetItemState(m_list, int(*selected), 0, LVIS_SELECTED | LVIS_FOCUSED);
}

void OwnerDataList::MoveSelection(std::size_t from, std::size_t to) {
    ListView_SetItemState(m_list, int(from), 0, LVIS_SELECTED | LVIS_FOCUSED);
    Select(to, false);
}

std::optional<LRESULT> OwnerDataList::OnListMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // A click or a key that selects another row makes a single-selection owner-data list
    // clear every row's state first, a call per row (seconds on millions of rows), unless no
    // row is selected. So the selected row is cleared alone before the list handles the
    // input; a key that selects nothing (one at the list's end) gets it back.
    switch (message) {
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            // With Shift or Ctrl a right click only moves the focus.
            if ((wParam & (MK_SHIFT | MK_CONTROL)) != 0) return std::nullopt;
            [[fallthrough]];
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const std::optional<std::size_t> before = Selected();
            if (!before) return std::nullopt;
            LVHITTESTINFO hit = {};
            hit.pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // A click on the selected row keeps it (a slow second click edits the number);
            // one beside every row clears it, as the list itself would.
            if (ListView_SubItemHitTest(m_list, &hit) != int(*before))
                ListView_SetItemState(m_list, int(*before), 0, LVIS_SELECTED);
            return std::nullopt;
        }
        case WM_KEYDOWN:
            switch (wParam) {
                case VK_UP:
                case VK_DOWN:
                case VK_LEFT:
                case VK_RIGHT:
                case VK_PRIOR:
                case VK_NEXT:
                case VK_HOME:
                case VK_END:
                case VK_SPACE: {
                    const std::optional<std::size_t> before = Selected();
                    if (!before) return std::nullopt;
                    ListView_SetItemState(m_list, int(*before), 0, LVIS_SELECTED);
                    const LRESULT result = DefSubclassProc(m_list, message, wParam, lParam);
                    if (ListView_GetSelectedCount(m_list) == 0 &&
                        int(*before) < ListView_GetItemCount(m_list))
                        ListView_SetItemState(m_list, int(*before), LVIS_SELECTED, LVIS_SELECTED);
                    return result;
                }
                default:
                    return std::nullopt;
            }
        default:
            return std::nullopt;
    }
}

void ShowSortArrow(HWND list, int column, bool descending) {
    const HWND header = ListView_GetHeader(list);
    for (int c = 0; c < Header_GetItemCount(header); ++c) {
        HDITEMW item = {};
        item.mask = HDI_FORMAT;
        Header_GetItem(header, c, &item);
        // Both arrow bits go from every column before one is set, which moves the arrow and, with
        // column -1, removes it.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == column) item.fmt |= descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, c, &item);
    }
}

void OwnerDataList::ShowSortArrow(int column, bool descending) {
    win::ShowSortArrow(m_list, column, descending);
}

void OwnerDataList::Rescale(UINT dpi) {
    for (int c = 0; c < int(m_widths.size()); ++c)
        ListView_SetColumnWidth(m_list, c, MulDiv(m_widths[std::size_t(c)], int(dpi), 96));
}

std::optional<LRESULT> OwnerDataList::OnNotify(NMHDR* header) {
    switch (header->code) {
        case LVN_ITEMCHANGED: {
            // Kept to find the selected row without a search; others may see it too.
            const auto* change = reinterpret_cast<NMLISTVIEW*>(header);
            if ((change->uChanged & LVIF_STATE) == 0) return std::nullopt;
            const bool selected = (change->uNewState & LVIS_SELECTED) != 0;
            if (change->iItem < 0) {
                if (!selected) m_selected.reset();
            } else if (selected) {
                m_selected = std::size_t(change->iItem);
            } else if (m_selected == std::size_t(change->iItem)) {
                m_selected.reset();
            }
            return std::nullopt;
        }
        case LVN_GETDISPINFOW: {
            auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
            if ((info->item.mask & LVIF_TEXT) == 0) return 0;
            std::string scratch;
            m_shown = Wide(m_text(std::size_t(info->item.iItem), info->item.iSubItem, scratch));
            info->item.pszText = m_shown.data();
            return 0;
        }
        case NM_CUSTOMDRAW: {
            auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
            switch (draw->nmcd.dwDrawStage) {
                case CDDS_PREPAINT:
                    return CDRF_NOTIFYITEMDRAW;
                case CDDS_ITEMPREPAINT:
                    draw->clrText = m_colour(std::size_t(draw->nmcd.dwItemSpec));
                    // Cells with a background of their own are drawn one by one.
                    return m_background ? CDRF_NEWFONT | CDRF_NOTIFYSUBITEMDRAW : CDRF_NEWFONT;
                case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
                    const std::size_t row = std::size_t(draw->nmcd.dwItemSpec);
                    draw->clrText = m_colour(row);
                    const std::optional<COLORREF> back = m_background(row, draw->iSubItem);
                    // Every cell sets it: the list keeps the last one for the next.
                    draw->clrTextBk = back ? *back : CLR_DEFAULT;
                    return CDRF_NEWFONT;
                }
                default:
                    return CDRF_DODEFAULT;
            }
        }
        default:
            return std::nullopt;
    }
}

}  // namespace botsift::win
