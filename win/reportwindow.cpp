/*
 * Shows a report on spiders in a window of its own, with a table of types, a line chart, a tabbed
 * detail table and buttons to verify and export. The report and the choices are kept in m_view:
 * handlers read the selected line and tabs from the controls, hand them to the view and fill the
 * detail list from what it returns. Create must come before SetReport, which looks the controls up
 * by id. The chart is a child window that calls back into the report to paint and to handle
 * clicks, and each click is tested against the legend boxes that painting recorded.
 */
#include "reportwindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <stdexcept>

#include "botsift/app/windowplace.h"
#include "listview.h"
#include "winshared.h"
#include "wintext.h"

namespace botsift::win {
namespace {

constexpr wchar_t kClassName[] = L"TfrmReport";
constexpr wchar_t kChartClass[] = L"BotsiftHourChart";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Turns 0xRRGGBB into a COLORREF, which keeps red in the lowest byte: 0x123456 becomes 0x563412.
COLORREF Colour(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// The report's frame, `width` by `height`, beside `owner` on its monitor's work area.
ScreenRect PlaceBeside(HWND owner, int width, int height) {
    MONITORINFO monitor = {};
    // GetMonitorInfoW fails unless the size is filled in beforehand.
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT room = monitor.rcWork;
    RECT ownerRect;
    GetWindowRect(owner, &ownerRect);
    // A RECT holds edges while ScreenRect takes left, top, width and height, hence the
    // subtractions.
    return ReportPlace(
        {int(ownerRect.left), int(ownerRect.top), int(ownerRect.right - ownerRect.left),
         int(ownerRect.bottom - ownerRect.top)},
        {int(room.left), int(room.top), int(room.right - room.left), int(room.bottom - room.top)},
        width, height);
}

}  // namespace

// Makes the controls without a size, which Layout gives them later. The order of creation is also
// the order in which the Tab key visits them, so a new control belongs at its place in the
// sequence.
void TfrmReport::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto make = [&](const wchar_t* kind, const wchar_t* text, DWORD style, int id,
                          DWORD exStyle = 0) {
        return CreateWindowExW(exStyle, kind, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
                               0, 0, 0, 0, hwnd(), HMENU(INT_PTR(id)), instance, nullptr);
    };
    const DWORD listStyle = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP;
    make(L"STATIC", L"", SS_LEFT, kLblMissing);
    const HWND types = make(WC_LISTVIEWW, L"", listStyle, kTblTypes, WS_EX_CLIENTEDGE);
    // Tab i carries name i, and ShownChart and ShowDetail cast the tab's index straight to
    // ChartKind or Detail. The names must therefore stand in the order of those enumerations.
    const auto addTabs = [](HWND control, std::span<const std::string_view> names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::wstring name = Wide(names[i]);
            TCITEMW item = {};
            item.mask = TCIF_TEXT;
            item.pszText = const_cast<wchar_t*>(name.c_str());
            TabCtrl_InsertItem(control, int(i), &item);
        }
    };
    const HWND chartTabs = make(WC_TABCONTROLW, L"", WS_TABSTOP, kTabCharts);
    addTabs(chartTabs, kChartKindNames);
    // Hidden until SetReport meets a report that spans several days.
    ShowWindow(chartTabs, SW_HIDE);
    m_chart.Create(hwnd());
    const HWND tabs = make(WC_TABCONTROLW, L"", WS_TABSTOP, kTabDetails);
    make(L"STATIC", L"", SS_LEFT, kLblDetailNote);
    const HWND detail = make(WC_LISTVIEWW, L"", listStyle, kTblDetail, WS_EX_CLIENTEDGE);
    make(WC_BUTTONW, L"验证蜘蛛真伪", BS_PUSHBUTTON | WS_TABSTOP, kBtnVerify);
    make(WC_BUTTONW, L"导出CSV…", BS_PUSHBUTTON | WS_TABSTOP, kBtnExport);
    make(WC_BUTTONW, Wide(kExportAllText).c_str(), BS_PUSHBUTTON | WS_TABSTOP, kBtnExportAll);
    make(WC_BUTTONW, L"关闭", BS_PUSHBUTTON | WS_TABSTOP, kBtnClose);
    for (const HWND list : {types, detail}) {
        ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT |
                                                    LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    }
    addTabs(tabs, kDetailCaptions);
    // A right click on the types table opens the menu, which names the line it exports,
    // without choosing the line under the pointer.
    Subclass(types, [types](UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_RBUTTONUP) return 0;
        if (message != WM_RBUTTONDOWN && message != WM_RBUTTONDBLCLK) return std::nullopt;
        SetFocus(types);
        // The mouse message counts from the list's corner, but WM_CONTEXTMENU carries screen
        // coordinates.
        POINT at = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(types, &at);
        SendMessageW(GetParent(types), WM_CONTEXTMENU, WPARAM(types), MAKELPARAM(at.x, at.y));
        return 0;
    });
}

