#pragma once

// What both report windows show and do, apart from drawing it: the report they show, the line
// and the tab chosen, the detail table in its order, the lines taken off the chart, and the
// exports with the names they suggest. A window keeps one, draws what it gives and passes the
// user's choices on.

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "botsift/app/controller.h"
#include "botsift/report/report.h"

namespace botsift {

// What the report window's exports write.
enum class ReportExport {
    kTypes,      // the types table, with the hours
    kDetail,     // the detail table shown
    kLine,       // every tab of the chosen line
    kEveryLine,  // every tab of every line
    kPage,       // the report as one web page
};

class ReportView {
public:
    explicit ReportView(Controller& controller) : m_controller(controller) {}

    // A new report to show. Returns the choice to show it with: the controller's, its line the
    // first when the report has no such line.
    ReportChoice SetReport(SpiderReport report);
    const SpiderReport& Report() const { return m_report; }
    // The window shows the choice it was given, or the user made another: a choice the window
    // makes while it fills itself is no user's, and is not told to the controller.
    void Choose(ReportChoice choice, bool byUser);
    ReportChoice Chosen() const { return m_chosen; }
    // The detail table of the chosen line and tab, in the table's order.
    TextTable ShownDetail() const;
    // The column of the detail table that takes the room the others leave: the URL's, or a
    // checked crawler's host name.
    int WidestColumn() const { return m_chosen.detail == Detail::kVerification ? 2 : 0; }
    // Whether the detail table shown now is another than the one shown before: it is then
    // shown from its top; the same one (the report made again) where it was.
    bool DetailChanged() {
        const bool changed = m_chosen.type != m_shown.type || m_chosen.detail != m_shown.detail;
        m_shown = m_chosen;
        return changed;
    }

    // The chart of `kind`, without the lines the user took off it.
    ChartData Chart(ChartKind kind) const { return ReportChart(m_report, kind, m_hiddenLines); }
    // A click on a line's name in the legend: the line goes off the chart, or comes back.
    void ToggleLine(std::size_t type) {
        if (!m_hiddenLines.erase(type)) m_hiddenLines.insert(type);
    }
    const std::set<std::size_t>& HiddenLines() const { return m_hiddenLines; }

    // The file name the save dialog suggests for `what`.
    std::string ExportName(ReportExport what) const;
    // Writes `what` to `path`; the status line then names it.
    void Export(ReportExport what, const std::string& path) const;

private:
    std::size_t ChosenLine() const { return std::size_t(std::max(0, m_chosen.type)); }

    Controller& m_controller;
    SpiderReport m_report;
    ReportChoice m_chosen{-1, Detail::kTopUrls};
    ReportChoice m_shown{-1, Detail::kTopUrls};  // the detail table's rows are of this
    std::set<std::size_t> m_hiddenLines;         // the types the user took off the chart
};

}  // namespace botsift
