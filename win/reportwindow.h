#pragma once

// The crawler report: a window owned by the main one, so it stays in front of it, with the
// spider types and their figures (totals in the last line), a chart of requests per hour of
// the day drawn with GDI (a line and a legend entry for each type that came), and for the
// chosen type its most requested URLs, its most failing URLs, its requests by date and, for
// the unknown type, the crawlers by name. Its tables export as CSV.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "botsift/report.h"

namespace botsift::win {

// Control identifiers of the report window.
enum ReportControlId : int {
    kTblTypes = 301,
    kChtHours,
    kTabDetails,
    kTblDetail,
    kBtnExport,
    kBtnClose,
};

class TfrmReport {
public:
    TfrmReport() = default;
    ~TfrmReport();
    TfrmReport(const TfrmReport&) = delete;
    TfrmReport& operator=(const TfrmReport&) = delete;

    // Where exports go: asks the user, empty when cancelled. Tests answer for the user.
    std::function<std::wstring(HWND owner, const std::wstring& suggestedName)> askCsvPath;

    // Creates the window, hidden, owned by `owner`.
    HWND Create(HWND owner);
    // The window while it is open; null once it is closed.
    HWND hwnd() const { return m_hwnd; }
    HWND Control(ReportControlId id) const { return GetDlgItem(m_hwnd, id); }

    // Shows `report`, keeping the chosen type and detail where they still exist.
    void SetReport(SpiderReport report);
    const SpiderReport& Report() const { return m_report; }

    // The line of the types table chosen, and the detail shown for it.
    int ChosenType() const;
    void ChooseType(int line);
    void ChooseDetail(Detail detail);
    TextTable ShownDetail() const;
    // The spider types the chart draws a line for, in report order.
    std::vector<std::size_t> ChartSeries() const;

    void ExportTypes(const std::string& path) const;
    void ExportDetail(const std::string& path) const;
    // What "导出CSV…" does: asks where, then writes; failures show the error box.
    void AskAndExport(bool detail);

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ChartProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Layout();
    void ShowDetail();
    void PaintChart(HDC dc, const RECT& area) const;
    int Scale(int pixels) const { return MulDiv(pixels, int(m_dpi), 96); }

    HWND m_hwnd = nullptr;
    UINT m_dpi = 96;
    HFONT m_font = nullptr;
    HFONT m_bold = nullptr;
    SpiderReport m_report;
};

}  // namespace botsift::win
