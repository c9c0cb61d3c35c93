/*
 * Holds the report being shown and the line and detail chosen in it, and names and writes its
 * exports. SetReport comes first, since the tables and names are made from m_report and m_chosen.
 * The two tables are written here; the other exports go through the controller.
 */
#include "botsift/app/reportview.h"

#include <utility>

namespace botsift {

ReportChoice ReportView::SetReport(SpiderReport report) {
    m_report = std::move(report);
    ReportChoice choice = m_controller.reportChoice();
    // The lines of the types table: every type with requests, and the totals.
    const int lines = int(m_report.types.size()) + 1;
    // With 3 types there are 4 lines: choices 0 to 3 stay and 4 becomes 0. Only m_chosen gets the
    // corrected choice; the controller keeps its own.
    if (choice.type < 0 || choice.type >= lines) choice.type = 0;
    m_chosen = choice;
    return choice;
}

void ReportView::Choose(ReportChoice choice, bool byUser) {
    m_chosen = choice;
    // A choice made by the program is shown but not passed on to the controller.
    if (byUser) m_controller.SetReportChoice(choice);
}

TextTable ReportView::ShownDetail() const {
    return DetailTable(m_report, ChosenLine(), m_chosen.detail, m_controller.detailOrder());
}

std::string ReportView::ExportName(ReportExport what) const {
    switch (what) {
        case ReportExport::kTypes:
            return ReportCsvName();
        case ReportExport::kDetail:
            return ReportCsvName(m_report, ChosenLine(), m_chosen.detail);
        case ReportExport::kLine:
            return ReportTabsCsvName(m_report, ChosenLine());
        case ReportExport::kEveryLine:
            return ReportTabsCsvName();
        case ReportExport::kPage:
            return m_controller.PageName();
    }
    return ReportCsvName();
}

void ReportView::Export(ReportExport what, const std::string& path) const {
    switch (what) {
        case ReportExport::kTypes:
            ExportReportCsv(TypesTableWithHours(m_report), path);
            m_controller.Written(path);
            return;
        case ReportExport::kDetail:
            // Written from the same table as is shown, so the file follows the controller's detail
            // order too.
            ExportReportCsv(ShownDetail(), path);
            m_controller.Written(path);
            return;
        case ReportExport::kLine:
            return m_controller.ExportReportTabs(ChosenLine(), path);
        case ReportExport::kEveryLine:
            return m_controller.ExportEveryLineTabs(path);
        case ReportExport::kPage:
            return m_controller.ExportPage(path);
    }
}

}  // namespace botsift
