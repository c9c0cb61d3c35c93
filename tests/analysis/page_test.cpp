// The crawlers' address blocks, and the report as one web page.

#include <gtest/gtest.h>

#include <fstream>

#include "botsift/ingest/loading.h"
#include "botsift/report/report.h"
#include "test_support.h"

namespace botsift {
namespace {

TEST(AddressBlocks, TheBlockOfAnAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"220.181.108.75", "220.181.108.0/24"},
        {"220.181.108.1", "220.181.108.0/24"},
        {"010.001.002.003", "10.1.2.0/24"},  // leading zeros read as decimal
        {"2400:da00:1:2:3:4:5:6", "2400:da00:1::/48"},
        {"2400:DA00:0001::1", "2400:da00:1::/48"},
        {"fe80::1%4", "fe80::/48"},
        {"::ffff:1.2.3.4", "1.2.3.0/24"},  // IPv4 written as IPv6
        {"-", "(非IP地址)"},
        {"example.com", "(非IP地址)"},
        {"1.2.3", "(非IP地址)"},
    };
    for (const auto& [ip, block] : cases) EXPECT_EQ(AddressBlockOf(ip), block) << ip;
}

std::string Line(const char* date, const char* time, const char* url, const char* ip, const char* agent,
                 const char* status) {
    return std::string(date) + " " + time + " 10.0.0.5 GET " + url + " - 80 - " + ip + " " + agent + " " +
           status + " 0 0 15\r\n";
}

struct Fixture {
    test::TempDir dir;
    SpiderTable spiders;
    RowStore rows;
    SpiderReport report;

    explicit Fixture(const std::string& body, const VerdictStore* verdicts = nullptr) {
        LogAnalysis analysis;
        const std::string path = dir.Write("u_ex240305.log", test::Header(test::kAllFields) + body);
        EXPECT_EQ(analysis.Analyse(path, spiders, rows), HeaderResult::Recognised);
        report = BuildReport(rows, spiders, nullptr, verdicts);
    }
};

// Two Baiduspider blocks, one of them checked, an IPv6 block and addresses that are none;
// the unknown type's crawler and browsers. Every figure by hand.
TEST(AddressBlocks, EveryLinesBlocksWithTheirFigures) {
    VerdictStore verdicts;
    verdicts.Put(*ParseIp("220.181.108.75"), "百度", {Verdict::kGenuine, "baiduspider-220-181-108-75.crawl.baidu.com", 1, 0});
    verdicts.Put(*ParseIp("220.181.108.9"), "百度", {Verdict::kFake, "x.example.net", 1, 0});
    const std::string body =
        Line("2024-03-05", "08:00:01", "/a", "220.181.108.75", "Baiduspider", "200") +
        Line("2024-03-05", "09:00:00", "/b", "220.181.108.75", "Baiduspider", "404") +
        Line("2024-03-06", "07:00:00", "/a", "220.181.108.9", "Baiduspider", "301") +
        Line("2024-03-04", "23:00:00", "/c", "123.125.71.20", "Baiduspider", "500") +
        Line("2024-03-05", "10:00:00", "/a", "2400:da00:1::5", "Mozilla/5.0+(compatible;+AhrefsBot/7.0)", "200") +
        Line("2024-03-05", "10:00:01", "/a", "2400:da00:1:ff::6", "Mozilla/5.0+(Windows+NT+10.0)", "200") +
        Line("2024-03-05", "10:00:02", "/z", "-", "Mozilla/5.0+(Windows+NT+10.0)", "200");
    Fixture f(body, &verdicts);
    const std::vector<LineBlocks> blocks = AddressBlocks(f.rows, f.spiders, f.report);
    ASSERT_EQ(blocks.size(), f.report.types.size() + 1);
    ASSERT_EQ(f.report.types[0].name, "百度");
    SetAddressBlocks(f.report, blocks);

    const TextTable baidu = DetailTable(f.report, 0, Detail::kIpBlocks);
    EXPECT_EQ(baidu.captions, (std::vector<std::string>{"IP段", "请求数", "占比", "真实", "假冒", "未能验证", "2xx",
                                                        "3xx", "4xx", "5xx", "URL数", "最早访问", "最近访问"}));
    EXPECT_EQ(baidu.rows, (std::vector<std::vector<std::string>>{
                              {"220.181.108.0/24", "3", "75.00%", "2", "1", "0", "1", "1", "1", "0", "2",
                               "2024-03-05 08:00:01", "2024-03-06 07:00:00"},
                              {"123.125.71.0/24", "1", "25.00%", "0", "0", "0", "0", "0", "0", "1", "1",
                               "2024-03-04 23:00:00", "2024-03-04 23:00:00"}}));
    EXPECT_EQ(blocks[0].count, 2u);

    // The unknown type: its crawler's and its browsers' requests, which no check covers.
    ASSERT_EQ(f.report.types[1].kind, LineKind::kUnknown);
    const TextTable unknown = DetailTable(f.report, 1, Detail::kIpBlocks);
    EXPECT_EQ(unknown.rows, (std::vector<std::vector<std::string>>{
                                {"2400:da00:1::/48", "2", "66.67%", "—", "—", "—", "2", "0", "0", "0", "1",
                                 "2024-03-05 10:00:00", "2024-03-05 10:00:01"},
                                {"(非IP地址)", "1", "33.33%", "—", "—", "—", "1", "0", "0", "0", "1",
                                 "2024-03-05 10:00:02", "2024-03-05 10:00:02"}}));
    // A crawler's line: only its own requests.
    ASSERT_EQ(f.report.types[2].name, "AhrefsBot");
    EXPECT_EQ(DetailTable(f.report, 2, Detail::kIpBlocks).rows.size(), 1u);
    EXPECT_EQ(DetailTable(f.report, 2, Detail::kIpBlocks).rows[0][1], "1");

    // The totals: every block, the verdicts of every type; distinct URLs across the types.
    const std::size_t totals = f.report.types.size();
    const TextTable all = DetailTable(f.report, totals, Detail::kIpBlocks);
    ASSERT_EQ(all.rows.size(), 4u);
    EXPECT_EQ(all.rows[0][0], "220.181.108.0/24");
    EXPECT_EQ(all.rows[1][0], "2400:da00:1::/48");  // 2 requests; then the 1s in address order
    EXPECT_EQ(all.rows[1][10], "1");
    EXPECT_EQ(all.rows[2][0], "(非IP地址)");
    EXPECT_EQ(all.rows[3][0], "123.125.71.0/24");
    EXPECT_EQ(all.rows[0][3], "2");
    EXPECT_EQ(all.rows[0][4], "1");
    EXPECT_EQ(DetailNote(Detail::kIpBlocks), "按观察到的地址段统计；搜索引擎未公布其地址段");
}

