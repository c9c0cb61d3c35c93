#pragma once

// What visits the site: the figures of the crawler report, worked out from the rows of the
// last analysis in one pass over them.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "botsift/base/csv.h"
#include "botsift/base/progress.h"
#include "botsift/rows/rowstore.h"
#include "botsift/rows/spiders.h"
#include "botsift/verify/crawlercheck.h"

namespace botsift {

// The names of the unknown type's split.
inline constexpr std::string_view kBrowsersAndOthers = "浏览器及其他";
inline constexpr std::string_view kEmptyAgent = "(空)";
// The crawlers past the most the report keeps lines for, together.
inline constexpr std::string_view kOtherCrawlers = "其他爬虫";

// The crawler an agent names: the first of its tokens (runs of ASCII letters, digits, ".", "-"
// and "_"; IIS writes spaces as "+") that holds "bot", "spider", "crawl" or "slurp" in any
// case; kBrowsersAndOthers when none does; kEmptyAgent for an empty or "-" agent.
std::string_view CrawlerName(std::string_view agent);

// Counts by name, most first (ties by name).
using NamedCounts = std::vector<std::pair<std::string, std::uint64_t>>;

enum StatusClass : int { k2xx, k3xx, k4xx, k5xx, kOtherStatus, kStatusClassCount };

// The requests under one first path segment of the URL.
struct DirectoryFigures {
    std::string directory;
    std::uint64_t requests = 0;
    std::uint64_t failing = 0;  // status 400 or more
    bool operator==(const DirectoryFigures&) const = default;
};

// The directory a URL is in, by its first path segment: "/news/" for "/news/a.htm" and
// "/news/2024/b.htm"; "/" for a file at the root ("/a.htm", "/") and for anything else.
std::string_view DirectoryOf(std::string_view url);

// A URL with its requests and the median of their times taken.
struct SlowUrl {
    std::string url;
    std::uint64_t requests = 0;
    std::uint64_t medianMs = 0;  // of an even number of times, the mean of the middle two, rounded
    bool operator==(const SlowUrl&) const = default;
};
inline constexpr std::uint64_t kSlowUrlLeast = 3;  // requests a URL needs to be ranked

// The requests of one block of client addresses, an IPv4 /24 or an IPv6 /48, among a line's.
struct AddressBlock {
    std::string block;  // "220.181.108.0/24", "2400:da00::/48"; kNotAnAddress for other texts
    std::uint64_t requests = 0;
    double share = 0;  // of the line's requests, 0 to 1
    // Requests from addresses found "真实", "假冒" and "未能验证" for the type they claim.
    std::array<std::uint64_t, 3> byVerdict{};
    std::array<std::uint64_t, 4> byStatusClass{};  // 2xx to 5xx
    std::uint64_t distinctUrls = 0;
    std::string firstSeen;  // as TypeFigures' are
    std::string lastSeen;
    bool operator==(const AddressBlock&) const = default;
};
// The block of client IPs that are no address.
inline constexpr std::string_view kNotAnAddress = "(非IP地址)";
// The blocks a line keeps: those of most requests.
inline constexpr std::size_t kMostBlocks = 100;
// A line's blocks, most requests first (ties by name), and how many it has in all.
struct LineBlocks {
    std::vector<AddressBlock> blocks;
    std::uint64_t count = 0;
};
// The block of a client IP's text: "a.b.c.0/24" for IPv4 (and IPv4 written as IPv6),
// "x:y:z::/48" for IPv6, kNotAnAddress for any other text.
std::string AddressBlockOf(std::string_view ip);

// What a line of the types table stands for: a type of the spider table, the unknown type,
// or one crawler among the unknown type's requests (a line under the unknown type's).
enum class LineKind : int { kSpider, kUnknown, kCrawler };

// The figures of one line of the types table, or of all requests together.
struct TypeFigures {
    std::string name;
    LineKind kind = LineKind::kSpider;
    int spider = -1;  // the spider table entry of a kSpider line
    std::uint64_t requests = 0;
    double share = 0;  // of all requests, 0 to 1
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::uint64_t distinctClientIps = 0;
    std::uint64_t distinctUrls = 0;
    std::string firstSeen;  // "date time" of the earliest request, empty when none
    std::string lastSeen;
    std::array<std::uint64_t, 24> byHour{};  // requests whose time begins with that hour
    NamedCounts byDate;                      // in date order
    // The requests of each day of byDate by status class.
    std::vector<std::array<std::uint64_t, kStatusClassCount>> byDateStatus;
    std::vector<DirectoryFigures> byDirectory;  // most requests first
    NamedCounts topUrls;                     // the 20 URLs requested most
    NamedCounts topFailingUrls;              // the 20 requested most with status 400 or more
    // Requests from addresses found "真实", "假冒" and "未能验证" for the type they claim.
    std::array<std::uint64_t, 3> byVerdict{};
    // Requests from addresses of an engine that publishes no way to check them ("无法验证").
    std::uint64_t uncheckable = 0;
    // The requests with a time taken, its mean and 95th percentile (the nearest rank) in ms;
    // and those with their bytes sent, the bytes in all and their mean. Means are rounded.
    std::uint64_t timed = 0;
    std::uint64_t averageMs = 0;
    std::uint64_t p95Ms = 0;
    std::uint64_t sized = 0;
    std::uint64_t bytesSent = 0;
    std::uint64_t averageBytes = 0;
    // The 20 URLs of at least kSlowUrlLeast requests with a time, slowest median first (ties:
    // more requests, then by name): worked out only when asked for (SlowestUrls), which
    // slowCounted tells.
    std::vector<SlowUrl> slowUrls;
    bool slowCounted = false;
    // The line's blocks of client addresses: worked out only when asked for (AddressBlocks),
    // which blocksCounted tells.
    LineBlocks blocks;
    bool blocksCounted = false;
};

// One claimed crawler: a client address and the type its requests name.
struct ClaimLine {
    std::string ip;
    std::size_t type = 0;  // in SpiderReport::types
    Verdict verdict = Verdict::kNone;
    VerdictReason reason = VerdictReason::kNone;
    std::string host;
    std::uint64_t requests = 0;
    std::int64_t checked = 0;  // seconds since 1970; 0 when not checked
};

struct SpiderReport {
    // The lines of the types table: the spider table's types that have requests, in table
    // order; then the unknown type, when it has requests, followed by a line for each crawler
    // among its requests (most requests first; kOtherCrawlers, kBrowsersAndOthers and
    // kEmptyAgent last).
    std::vector<TypeFigures> types;
    TypeFigures total;
    // A line of the table by its number: types[line], or the totals for the number of types
    // (or more).
    const TypeFigures& Line(std::size_t line) const {
        return line < types.size() ? types[line] : total;
    }
    TypeFigures& Line(std::size_t line) { return line < types.size() ? types[line] : total; }
    // The types that have no requests, in table order (the unknown type last).
    std::vector<std::string> absentTypes;
    // The unknown type's requests by crawler name.
    NamedCounts unknownByCrawler;
    // Some row has a time taken; some row has its bytes sent.
    bool timed = false;
    bool sized = false;
    // The columns that no row has, by their names in the log's header: their figures read
    // kNoFigure, and count nothing.
    std::vector<std::string> missingColumns;
    // Whether any crawler was checked; every checked crawler among the rows, most requests
    // first.
    bool verified = false;
    std::vector<ClaimLine> claims;
};

// What a figure reads when the log has no column to count it from.
inline constexpr std::string_view kNoFigure = "—";
// The line that names the columns the log does not have; empty when it has them all.
std::string MissingColumnsLine(const SpiderReport& report);
// The line that names the types without requests; empty when every type has some.
std::string AbsentTypesLine(const SpiderReport& report);
// What the report window says under its types table: the two lines above, those not empty.
std::string ReportNotes(const SpiderReport& report);

inline constexpr std::size_t kMostUrls = 20;

// The report of `rows`, whose spider entries name entries of `spiders`. `progress` counts
// the rows counted and may stop the work (Cancelled).
// `verdicts`, when given, are the crawler verdicts known.
SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders,
                         Progress* progress = nullptr, const VerdictStore* verdicts = nullptr);

