/*
 * Names and writes the CSV exports of the report, either one table or every tab of chosen lines in
 * one file. Both ways strip the grouping commas from figures before a cell is written. The export
 * of tabs builds its whole text in memory, section by section, and opens the output only then.
 */
#include "botsift/report/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <unordered_map>

#include "botsift/base/csv.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {

std::string ReportCsvName() { return std::string(kReportTitle) + ".csv"; }

std::string ReportCsvName(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = report.Line(type);
    std::string name(kReportTitle);
    name += '-';
    name += figures.name;
    name += '-';
    name += kDetailCaptions[std::size_t(detail)];
    name += ".csv";
    return name;
}

// Tells a figure by its characters alone: "1,234" and "5.6%" pass, an empty cell does not. The
// page aligns its cells by the same test.
bool IsFigureText(std::string_view text) {
    if (text == kNoFigure) return true;
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == '%';
    });
}

namespace {

// The table with its figures written plain, for spreadsheets.
TextTable PlainFigures(TextTable table) {
    for (std::vector<std::string>& row : table.rows) {
        for (std::string& cell : row) {
            // "12,345" becomes "12345", while a URL with a comma keeps it, as its slash makes it
            // no figure.
            if (IsFigureText(cell)) std::erase(cell, ',');
        }
    }
    return table;
}

}  // namespace

void ExportReportCsv(TextTable table, const std::string& path) {
    ExportCsv(PlainFigures(std::move(table)), path);
}

std::string ReportTabsCsvName() { return std::string(kReportTitle) + "-全部.csv"; }

std::string ReportTabsCsvName(const SpiderReport& report, std::size_t type) {
    const TypeFigures& figures = report.Line(type);
    return std::string(kReportTitle) + "-" + figures.name + "-全部.csv";
}

std::string ExportLineText(const SpiderReport& report, std::size_t type) {
    return "导出“" + report.Line(type).name + "”的标签页…";
}

std::vector<std::size_t> EveryLine(const SpiderReport& report) {
    // The extra place is for the totals line: three types give 0, 1, 2 and 3.
    std::vector<std::size_t> lines(report.types.size() + 1);
    for (std::size_t line = 0; line < lines.size(); ++line) lines[line] = line;
    return lines;
}

void ExportReportTabs(const SpiderReport& report, const std::vector<std::size_t>& lines,
                      const std::string& path, const LateFigures& late) {
    std::string text(kUtf8Mark);
    const auto section = [&](const std::string& title, const TextTable& table) {
        // Text longer than the mark means that a section came before, and an empty line parts the
        // two.
        if (text.size() > kUtf8Mark.size()) text += "\r\n";
        AppendCsvRecord(text, {title});
        AppendCsvRecord(text, table.captions);
        for (const std::vector<std::string>& row : PlainFigures(table).rows) AppendCsvRecord(text, row);
    };
    // The types table leads the file whichever lines are asked for.
    section(std::string(kReportTitle), TypesTableWithHours(report));
    for (const std::size_t type : lines) {
        const TypeFigures& figures = report.Line(type);
        for (std::size_t detail = 0; detail < kDetailCaptions.size(); ++detail) {
            section(figures.name + " - " + std::string(kDetailCaptions[detail]),
                    DetailTable(report, type, Detail(detail), late));
        }
    }
    // Opened once the text is complete, so a failure while the tables are built comes before the
    // path is touched.
    platform::OutputFile file(path);
    file.Write(text);
    file.Commit();
}

void ExportReportTabs(const SpiderReport& report, std::size_t type, const std::string& path) {
    // The vector is spelled out because a bare {type} would choose this same overload and recurse
    // without end.
    ExportReportTabs(report, std::vector<std::size_t>{type}, path);
}

}  // namespace botsift