// A line keeps the blocks of most requests and says how many it has; rows read in shares
// side by side count as one pass over them.
TEST(AddressBlocks, TheBlocksOfMostRequestsAreKept) {
    std::string body;
    // Block k (10.0.k.0/24) has k + 1 requests, from two addresses, on URLs /u0 to /u{k % 7}.
    constexpr int kBlocks = 150;
    for (int k = 0; k < kBlocks; ++k) {
        for (int n = 0; n <= k; ++n) {
            const std::string ip = "10.0." + std::to_string(k) + "." + std::to_string(n % 2 + 1);
            const std::string url = "/u" + std::to_string(n % (k % 7 + 1));
            body += Line("2024-03-05", "08:00:00", url.c_str(), ip.c_str(), "Baiduspider", "200");
        }
    }
    // Enough rows besides for the report to count in shares.
    for (int n = 0; n < 70000; ++n) body += Line("2024-03-05", "09:00:00", "/x", "-", "Mozilla/5.0", "200");
    Fixture f(body);
    const std::vector<LineBlocks> blocks = AddressBlocks(f.rows, f.spiders, f.report);
    const LineBlocks& baidu = blocks[0];
    EXPECT_EQ(baidu.count, std::uint64_t(kBlocks));
    ASSERT_EQ(baidu.blocks.size(), kMostBlocks);
    for (std::size_t at = 0; at < kMostBlocks; ++at) {
        const int k = kBlocks - 1 - int(at);
        EXPECT_EQ(baidu.blocks[at].block, "10.0." + std::to_string(k) + ".0/24");
        EXPECT_EQ(baidu.blocks[at].requests, std::uint64_t(k + 1));
        EXPECT_EQ(baidu.blocks[at].distinctUrls, std::uint64_t(std::min(k + 1, k % 7 + 1)));
    }
}