HWND TfrmReport::Create(HWND owner) {
    // Scale reads m_dpi, so it is set before the first size is worked out and before CreateWnd,
    // during which messages already arrive.
    m_dpi = GetDpiForWindow(owner);
    RECT frame = {0, 0, Scale(960), Scale(740)};
    AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, m_dpi);
    // Beside the main window where the monitor has room, and whole on it.
    const ScreenRect place = PlaceBeside(owner, frame.right - frame.left, frame.bottom - frame.top);
    const int left = place.left;
    const int top = place.top;
    const int width = place.width;
    const int height = place.height;
    CreateArgs args;
    args.windowClass = {kClassName, nullptr, LoadIconW(GetModuleHandleW(nullptr), L"MAINICON")};
    args.title = Wide(kReportTitle);
    args.style = kStyle;
    args.rect = {left, top, width, height};
    // A window of its own, not kept above the main one (`owner` only places it): either may
    // be in front.
    CreateWnd(args);

    MakeControls();
    // Before Layout, which measures a row of the types table, and a row's height follows the font.
    SetFonts();
    Layout();
    return hwnd();
}

void HourChart::Create(HWND parent) {
    CreateArgs args;
    args.windowClass = {kChartClass, GetSysColorBrush(COLOR_WINDOW), nullptr};
    args.style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    args.exStyle = WS_EX_CLIENTEDGE;
    args.rect = {0, 0, 0, 0};
    args.parent = parent;
    args.id = kChtHours;
    CreateWnd(args);
}

// Gives the controls the normal font for the current m_dpi, so a change of DPI has to store the
// new value before calling this.
void TfrmReport::SetFonts() {
    for (const int id : {kLblMissing, kTblTypes, kTabCharts, kChtHours, kTabDetails, kLblDetailNote, kTblDetail,
                         kBtnVerify, kBtnExport, kBtnExportAll, kBtnClose})
        SendMessageW(Control(ReportControlId(id)), WM_SETFONT, WPARAM(Fonts::Normal(m_dpi)), TRUE);
}

// Stacks the controls from the top down: notes, types table, chart tabs, chart, detail tabs, the
// tab's note and the detail table, with the buttons fixed to the foot. The heights are worked out
// first, because the chart and the detail table divide what the others leave. It depends on the
// rows in the types table and on the view's chosen detail, so it has to run again when either
// changes what is shown.
void TfrmReport::Layout() {
    RECT client;
    GetClientRect(hwnd(), &client);
    const int margin = Scale(8);
    const int width = client.right - 2 * margin;
    // The types table shows every line; the chart and the detail share what is left.
    const HWND types = Control(kTblTypes);
    const int lines = ListView_GetItemCount(types);
    RECT item = {};
    // An empty list has no row to measure, so 18 scaled pixels stand in.
    const int rowHeight = lines > 0 && ListView_GetItemRect(types, 0, &item, LVIR_BOUNDS)
                              ? int(item.bottom - item.top)
                              : Scale(18);
    // The lines naming the columns the log lacks and the types that never came, when there
    // are such.
    const HWND missing = Control(kLblMissing);
    const std::string notes = ReportNotes(Report());
    // One row more than there are line breaks: notes with a single break take 36 pixels at 96 DPI.
    const int missingHeight =
        notes.empty() ? 0 : Scale(18) * int(1 + std::count(notes.begin(), notes.end(), '\n'));
    ShowWindow(missing, missingHeight > 0 ? SW_SHOW : SW_HIDE);
    MoveWindow(missing, margin, margin, width, missingHeight, TRUE);
    // A first guess with two rows to spare: 10 lines of 18 pixels give 216. The list is moved to
    // that height without repainting, only so that the real position of its last line can be read.
    int typesHeight = rowHeight * (std::max(lines, 1) + 2);
    MoveWindow(types, margin, margin + missingHeight, width, typesHeight, FALSE);
    if (lines > 0) {
        // Grown by what the last line still lacks, the header and a scroll bar included.
        RECT inside;
        GetClientRect(types, &inside);
        ListView_GetItemRect(types, lines - 1, &item, LVIR_BOUNDS);
        // The correction may also shrink the table. With the last line ending at 205 in an inside
        // height of 212, it adds -7 and 1, so 6 pixels go.
        typesHeight += int(item.bottom - inside.bottom) + Scale(1);
    }
    const int buttonHeight = Scale(25);
    const int tabHeight = Scale(24);
    const HWND chartTabs = Control(kTabCharts);
    const int chartTabsHeight = IsWindowVisible(chartTabs) ? tabHeight : 0;
    // The detail table's note, when the tab shown has one.
    const HWND detailNote = Control(kLblDetailNote);
    const int noteHeight = DetailNote(m_view.Chosen().detail).empty() ? 0 : Scale(20);
    ShowWindow(detailNote, noteHeight > 0 ? SW_SHOW : SW_HIDE);
    // The five margins lie above the notes, under the types table, under the chart, above the
    // buttons and below them.
    const int rest = client.bottom - missingHeight - typesHeight - buttonHeight - tabHeight -
                     chartTabsHeight - noteHeight - 5 * margin;
    // Three fifths go to the chart and the remainder to the detail: 400 gives 240 and 160. The
    // minimums win over the division, so at 96 DPI a rest of 100 still gives 80 and 60.
    const int chartHeight = std::max(Scale(80), rest * 3 / 5);
    const int detailHeight = std::max(Scale(60), rest - chartHeight);
    int top = margin + missingHeight;
    MoveWindow(types, margin, top, width, typesHeight, TRUE);
    top += typesHeight + margin;
    MoveWindow(chartTabs, margin, top, width, chartTabsHeight, TRUE);
    top += chartTabsHeight;
    MoveWindow(Control(kChtHours), margin, top, width, chartHeight, TRUE);
    top += chartHeight + margin;
    MoveWindow(Control(kTabDetails), margin, top, width, tabHeight, TRUE);
    top += tabHeight;
    MoveWindow(detailNote, margin, top + Scale(3), width, std::max(0, noteHeight - Scale(3)), TRUE);
    top += noteHeight;
    MoveWindow(Control(kTblDetail), margin, top, width, detailHeight, TRUE);
    const int buttonWidth = Scale(90);
    const int buttonsTop = client.bottom - margin - buttonHeight;
    MoveWindow(Control(kBtnClose), client.right - margin - buttonWidth, buttonsTop, buttonWidth,
               buttonHeight, TRUE);
    const int wideButton = Scale(130);
    // Leaves half a margin between neighbours. At 96 DPI and a client width of 960, the close
    // button starts at 862, this one runs from 728 to 858, and the one to its left from 634 to
    // 724.
    const int exportAllLeft = client.right - 2 * (margin + buttonWidth) + margin / 2 - (wideButton - buttonWidth);
    MoveWindow(Control(kBtnExportAll), exportAllLeft, buttonsTop, wideButton, buttonHeight, TRUE);
    MoveWindow(Control(kBtnExport), exportAllLeft - margin / 2 - buttonWidth, buttonsTop, buttonWidth,
               buttonHeight, TRUE);
    MoveWindow(Control(kBtnVerify), margin, buttonsTop, Scale(110), buttonHeight, TRUE);
}

