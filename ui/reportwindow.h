#pragma once

// The crawler report: a window beside the main one with the spider types and their figures
// (totals in the last line), a chart of requests per hour of the day with a series for each
// type that came, and for the chosen type its most requested URLs, its most failing URLs, its
// requests by date, for the unknown type the crawlers by name, and the checked crawlers with
// their verdicts; the detail table sorts by a click on its header. Tables export as CSV.

#include <QWidget>
#include <set>

#include "botsift/app/controller.h"
#include "botsift/app/reportview.h"
#include "botsift/report/report.h"

class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QTabBar;
class QTableWidget;

namespace botsift::ui {

class ReportWindow : public QWidget {
    Q_OBJECT
public:
    // `controller` keeps the chosen type and detail from one report to the next, and learns
    // when the window closes.
    ReportWindow(QWidget* parent, Controller& controller);

    // Shows `report` with the chosen type and detail the controller keeps.
    // As wide as the types table's columns need (the screen's room is the caller's to allow).
    void WidenForColumns();
    void SetReport(SpiderReport report);
    const SpiderReport& Report() const { return m_view.Report(); }

    // The line of the types table chosen, and the detail shown for it.
    int ChosenType() const;
    void ChooseType(int line);
    void ChooseDetail(Detail detail);
    // The table the detail part shows now.
    TextTable ShownDetail() const;

    // Writes the types table, with each type's requests by hour, or the detail table shown.
    void ExportTypes(const std::string& path) const;
    void ExportDetail(const std::string& path) const;
    // Every tab of every line, or of the chosen line, after the types table (the controller's
    // ExportEveryLineTabs and ExportReportTabs).
    void ExportAll(const std::string& path) const;
    void ExportLine(const std::string& path) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    // A right click on the types table opens its menu without choosing another line.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void MakeControls();
    void LayOut();
    void Connect();
    // The tables' menu: the table's export, the chosen line's tabs, every line's tabs.
    void ShowTableMenu(QTableWidget* table, QPoint at);
    void ShowTypes();
    void ShowChart();
    void ShowDetail();
    // A click on the detail table's header: sorted by that column, or the other way round.
    void SortDetail(int column);
    // Asks where, then writes what `what` names.
    void AskAndExport(ReportExport what);

    Controller& m_controller;
    ReportView m_view{m_controller};
    bool m_filling = false;  // the choice is being shown, not made
    QLabel* lblMissing;
    QLabel* lblDetailNote;  // what the detail table shown counts, when it says
    QTableWidget* tblTypes;
    QTabBar* tabCharts;  // by hour or by day, when the rows span days
    QChartView* chtHours;
    QChart* m_chart;
    QTabBar* tabDetails;
    QTableWidget* tblDetail;
    QPushButton* btnVerify;
    QPushButton* btnExport;
    QPushButton* btnExportAll;  // every tab of every line
    QPushButton* btnClose;
};

}  // namespace botsift::ui