// The page: one file that loads nothing, whose text from the log cannot become markup.
TEST(ReportPage, TextFromTheLogIsEscaped) {
    std::string out;
    AppendHtmlText(out, "<script>alert('x')</script>&\"</style>");
    EXPECT_EQ(out, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;&lt;/style&gt;");
    const std::pair<std::string, std::string> cases[] = {
        {"a\x01z\x7F", "a\xE2\x90\x81z\xE2\x90\xA1"},           // control pictures
        {"\tkept", "\tkept"},
        {"\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},       // é中
        {"\xFF", "\xEF\xBF\xBD"},                               // no UTF-8
        {"\xE4\xB8", "\xEF\xBF\xBD"},                           // cut short
        {"\xE4\xB8z", "\xEF\xBF\xBDz"},
        {"\xC0\xBC", "\xEF\xBF\xBD\xEF\xBF\xBD"},               // an overlong "<"
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xC2\x85", "\xEF\xBF\xBD"},                           // a C1 control
        {"\xEF\xB7\x90\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // noncharacters
    };
    for (const auto& [text, shown] : cases) {
        std::string escaped;
        AppendHtmlText(escaped, text);
        EXPECT_EQ(escaped, shown);
    }
}

TEST(ReportPage, HoldsEveryTableAndLoadsNothing) {
    const std::string hostile = "/%3Cx%3E<script>alert(1)</script>\"'</style>\x01\xFF";
    const std::string body =
        Line("2024-03-05", "08:00:01", hostile.c_str(), "220.181.108.75", "Baiduspider", "404") +
        Line("2024-03-06", "09:00:00", "/b", "1.2.3.4", "Mozilla/5.0+(compatible;+Evilbot/1.0)", "200");
    // A host name with markup, as a hostile name server may answer.
    VerdictStore verdicts;
    verdicts.Put(*ParseIp("220.181.108.75"), "百度", {Verdict::kFake, "<img src=x onerror=alert(1)>.example", 1, 0});
    Fixture f(body, &verdicts);
    PageFacts facts;
    facts.logs = CoveredLogs(f.rows);
    ASSERT_EQ(facts.logs.size(), 1u);
    EXPECT_EQ(facts.logs[0].rows, 2u);
    EXPECT_EQ(facts.logs[0].firstSeen, "2024-03-05 08:00:01");
    EXPECT_EQ(facts.logs[0].lastSeen, "2024-03-06 09:00:00");
    const std::vector<LineBlocks> blocks = AddressBlocks(f.rows, f.spiders, f.report);
    LateFigures late;
    for (const LineBlocks& line : blocks) late.blocks.push_back(&line);
    const std::string page = ReportPage(f.report, facts, late);

    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">", 0), 0u);
    EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
    // Nothing from anywhere: no script, no address to fetch, no link but to the page's own parts.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src=\""), std::string::npos);
    EXPECT_EQ(page.find("<link"), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(page.find("\x01"), std::string::npos);
    // The URL, in each table that names it. (The byte 0xFF made the reader take the log for
    // the system's code page, where it is "ÿ".)
    EXPECT_NE(page.find("<td class=\"w\">/%3Cx%3E&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&lt;/style&gt;"
                        "\xE2\x90\x81"),
              std::string::npos);
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;img src=x onerror=alert(1)&gt;.example</td>"), std::string::npos);
    // The tables, each under its caption as the CSV of every tab names it.
    for (std::size_t line = 0; line <= f.report.types.size(); ++line) {
        for (std::size_t detail = 0; detail < kDetailCaptions.size(); ++detail) {
            const std::string section = f.report.Line(line).name + " - " + std::string(kDetailCaptions[detail]);
            std::string escaped;
            AppendHtmlText(escaped, section);
            const bool empty = DetailTable(f.report, line, Detail(detail), late).rows.empty();
            EXPECT_EQ(page.find("data-csv=\"" + escaped + "\"") != std::string::npos, !empty) << section;
        }
    }
    EXPECT_NE(page.find("<td>220.181.108.0/24</td>"), std::string::npos);
    EXPECT_NE(page.find("按观察到的地址段统计；搜索引擎未公布其地址段"), std::string::npos);
    EXPECT_NE(page.find("<svg id=\"chart-hours\""), std::string::npos);
    EXPECT_NE(page.find("<svg id=\"chart-days\""), std::string::npos);
    EXPECT_NE(page.find("<td>u_ex240305.log</td>"), std::string::npos);
    EXPECT_NE(page.find("蜘蛛真伪验证于 "), std::string::npos);
}

// A table longer than the page shows is cut, and says so; the cut-offs of the top lists too.
TEST(ReportPage, LongTablesSayWhereTheyAreCut) {
    std::string body;
    for (int n = 0; n < 130; ++n) {
        const std::string url = "/d" + std::to_string(n) + "/a.htm";
        body += Line("2024-03-05", "08:00:00", url.c_str(), "1.1.1.1", "Baiduspider", "200");
    }
    Fixture f(body);
    const std::string page = ReportPage(f.report, {});
    EXPECT_NE(page.find("前 100 行，共 130 行（全部见CSV导出）"), std::string::npos);
    EXPECT_NE(page.find("前 20 个"), std::string::npos);
    const std::size_t directories = page.find("data-csv=\"百度 - 目录\"");
    ASSERT_NE(directories, std::string::npos);
    const std::size_t end = page.find("</table>", directories);
    std::size_t rows = 0;
    for (std::size_t at = page.find("<tr>", directories); at < end; at = page.find("<tr>", at + 1)) ++rows;
    EXPECT_EQ(rows, 1u + kPageRows);  // the header's, and the rows shown
}

}  // namespace
}  // namespace botsift
