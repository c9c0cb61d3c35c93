/*
 * Turns the figures of a SpiderReport into display text: one-line notes, and TextTable values
 * whose cells are already formatted strings. TypesTable builds one row per type and a closing
 * total, and TypesTableWithHours widens that table with the hours of the day. The DetailTable
 * overloads pick a table for one line of the report, where an index at or past the end of the
 * types stands for the total. Because cells are strings by then, SortTable reads numbers back out
 * of them to order rows by value. Captions and cells are written in separate places, so a column
 * added to one must be added to the other at the same position.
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

#include "botsift/base/text.h"

namespace botsift {

// Returns an empty string when no type is absent, which ReportNotes relies on to leave the note
// out.
std::string AbsentTypesLine(const SpiderReport& report) {
    if (report.absentTypes.empty()) return {};
    std::string line = "没有请求的类型：";
    for (std::size_t i = 0; i < report.absentTypes.size(); ++i) {
        if (i > 0) line += "、";
        line += report.absentTypes[i];
    }
    return line;
}

std::string ReportNotes(const SpiderReport& report) {
    std::string notes = MissingColumnsLine(report);
    const std::string absent = AbsentTypesLine(report);
    // The newline goes in only between two notes that both have text, so a lone note has no blank
    // line before or after it.
    if (!notes.empty() && !absent.empty()) notes += '\n';
    return notes + absent;
}

std::string MissingColumnsLine(const SpiderReport& report) {
    if (report.missingColumns.empty()) return {};
    std::string line = "日志中没有以下列，相关数字以“" + std::string(kNoFigure) + "”表示：";
    for (std::size_t i = 0; i < report.missingColumns.size(); ++i) {
        if (i > 0) line += "、";
        line += report.missingColumns[i];
    }
    return line;
}

namespace {

// Takes a fraction, not a percentage: 0.1234 becomes "12.34%" and 1.0 becomes "100.00%". The
// latter needs 8 bytes with its terminator, well within the buffer.
std::string Share(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

// A crawler's line stands under the unknown type's.
std::string LineName(const TypeFigures& figures) {
    return figures.kind == LineKind::kCrawler ? "└ " + figures.name : figures.name;
}

// A figure counted from `column`, which reads kNoFigure when the log has no such column.
std::string ColumnFigure(const SpiderReport& report, std::string_view column, std::string text) {
    // The name must match the entry in missingColumns exactly, so the literals passed by callers
    // have to be spelled as the log columns are.
    const bool missing = std::find(report.missingColumns.begin(), report.missingColumns.end(), column) !=
                         report.missingColumns.end();
    return missing ? std::string(kNoFigure) : text;
}

std::vector<std::string> TypeLine(const SpiderReport& report, const TypeFigures& figures) {
    std::vector<std::string> line{LineName(figures), GroupedNumber(figures.requests),
                                  Share(figures.share)};
    for (const std::uint64_t n : figures.byStatusClass) line.push_back(GroupedNumber(n));
    line.push_back(ColumnFigure(report, "c-ip", GroupedNumber(figures.distinctClientIps)));
    line.push_back(ColumnFigure(report, "cs-uri-stem", GroupedNumber(figures.distinctUrls)));
    // Without dates the moments of days apart would compare as one day's.
    line.push_back(ColumnFigure(report, "date", figures.firstSeen));
    line.push_back(ColumnFigure(report, "date", figures.lastSeen));
    // A type none of whose addresses can be checked says so, not three zeros.
    const bool uncheckable = figures.uncheckable != 0 && figures.byVerdict == decltype(figures.byVerdict){};
    // An unverified report is tested first, so its cells show kNoFigure even on a line that counts
    // uncheckable requests. A line with some verdicts and some uncheckable requests still shows
    // its numbers.
    for (const std::uint64_t n : figures.byVerdict) {
        line.push_back(!report.verified ? std::string(kNoFigure)
                       : uncheckable    ? std::string(VerdictText(Verdict::kNoMethod))
                                        : GroupedNumber(n));
    }
    // A line none of whose rows has the figure shows kNoFigure.
    const auto cost = [](std::uint64_t n, std::uint64_t of) {
        return of == 0 ? std::string(kNoFigure) : GroupedNumber(n);
    };
    // The flags belong to the report, not to the line, so each row gets the same number of cells.
    // A line with no timed rows fills its two cells with kNoFigure instead of dropping them, which
    // would shift the size cells to the left.
    if (report.timed) {
        line.push_back(cost(figures.averageMs, figures.timed));
        line.push_back(cost(figures.p95Ms, figures.timed));
    }
    if (report.sized) {
        line.push_back(cost(figures.bytesSent, figures.sized));
        line.push_back(cost(figures.averageBytes, figures.sized));
    }
    return line;
}


// A type index at or past the end of report.types switches the filter off and lists the claims of
// all types. A claim with a checked time of 0 gets an empty time cell.
TextTable ClaimsTable(const SpiderReport& report, std::size_t type) {
    TextTable table{{"访问IP", "蜘蛛类型", "主机名", "验证结果", "原因", "请求数", "验证时间"}, {}};
    for (const ClaimLine& claim : report.claims) {
        if (type < report.types.size() && claim.type != type) continue;
        table.rows.push_back({claim.ip, report.types[claim.type].name, claim.host,
                              std::string(VerdictText(claim.verdict)),
                              std::string(ReasonText(claim.reason)),
                              GroupedNumber(claim.requests),
                              claim.checked == 0 ? std::string() : CheckedTimeText(claim.checked)});
    }
    return table;
}

TextTable NamedTable(std::string_view caption, const NamedCounts& counts) {
    TextTable table{{std::string(caption), "次数"}, {}};
    for (const auto& [name, count] : counts) table.rows.push_back({name, GroupedNumber(count)});
    return table;
}

}  // namespace

// There are 15 fixed captions, and a report both timed and sized has 19. Time captions must be
// added before size captions, as TypeLine pushes its cells in that order.
TextTable TypesTable(const SpiderReport& report) {
    TextTable table{{"蜘蛛类型", "请求数", "占比", "2xx", "3xx", "4xx", "5xx", "其他状态",
                     "访问IP数", "URL数", "最早访问", "最近访问", "真实", "假冒", "未能验证"},
                    {}};
    if (report.timed) table.captions.insert(table.captions.end(), {"平均耗时(ms)", "95%耗时(ms)"});
    if (report.sized) table.captions.insert(table.captions.end(), {"发送字节", "平均字节"});
    for (const TypeFigures& type : report.types) table.rows.push_back(TypeLine(report, type));
    table.rows.push_back(TypeLine(report, report.total));
    return table;
}

// The row index is handed to report.Line, so the rows must still be in the order TypesTable made
// them, total last. Sorting the table before this loop would put hours beside the wrong types.
TextTable TypesTableWithHours(const SpiderReport& report) {
    TextTable table = TypesTable(report);
    for (int hour = 0; hour < 24; ++hour) table.captions.push_back(HourLabel(hour));
    for (std::size_t line = 0; line < table.rows.size(); ++line) {
        const TypeFigures& figures = report.Line(line);
        for (const std::uint64_t n : figures.byHour) table.rows[line].push_back(GroupedNumber(n));
    }
    return table;
}

TextTable SlowUrlsTable(const std::vector<SlowUrl>& slowUrls) {
    TextTable table{{"URL", "请求数", "中位耗时(ms)"}, {}};
    for (const SlowUrl& url : slowUrls) {
        table.rows.push_back({url.url, GroupedNumber(url.requests), GroupedNumber(url.medianMs)});
    }
    return table;
}

std::string_view DetailNote(Detail detail) {
    return detail == Detail::kIpBlocks ? kIpBlocksNote : std::string_view();
}

// The blocks are a parameter because they have two sources: the figures of the line itself, or the
// LateFigures given to DetailTable.
TextTable BlocksTable(const SpiderReport& report, std::size_t type, const LineBlocks& blocks) {
    TextTable table{{"IP段", "请求数", "占比", "真实", "假冒", "未能验证", "2xx", "3xx", "4xx",
                     "5xx", "URL数", "最早访问", "最近访问"},
                    {}};
    // Only the types of the spider table are checked.
    const bool checked = report.verified && (type >= report.types.size() ||
                                             report.types[type].kind == LineKind::kSpider);
    for (const AddressBlock& block : blocks.blocks) {
        std::vector<std::string> line{block.block, GroupedNumber(block.requests), Share(block.share)};
        for (const std::uint64_t n : block.byVerdict)
            line.push_back(checked ? GroupedNumber(n) : std::string(kNoFigure));
        for (const std::uint64_t n : block.byStatusClass) line.push_back(GroupedNumber(n));
        line.push_back(ColumnFigure(report, "cs-uri-stem", GroupedNumber(block.distinctUrls)));
        line.push_back(ColumnFigure(report, "date", block.firstSeen));
        line.push_back(ColumnFigure(report, "date", block.lastSeen));
        table.rows.push_back(std::move(line));
    }
    return table;
}

// Cases that need only the line's own figures read them through report.Line, while the claims and
// block tables also take the index to tell a type from the total.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = report.Line(type);
    switch (detail) {
        case Detail::kTopUrls:
            return NamedTable("URL", figures.topUrls);
        case Detail::kTopFailingUrls:
            return NamedTable("URL", figures.topFailingUrls);
        case Detail::kByDate: {
            // Each day's requests, and how they went.
            TextTable table{{"日期", "次数", "2xx", "3xx", "4xx", "5xx"}, {}};
            // byDate and byDateStatus are read with the same index, so both must hold the same
            // days in the same order.
            for (std::size_t day = 0; day < figures.byDate.size(); ++day) {
                std::vector<std::string> line{figures.byDate[day].first,
                                              GroupedNumber(figures.byDate[day].second)};
                for (int status = k2xx; status <= k5xx; ++status)
                    line.push_back(GroupedNumber(figures.byDateStatus[day][std::size_t(status)]));
                table.rows.push_back(std::move(line));
            }
            return table;
        }
        case Detail::kVerification:
            return ClaimsTable(report, type);
        case Detail::kDirectories: {
            TextTable table{{"目录", "请求数", "失败数"}, {}};
            for (const DirectoryFigures& directory : figures.byDirectory) {
                table.rows.push_back({directory.directory, GroupedNumber(directory.requests),
                                      GroupedNumber(directory.failing)});
            }
            return table;
        }
        case Detail::kSlowUrls:
            return SlowUrlsTable(figures.slowUrls);
        case Detail::kIpBlocks:
            return BlocksTable(report, type, figures.blocks);
        case Detail::kCrawlers:
        case Detail::kCount:
            break;
    }
    // Reached for kCrawlers and kCount. Crawler names are listed for the total and for the unknown
    // type; another line gets the captions with no rows.
    const bool named = type >= report.types.size() || figures.kind == LineKind::kUnknown;
    return NamedTable("爬虫名称", named ? report.unknownByCrawler : NamedCounts{});
}

// Slow URLs and address blocks are taken from `late` instead of the report's own figures. Other
// details go to the overload without it.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail,
                      const LateFigures& late) {
    if (detail == Detail::kSlowUrls) return SlowUrlsTable(late.SlowUrlsOf(report, type));
    if (detail == Detail::kIpBlocks) return BlocksTable(report, type, late.BlocksOf(report, type));
    return DetailTable(report, type, detail);
}

// A negative column leaves the rows in the order they were built. The test has to come before the
// cast, which would turn -1 into a huge index.
TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail,
                      TableOrder order) {
    TextTable table = DetailTable(report, type, detail);
    if (order.column >= 0) SortTable(table, std::size_t(order.column), order.descending);
    return table;
}

std::string HourLabel(int hour) { return std::to_string(hour) + "时"; }


namespace {

// A text of digits, with "," between groups, as a number; nothing for any other text.
std::optional<std::uint64_t> NumberOf(std::string_view text) {
    // 26 characters is the length of the largest 64-bit value with its separators,
    // 18,446,744,073,709,551,615: 20 digits and 6 commas. Longer text is treated as text.
    if (text.empty() || text.size() > 26) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // Commas are skipped wherever they stand, so "1,234" gives 1234 and matches what an
        // ungrouped "1234" gives.
        if (c == ',') continue;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

}  // namespace

// Sorts the rows in place by one column, comparing numbers by value, so "999" comes before
// "1,000". The rows are not told apart, so a total row would move with the rest.
void SortTable(TextTable& table, std::size_t column, bool descending) {
    const auto before = [column](const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
        // A row too short to have the column counts as having an empty cell there, which sorts as
        // text.
        const std::string_view x = column < a.size() ? std::string_view(a[column]) : "";
        const std::string_view y = column < b.size() ? std::string_view(b[column]) : "";
        const std::optional<std::uint64_t> m = NumberOf(x), n = NumberOf(y);
        if (m && n) return *m < *n;
        // With one number and one text, such as a count and kNoFigure, the number comes first when
        // ascending and last when descending. Without this rule mixed columns would have no
        // consistent order.
        if (m || n) return m.has_value();
        return x < y;
    };
    std::stable_sort(table.rows.begin(), table.rows.end(),
                     [&](const auto& a, const auto& b) {
                         // Descending swaps the arguments instead of negating the result. Negation
                         // would call equal rows each before the other, which std::stable_sort
                         // does not allow; swapped, they keep their earlier order.
                         return descending ? before(b, a) : before(a, b);
                     });
}

// The largest unit comes first and fields are zero-padded, so sorting these cells as text also
// sorts them by time.
std::string CheckedTimeText(std::int64_t seconds) { return LocalTimeText(seconds, "%Y-%m-%d %H:%M:%S"); }

}  // namespace botsift
