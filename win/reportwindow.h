#pragma once

// The crawler report: a window owned by the main one, so it stays in front of it, with the
// spider types and their figures (totals in the last line), a chart of requests per hour of
// the day drawn with GDI (a line and a legend entry for each type that came), and for the
// chosen type its most requested URLs, its most failing URLs, its requests by date and, for
// the unknown type, the crawlers by name, and the checked crawlers with their verdicts; the
// detail table sorts by a click on its header. Its tables export as CSV.

#include <windows.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/app/reportview.h"
#include "botsift/report/report.h"
#include "wnd.h"

namespace botsift::win {

// Control identifiers of the report window.
enum ReportControlId : int {
    kTblTypes = 301,
    kChtHours,
    kTabDetails,
    kTblDetail,
    kBtnExport,
    kBtnClose,
    kLblMissing,
    kBtnVerify,
    kTabCharts,  // by hour or by day, when the rows span days
    kBtnExportAll,
    kLblDetailNote,  // what the detail table shown is a count of, when it says
};

class TfrmReport;

// The chart of requests per hour, drawn with GDI, off screen first.
class HourChart : public Wnd {
public:
    explicit HourChart(TfrmReport& report) : m_report(report) {}
    void Create(HWND parent);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnPaint();
    TfrmReport& m_report;
};

class TfrmReport : public Wnd {
public:
    // `controller` keeps the chosen type and detail from one report to the next, and learns
    // when the window closes.
    explicit TfrmReport(Controller& controller) : m_controller(controller), m_chart(*this) {}

    // Where exports go: asks the user, empty when cancelled. Tests answer for the user.
    std::function<std::wstring(HWND owner, const std::wstring& suggestedName)> askCsvPath;

    // Creates the window, hidden, beside `owner` and at its DPI, but not owned by it.
    HWND Create(HWND owner);
    HWND Control(ReportControlId id) const { return Wnd::Control(id); }

    // Shows `report` with the chosen type and detail the controller keeps.
    void SetReport(SpiderReport report);
    // As wide as the types table's columns need, as far as the monitor's work area allows,
    // beside `owner` still.
    void WidenForColumns(HWND owner);
    const SpiderReport& Report() const { return m_view.Report(); }

    // The line of the types table chosen, and the detail shown for it.
    int ChosenType() const;
    void ChooseType(int line);
    void ChooseDetail(Detail detail);
    TextTable ShownDetail() const;
    // The spider types the chart draws a line for, in report order.
    std::vector<std::size_t> ChartSeries() const;
    // What the chart shows: by hour, or by day when the rows span days and that tab is chosen.
    ChartKind ShownChart() const;
    void ChooseChart(ChartKind kind);
    void PaintChart(HDC dc, const RECT& area) const;
    // A click at `at` in the chart: on a line's name, the line goes off the chart (its name
    // stays, greyed) or comes back, and the request axis fits the lines shown.
    void ChartClicked(POINT at);
    // The types the user took off the chart, and where a type's name stood in the chart when
    // it was last drawn.
    const std::set<std::size_t>& HiddenLines() const { return m_view.HiddenLines(); }
    std::optional<RECT> LegendBox(std::size_t type) const {
        for (const auto& [box, shown] : m_legendBoxes) {
            if (shown == type) return box;
        }
        return std::nullopt;
    }

    void ExportTypes(const std::string& path) const;
    void ExportDetail(const std::string& path) const;
    // Every tab of every line, or of the chosen line, after the types table (the controller's
    // ExportEveryLineTabs and ExportReportTabs).
    void ExportAll(const std::string& path) const;
    void ExportLine(const std::string& path) const;
    // What "导出CSV…" and the exports of the tabs do: ask where, then write; failures show
    // the error box.
    void AskAndExport(ReportExport what);

protected:
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnDestroyed() override;

private:
    // Every control takes the font of the window's DPI.
    void SetFonts();
    // The tables, tabs, chart and buttons, in tab order.
    void MakeControls();
    void Layout();
    void ShowDetail();
    // A click on the detail table's header: sorted by that column, or the other way round.
    void SortDetail(int column);
    LRESULT OnNotify(const NMHDR* header, LPARAM lParam);
    void OnDpiChanged(UINT dpi, const RECT& suggested);
    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }

    Controller& m_controller;
    HourChart m_chart;
    UINT m_dpi = 96;
    ReportView m_view{m_controller};
    bool m_filling = false;  // the choice is being shown, not made
    // Where each line's name stood when the chart was last drawn, in its client area.
    mutable std::vector<std::pair<RECT, std::size_t>> m_legendBoxes;
};

}  // namespace botsift::win
