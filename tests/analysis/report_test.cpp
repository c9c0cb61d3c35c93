/*
 * Checks the statistics built from the rows of a log: the crawler names, the figures by type, the
 * tables, the charts and the CSV files. The usual path is a log text written to a temporary
 * folder, Analyse to turn it into rows, BuildReport to count them, and then the table, chart and
 * export functions, which take the finished report. One group of tests fills a RowStore directly
 * with 150,000 made-up rows and compares the report with figures worked out in plain maps and
 * sets. The test with a Controller runs each task to its end before it looks at the rows.
 */
#include "botsift/report/report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <numeric>
#include <set>

#include "botsift/app/controller.h"
#include "botsift/ingest/loading.h"
#include "test_support.h"

namespace botsift {
namespace {

TEST(CrawlerName, TheFirstTokenThatNamesACrawler) {
    // The name is the first word that holds bot, spider or crawler in any case, without the
    // version after the slash: "spider-feedback" and "bots" come too late in their agents to be
    // chosen. Dots, hyphens and underscores belong to a word, as in my_web-CRAWLER.v2. An agent
    // without such a word is counted with the browsers, and both "-" and an empty text count as no
    // agent.
    const std::pair<const char*, const char*> cases[] = {
        {"Mozilla/5.0+(compatible;+Bytespider;+spider-feedback@bytedance.com)", "Bytespider"},
        {"Mozilla/5.0+(compatible;+AhrefsBot/7.0;++http://ahrefs.com/robot/)", "AhrefsBot"},
        {"Mozilla/5.0+(compatible;+MSIE+9.0;+Windows+NT+6.1;+Trident/5.0);+360Spider",
         "360Spider"},
        {"Mozilla/5.0+(Windows+NT+6.1;+WOW64)+AppleWebKit/537.36+(KHTML,+like+Gecko)+"
         "Chrome/69.0.3497.81+YisouSpider/5.0+Safari/537.36",
         "YisouSpider"},
        {"Mozilla/5.0+(compatible;+YandexBot/3.0;++http://yandex.com/bots)", "YandexBot"},
        {"Mozilla/5.0+(compatible;+SemrushBot/7~bl)", "SemrushBot"},
        {"Mozilla/5.0+(Macintosh)+Applebot/0.1", "Applebot"},
        {"my_web-CRAWLER.v2", "my_web-CRAWLER.v2"},
        {"Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)+Chrome/120.0", "浏览器及其他"},
        {"-", "(空)"},
        {"", "(空)"},
    };
    for (const auto& [agent, name] : cases) EXPECT_EQ(CrawlerName(agent), name) << agent;
}

// The report keeps 4,095 groups apart (the spider table's types among them); the crawlers
// named past them are counted together as 其他爬虫, and no request is lost. Here the first
// crawler comes twice as often as the others, so it stays first.
TEST(Report, CrawlersPastTheMostNamesAreCountedAsOthers) {
    test::TempDir dir;
    std::string log = test::Header("cs-uri-stem cs(User-Agent) sc-status");
    // More than the 4,095 groups the report keeps apart, so some names are certain to be left
    // over.
    constexpr int kCrawlers = 5000;
    log += "/a Mozilla/5.0+(compatible;+Crawler0bot/1.0) 200\r\n";
    // Starts at 0 again, so Crawler0bot has two requests with the line above and the log has 5,001
    // in all.
    for (int k = 0; k < kCrawlers; ++k)
        log += "/a Mozilla/5.0+(compatible;+Crawler" + std::to_string(k) + "bot/1.0) 200\r\n";
    const SpiderTable spiders;
    LogAnalysis analysis;
    RowStore rows;
    ASSERT_EQ(analysis.Analyse(dir.Write("many.log", log), spiders, rows), HeaderResult::Recognised);
    ASSERT_EQ(rows.size(), std::size_t(kCrawlers + 1));
    const SpiderReport report = BuildReport(rows, spiders);
    // The unknown type, then its crawlers: 4,095 groups less the spider table's types and
    // the one kept for the others.
    const std::size_t named = 4095 - spiders.size() - 1;
    // With a table of nine types, named is 4095 - 9 - 1 = 4085. The report then has 1 + 4085 + 1 =
    // 4087 lines, and 5000 - 4085 = 915 requests go to the others.
    ASSERT_EQ(report.types.size(), 1 + named + 1);
    EXPECT_EQ(report.types[0].name, "未知类型");
    EXPECT_EQ(report.types[0].requests, std::uint64_t(kCrawlers + 1));
    EXPECT_EQ(report.types[1].name, "Crawler0bot");
    EXPECT_EQ(report.types[1].requests, 2u);
    const TypeFigures& others = report.types.back();
    EXPECT_EQ(others.name, "其他爬虫");
    EXPECT_EQ(others.requests, std::uint64_t(kCrawlers - named));
    std::uint64_t sum = 0;
    for (std::size_t line = 1; line < report.types.size(); ++line) sum += report.types[line].requests;
    EXPECT_EQ(sum, report.types[0].requests);
    EXPECT_EQ(report.total.requests, std::uint64_t(kCrawlers + 1));
}

// A small log whose figures were worked out by hand.
TEST(Report, FiguresOfASmallLog) {
    // Writes a request in the layout of kAllFields with a time taken of 15 in each line, so the
    // average and the 95% figure below both have to be 15.
    const auto line = [](const char* date, const char* time, const char* url, const char* ip,
                         const char* agent, const char* status) {
        return std::string(date) + " " + time + " 10.0.0.5 GET " + url + " - 80 - " + ip + " " +
               agent + " " + status + " 0 0 15\r\n";
    };
    test::TempDir dir;
    const std::string path = dir.Write(
        "x.log",
        test::Header(test::kAllFields) +
            line("2024-03-05", "08:00:01", "/a", "1.1.1.1", "Baiduspider", "200") +
            line("2024-03-05", "08:30:00", "/a", "1.1.1.2", "Baiduspider", "404") +
            line("2024-03-06", "09:00:00", "/b", "1.1.1.1", "Baiduspider", "301") +
            line("2024-03-05", "23:59:59", "/x", "2.2.2.2", "Mozilla/5.0+(compatible;+AhrefsBot/7.0)",
                 "500") +
            line("2024-03-05", "10:00:00", "/y", "2.2.2.3", "Mozilla/5.0+(Windows+NT+10.0)", "200") +
            line("2024-03-05", "10:00:01", "/x", "2.2.2.2", "-", "404") +
            line("2024-03-04", "07:00:00", "/g", "3.3.3.3", "Googlebot", "200"));
    const SpiderTable spiders;
    LogAnalysis analysis;
    RowStore rows;
    ASSERT_EQ(analysis.Analyse(path, spiders, rows), HeaderResult::Recognised);
    ASSERT_EQ(rows.size(), 7u);
    const SpiderReport report = BuildReport(rows, spiders);

    // The types with requests, the unknown type's crawlers under it; the rest in one line.
    ASSERT_EQ(report.types.size(), 6u);
    // The lines are 百度, 谷歌, the unknown type and then its three crawlers, which fixes the indexes
    // used in the rest of this test.
    const TypeFigures& baidu = report.types[0];
    EXPECT_EQ(baidu.name, "百度");
    EXPECT_EQ(baidu.requests, 3u);
    EXPECT_DOUBLE_EQ(baidu.share, 3.0 / 7.0);
    // The classes are counted from 2xx on: the statuses 200, 301 and 404 give one each in the
    // first three places.
    EXPECT_EQ(baidu.byStatusClass, (std::array<std::uint64_t, 5>{1, 1, 1, 0, 0}));
    EXPECT_EQ(baidu.distinctClientIps, 2u);
    EXPECT_EQ(baidu.distinctUrls, 2u);
    // Date and time are taken together; the time 09:00:00 on the 6th is later than 08:30:00 on the
    // 5th.
    EXPECT_EQ(baidu.firstSeen, "2024-03-05 08:00:01");
    EXPECT_EQ(baidu.lastSeen, "2024-03-06 09:00:00");
    EXPECT_EQ(baidu.byHour[8], 2u);
    EXPECT_EQ(baidu.byHour[9], 1u);
    EXPECT_EQ(baidu.byDate, (NamedCounts{{"2024-03-05", 2}, {"2024-03-06", 1}}));
    EXPECT_EQ(baidu.topUrls, (NamedCounts{{"/a", 2}, {"/b", 1}}));
    // The redirect of /b is no failure; only the 404 of /a is.
    EXPECT_EQ(baidu.topFailingUrls, (NamedCounts{{"/a", 1}}));

    EXPECT_EQ(report.types[1].name, "谷歌");
    EXPECT_EQ(report.types[1].firstSeen, "2024-03-04 07:00:00");
    // Names the types of the table that have no request, which get no line of their own in the
    // report.
    EXPECT_EQ(AbsentTypesLine(report), "没有请求的类型：MSN、有道、SOSO、雅虎、搜狗、必应、Alexa");

    const TypeFigures& unknown = report.types[2];
    EXPECT_EQ(unknown.kind, LineKind::kUnknown);
    EXPECT_EQ(unknown.name, "未知类型");
    EXPECT_EQ(unknown.requests, 3u);
    EXPECT_EQ(unknown.byStatusClass, (std::array<std::uint64_t, 5>{1, 0, 1, 1, 0}));
    EXPECT_EQ(unknown.distinctClientIps, 2u);
    EXPECT_EQ(unknown.firstSeen, "2024-03-05 10:00:00");
    EXPECT_EQ(unknown.lastSeen, "2024-03-05 23:59:59");
    EXPECT_EQ(unknown.byHour[10], 2u);
    EXPECT_EQ(unknown.byHour[23], 1u);
    // One 500 and one 404 for the same URL: server errors and client errors are both failures.
    // They come from different agents but belong to the same type.
    EXPECT_EQ(unknown.topFailingUrls, (NamedCounts{{"/x", 2}}));
    EXPECT_EQ(unknown.topUrls, (NamedCounts{{"/x", 2}, {"/y", 1}}));
    // Three names with one request each, so the order is that of their bytes: the bracket, then
    // the letter A, then the Chinese text. The lines in report.types are arranged differently,
    // with the named crawler first, then the browsers, and the empty agent last.
    EXPECT_EQ(report.unknownByCrawler,
              (NamedCounts{{"(空)", 1}, {"AhrefsBot", 1}, {"浏览器及其他", 1}}));
    // Each crawler's line has the figures of its own requests.
    const TypeFigures& ahrefs = report.types[3];
    EXPECT_EQ(ahrefs.name, "AhrefsBot");
    EXPECT_EQ(ahrefs.kind, LineKind::kCrawler);
    EXPECT_EQ(ahrefs.requests, 1u);
    EXPECT_EQ(ahrefs.byStatusClass, (std::array<std::uint64_t, 5>{0, 0, 0, 1, 0}));
    EXPECT_EQ(ahrefs.distinctClientIps, 1u);
    EXPECT_EQ(ahrefs.topFailingUrls, (NamedCounts{{"/x", 1}}));
    EXPECT_EQ(report.types[4].name, "浏览器及其他");
    EXPECT_EQ(report.types[5].name, "(空)");
    EXPECT_EQ(report.types[5].topUrls, (NamedCounts{{"/x", 1}}));

    EXPECT_EQ(report.total.requests, 7u);
    EXPECT_EQ(report.total.distinctClientIps, 5u);
    EXPECT_EQ(report.total.distinctUrls, 5u);
    EXPECT_EQ(report.total.firstSeen, "2024-03-04 07:00:00");

    // The same figures as the window's tables.
    const TextTable types = TypesTable(report);
    // The six lines of the report and the line of totals after them.
    ASSERT_EQ(types.rows.size(), 7u);
    // The log names time-taken but not sc-bytes: the time columns only.
    EXPECT_EQ(types.captions.back(), "95%耗时(ms)");
    // Share is 3 of 7, rounded to 42.86%. The three dashes are columns for which this log has no
    // figures, and the last two are the times; together the row has 17 cells.
    EXPECT_EQ(types.rows[0], (std::vector<std::string>{"百度", "3", "42.86%", "1", "1", "1", "0",
                                                       "0", "2", "2", "2024-03-05 08:00:01",
                                                       "2024-03-06 09:00:00", "—", "—", "—",
                                                       "15", "15"}));
    EXPECT_EQ(types.rows[3][0], "└ AhrefsBot");
    EXPECT_EQ(types.rows[6], (std::vector<std::string>{"合计", "7", "100.00%", "3", "1", "2", "1",
                                                        "0", "5", "5", "2024-03-04 07:00:00",
                                                        "2024-03-06 09:00:00", "—", "—", "—",
                                                        "15", "15"}));
    // The 24 hours are added after the 17 columns, so the column of hour h is 17 + h. A log
    // without times taken has 15 columns before the hours, as the test at the end of the file
    // shows.
    const TextTable hours = TypesTableWithHours(report);
    EXPECT_EQ(hours.captions.size(), 17u + 24u);
    EXPECT_EQ(hours.captions[17 + 23], "23时");
    EXPECT_EQ(hours.rows[2][17 + 10], "2");
    // Row 6 is the totals: the two requests of 百度 between 8 and 9 o'clock.
    EXPECT_EQ(hours.rows[6][17 + 8], "2");
    EXPECT_EQ(DetailTable(report, 0, Detail::kTopFailingUrls).rows,
              (std::vector<std::vector<std::string>>{{"/a", "1"}}));
    // Each day's requests by status class.
    const TextTable days = DetailTable(report, 0, Detail::kByDate);
    EXPECT_EQ(days.captions, (std::vector<std::string>{"日期", "次数", "2xx", "3xx", "4xx", "5xx"}));
    EXPECT_EQ(days.rows, (std::vector<std::vector<std::string>>{
                             {"2024-03-05", "2", "1", "0", "1", "0"},
                             {"2024-03-06", "1", "0", "1", "0", "0"}}));
    // A known type has no crawlers to list, and neither has a crawler's own line; index 2, the
    // unknown type, is the one with rows.
    EXPECT_TRUE(DetailTable(report, 0, Detail::kCrawlers).rows.empty());
    EXPECT_EQ(DetailTable(report, 2, Detail::kCrawlers).rows.size(), 3u);
    EXPECT_TRUE(DetailTable(report, 3, Detail::kCrawlers).rows.empty());
    EXPECT_EQ(ReportCsvName(), "蜘蛛统计.csv");
    EXPECT_EQ(ReportCsvName(report, 2, Detail::kTopFailingUrls), "蜘蛛统计-未知类型-失败最多的URL.csv");
    // Index 6 is the number of lines in the report and stands for the totals.
    EXPECT_EQ(ReportCsvName(report, 6, Detail::kByDate), "蜘蛛统计-合计-按日期.csv");
    // Three days: a chart by day, each type's line with a point for every day.
    EXPECT_TRUE(SpansDays(report));
    const ChartData byDay = ReportChart(report, ChartKind::kDays);
    EXPECT_EQ(byDay.title, "每天请求数");
    // The labels are the days of the whole log, so a type without requests on a day gets a 0 there
    // and its line keeps a point for each label.
    EXPECT_EQ(byDay.labels, (std::vector<std::string>{"03-04", "03-05", "03-06"}));
    ASSERT_EQ(byDay.lines.size(), 3u);  // 百度, 谷歌 and the unknown type (its crawlers are in it)
    EXPECT_EQ(byDay.lines[0].type, 0u);
    EXPECT_EQ(byDay.lines[0].values, (std::vector<std::uint64_t>{0, 2, 1}));
    EXPECT_EQ(byDay.lines[1].values, (std::vector<std::uint64_t>{1, 0, 0}));
    EXPECT_EQ(byDay.lines[2].type, 2u);
    EXPECT_EQ(byDay.lines[2].values, (std::vector<std::uint64_t>{0, 3, 0}));
    // The busiest point is 3, the unknown type on 03-05, and the axis ends at the next round
    // number.
    EXPECT_EQ(byDay.ceiling, 5u);
    // Every tab of 百度 in one file, after the types table.
    const std::string all = dir.Path("all.csv");
    EXPECT_EQ(ReportTabsCsvName(report, 0), "蜘蛛统计-百度-全部.csv");
    ExportReportTabs(report, 0, all);
    std::ifstream in(all, std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // rfind with a start of 0 tries only the beginning of the text, so this checks how the file
    // starts: with the UTF-8 mark, then the title and the captions.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF蜘蛛统计\r\n蜘蛛类型,请求数,", 0), 0u);
    EXPECT_NE(csv.find("\r\n\r\n百度 - 按日期\r\n日期,次数,2xx,3xx,4xx,5xx\r\n"
                       "2024-03-05,2,1,0,1,0\r\n2024-03-06,1,0,1,0,0\r\n"),
              std::string::npos);
    // /a twice and /b once all lie in the root, and one of these three requests failed.
    EXPECT_NE(csv.find("\r\n\r\n百度 - 目录\r\n目录,请求数,失败数\r\n/,3,1\r\n"), std::string::npos);
    // A blank line stands before each tab's table and none before the types table at the top, so
    // the number of blank lines is the number of tabs.
    std::size_t sections = 0;
    for (std::size_t at = csv.find("\r\n\r\n"); at != std::string::npos; at = csv.find("\r\n\r\n", at + 1))
        ++sections;
    EXPECT_EQ(sections, kDetailCaptions.size());
    const ChartData byHour = ReportChart(report, ChartKind::kHours);
    EXPECT_EQ(byHour.labels.size(), 24u);
    // The requests at 08:00:01 and 08:30:00.
    EXPECT_EQ(byHour.lines[0].values[8], 2u);
}

// Enough rows to be counted in shares side by side and added up: every figure equals one
// worked out plainly. Some dates have an unusual form, some rows stop early. The URLs and
// client IPs come again and again, or are mostly distinct (then the counts outgrow the
// shares' tables and are split in ranges); some IPs are no plain IPv4 address, among them
// ones that only a leading zero tells apart. The unknown type's rows come from a crawler and
// from browsers, each of which gets a line; most rows have a time taken (a few of over a
// minute) and bytes sent.
class ReportShares : public testing::TestWithParam<bool> {};

TEST_P(ReportShares, AddUpToThePlainFigures) {
    // True draws URLs from about a million names and varies the second part of the address; false
    // keeps to 3,000 names and so repeats them often.
    const bool distinct = GetParam();
    RowStore rows;
    rows.SetSpiderLabels({"a", "b"});
    std::vector<std::string> texts;
    // The reference figures of one line, kept in ordered sets and maps with nothing cut or shared,
    // so that a mistake in the faster counting cannot be repeated here.
    struct Plain {
        std::uint64_t requests = 0;
        std::set<std::string> ips, urls;
        std::map<std::string, std::uint64_t> byUrl, failing, byDate;
        // Compared as text, as "date time". A date written 2024-3-5 therefore comes after
        // 2024-03-09, because "3" is greater than "0".
        std::string first, last;
        std::vector<std::uint32_t> times;
        std::map<std::string, std::vector<std::uint32_t>> timesByUrl;
        // sized is the number of rows with bytes sent, the divisor of their average.
        std::uint64_t bytes = 0, sized = 0;
    };
    // Interned before the loop, so the rows refer to two agent numbers and not to 150,000 texts.
    const std::uint32_t crawler = rows.InternAgent("Mozilla/5.0+(compatible;+XBot/1.0)");
    const std::uint32_t browser = rows.InternAgent("Mozilla/5.0+(Windows+NT+10.0)");
    // The keys are 0 for a, 1 for b, 2 for the unknown type, 3 for the totals, 4 for the crawler
    // and 5 for the browsers.
    std::map<int, Plain> plain;
    std::uint32_t seed = 7;
    // A fixed start gives the same rows in each run. The value returned is between 0 and
    // 1,000,002, not the whole seed.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000003u; };
    const std::size_t count = 150000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t r = next();
        // Gives -1, 0 or 1, where -1 is a row whose type is unknown.
        const int spider = int(r % 3) - 1;
        // Built with append: GCC 12 warns wrongly about "literal" + std::string here.
        const auto cat = [](std::initializer_list<std::string> parts) {
            std::string text;
            for (const std::string& part : parts) text.append(part);
            return text;
        };
        // A quarter of the rows go to one of /d0/ to /d4/ and the others to the root, which makes
        // the six directories expected at the end of this test.
        const std::string folder = r % 4 == 0 ? cat({"/d", std::to_string(r % 5), "/"}) : "/";
        const std::string url = cat({folder, "p", std::to_string(next() % (distinct ? 1000003 : 3000))});
        std::string ip = cat({"10.", std::to_string(distinct ? next() % 250 : 0), ".",
                              std::to_string(next() % 40), ".", std::to_string(r % 200)});
        if (r % 11 == 0) ip = cat({"0", ip});
        // Comes after the leading zero and replaces it, so a row that meets both conditions has
        // the longer form.
        if (r % 13 == 0) ip = cat({"2001:db8::", std::to_string(r % 300)});
        const std::string date = r % 97 == 0 ? cat({"2024-3-", std::to_string(r % 9)})
                                             : cat({"2024-03-0", std::to_string(1 + r % 9)});
        const std::string time = cat({r % 24 < 10 ? "0" : "", std::to_string(r % 24), ":00:0",
                                      std::to_string(next() % 10)});
        const std::string status = r % 5 == 0 ? "404" : "200";
        RowCells cells;
        // The cells hold views and not copies, so the strings built above have to live until
        // Append has been called.
        cells.text[RowCells::Slot(kUrlItem)] = url;
        cells.text[RowCells::Slot(kDateItem)] = date;
        cells.text[RowCells::Slot(kTimeItem)] = time;
        cells.text[RowCells::Slot(kStatusItem)] = status;
        cells.text[RowCells::Slot(kClientIpItem)] = ip;
        cells.spider = spider;
        // A short row still has its URL, date, time and bytes. The status and client IP written
        // into the slots above are beyond its end and must not be counted.
        cells.count = r % 1001 == 0 ? kStatusItem : kSubItemCount;  // stops before its status
        const bool fromCrawler = r % 7 < 4;
        if (spider < 0) cells.agent = fromCrawler ? crawler : browser;
        // A few rows take 70,000 to 74,999 ms, the others less than 2,000, so the figures must
        // hold values above 65,535 as well.
        const std::uint32_t ms = r % 1009 == 0 ? 70000 + r % 5000 : next() % 2000;
        const bool timed = r % 17 != 0;
        // Up to about a billion for one row, so the sum needs 64 bits after a few of them.
        const std::uint64_t bytes = next() * 1000ull;
        cells.cost = RequestCost::Of(timed ? std::to_string(ms) : "-", std::to_string(bytes));
        rows.Append(cells);
        // A row adds to its type's line and to the totals, and a row of the unknown type also to
        // the line of its crawler or of the browsers.
        std::vector<int> lines{spider < 0 ? 2 : spider, 3};
        if (spider < 0) lines.push_back(fromCrawler ? 4 : 5);
        for (const int type : lines) {
            Plain& p = plain[type];
            if (timed) {
                p.times.push_back(ms);
                p.timesByUrl[url].push_back(ms);
            }
            p.bytes += bytes;
            ++p.sized;
            ++p.requests;
            p.urls.insert(url);
            ++p.byUrl[url];
            ++p.byDate[date];
            // Mirrors the count set above: the rows that stop early add to neither the clients nor
            // the failures.
            if (cells.count == kSubItemCount) {
                p.ips.insert(ip);
                if (status == "404") ++p.failing[url];
            }
            const std::string moment = cat({date, " ", time});
            if (p.first.empty() || moment < p.first) p.first = moment;
            if (p.last.empty() || moment > p.last) p.last = moment;
        }
    }
    // Largest count first, equal counts by name, then cut to the most the report lists. The name
    // has to be part of the comparison because std::sort does not keep the order of equal
    // elements.
    const auto top = [](const std::map<std::string, std::uint64_t>& counts) {
        NamedCounts named(counts.begin(), counts.end());
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
        if (named.size() > kMostUrls) named.resize(kMostUrls);
        return named;
    };
    // Taken by value, since the times are sorted in place and the caller's map is needed again.
    const auto slowest = [](std::map<std::string, std::vector<std::uint32_t>> byUrl) {
        std::vector<SlowUrl> slow;
        for (auto& [url, times] : byUrl) {
            // A URL with too few timed requests is left out, so one slow request does not put it
            // at the top.
            if (times.size() < kSlowUrlLeast) continue;
            std::sort(times.begin(), times.end());
            const std::size_t n = times.size();
            // With an even number the median is the mean of the middle two, with a half rounded
            // up: 10 and 13 give 24 / 2 = 12. The cast makes the sum 64 bits wide.
            const std::uint64_t median =
                n % 2 != 0 ? times[n / 2] : (std::uint64_t(times[n / 2 - 1]) + times[n / 2] + 1) / 2;
            slow.push_back({url, n, median});
        }
        std::sort(slow.begin(), slow.end(), [](const SlowUrl& a, const SlowUrl& b) {
            if (a.medianMs != b.medianMs) return a.medianMs > b.medianMs;
            return a.requests != b.requests ? a.requests > b.requests : a.url < b.url;
        });
        if (slow.size() > kMostUrls) slow.resize(kMostUrls);
        return slow;
    };
    const SpiderReport report = BuildReport(rows, SpiderTable("A=a,B=b"));
    // a, b, the unknown type, and under it the crawler, then the browsers.
    ASSERT_EQ(report.types.size(), 5u);
    EXPECT_EQ(report.types[3].name, "XBot");
    EXPECT_EQ(report.types[4].name, kBrowsersAndOthers);
    EXPECT_TRUE(report.timed && report.sized);
    // Plain line -> line of the report (the totals' being the number of lines).
    const std::map<int, std::size_t> lineOf{{0, 0}, {1, 1}, {2, 2}, {3, 5}, {4, 3}, {5, 4}};
    for (const auto& [type, got] : {std::pair{0, &report.types[0]}, {1, &report.types[1]},
                                    {2, &report.types[2]}, {3, &report.total},
                                    {4, &report.types[3]}, {5, &report.types[4]}}) {
        std::vector<std::uint32_t> times = plain[type].times;
        std::sort(times.begin(), times.end());
        EXPECT_EQ(got->timed, times.size()) << type;
        // Half the divisor is added before the division, which rounds to the nearest: 10 and 11
        // give (21 + 1) / 2 = 11.
        EXPECT_EQ(got->averageMs,
                  (std::accumulate(times.begin(), times.end(), std::uint64_t(0)) + times.size() / 2) /
                      times.size())
            << type;
        // The smallest time that at least 95% of the requests do not exceed. For 100 times the
        // index is (9500 + 99) / 100 - 1 = 94, the 95th; for a single time it is 0.
        EXPECT_EQ(got->p95Ms, times[(times.size() * 95 + 99) / 100 - 1]) << type;
        EXPECT_EQ(got->bytesSent, plain[type].bytes) << type;
        EXPECT_EQ(got->averageBytes, (plain[type].bytes + plain[type].sized / 2) / plain[type].sized)
            << type;
        // Worked out when asked for.
        EXPECT_FALSE(got->slowCounted);
        const std::vector<SlowUrl> slow =
            SlowestUrls(rows, SpiderTable("A=a,B=b"), report, lineOf.at(type));
        EXPECT_EQ(slow, slowest(plain[type].timesByUrl)) << type;
        // With 3,000 names in 150,000 rows there are URLs enough to fill the list. With mostly
        // distinct URLs this is not certain, so the length is left unchecked.
        if (!distinct) {
            EXPECT_EQ(slow.size(), kMostUrls) << type;
        }
    }
    for (const auto& [type, line] : {std::pair{0, &report.types[0]}, {1, &report.types[1]},
                                     {2, &report.types[2]}, {3, &report.total},
                                     {4, &report.types[3]}, {5, &report.types[4]}}) {
        const TypeFigures* gotLine = line;
        const Plain& want = plain[type];
        const TypeFigures& got = *gotLine;
        EXPECT_EQ(got.requests, want.requests) << type;
        EXPECT_EQ(got.distinctClientIps, want.ips.size()) << type;
        EXPECT_EQ(got.distinctUrls, want.urls.size()) << type;
        EXPECT_EQ(got.topUrls, top(want.byUrl)) << type;
        EXPECT_EQ(got.topFailingUrls, top(want.failing)) << type;
        EXPECT_EQ(got.byDate, NamedCounts(want.byDate.begin(), want.byDate.end())) << type;
        EXPECT_EQ(got.firstSeen, want.first) << type;
        EXPECT_EQ(got.lastSeen, want.last) << type;
        // Works the directories out from the full counts by URL and not from the top list, which
        // is cut.
        std::map<std::string, DirectoryFigures> directories;
        for (const auto& [url, n] : want.byUrl) {
            DirectoryFigures& d = directories[std::string(DirectoryOf(url))];
            d.directory = DirectoryOf(url);
            d.requests += n;
        }
        // A failing URL is in byUrl too, so its directory exists already with its name and
        // requests.
        for (const auto& [url, n] : want.failing) directories[std::string(DirectoryOf(url))].failing += n;
        std::vector<DirectoryFigures> byDirectory;
        for (const auto& [name, d] : directories) byDirectory.push_back(d);
        std::sort(byDirectory.begin(), byDirectory.end(), [](const auto& a, const auto& b) {
            return a.requests != b.requests ? a.requests > b.requests : a.directory < b.directory;
        });
        EXPECT_EQ(got.byDirectory, byDirectory) << type;
        // Guards the test data: the root and /d0/ to /d4/ must all have come up in each line.
        EXPECT_EQ(byDirectory.size(), 6u) << type;
    }
}

TEST(Report, TheDirectoryIsTheFirstPathSegment) {
    // The directory ends at the second slash; without one it is the root, also for "-" and an
    // empty URL. In "//x" the first segment is empty, so the result is the two slashes.
    const std::pair<const char*, const char*> cases[] = {
        {"/news/a.htm", "/news/"}, {"/news/2024/b.htm", "/news/"}, {"/news/", "/news/"},
        {"/a.htm", "/"},           {"/", "/"},                     {"", "/"},
        {"-", "/"},                {"//x", "//"},                  {"/\u65B0\u95FB/a", "/\u65B0\u95FB/"},
    };
    for (const auto& [url, directory] : cases) EXPECT_EQ(DirectoryOf(url), directory) << url;
}

INSTANTIATE_TEST_SUITE_P(Report, ReportShares, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "MostlyDistinct" : "Repeated";
                         });

TEST(Report, TheChartsAxisEndsAtARoundNumber) {
    // The ends are 1, 2.5 or 5 times a power of ten, and at least 5, so a log without requests
    // still has an axis. A value that is itself such a number keeps it, as 5 does, while 5001 goes
    // on to 10000.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 5}, {1, 5}, {5, 5}, {6, 10}, {11, 25}, {26, 50}, {4600, 5000}, {5001, 10000},
        {12001, 25000}};
    for (const auto& [busiest, top] : cases) EXPECT_EQ(ChartCeiling(busiest), top) << busiest;
}