// Widens the window until the types table shows its columns without scrolling sideways, and never
// narrows it. The columns have to be filled before the call. The list is as wide as the client
// area less fixed margins, so what the list lacks can be added to the frame: columns needing 1000
// in a list of 944 add 56.
void TfrmReport::WidenForColumns(HWND owner) {
    const HWND types = Control(kTblTypes);
    const HWND header = ListView_GetHeader(types);
    // Starts with what the columns cannot use: a vertical scroll bar and the border at both sides.
    int columns = GetSystemMetricsForDpi(SM_CXVSCROLL, m_dpi) + 2 * GetSystemMetricsForDpi(SM_CXEDGE, m_dpi);
    for (int column = 0; column < Header_GetItemCount(header); ++column)
        columns += ListView_GetColumnWidth(types, column);
    RECT list;
    GetWindowRect(types, &list);
    const int lacking = columns - int(list.right - list.left);
    if (lacking <= 0) return;
    RECT frame;
    GetWindowRect(hwnd(), &frame);
    // Placed afresh rather than only stretched, so that the new width is weighed against the owner
    // and the monitor again.
    const ScreenRect place =
        PlaceBeside(owner, int(frame.right - frame.left) + lacking, int(frame.bottom - frame.top));
    SetWindowPos(hwnd(), nullptr, place.left, place.top, place.width, place.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Replaces the report and rebuilds what depends on it. The view returns the line and tab to
// choose, which are set in the controls once the types table has its rows. The order matters:
// Layout needs those rows and the visibility of the chart tabs, and the last ShowDetail needs the
// detail list's final width.
void TfrmReport::SetReport(SpiderReport report) {
    // The parameter is moved from here, so the code below reads the report through Report().
    const ReportChoice choice = m_view.SetReport(std::move(report));
    // The columns the log does not have, named above the figures they leave out.
    SetWindowTextW(Control(kLblMissing), Wide(ReportNotes(Report())).c_str());
    const HWND types = Control(kTblTypes);
    // Filling and choosing set off selection messages that run ShowDetail at once. While this is
    // set, ShowDetail passes false to the view's Choose; the call at the end, after it is cleared,
    // passes true.
    m_filling = true;
    FillList(types, TypesTable(Report()), 1, int(m_dpi), Fonts::Bold(m_dpi));
    ChooseType(choice.type);
    ChooseDetail(choice.detail);
    m_filling = false;
    // Rows of several days are shown by day first; the user may switch to hours.
    const HWND chartTabs = Control(kTabCharts);
    const bool days = SpansDays(Report());
    // Only when the tabs are about to appear: a further report over several days leaves the user's
    // tab as it is. The test has to precede ShowWindow, which changes its answer.
    if (days && !IsWindowVisible(chartTabs)) TabCtrl_SetCurSel(chartTabs, int(ChartKind::kDays));
    ShowWindow(chartTabs, days ? SW_SHOW : SW_HIDE);
    Layout();
    InvalidateRect(Control(kChtHours), nullptr, TRUE);
    ShowDetail();
}

// Returns -1 when no line is selected; the callers here raise that to 0. An index equal to the
// number of types is the totals line.
int TfrmReport::ChosenType() const {
    return ListView_GetNextItem(Control(kTblTypes), -1, LVNI_SELECTED);
}

void TfrmReport::ChooseType(int line) {
    const HWND types = Control(kTblTypes);
    ListView_SetItemState(types, line, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(types, line, FALSE);
    // A newly selected line has already done this through LVN_ITEMCHANGED, but a line that was
    // selected before sends no such change.
    ShowDetail();
}

void TfrmReport::ChooseDetail(Detail detail) {
    // TabCtrl_SetCurSel sends no TCN_SELCHANGE, so the table has to be refreshed by hand.
    TabCtrl_SetCurSel(Control(kTabDetails), int(detail));
    ShowDetail();
}

TextTable TfrmReport::ShownDetail() const { return m_view.ShownDetail(); }

void TfrmReport::SortDetail(int column) {
    // The controller keeps the order; ShowDetail then fetches the rows anew and reads the order
    // back for the arrow.
    m_controller.SortDetail(column);
    ShowDetail();
}

// Fills the detail table for the line and tab the controls show now. It runs after a change of
// line, tab, order or report, and several times during SetReport, so it must give the same result
// when repeated.
void TfrmReport::ShowDetail() {
    const ReportChoice choice{std::max(0, ChosenType()),
                              Detail(std::max(0, TabCtrl_GetCurSel(Control(kTabDetails))))};
    // The tab's note above its table, the table made room for when it comes or goes.
    const HWND note = Control(kLblDetailNote);
    const std::string_view noteText = DetailNote(choice.detail);
    SetWindowTextW(note, Wide(noteText).c_str());
    // Before Layout, which takes the note's height from the view's chosen detail and would
    // otherwise use the previous tab's.
    m_view.Choose(choice, false);
    // True when the two disagree: no text while the note shows, or text while it is hidden. The
    // style bit is read because IsWindowVisible would also depend on the parent window.
    if (noteText.empty() == ((GetWindowLongW(note, GWL_STYLE) & WS_VISIBLE) != 0)) Layout();
    if (Report().types.empty()) {
        // No requests: the tab's captions over no rows (a list without columns draws its
        // header as a black bar). The controller keeps the choice it had.
        m_view.Choose(choice, false);
        TextTable captions = ShownDetail();
        // The captions come from the view's table, so they match the tab even though its rows are
        // dropped.
        captions.rows.clear();
        FillList(Control(kTblDetail), captions, 1, int(m_dpi));
        return;
    }
    m_view.Choose(choice, !m_filling);
    const HWND detail = Control(kTblDetail);
    const TextTable table = ShownDetail();
    FillList(detail, table, 1, int(m_dpi));
    // One column takes the width the others leave. With 900 inside the list and 500 for the others
    // it gets 400; with 850 for them it stays at 120 (at 96 DPI) and the list scrolls sideways.
    const int widest = m_view.WidestColumn();
    RECT client;
    GetClientRect(detail, &client);
    int others = 0;
    for (int column = 0; column < int(table.captions.size()); ++column) {
        if (column != widest) others += ListView_GetColumnWidth(detail, column);
    }
    ListView_SetColumnWidth(detail, widest, std::max(Scale(120), int(client.right) - others));
    // The sort arrow on the column the rows are sorted by.
    const TableOrder order = m_controller.detailOrder();
    ShowSortArrow(detail, order.column, order.descending);
}

ChartKind TfrmReport::ShownChart() const {
    const HWND chartTabs = Control(kTabCharts);
    // Without visible tabs the chart goes by hours, whatever tab was chosen last. IsWindowVisible
    // is also false as long as the report window itself is not shown.
    if (!IsWindowVisible(chartTabs)) return ChartKind::kHours;
    return ChartKind(std::max(0, TabCtrl_GetCurSel(chartTabs)));
}

void TfrmReport::ChooseChart(ChartKind kind) {
    TabCtrl_SetCurSel(Control(kTabCharts), int(kind));
    // Setting the tab from code sends no message, so the repaint is asked for here.
    InvalidateRect(Control(kChtHours), nullptr, TRUE);
}

std::vector<std::size_t> TfrmReport::ChartSeries() const {
    std::vector<std::size_t> series;
    // These are indices into the report's types, the same numbers the legend boxes carry.
    for (const ChartLine& line : ReportChart(Report(), ShownChart()).lines) series.push_back(line.type);
    return series;
}

namespace {

// Draws one chart of the report: its title, the grid with the axes' labels, a line for each
// type and the legend at the foot, where each name's box is kept for clicks.
class ChartPainter {
public:
    // Measures with the font selected in `dc`, so the caller selects it beforehand. The chart is
    // held by reference and must outlive the painter.
    ChartPainter(HDC dc, const RECT& area, UINT dpi, const ChartData& chart, const SpiderReport& report)
        : m_dc(dc), m_area(area), m_dpi(dpi), m_chart(chart) {
        TEXTMETRICW metrics;
        GetTextMetricsW(dc, &metrics);
        m_line = metrics.tmHeight;
        m_title = {area.left, area.top + Scale(4), area.right, area.top + Scale(4) + m_line};
        for (const ChartLine& chartLine : chart.lines) {
            std::wstring name = Wide(report.types[chartLine.type].name);
            SIZE size;
            GetTextExtentPoint32W(dc, name.c_str(), int(name.size()), &size);
            // An entry's width holds the swatch, a gap, the name and the space before the next
            // entry: a name of 60 pixels gives 10 + 4 + 60 + 14 = 88 at 96 DPI.
            m_legend.push_back({chartLine.type, std::move(name), m_swatch + Scale(4) + size.cx + Scale(14)});
        }
        m_legendWidth = area.right - area.left - Scale(20);
    }

    // Returns false when the area is too small for a chart.
    bool Paint(std::vector<std::pair<RECT, std::size_t>>& legendBoxes) {
        const std::wstring title = Wide(m_chart.title);
        DrawTextW(m_dc, title.c_str(), -1, &m_title, DT_CENTER | DT_SINGLELINE);
        // Decided before the pens are made, so this early return has nothing to free.
        if (!PlacePlot()) return false;
        const HPEN gridPen = CreatePen(PS_SOLID, 1, RGB(0xE0, 0xE0, 0xE0));
        const HPEN axisPen = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
        const HGDIOBJ oldPen = SelectObject(m_dc, gridPen);
        DrawGrid();
        const int unitBottom = DrawPointLabels();
        SelectObject(m_dc, axisPen);
        MoveToEx(m_dc, m_plot.left, m_plot.top, nullptr);
        LineTo(m_dc, m_plot.left, m_plot.bottom);
        LineTo(m_dc, m_plot.right, m_plot.bottom);
        DrawLines(axisPen, unitBottom + Scale(6), legendBoxes);
        // A pen must not be deleted while it is selected, so the old one goes back first.
        SelectObject(m_dc, oldPen);
        DeleteObject(gridPen);
        DeleteObject(axisPen);
        return true;
    }

private:
    struct Entry {
        std::size_t type;
        std::wstring name;
        int width;
    };

    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }
    int Points() const { return int(m_chart.labels.size()); }
    // Spreads the points from edge to edge: 24 points over 460 pixels stand 20 apart. A single
    // point goes to the middle, which also keeps Points() - 1 from being a zero divisor.
    int XOf(int point) const {
        if (Points() <= 1) return int(m_plot.left + m_plot.right) / 2;
        return int(m_plot.left + MulDiv(point, m_plot.right - m_plot.left, Points() - 1));
    }
    // Zero lies on the bottom edge and the ceiling on the top one. With a plot from 100 to 300 and
    // a ceiling of 200, a value of 50 lands at 250. The ceiling has to be above zero.
    int YOf(std::uint64_t n) const {
        return int(m_plot.bottom - double(n) / double(m_chart.ceiling) * double(m_plot.bottom - m_plot.top));
    }

    // The plot between the title, the requests' labels at the left, and the points' labels, the
    // unit and the legend's rows below.
    bool PlacePlot() {
        // Counts the legend's rows with the same wrapping rule as DrawLines; if one changes, the
        // other must follow, or the legend no longer fits its room. In a width of 300, three
        // entries of 120 take two rows. The test for x > 0 lets an entry wider than a row stand
        // alone without an empty row before it.
        int legendRows = m_legend.empty() ? 0 : 1;
        for (int x = 0; const Entry& entry : m_legend) {
            if (x > 0 && x + entry.width > m_legendWidth) {
                ++legendRows;
                x = 0;
            }
            x += entry.width;
        }
        // The ceiling is the largest value labelled, so its text sets the room at the left.
        const std::wstring widest = std::to_wstring(m_chart.ceiling);
        SIZE labelSize;
        GetTextExtentPoint32W(m_dc, widest.c_str(), int(widest.size()), &labelSize);
        // Below the plot come two lines for point labels and unit, then the legend. With text 16
        // high and two legend rows that is 8 + 40 + 32 + 6 = 86 pixels at 96 DPI.
        m_plot = {m_area.left + labelSize.cx + Scale(14), m_title.bottom + Scale(8),
                  m_area.right - Scale(16),
                  m_area.bottom - Scale(8) - legendRows * (m_line + Scale(4)) - 2 * m_line - Scale(6)};
        return m_plot.right - m_plot.left >= Scale(40) && m_plot.bottom - m_plot.top >= Scale(30);
    }

    // The grid's rows, with the requests' labels.
    void DrawGrid() const {
        for (int step = 0; step <= kChartSteps; ++step) {
            // Divided first, in whole numbers, so the last row stands at the ceiling only when
            // that is a multiple of kChartSteps.
            const std::uint64_t value = m_chart.ceiling / kChartSteps * std::uint64_t(step);
            const int y = YOf(value);
            MoveToEx(m_dc, m_plot.left, y, nullptr);
            LineTo(m_dc, m_plot.right, y);
            const std::wstring label = std::to_wstring(value);
            RECT labelRect = {m_area.left, y - m_line / 2, m_plot.left - Scale(6), y + m_line / 2 + 1};
            DrawTextW(m_dc, label.c_str(), -1, &labelRect, DT_RIGHT | DT_SINGLELINE);
        }
    }

    // The grid's columns, with the points' labels: every one where they fit, else every
    // second, third, ... one; the unit below them. Returns the unit's bottom.
    int DrawPointLabels() const {
        int labelWidth = 0;
        for (const std::string& text : m_chart.labels) {
            const std::wstring label = Wide(text);
            SIZE size;
            GetTextExtentPoint32W(m_dc, label.c_str(), int(label.size()), &size);
            labelWidth = std::max(labelWidth, int(size.cx));
        }
        // At least 1, since points closer than a pixel would otherwise give a zero divisor below.
        const int step = Points() > 1 ? std::max(1, XOf(1) - XOf(0)) : 1;
        // Rounded up: labels 30 wide with a gap of 4 and points 20 apart give 53 / 20, so every
        // second point is labelled.
        const int every = std::max(1, (labelWidth + Scale(4) + step - 1) / step);
        for (int point = 0; point < Points(); ++point) {
            const int x = XOf(point);
            MoveToEx(m_dc, x, m_plot.top, nullptr);
            LineTo(m_dc, x, m_plot.bottom);
            // After the grid line, which is drawn for the unlabelled points too.
            if (point % every != 0) continue;
            const std::wstring label = Wide(m_chart.labels[std::size_t(point)]);
            // Twice the widest label and centred on the point, so the text is not cut off.
            RECT labelRect = {x - labelWidth, m_plot.bottom + Scale(3), x + labelWidth,
                              m_plot.bottom + Scale(3) + m_line};
            DrawTextW(m_dc, label.c_str(), -1, &labelRect, DT_CENTER | DT_SINGLELINE);
        }
        RECT unitRect = {m_plot.left, m_plot.bottom + Scale(3) + m_line, m_plot.right,
                         m_plot.bottom + Scale(3) + 2 * m_line};
        const std::wstring unit = Wide(m_chart.unit);
        DrawTextW(m_dc, unit.c_str(), -1, &unitRect, DT_CENTER | DT_SINGLELINE);
        return int(unitRect.bottom);
    }

    // A line for each type, and its legend entry from `legendTop` on.
    void DrawLines(HPEN axisPen, int legendTop, std::vector<std::pair<RECT, std::size_t>>& legendBoxes) const {
        // The boxes belong to one painting; those of the previous one no longer match the
        // positions.
        legendBoxes.clear();
        int x = 0;
        int row = 0;
        for (std::size_t k = 0; k < m_legend.size(); ++k) {
            const Entry& entry = m_legend[k];
            // Chosen by type and not by position in the chart, so a type has the same colour in
            // each chart.
            const COLORREF colour = Colour(SeriesColour(entry.type));
            const HPEN pen = CreatePen(PS_SOLID, Scale(2), colour);
            SelectObject(m_dc, pen);
            std::vector<POINT> trace;
            // Entry k and line k belong together, because the constructor adds one entry for each
            // line in order.
            const std::vector<std::uint64_t>& values = m_chart.lines[k].values;
            const bool hidden = m_chart.lines[k].hidden;
            // A hidden line leaves the trace empty but still gets its legend entry below, where a
            // click can bring it back.
            for (std::size_t point = 0; point < values.size() && !hidden; ++point)
                trace.push_back({XOf(int(point)), YOf(values[point])});
            if (trace.size() == 1) trace.push_back({trace[0].x + 1, trace[0].y});  // a dot
            if (!trace.empty()) Polyline(m_dc, trace.data(), int(trace.size()));
            // Frees the coloured pen from the device context so that it can be deleted.
            SelectObject(m_dc, axisPen);
            DeleteObject(pen);

            if (x > 0 && x + entry.width > m_legendWidth) {
                ++row;
                x = 0;
            }
            const int left = m_area.left + Scale(10) + x;
            const int top = legendTop + row * (m_line + Scale(4));
            const HBRUSH brush = CreateSolidBrush(colour);
            RECT box = {left, top + (m_line - m_swatch) / 2, left + m_swatch,
                        top + (m_line - m_swatch) / 2 + m_swatch};
            // A hidden line's name: a hollow swatch and grey text.
            if (hidden) {
                FrameRect(m_dc, &box, brush);
            } else {
                FillRect(m_dc, &box, brush);
            }
            DeleteObject(brush);
            RECT nameRect = {left + m_swatch + Scale(4), top, left + entry.width, top + m_line};
            SetTextColor(m_dc, GetSysColor(hidden ? COLOR_GRAYTEXT : COLOR_WINDOWTEXT));
            DrawTextW(m_dc, entry.name.c_str(), -1, &nameRect, DT_LEFT | DT_SINGLELINE);
            SetTextColor(m_dc, GetSysColor(COLOR_WINDOWTEXT));
            // Covers the swatch, the name and the space after it, so a click between two names in
            // a row counts for the left one.
            legendBoxes.push_back({RECT{left, top, left + entry.width, top + m_line}, entry.type});
            x += entry.width;
        }
    }

    HDC m_dc;
    RECT m_area;
    UINT m_dpi;
    const ChartData& m_chart;
    int m_line = 0;
    // Scale reads m_dpi, which is declared above and therefore already set when this initialiser
    // runs.
    int m_swatch = Scale(10);
    RECT m_title{};
    RECT m_plot{};
    std::vector<Entry> m_legend;
    int m_legendWidth = 0;
};

}  // namespace

void TfrmReport::PaintChart(HDC dc, const RECT& area) const {
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    // Selected before the painter is built, since its constructor measures text.
    const HGDIOBJ oldFont = SelectObject(dc, Fonts::Normal(m_dpi));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    const ChartData chart = m_view.Chart(ShownChart());
    ChartPainter(dc, area, m_dpi, chart, Report()).Paint(m_legendBoxes);
    SelectObject(dc, oldFont);
}

// Takes the point in the chart's client coordinates, the ones the boxes were painted in. A click
// outside the legend does nothing.
void TfrmReport::ChartClicked(POINT at) {
    for (const auto& [box, type] : m_legendBoxes) {
        if (!PtInRect(&box, at)) continue;
        m_view.ToggleLine(type);
        InvalidateRect(Control(kChtHours), nullptr, FALSE);
        return;
    }
}

// The path is UTF-8, as in AskAndExport, which converts the user's choice before making the same
// call.
void TfrmReport::ExportTypes(const std::string& path) const {
    m_view.Export(ReportExport::kTypes, path);
}

void TfrmReport::ExportDetail(const std::string& path) const {
    m_view.Export(ReportExport::kDetail, path);
}

void TfrmReport::ExportAll(const std::string& path) const {
    m_view.Export(ReportExport::kEveryLine, path);
}

void TfrmReport::ExportLine(const std::string& path) const {
    m_view.Export(ReportExport::kLine, path);
}

// Asks for a file and writes the export to it; an empty path means that nothing is written. When
// askCsvPath is set it replaces the dialog for the HTML page too. The busy cursor is created after
// the question, so it covers only the writing.
void TfrmReport::AskAndExport(ReportExport what) {
    RunHandler(hwnd(), [&] {
        const std::wstring name = Wide(m_view.ExportName(what));
        const ExportFormat format = what == ReportExport::kPage ? ExportFormat::kHtml : ExportFormat::kCsv;
        const std::wstring path = askCsvPath ? askCsvPath(hwnd(), name) : AskExportPath(hwnd(), format, name);
        if (path.empty()) return;
        const BusyCursor busy;
        m_view.Export(what, Utf8(path));
    });
}

void HourChart::OnPaint() {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(hwnd(), &paint);
    RECT area;
    GetClientRect(hwnd(), &area);
    // Drawn off screen first, so that resizing does not flicker.
    const HDC memory = CreateCompatibleDC(dc);
    const HBITMAP bitmap = CreateCompatibleBitmap(dc, area.right, area.bottom);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    m_report.PaintChart(memory, area);
    BitBlt(dc, 0, 0, area.right, area.bottom, memory, 0, 0, SRCCOPY);
    // The bitmap has to leave the memory context before it can be deleted.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(hwnd(), &paint);
}

LRESULT HourChart::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            OnPaint();
            return 0;
        // Draws into the caller's device context, given in wParam, without the off-screen step.
        case WM_PRINTCLIENT: {
            RECT area;
            GetClientRect(hwnd(), &area);
            m_report.PaintChart(HDC(wParam), area);
            return 0;
        }
        case WM_ERASEBKGND:
            // Reports the background as erased: PaintChart fills the whole area itself, and
            // erasing first would flicker.
            return 1;
        case WM_LBUTTONUP:
            m_report.ChartClicked({GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            return 0;
        case WM_SIZE:
            // The plot's scale follows the window's size, so the whole chart is drawn again and
            // not just the uncovered strip.
            InvalidateRect(hwnd(), nullptr, FALSE);
            return 0;
        default:
            return Default(message, wParam, lParam);
    }
}

// The close button, IDCANCEL and WM_CLOSE all end in DestroyWindow, so the controller is told here
// and not in each of them.
void TfrmReport::OnDestroyed() { m_controller.ReportClosed(); }

void TfrmReport::OnDpiChanged(UINT dpi, const RECT& suggested) {
    m_dpi = dpi;
    SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    SetFonts();  // the old font stays with the fonts holder
    // The lists are filled again because FillList takes the DPI and the bold font. A copy is
    // passed, since SetReport replaces the very report that Report() gives.
    if (!Report().types.empty()) SetReport(SpiderReport(Report()));
    Layout();
}

LRESULT TfrmReport::OnNotify(const NMHDR* header, LPARAM lParam) {
    if (header->idFrom == kTabDetails && header->code == TCN_SELCHANGE) ShowDetail();
    if (header->idFrom == kTabCharts && header->code == TCN_SELCHANGE)
        InvalidateRect(Control(kChtHours), nullptr, TRUE);
    if (header->idFrom == kTblDetail && header->code == LVN_COLUMNCLICK) {
        SortDetail(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
    }
    if (header->idFrom == kTblTypes && header->code == LVN_ITEMCHANGED) {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Moving the selection changes two lines, one losing it and one gaining it. Only the gain
        // counts, so the detail is filled once.
        if ((change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0) {
            ShowDetail();
        }
    }
    if (header->idFrom == kTblTypes && header->code == NM_CUSTOMDRAW) {
        // The totals line stands out.
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
        // Without this answer the list would send no notice for the single rows.
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT &&
            draw->nmcd.dwItemSpec == DWORD_PTR(Report().types.size())) {
            SelectObject(draw->nmcd.hdc, Fonts::Bold(m_dpi));
            // Tells the list that another font was selected into its device context.
            return CDRF_NEWFONT;
        }
        return CDRF_DODEFAULT;
    }
    return 0;
}

LRESULT TfrmReport::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            Layout();
            // Every control drawn anew, the columns a maximised window uncovers among them.
            RedrawWindow(hwnd(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* sizes = reinterpret_cast<MINMAXINFO*>(lParam);
            // Sizes of the whole frame, not the client area. The message can come while the window
            // is still being created, when m_dpi must already be right.
            sizes->ptMinTrackSize = {Scale(480), Scale(420)};
            return 0;
        }
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kBtnExport)
                AskAndExport(ReportExport::kTypes);
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kBtnExportAll)
                AskAndExport(ReportExport::kEveryLine);
            if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kBtnVerify) {
                RunHandler(hwnd(), [&] { m_controller.Verify(); });
            }
            // IDCANCEL, which dialog key handling sends for Esc, closes the window like the
            // button. After DestroyWindow no member is touched.
            if ((HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == kBtnClose) ||
                LOWORD(wParam) == IDCANCEL) {
                DestroyWindow(hwnd());
            }
            return 0;
        case WM_NOTIFY:
            return OnNotify(reinterpret_cast<const NMHDR*>(lParam), lParam);
        case WM_CONTEXTMENU: {
            const HWND control = HWND(wParam);
            if (control == Control(kTblTypes) || control == Control(kTblDetail)) {
                const int chosen = AskExportMenu(
                    hwnd(), control, lParam,
                    ExportLineText(Report(), std::size_t(std::max(0, ChosenType()))));
                // The table is the one the menu was opened on; the other commands do not depend on
                // it.
                if (chosen == kExportTableCommand)
                    AskAndExport(control == Control(kTblDetail) ? ReportExport::kDetail
                                                                : ReportExport::kTypes);
                if (chosen == kExportLineCommand) AskAndExport(ReportExport::kLine);
                if (chosen == kExportAllCommand) AskAndExport(ReportExport::kEveryLine);
                if (chosen == kExportPageCommand) AskAndExport(ReportExport::kPage);
                return 0;
            }
            // A right click elsewhere goes on to the default handling.
            break;
        }
        case WM_DPICHANGED:
            OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd());
            return 0;
        default:
            break;
    }
    return Default(message, wParam, lParam);
}

}  // namespace botsift::win