// The slowest URLs of report.types[line], or of all rows when `line` is the number of lines,
// among `rows`, which the report was made of; see TypeFigures::slowUrls. `progress` counts the
// rows looked at and may stop the work (Cancelled). The times of two URLs whose keys share
// their top 40 bits would count as one URL's; for a million URLs that is about one chance
// in two.
std::vector<SlowUrl> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                 const SpiderReport& report, std::size_t line,
                                 Progress* progress = nullptr);
// The same of each of `lines`, in one pass over the rows.
std::vector<std::vector<SlowUrl>> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                              const SpiderReport& report, const std::vector<std::size_t>& lines,
                                              Progress* progress = nullptr);

// The blocks of client addresses of every line of the report (report.Line's numbering),
// among `rows`, which the report was made of; the verdicts are those of report.claims.
// `progress` counts the rows looked at (twice) and may stop the work (Cancelled).
std::vector<LineBlocks> AddressBlocks(const RowStore& rows, const SpiderTable& spiders,
                                      const SpiderReport& report, Progress* progress = nullptr);
// Each line's blocks into the report.
void SetAddressBlocks(SpiderReport& report, std::vector<LineBlocks> blocks);

// The report as tables of texts, as every front end shows and exports them.

// The lines of report.types with their figures, and a last line of totals ("合计"); the time
// and bytes columns last, when some row has them.
TextTable TypesTable(const SpiderReport& report);
// The same with each type's requests by hour of the day, for export.
TextTable TypesTableWithHours(const SpiderReport& report);