// Rows read in parts keep their agents: each part numbers its own, and joining renumbers.
TEST(Report, AgentsSurviveReadingInParts) {
    std::string log = test::Header(test::kAllFields);
    for (int i = 0; i < 300; ++i) {
        log += "2024-03-05 08:00:01 10.0.0.5 GET /p - 80 - 1.2.3.4 Agent" + std::to_string(i % 7) +
               "Bot 200 0 0 15\r\n";
    }
    test::TempDir dir;
    const std::string path = dir.Write("x.log", log);
    const SpiderTable spiders;
    LogAnalysis analysis;
    // Three parts and small pieces, so the same seven agents turn up in more than one part and get
    // numbers there that need not agree.
    analysis.options = ReadOptions{3, 1, 64};
    RowStore rows;
    ASSERT_EQ(analysis.Analyse(path, spiders, rows), HeaderResult::Recognised);
    ASSERT_EQ(rows.size(), 300u);
    for (std::size_t row = 0; row < 300; ++row) {
        // Compares the text behind the number and not the number itself, which depends on how the
        // parts were joined.
        ASSERT_EQ(rows.Agent(rows.AgentOf(row)), "Agent" + std::to_string(row % 7) + "Bot");
    }
    const SpiderReport report = BuildReport(rows, spiders);
    ASSERT_EQ(report.unknownByCrawler.size(), 7u);
    // 300 is 42 times 7 and 6 more, so Agent0Bot to Agent5Bot have 43 requests and Agent6Bot has
    // 42. Among equal counts the name decides.
    EXPECT_EQ(report.unknownByCrawler[0], (std::pair<std::string, std::uint64_t>{"Agent0Bot", 43}));
}

}  // namespace
// A column the log does not have counts nothing: no client IP, no URL, no date is counted
// from the list's "--", the figures read "—" and one line names the columns. A log appended
// with the column counts its own rows.
TEST(Report, MissingColumnsCountNothing) {
    test::TempDir dir;
    WaitingView view;
    Controller controller(view);
    controller.Analyse(dir.Write("u_ex01.log", test::Header("time cs(User-Agent) sc-status") +
                                                    "08:00:01 Baiduspider 200\r\n"
                                                    "09:00:01 Googlebot 404\r\n"));
    // The controller's work has to be run to its end before List().Rows() is read, both here and
    // after Append.
    view.RunToEnd(controller);
    const SpiderReport bare = BuildReport(controller.List().Rows(), controller.Spiders());
    EXPECT_EQ(bare.missingColumns, (std::vector<std::string>{"date", "cs-uri-stem", "c-ip"}));
    EXPECT_EQ(MissingColumnsLine(bare), "日志中没有以下列，相关数字以“—”表示：date、cs-uri-stem、c-ip");
    // Two rows show "--" as their client. Counted as a text it would give 1 here, and the same
    // holds for the URLs.
    EXPECT_EQ(bare.total.distinctClientIps, 0u);
    EXPECT_EQ(bare.total.distinctUrls, 0u);
    EXPECT_TRUE(bare.total.topUrls.empty());
    EXPECT_TRUE(bare.total.byDate.empty());
    EXPECT_EQ(bare.total.byHour[8], 1u);  // the time is there
    // The statuses are known and counted, but first and last seen are dashes although the log has
    // times, because a time without a date does not say when.
    const std::vector<std::string> total = TypesTable(bare).rows.back();
    EXPECT_EQ(total, (std::vector<std::string>{"合计", "2", "100.00%", "1", "0", "1", "0", "0", "—",
                                               "—", "—", "—", "—", "—", "—"}));

    // Appended: a log that has the columns.
    controller.Append({dir.Write("u_ex02.log",
                                 test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status") +
                                     "2024-03-06 10:00:00 /a 1.2.3.4 Baiduspider 200\r\n")});
    view.RunToEnd(controller);
    const SpiderReport mixed = BuildReport(controller.List().Rows(), controller.Spiders());
    // A column counts as present once one of the logs in the list has it.
    EXPECT_TRUE(mixed.missingColumns.empty());
    EXPECT_EQ(MissingColumnsLine(mixed), "");
    EXPECT_EQ(mixed.total.distinctClientIps, 1u);
    EXPECT_EQ(mixed.total.distinctUrls, 1u);
    EXPECT_EQ(mixed.total.topUrls, (NamedCounts{{"/a", 1}}));
    // The times of the first log are earlier in the day, but its rows have no date and so take no
    // part in first and last seen.
    EXPECT_EQ(mixed.total.firstSeen, "2024-03-06 10:00:00");
    EXPECT_EQ(mixed.total.lastSeen, "2024-03-06 10:00:00");
    EXPECT_EQ(mixed.total.byDate, (NamedCounts{{"2024-03-06", 1}}));
}

}  // namespace botsift

