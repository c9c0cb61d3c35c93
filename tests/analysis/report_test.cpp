#include "botsift/report.h"

#include <gtest/gtest.h>

#include "botsift/analysis.h"
#include "test_support.h"

namespace botsift {
namespace {

TEST(CrawlerName, TheFirstTokenThatNamesACrawler) {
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

// A small log whose figures were worked out by hand.
TEST(Report, FiguresOfASmallLog) {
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
    test::RecordingHost host;
    RunAnalysis(path, analysis, spiders, host);
    ASSERT_EQ(host.rows.size(), 7u);
    const SpiderReport report = BuildReport(host.rows, spiders);

    ASSERT_EQ(report.types.size(), 10u);
    const TypeFigures& baidu = report.types[0];
    EXPECT_EQ(baidu.name, "百度");
    EXPECT_EQ(baidu.requests, 3u);
    EXPECT_DOUBLE_EQ(baidu.share, 3.0 / 7.0);
    EXPECT_EQ(baidu.byStatusClass, (std::array<std::uint64_t, 5>{1, 1, 1, 0, 0}));
    EXPECT_EQ(baidu.distinctClientIps, 2u);
    EXPECT_EQ(baidu.distinctUrls, 2u);
    EXPECT_EQ(baidu.firstSeen, "2024-03-05 08:00:01");
    EXPECT_EQ(baidu.lastSeen, "2024-03-06 09:00:00");
    EXPECT_EQ(baidu.byHour[8], 2u);
    EXPECT_EQ(baidu.byHour[9], 1u);
    EXPECT_EQ(baidu.byDate, (NamedCounts{{"2024-03-05", 2}, {"2024-03-06", 1}}));
    EXPECT_EQ(baidu.topUrls, (NamedCounts{{"/a", 2}, {"/b", 1}}));
    EXPECT_EQ(baidu.topFailingUrls, (NamedCounts{{"/a", 1}}));

    EXPECT_EQ(report.types[1].name, "谷歌");
    EXPECT_EQ(report.types[1].firstSeen, "2024-03-04 07:00:00");
    EXPECT_EQ(report.types[2].requests, 0u);
    EXPECT_EQ(report.types[2].firstSeen, "");

    const TypeFigures& unknown = report.types[9];
    EXPECT_EQ(unknown.name, "未知类型");
    EXPECT_EQ(unknown.requests, 3u);
    EXPECT_EQ(unknown.byStatusClass, (std::array<std::uint64_t, 5>{1, 0, 1, 1, 0}));
    EXPECT_EQ(unknown.distinctClientIps, 2u);
    EXPECT_EQ(unknown.firstSeen, "2024-03-05 10:00:00");
    EXPECT_EQ(unknown.lastSeen, "2024-03-05 23:59:59");
    EXPECT_EQ(unknown.byHour[10], 2u);
    EXPECT_EQ(unknown.byHour[23], 1u);
    EXPECT_EQ(unknown.topFailingUrls, (NamedCounts{{"/x", 2}}));
    EXPECT_EQ(unknown.topUrls, (NamedCounts{{"/x", 2}, {"/y", 1}}));
    EXPECT_EQ(report.unknownByCrawler,
              (NamedCounts{{"(空)", 1}, {"AhrefsBot", 1}, {"浏览器及其他", 1}}));

    EXPECT_EQ(report.total.requests, 7u);
    EXPECT_EQ(report.total.distinctClientIps, 5u);
    EXPECT_EQ(report.total.distinctUrls, 5u);
    EXPECT_EQ(report.total.firstSeen, "2024-03-04 07:00:00");

    // The same figures as the window's tables.
    const TextTable types = TypesTable(report);
    ASSERT_EQ(types.rows.size(), 11u);
    EXPECT_EQ(types.rows[0], (std::vector<std::string>{"百度", "3", "42.86%", "1", "1", "1", "0",
                                                       "0", "2", "2", "2024-03-05 08:00:01",
                                                       "2024-03-06 09:00:00"}));
    EXPECT_EQ(types.rows[2][1], "0");
    EXPECT_EQ(types.rows[10], (std::vector<std::string>{"合计", "7", "100.00%", "3", "1", "2", "1",
                                                        "0", "5", "5", "2024-03-04 07:00:00",
                                                        "2024-03-06 09:00:00"}));
    const TextTable hours = TypesTableWithHours(report);
    EXPECT_EQ(hours.captions.size(), 12u + 24u);
    EXPECT_EQ(hours.captions[12 + 23], "23时");
    EXPECT_EQ(hours.rows[9][12 + 10], "2");
    EXPECT_EQ(hours.rows[10][12 + 8], "2");
    EXPECT_EQ(DetailTable(report, 0, Detail::kTopFailingUrls).rows,
              (std::vector<std::vector<std::string>>{{"/a", "1"}}));
    EXPECT_EQ(DetailTable(report, 0, Detail::kByDate).captions,
              (std::vector<std::string>{"日期", "次数"}));
    EXPECT_TRUE(DetailTable(report, 0, Detail::kCrawlers).rows.empty());
    EXPECT_EQ(DetailTable(report, 9, Detail::kCrawlers).rows.size(), 3u);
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
    analysis.options = ReadOptions{3, 1, 64};
    test::RecordingHost host;
    RunAnalysis(path, analysis, spiders, host);
    ASSERT_EQ(host.rows.size(), 300u);
    for (std::size_t row = 0; row < 300; ++row) {
        ASSERT_EQ(host.rows.Agent(host.rows.AgentOf(row)), "Agent" + std::to_string(row % 7) + "Bot");
    }
    const SpiderReport report = BuildReport(host.rows, spiders);
    ASSERT_EQ(report.unknownByCrawler.size(), 7u);
    EXPECT_EQ(report.unknownByCrawler[0], (std::pair<std::string, std::uint64_t>{"Agent0Bot", 43}));
}

}  // namespace
}  // namespace botsift
