/*
 * Builds the report as a single HTML page in memory, and lists the logs that it covers. ReportPage
 * writes through a Page in the order of the document: head, navigation, logs, types, charts, then
 * a section for each line with its detail tables. Page gathers everything in one string; report
 * texts go in through Text, which escapes them, and markup through Raw, which does not.
 * ExportReportPage writes the result to a file.
 */
#include "botsift/report/report.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "botsift/base/platform.h"
#include "counting.h"

namespace botsift {

using namespace reporting;

std::vector<CoveredLog> CoveredLogs(const RowStore& rows, Progress* progress) {
    // The moments are read through these facts, so `facts` has to outlive `moments`.
    const CellFacts facts(rows, false);
    const RowMoments moments(rows, facts);
    std::vector<CoveredLog> logs;
    // The runs of one file (a followed log's rows come in several) are one log.
    std::map<std::string_view, std::size_t> lineOf;
    // Runs beside `logs`: both grow together, and one index serves the two.
    std::vector<RowSpan> seen;
    std::size_t counted = 0;
    for (const RowStore::SourceRun& run : rows.SourceRuns()) {
        // The new log's index is offered before the log exists; if the name is known, the old
        // index stays and nothing is added. Logs thus keep the order in which they first appear.
        const auto [at, added] = lineOf.try_emplace(run.name, logs.size());
        if (added) {
            logs.push_back({std::string(run.name), 0, {}, {}});
            seen.emplace_back();
        }
        // Counts every row of the run, also those whose moment cannot be told and which do not
        // move the first and last times.
        logs[at->second].rows += run.end - run.first;
        RowSpan& mine = seen[at->second];
        for (std::size_t row = run.first; row < run.end; ++row) {
            if (++counted == 65536) {
                CheckProgress(progress);
                if (progress != nullptr) progress->Advance(counted);
                counted = 0;
            }
            std::uint64_t moment = 0;
            if (moments.Of(row, moment)) mine.See(moments, moment, row);
        }
    }
    for (std::size_t k = 0; k < logs.size(); ++k) {
        // A log without a single usable moment keeps empty times.
        if (seen[k].Empty()) continue;
        logs[k].firstSeen = moments.Text(seen[k].first);
        logs[k].lastSeen = moments.Text(seen[k].last);
    }
    return logs;
}

// Appends text so that it can stand both between tags and inside a quoted attribute, for which the
// quotes are escaped as well. Any bytes are accepted, and the output is valid UTF-8 without
// control characters other than tab.
void AppendHtmlText(std::string& out, std::string_view text) {
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                // Each `continue` goes on with the loop, not the switch; `i` has already moved
                // past the character.
                case '&': out += "&amp;"; continue;
                case '<': out += "&lt;"; continue;
                case '>': out += "&gt;"; continue;
                case '"': out += "&quot;"; continue;
                case '\'': out += "&#39;"; continue;
                default: break;
            }
            // Tab passes as it is, but a line feed does not: 0x0A gives the last byte 0x8A, which
            // makes U+240A.
            if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
                out += char(c);
            } else {
                // A control character shows as its picture, U+2400 to U+2421.
                const char picture[] = {'\xE2', '\x90', char(c == 0x7F ? 0xA1 : 0x80 + c)};
                out.append(picture, 3);
            }
            continue;
        }
        // What cannot be decoded stands as U+FFFD, once for each longest bad part.
        std::size_t bad = 1;
        // `bad` is used only when the length is 0, and starts at 1 so that the loop moves on.
        const std::size_t length = Utf8CharAt(text, i, &bad);
        if (length == 0) {
            out += kReplacementCharacter;
            i += bad;
            continue;
        }
        const std::size_t end = i + length;
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. E2 82 AC gives 2, then 130, then 8364, which is U+20AC.
        char32_t cp = c & (0x7F >> length);
        for (std::size_t k = i + 1; k < end; ++k) cp = cp << 6 | (static_cast<unsigned char>(text[k]) & 0x3F);
        // The C1 controls and the noncharacters are no text a page may hold.
        const bool shown = cp > 0x9F && !(cp >= 0xFDD0 && cp <= 0xFDEF) && (cp & 0xFFFE) != 0xFFFE;
        if (shown) {
            out.append(text.substr(i, end - i));
        } else {
            out += kReplacementCharacter;
        }
        i = end;
    }
}