namespace botsift {
namespace {

TEST(ReportTables, SortByFiguresThenTextsKeepingTiesInOrder) {
    TextTable table{{"name", "n"}, {{"b", "1,200"}, {"a", "99"}, {"c", ""}, {"d", "99"}, {"e", "x"}}};
    const auto names = [&] {
        std::string order;
        for (const auto& row : table.rows) order += row[0];
        return order;
    };
    SortTable(table, 1, false);
    EXPECT_EQ(names(), "adbce");  // 99 before 1,200; figures before texts; ties keep order
    SortTable(table, 1, true);
    // Sorted from the order left by the line before. The descending order is not the ascending one
    // reversed: a stays in front of d, which has the same figure.
    EXPECT_EQ(names(), "ecbad");
    SortTable(table, 0, false);
    EXPECT_EQ(names(), "abcde");
    // A click sorts by the column, figures largest first; again, the other way round.
    const TableOrder first = TableOrder{}.Clicked(4);
    EXPECT_EQ(first.column, 4);
    EXPECT_TRUE(first.descending);
    EXPECT_FALSE(first.Clicked(4).descending);
    // Column 0 holds the names, which start in ascending order, while the other columns start with
    // the largest figure.
    EXPECT_FALSE(first.Clicked(0).descending);
    // Digit groups, percentages and the dash for a missing figure all count as figures, so such a
    // column is not torn apart when it is sorted.
    EXPECT_TRUE(IsFigureText("1,234") && IsFigureText("12.50%") && IsFigureText("—"));
    // One letter at the end makes a text of it, however many digits stand before.
    EXPECT_FALSE(IsFigureText("") || IsFigureText("百度") || IsFigureText("192.0.2.1x"));
}

// Counts show their digit groups in the windows; the CSV files hold plain numbers.
TEST(ReportTables, CountsShowDigitGroupsAndExportWithout) {
    RowStore rows;
    rows.SetSpiderLabels({"百度"});
    RowCells cells;
    cells.text[RowCells::Slot(kUrlItem)] = "/a,1";
    cells.text[RowCells::Slot(kDateItem)] = "2024-03-05";
    cells.text[RowCells::Slot(kTimeItem)] = "08:00:00";
    cells.text[RowCells::Slot(kStatusItem)] = "200";
    cells.text[RowCells::Slot(kClientIpItem)] = "1.2.3.4";
    cells.spider = 0;
    cells.count = kSubItemCount;
    // The same cells are appended again and again; 1,234 is the smallest kind of count that needs
    // a separator, four digits long.
    for (int i = 0; i < 1234; ++i) rows.Append(cells);
    const SpiderReport report = BuildReport(rows, SpiderTable("百度=Baiduspider"));
    const TextTable types = TypesTableWithHours(report);
    EXPECT_EQ(types.rows[0][1], "1,234");
    EXPECT_EQ(types.rows[0][3], "1,234");  // 2xx
    // These rows have neither a time taken nor bytes sent, so there are 15 columns before the
    // hours.
    EXPECT_EQ(types.rows[0][15 + 8], "1,234");  // 8时
    EXPECT_EQ(DetailTable(report, 0, Detail::kTopUrls).rows[0],
              (std::vector<std::string>{"/a,1", "1,234"}));
    test::TempDir dir;
    const std::string path = dir.Path("report.csv");
    ExportReportCsv(DetailTable(report, 0, Detail::kTopUrls), path);
    std::ifstream in(path, std::ios::binary);
    const std::string csv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The URL is put in quotes because of its comma. The count loses its digit group, which would
    // otherwise need quotes as well and would not read as a number.
    EXPECT_EQ(csv, "\xEF\xBB\xBFURL,次数\r\n\"/a,1\",1234\r\n");
}

}  // namespace
}  // namespace botsift