// What the window shows of one chosen spider type.
enum class Detail : int {
    kTopUrls,
    kTopFailingUrls,
    kByDate,
    kCrawlers,
    kVerification,
    kDirectories,
    kSlowUrls,
    kIpBlocks,
    kCount
};
inline constexpr std::array<std::string_view, std::size_t(Detail::kCount)> kDetailCaptions = {
    "访问最多的URL", "失败最多的URL", "按日期", "爬虫名称", "蜘蛛验证", "目录", "最慢的URL", "IP段"};
// What the window says above a detail table; empty for most.
inline constexpr std::string_view kIpBlocksNote = "按观察到的地址段统计；搜索引擎未公布其地址段";
std::string_view DetailNote(Detail detail);
// The table of `detail` for report.types[type], or for all requests when `type` is the
// number of types (the totals line); the crawler names are those of the unknown type's
// requests, on its line and on the totals line, and the other lines have none.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail);
// The 最慢的URL tab's table of `slowUrls`.
TextTable SlowUrlsTable(const std::vector<SlowUrl>& slowUrls);
// The IP段 tab's table of the blocks of report.Line(type).
TextTable BlocksTable(const SpiderReport& report, std::size_t type, const LineBlocks& blocks);

// A figure of the report's tables: digits with "," between groups, a share ("12.50%"), or
// kNoFigure. Columns of figures are aligned right.
bool IsFigureText(std::string_view text);

// The order a detail table shows its rows in: its own (column -1), or by one column. A click
// on a column's header turns the order round when it is that column's already, and otherwise
// sorts by that column, figures largest first.
struct TableOrder {
    int column = -1;
    bool descending = false;
    TableOrder Clicked(int clicked) const {
        return {clicked, clicked == column ? !descending : clicked > 0};
    }
};

// Writes a table of the report as a CSV file (see ExportCsv), its figures without the ","
// between digit groups that the windows show, so that spreadsheets read them as numbers.
void ExportReportCsv(TextTable table, const std::string& path);

// The figures a line works out only when asked for, worked out for an export in place of
// those the report holds: by line (report.Line's numbering), a null pointer or a short
// vector leaving the line's own.
struct LateFigures {
    std::vector<const std::vector<SlowUrl>*> slowUrls;
    std::vector<const LineBlocks*> blocks;
    // Those of report.Line(line): these where they are, the report's own otherwise.
    const std::vector<SlowUrl>& SlowUrlsOf(const SpiderReport& report, std::size_t line) const {
        return line < slowUrls.size() && slowUrls[line] != nullptr ? *slowUrls[line] : report.Line(line).slowUrls;
    }
    const LineBlocks& BlocksOf(const SpiderReport& report, std::size_t line) const {
        return line < blocks.size() && blocks[line] != nullptr ? *blocks[line] : report.Line(line).blocks;
    }
};
// DetailTable's table, with `late`'s figures where it has them.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail,
                      const LateFigures& late);

// Every table of the report in one CSV file: the types table with the hours, then every tab
// of each of `lines` in order (report.types[line], or the totals line for the number of
// types), each under a line with its caption and after an empty line; figures plain. Written
// as ExportCsv writes.
void ExportReportTabs(const SpiderReport& report, const std::vector<std::size_t>& lines,
                      const std::string& path, const LateFigures& late = {});
// The same of one line.
void ExportReportTabs(const SpiderReport& report, std::size_t type, const std::string& path);
// Every line of the report: each type's in the table's order, then the totals line.
std::vector<std::size_t> EveryLine(const SpiderReport& report);
// The exports of every line's tabs and of the chosen line's (whose name the text gives), and
// the names they suggest.
inline constexpr std::string_view kExportAllText = "导出全部标签页…";
std::string ExportLineText(const SpiderReport& report, std::size_t type);
std::string ReportTabsCsvName();
std::string ReportTabsCsvName(const SpiderReport& report, std::size_t type);