namespace {

std::string Colour(std::uint32_t rgb) {
    // Exactly "#", six digits and the closing zero; the mask below keeps a larger value from
    // needing more.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(rgb & 0xFFFFFF));
    return text;
}

// The status classes' colours on the page.
constexpr std::array<std::uint32_t, kStatusClassCount> kStatusColours = {0x1BA15A, 0x2F6FDF, 0xF2A900,
                                                                         0xE8453C, 0x7F8C8D};
// In the order of the status classes, as are the colours: the charts use one index for both and
// for the counts of a day.
constexpr std::array<std::string_view, kStatusClassCount> kStatusNames = {"2xx", "3xx", "4xx", "5xx",
                                                                          "其他状态"};

// The page's style: light, dark by the system's choice, and a print sheet.
constexpr std::string_view kStyle = R"(
:root{color-scheme:light dark;--fg:#1d2430;--muted:#5b6472;--bg:#ffffff;--panel:#f5f7fa;--line:#d9dee5;--head:#eef1f5;--bad:#c62828}
@media (prefers-color-scheme:dark){:root{--fg:#e4e8ee;--muted:#a3acb9;--bg:#15181d;--panel:#1d2128;--line:#353b45;--head:#232831;--bad:#ff6b6b}}
*{box-sizing:border-box}
body{margin:0;padding:24px;background:var(--bg);color:var(--fg);font:14px/1.5 system-ui,-apple-system,"PingFang SC","Hiragino Sans GB","Microsoft YaHei","Noto Sans CJK SC","Source Han Sans SC","WenQuanYi Micro Hei",sans-serif}
h1{font-size:24px;margin:0 0 4px}h2{font-size:19px;margin:32px 0 8px;padding-bottom:4px;border-bottom:2px solid var(--line)}h3{font-size:15px;margin:20px 0 4px}
p{margin:4px 0}.muted,.cut{color:var(--muted)}.note{color:var(--bad)}
nav ul{list-style:none;padding:0;margin:8px 0;display:flex;flex-wrap:wrap;gap:4px 16px}
a{color:#2f6fdf}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;margin:4px 0 8px;font-variant-numeric:tabular-nums}
th,td{border:1px solid var(--line);padding:3px 8px;text-align:left;vertical-align:top}
th{background:var(--head);font-weight:600;white-space:nowrap}
td{white-space:nowrap}td.n{text-align:right}td.w{white-space:normal;overflow-wrap:anywhere;min-width:20em;max-width:48em}
tbody tr:nth-child(even){background:var(--panel)}tr.total td{font-weight:600}
svg{display:block;max-width:100%;height:auto;margin:8px 0}
svg text{fill:currentColor;font-size:12px}svg .grid{stroke:var(--line);stroke-width:1}
.legend{list-style:none;padding:0;margin:0 0 8px;display:flex;flex-wrap:wrap;gap:4px 14px}
.legend span{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-1px;border-radius:2px}
@media print{body{padding:0;font-size:10pt;background:#fff;color:#000}nav{display:none}section.line,section.charts{break-before:page}
h2,h3{break-after:avoid}tr{break-inside:avoid}thead{display:table-header-group}.scroll{overflow:visible}td.w{max-width:none}}
)";

// Collects the page's markup. It keeps a reference to the report, which has to outlive it, and
// Take empties it, so that call comes last.
class Page {
public:
    explicit Page(const SpiderReport& report) : m_report(report) {}

    void Text(std::string_view text) { AppendHtmlText(m_out, text); }
    // For markup made here and for numbers. A name, URL or agent passed this way could break out
    // of its element.
    void Raw(std::string_view markup) { m_out += markup; }

    // A table of the report's texts, its first `most` rows; `csv` names its section in the
    // CSV of every tab; `totals`: its last row is the totals line.
    void Table(const TextTable& table, std::string_view csv, std::size_t most = SIZE_MAX, bool totals = false) {
        Raw("<div class=\"scroll\"><table");
        if (!csv.empty()) {
            Raw(" data-csv=\"");
            Text(csv);
            Raw("\"");
        }
        Raw("><thead><tr>");
        for (const std::string& caption : table.captions) {
            Raw("<th scope=\"col\">");
            Text(caption);
            Raw("</th>");
        }
        Raw("</tr></thead><tbody>");
        const std::size_t rows = std::min(most, table.rows.size());
        for (std::size_t row = 0; row < rows; ++row) {
            // The totals style goes to the table's real last row, not to the last one shown: if
            // `most` cuts the table, no row is styled as the total.
            Raw(totals && row + 1 == table.rows.size() ? "<tr class=\"total\">" : "<tr>");
            for (const std::string& cell : table.rows[row]) {
                // Figures align right; a long text (a URL, an agent) wraps.
                Raw(IsFigureText(cell) ? "<td class=\"n\">" : cell.size() > 40 ? "<td class=\"w\">" : "<td>");
                Text(cell);
                Raw("</td>");
            }
            Raw("</tr>");
        }
        Raw("</tbody></table></div>\n");
    }

    void Paragraph(std::string_view text, std::string_view cls = {}) {
        // Lets callers pass notes that may be empty without a check of their own.
        if (text.empty()) return;
        Raw(cls.empty() ? "<p>" : "<p class=\"" + std::string(cls) + "\">");
        Text(text);
        Raw("</p>\n");
    }

    // A line chart of `chart`'s lines, and its legend.
    void LineChart(const ChartData& chart, std::string_view id) {
        const std::size_t points = chart.labels.size();
        // Without points or lines not even the heading is written.
        if (points == 0 || chart.lines.empty()) return;
        Frame frame;
        Raw("<h3>");
        Text(chart.title);
        Raw("</h3>\n");
        OpenSvg(frame, id, chart.title);
        Axes(frame, chart.ceiling, chart.labels, chart.unit);
        for (const ChartLine& line : chart.lines) {
            // The colour follows the type and not the line's place in the chart, so the legend
            // below can ask for it again and get the same.
            Raw("<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + Colour(SeriesColour(line.type)) +
                "\" points=\"");
            for (std::size_t at = 0; at < line.values.size(); ++at) {
                if (at > 0) Raw(" ");
                Raw(Number(frame.X(at, points)) + "," + Number(frame.Y(line.values[at], chart.ceiling)));
            }
            // A title inside a shape is what browsers show as its tooltip.
            Raw("\"><title>");
            // Indexes the types directly, so a chart's line has to be one of them; the totals line
            // has no place here.
            Text(m_report.types[line.type].name);
            Raw("</title></polyline>");
        }
        Raw("</svg>\n");
        std::vector<std::pair<std::uint32_t, std::string_view>> legend;
        for (const ChartLine& line : chart.lines) legend.emplace_back(SeriesColour(line.type), m_report.types[line.type].name);
        Legend(legend);
    }

    // Bars of each day's requests of `figures` by status class, stacked.
    void StatusChart(const TypeFigures& figures, std::string_view id) {
        const std::size_t days = figures.byDate.size();
        if (days == 0) return;
        std::uint64_t busiest = 0;
        // A day's total is the height of its whole stack, so the axis is chosen by totals and not
        // by a single status.
        for (const auto& [date, n] : figures.byDate) busiest = std::max(busiest, n);
        const std::uint64_t ceiling = ChartCeiling(busiest);
        std::vector<std::string> labels;
        for (const auto& [date, n] : figures.byDate) labels.push_back(DayLabel(date));
        Frame frame;
        // Centres the day labels under their bars; it has to be set before Axes places them.
        frame.bars = true;
        Raw("<h3>每天请求数（按状态）</h3>\n");
        OpenSvg(frame, id, "每天请求数（按状态）");
        Axes(frame, ceiling, labels, "日期");
        // Each day gets an equal slot: 8 days share 872 units, 109 each.
        const double width = frame.Width() / double(days);
        for (std::size_t day = 0; day < days; ++day) {
            // The requests already stacked for this day; each class starts where the one before it
            // ended.
            std::uint64_t below = 0;
            for (std::size_t status = 0; status < kStatusClassCount; ++status) {
                const std::uint64_t n = figures.byDateStatus[day][status];
                // Skipping an empty class avoids rectangles of no height, and leaves `below` as it
                // was.
                if (n == 0) continue;
                // SVG counts downwards, so the top has the smaller y. With a ceiling of 100, 20
                // requests on top of 30 reach from 177.8 up to 131, a height of 46.8.
                const double top = frame.Y(below + n, ceiling), bottom = frame.Y(below, ceiling);
                // The bar fills the middle 70% of its slot, with 15% free on either side, so its
                // centre is the half slot where Frame::X puts the label.
                Raw("<rect x=\"" + Number(frame.left + width * (double(day) + 0.15)) + "\" y=\"" + Number(top) +
                    "\" width=\"" + Number(width * 0.7) + "\" height=\"" + Number(bottom - top) + "\" fill=\"" +
                    Colour(kStatusColours[status]) + "\"><title>");
                Text(figures.byDate[day].first + " " + std::string(kStatusNames[status]) + "：" + GroupedNumber(n));
                Raw("</title></rect>");
                below += n;
            }
        }
        Raw("</svg>\n");
        std::vector<std::pair<std::uint32_t, std::string_view>> legend;
        for (std::size_t status = 0; status < kStatusClassCount; ++status)
            legend.emplace_back(kStatusColours[status], kStatusNames[status]);
        Legend(legend);
    }

    std::string Take() { return std::move(m_out); }

private:
    // The chart's measures in viewBox units. The margins leave a plot of 872 by 234, with room on
    // the left for the request figures and below for the labels and the unit.
    struct Frame {
        double width = 960, height = 300, left = 72, right = 16, top = 14, bottom = 52;
        bool bars = false;
        double Width() const { return width - left - right; }
        double Height() const { return height - top - bottom; }
        // The place of point `at` of `points`: over the middle of its bar, or spread edge to
        // edge.
        double X(std::size_t at, std::size_t points) const {
            if (bars) return left + Width() * (double(at) + 0.5) / double(points);
            // Five points stand 218 apart, from 72 to 944. A single point goes in the middle,
            // which also avoids dividing by zero.
            return points <= 1 ? left + Width() / 2 : left + Width() * double(at) / double(points - 1);
        }
        double Y(std::uint64_t value, std::uint64_t ceiling) const {
            // Zero lies at 248 and the ceiling at 14; half the ceiling is 14 + 234 - 117 = 131. A
            // value above the ceiling is held at the top edge, and a ceiling of 0 counts as 1 to
            // keep the division defined.
            return top + Height() - Height() * double(std::min(value, ceiling)) / double(std::max<std::uint64_t>(ceiling, 1));
        }
    };

    static std::string Number(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", value);
        std::string number(text);
        // Whole numbers lose their ".0", so 131.0 is written "131"; this shortens the many
        // coordinates of a chart.
        if (number.size() > 2 && number.compare(number.size() - 2, 2, ".0") == 0) number.resize(number.size() - 2);
        return number;
    }

    // A chart's names, each after a square of its colour (0xRRGGBB).
    void Legend(const std::vector<std::pair<std::uint32_t, std::string_view>>& items) {
        Raw("<ul class=\"legend\">");
        for (const auto& [colour, name] : items) {
            Raw("<li><span style=\"background:" + Colour(colour) + "\"></span>");
            Text(name);
            Raw("</li>");
        }
        Raw("</ul>\n");
    }

    void OpenSvg(const Frame& frame, std::string_view id, std::string_view title) {
        Raw("<svg id=\"");
        Text(id);
        // The viewBox carries the same measures as the width and height, so the style sheet can
        // shrink the chart to a narrow page without cutting it.
        Raw("\" viewBox=\"0 0 " + Number(frame.width) + " " + Number(frame.height) +
            "\" width=\"" + Number(frame.width) + "\" height=\"" + Number(frame.height) +
            "\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\"><title>");
        Text(title);
        Raw("</title>");
    }

    // The request axis in kChartSteps steps to `ceiling`, its grid, and the labels of the
    // points below, as many as there is room for.
    void Axes(const Frame& frame, std::uint64_t ceiling, const std::vector<std::string>& labels,
              std::string_view unit) {
        for (int step = 0; step <= kChartSteps; ++step) {
            // The division comes first and drops any remainder, so the top step reaches the
            // ceiling only if that is a multiple of kChartSteps.
            const std::uint64_t value = ceiling / kChartSteps * std::uint64_t(step);
            const std::string y = Number(frame.Y(value, ceiling));
            Raw("<line class=\"grid\" x1=\"" + Number(frame.left) + "\" x2=\"" + Number(frame.width - frame.right) +
                "\" y1=\"" + y + "\" y2=\"" + y + "\"/><text x=\"" + Number(frame.left - 6) + "\" y=\"" + y +
                "\" text-anchor=\"end\" dominant-baseline=\"middle\">" + GroupedNumber(value) + "</text>");
        }
        const std::size_t points = labels.size();
        // Rounds up so that at most 24 labels are drawn: 24 points show each label, 25 every
        // second, and 60 every third, which makes 20.
        const std::size_t every = std::max<std::size_t>(1, (points + 23) / 24);
        const std::string y = Number(frame.height - frame.bottom + 16);
        for (std::size_t at = 0; at < points; at += every) {
            Raw("<text x=\"" + Number(frame.X(at, points)) + "\" y=\"" + y + "\" text-anchor=\"middle\">");
            Text(labels[at]);
            Raw("</text>");
        }
        Raw("<text x=\"" + Number(frame.left + frame.Width() / 2) + "\" y=\"" + Number(frame.height - 8) +
            "\" text-anchor=\"middle\">");
        Text(unit);
        Raw("</text>");
    }

    const SpiderReport& m_report;
    std::string m_out;
};

// What a detail table says of its cut-off, and how many of its rows the page shows.
struct Cut {
    std::string text;
    std::size_t most = SIZE_MAX;
};

// Only the default case can shorten a table on the page. The others merely state a limit that the
// report's own figures already carry, so all the rows they have are shown.
Cut CutOf(Detail detail, const TextTable& table, const LineBlocks& blocks) {
    switch (detail) {
        case Detail::kTopUrls:
        case Detail::kTopFailingUrls:
        case Detail::kSlowUrls:
            return {"前 " + GroupedNumber(kMostUrls) + " 个", SIZE_MAX};
        case Detail::kIpBlocks:
            // `count` is the number of blocks found and `blocks` holds those kept. When fewer are
            // kept than were found, the text gives both numbers.
            if (blocks.count > blocks.blocks.size())
                return {"请求最多的前 " + GroupedNumber(blocks.blocks.size()) + " 个，共 " + GroupedNumber(blocks.count) + " 个IP段", SIZE_MAX};
            return {"共 " + GroupedNumber(blocks.count) + " 个IP段", SIZE_MAX};
        default:
            break;
    }
    // Up to kPageRows rows pass without a remark; one more and the text gives both the limit and
    // the full count.
    if (table.rows.size() > kPageRows)
        return {"前 " + GroupedNumber(kPageRows) + " 行，共 " + GroupedNumber(table.rows.size()) + " 行（全部见CSV导出）", kPageRows};
    return {};
}

// When the crawlers were checked: the earliest and the latest verdict's time.
std::string CheckedLine(const SpiderReport& report) {
    if (!report.verified) return "尚未验证蜘蛛真伪，验证列以“" + std::string(kNoFigure) + "”表示。";
    // Zero means no time yet, which works because claims with a time of 0 are skipped. Claims at
    // 0, 500 and 300 give 300 to 500.
    std::int64_t first = 0, last = 0;
    for (const ClaimLine& claim : report.claims) {
        if (claim.checked == 0) continue;
        if (first == 0 || claim.checked < first) first = claim.checked;
        last = std::max(last, claim.checked);
    }
    // Verified, but no claim carries a time: the line then says so without one.
    if (first == 0) return "蜘蛛真伪已验证。";
    std::string line = "蜘蛛真伪验证于 " + CheckedTimeText(first);
    // With a single time, or all of them equal, no range is written.
    if (last != first) line += " 至 " + CheckedTimeText(last);
    return line + "。";
}

}  // namespace

std::string ReportPage(const SpiderReport& report, const PageFacts& facts, const LateFigures& late) {
    Page page(report);
    // The policy lets the page load nothing and use only inline styles, so it has to stay in one
    // piece: a script, image or font added to it would be blocked by the browser.
    page.Raw("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
             "base-uri 'none'; form-action 'none'\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<meta name=\"color-scheme\" content=\"light dark\">\n<title>");
    const TypeFigures& all = report.total;
    std::string title(kReportTitle);
    // The first ten characters are taken as the date. A report within one day shows it once,
    // otherwise the title gives the first and the last; a report without times has the bare title.
    if (!all.firstSeen.empty()) title += " · " + all.firstSeen.substr(0, 10) + (all.lastSeen.substr(0, 10) != all.firstSeen.substr(0, 10) ? " 至 " + all.lastSeen.substr(0, 10) : "");
    page.Text(title);
    page.Raw("</title>\n<style>");
    page.Raw(kStyle);
    page.Raw("</style>\n</head>\n<body>\n<header>\n<h1>");
    page.Text(kReportTitle);
    page.Raw("</h1>\n");
    std::string summary = GroupedNumber(all.requests) + " 个请求";
    if (!all.firstSeen.empty()) summary += " · " + all.firstSeen + " 至 " + all.lastSeen;
    summary += " · " + GroupedNumber(facts.logs.size()) + " 个日志文件";
    page.Paragraph(summary);
    // A time of 0 means that it is not known, and the line is left out.
    if (facts.made != 0) page.Paragraph("生成于 " + CheckedTimeText(facts.made) + " · Botsift", "muted");
    page.Raw("</header>\n<nav><ul>");
    page.Raw("<li><a href=\"#logs\">日志</a></li><li><a href=\"#types\">蜘蛛类型</a></li><li><a href=\"#charts\">图表</a></li>");
    // Runs one past the types, since Line gives the totals for that number. The sections further
    // down use the same range and ids, and the links depend on it.
    for (std::size_t line = 0; line <= report.types.size(); ++line) {
        page.Raw("<li><a href=\"#line-" + std::to_string(line) + "\">");
        page.Text(report.Line(line).name);
        page.Raw("</a></li>");
    }
    page.Raw("</ul></nav>\n");

    // The logs.
    page.Raw("<section id=\"logs\">\n<h2>日志</h2>\n");
    TextTable logs{{"日志文件", "行数", "最早请求", "最近请求"}, {}};
    for (const CoveredLog& log : facts.logs) {
        // Only the file's name is shown, without the directories it was read from.
        logs.rows.push_back({log.name.empty() ? std::string("(未命名)") : std::string(platform::FileNameOf(log.name)),
                             GroupedNumber(log.rows), log.firstSeen, log.lastSeen});
    }
    page.Table(logs, {});
    page.Raw("</section>\n");

    // The types table, and what it says below it.
    page.Raw("<section id=\"types\">\n<h2>蜘蛛类型</h2>\n");
    // The last row is styled as the totals. The section name is the one the CSV of all tabs gives
    // its first table, though that table also has the hours.
    page.Table(TypesTable(report), kReportTitle, SIZE_MAX, true);
    page.Paragraph(CheckedLine(report), "muted");
    // Either note may be empty, and then Paragraph writes nothing.
    for (const std::string& note : {MissingColumnsLine(report), AbsentTypesLine(report)}) page.Paragraph(note, "note");
    page.Raw("</section>\n");

    // The charts.
    page.Raw("<section id=\"charts\" class=\"charts\">\n<h2>图表</h2>\n");
    page.LineChart(ReportChart(report, ChartKind::kHours), "chart-hours");
    // Over a single day this chart would have just one point for each line, so the hours alone are
    // shown.
    if (SpansDays(report)) page.LineChart(ReportChart(report, ChartKind::kDays), "chart-days");
    page.StatusChart(all, "chart-status");
    page.Raw("</section>\n");

    // Each line's tabs.
    for (std::size_t line = 0; line <= report.types.size(); ++line) {
        const TypeFigures& figures = report.Line(line);
        page.Raw("<section class=\"line\" id=\"line-" + std::to_string(line) + "\">\n<h2>");
        page.Text(figures.name);
        page.Raw("</h2>\n");
        page.Paragraph(GroupedNumber(figures.requests) + " 个请求" +
                           (figures.firstSeen.empty() ? std::string() : " · " + figures.firstSeen + " 至 " + figures.lastSeen),
                       "muted");
        // The crawlers named by their agents get no chart of their own, and neither does any line
        // when the logs lie within one day.
        if (figures.kind != LineKind::kCrawler && SpansDays(report))
            page.StatusChart(figures, "chart-status-" + std::to_string(line));
        // Fetched once for the line, as CutOf takes it for every detail though only the IP blocks
        // read it.
        const LineBlocks& blocks = late.BlocksOf(report, line);
        for (std::size_t detail = 0; detail < kDetailCaptions.size(); ++detail) {
            const TextTable table = DetailTable(report, line, Detail(detail), late);
            page.Raw("<h3>");
            page.Text(kDetailCaptions[detail]);
            page.Raw("</h3>\n");
            page.Paragraph(DetailNote(Detail(detail)), "muted");
            const Cut cut = CutOf(Detail(detail), table, blocks);
            // An empty table still has its heading and note, but neither a remark on a limit nor a
            // bare header row.
            if (table.rows.empty()) {
                page.Paragraph("（无）", "muted");
                continue;
            }
            page.Paragraph(cut.text, "cut");
            // Has to be spelled like the section titles in ExportReportTabs, since this is how the
            // table names its place in the CSV.
            page.Table(table, figures.name + " - " + std::string(kDetailCaptions[detail]), cut.most);
        }
        page.Raw("</section>\n");
    }
    page.Raw("</body>\n</html>\n");
    return page.Take();
}

void ExportReportPage(const SpiderReport& report, const PageFacts& facts, const std::string& path,
                      const LateFigures& late) {
    platform::OutputFile file(path);
    // The page is built while the output is already open. If that throws, Commit is not reached.
    file.Write(ReportPage(report, facts, late));
    file.Commit();
}

}  // namespace botsift
