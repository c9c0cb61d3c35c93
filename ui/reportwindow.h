#pragma once

// The crawler report: a window beside the main one with the spider types and their figures
// (totals in the last line), a chart of requests per hour of the day with a series for each
// type that came, and for the chosen type its most requested URLs, its most failing URLs, its
// requests by date and, for the unknown type, the crawlers by name. Tables export as CSV.

#include <QWidget>

#include "botsift/report.h"

class QChart;
class QChartView;
class QPushButton;
class QTabBar;
class QTableWidget;

namespace botsift::ui {

class ReportWindow : public QWidget {
    Q_OBJECT
public:
    explicit ReportWindow(QWidget* parent);

    // Shows `report`, keeping the chosen type and detail where they still exist.
    void SetReport(SpiderReport report);
    const SpiderReport& Report() const { return m_report; }

    // The line of the types table chosen, and the detail shown for it.
    int ChosenType() const;
    void ChooseType(int line);
    void ChooseDetail(Detail detail);
    // The table the detail part shows now.
    TextTable ShownDetail() const;

    // Writes the types table, with each type's requests by hour, or the detail table shown.
    void ExportTypes(const std::string& path) const;
    void ExportDetail(const std::string& path) const;

private:
    void ShowTypes();
    void ShowChart();
    void ShowDetail();
    void AskAndExport(bool detail);

    SpiderReport m_report;
    QTableWidget* tblTypes;
    QChartView* chtHours;
    QChart* m_chart;
    QTabBar* tabDetails;
    QTableWidget* tblDetail;
    QPushButton* btnExport;
    QPushButton* btnClose;
};

}  // namespace botsift::ui