// The report as one web page that loads nothing (its style and its charts are in it, and no
// script): the logs it covers, the types table with its notes, the charts, and every tab of
// every line, with the same figures as the windows show. Long tables show their first
// kPageRows rows and say so. Text from the logs is escaped (AppendHtmlText).
struct CoveredLog {
    std::string name;
    std::uint64_t rows = 0;
    std::string firstSeen;  // "date time" of its earliest request, as the report's
    std::string lastSeen;
};
// The logs of `rows`, in the order read; a log read in several runs (followed) is one.
// `progress` counts the rows and may stop the work (Cancelled).
std::vector<CoveredLog> CoveredLogs(const RowStore& rows, Progress* progress = nullptr);
struct PageFacts {
    std::vector<CoveredLog> logs;
    std::int64_t made = 0;  // seconds since 1970; 0: not said
};
inline constexpr std::size_t kPageRows = 100;
inline constexpr std::string_view kExportPageText = "导出HTML报告…";
std::string ReportPage(const SpiderReport& report, const PageFacts& facts, const LateFigures& late = {});
// Written as ExportCsv writes.
void ExportReportPage(const SpiderReport& report, const PageFacts& facts, const std::string& path,
                      const LateFigures& late = {});
// Text as a page shows it: "&", "<", ">", quotes escaped; a control character as its picture
// (U+2400 on), bytes that are no UTF-8, C1 controls and noncharacters as U+FFFD.
void AppendHtmlText(std::string& out, std::string_view text);

// The rows of `table` ordered by one column, ascending or not: texts that are numbers (with
// "," between digit groups) by their value and before other texts, the rest by their bytes;
// equal ones keep their order.
void SortTable(TextTable& table, std::size_t column, bool descending);

// The time a verdict was found, as the report shows it: "2026-12-16 09:30:00", local time.
std::string CheckedTimeText(std::int64_t seconds);

// DetailTable's table in `order`.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail,
                      TableOrder order);

// The names the report's exports suggest: the types table's, and the detail table of one
// type (or of the totals line, `type` being the number of types).
std::string ReportCsvName();
std::string ReportCsvName(const SpiderReport& report, std::size_t type, Detail detail);

// The chart's series colours, one per spider type in report order, as 0xRRGGBB.
inline constexpr std::array<std::uint32_t, 12> kSeriesColours = {
    0x2F6FDF, 0xE8453C, 0x1BA15A, 0xF2A900, 0x8E44AD, 0x00A3B4,
    0xD35400, 0x6D4C41, 0xC2185B, 0x7F8C8D, 0x3D5AFE, 0x827717};
inline std::uint32_t SeriesColour(std::size_t type) {
    return kSeriesColours[type % kSeriesColours.size()];
}

// The top of the chart's request axis: a round number (1, 2 or 5 times a power of ten, times
// kChartSteps) at or above the busiest hour, which the axis reaches in kChartSteps steps.
inline constexpr int kChartSteps = 5;
std::uint64_t ChartCeiling(std::uint64_t busiest);

// Texts of the report window.
inline constexpr std::string_view kReportTitle = "蜘蛛统计";
inline constexpr std::string_view kChartTitle = "每小时请求数";
inline constexpr std::string_view kDayChartTitle = "每天请求数";

// The report's chart: each spider type's requests by hour of the day, or by day when the rows
// span two days or more. The front ends switch between the two.
enum class ChartKind : int { kHours, kDays };
inline constexpr std::array<std::string_view, 2> kChartKindNames = {"按小时", "按天"};
// A line of the chart: a type of report.types and its value at each point.
struct ChartLine {
    std::size_t type = 0;
    std::vector<std::uint64_t> values;
    bool hidden = false;  // the user took it off the chart: its name stays, its line does not
};
struct ChartData {
    std::string title;
    std::string unit;                 // the label of the bottom axis: "时", "日期"
    std::vector<std::string> labels;  // of each point: "0".."23", or "03-05"
    std::vector<ChartLine> lines;     // the types with requests, in report order (no crawler lines)
    std::uint64_t ceiling = 0;        // the top of the request axis (ChartCeiling)
};
// The rows span two days or more: the chart by day is worth showing.
bool SpansDays(const SpiderReport& report);
// `hidden`: the types whose lines the user took off the chart (a click on the name); the
// request axis fits the lines left, so that hiding the unknown type's shows the crawlers'.
ChartData ReportChart(const SpiderReport& report, ChartKind kind,
                      const std::set<std::size_t>& hidden = {});
// The label of an hour on the chart's axis.
std::string HourLabel(int hour);
// The label of a day on a chart's axis: "2024-03-05" as "03-05", other texts as they are.
std::string DayLabel(const std::string& date);

}  // namespace botsift
