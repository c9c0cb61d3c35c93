/*
 * Turns a finished report into chart data: axis labels, a line of values for each type that came,
 * and a top for the value axis. ReportChart reads the report by day or by hour, and passes the
 * largest visible value to ChartCeiling.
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


namespace botsift {

std::uint64_t ChartCeiling(std::uint64_t busiest) {
    std::uint64_t step = 1;
    // Steps run 1, 2, 5, 10, 20, 50 and so on. For a busiest of 30 * kChartSteps, step goes 1, 10,
    // 50. Taking 2 or 5 ends the loop, so step is a power of ten at each test. A busiest of 0
    // still gives kChartSteps.
    while (step * kChartSteps < busiest) {
        if (step * 2 * kChartSteps >= busiest) {
            step *= 2;
        } else if (step * 5 * kChartSteps >= busiest) {
            step *= 5;
        } else {
            step *= 10;
        }
    }
    return step * kChartSteps;
}

std::string DayLabel(const std::string& date) {
    // "2024-05-17" becomes "05-17"; a date of another form stays whole.
    return date.size() == 10 && date[4] == '-' ? date.substr(5) : date;
}

bool SpansDays(const SpiderReport& report) { return report.total.byDate.size() >= 2; }

ChartData ReportChart(const SpiderReport& report, ChartKind kind,
                      const std::set<std::size_t>& hidden) {
    ChartData chart;
    const bool days = kind == ChartKind::kDays;
    chart.title = days ? kDayChartTitle : kChartTitle;
    chart.unit = days ? "日期" : "时";
    const NamedCounts& dates = report.total.byDate;
    if (days) {
        for (const auto& [date, n] : dates) chart.labels.push_back(DayLabel(date));
    } else {
        for (int hour = 0; hour < 24; ++hour) chart.labels.push_back(std::to_string(hour));
    }
    std::uint64_t busiest = 0;
    for (std::size_t type = 0; type < report.types.size(); ++type) {
        const TypeFigures& figures = report.types[type];
        // Crawler lines are part of the unknown type's; types that never came stay out.
        if (figures.requests == 0 || figures.kind == LineKind::kCrawler) continue;
        // The line keeps its index in report.types, which `hidden` also uses, because skipped
        // types make positions in chart.lines differ.
        ChartLine line{type, {}, hidden.count(type) != 0};
        if (days) {
            // Both lists are in date order; a day the type missed counts 0.
            line.values.assign(dates.size(), 0);
            // `at` only moves forward, so one pass pairs both lists.
            std::size_t at = 0;
            for (const auto& [date, n] : figures.byDate) {
                while (at < dates.size() && dates[at].first < date) ++at;
                if (at < dates.size() && dates[at].first == date) line.values[at] = n;
            }
        } else {
            line.values.assign(figures.byHour.begin(), figures.byHour.end());
        }
        // A hidden line keeps its values but does not raise the ceiling, so the visible lines set
        // the scale.
        if (!line.hidden) {
            for (const std::uint64_t n : line.values) busiest = std::max(busiest, n);
        }
        chart.lines.push_back(std::move(line));
    }
    chart.ceiling = ChartCeiling(busiest);
    return chart;
}

}  // namespace botsift
