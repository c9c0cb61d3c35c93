// The crawler check as the windows run it: the controller's run over the rows, the verdicts
// in the list, its filter, the export and the report, the cache shared by later runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <sstream>

#include "botsift/app/cli.h"
#include "botsift/app/controller.h"
#include "botsift/base/platform.h"
#include "dead_server.h"
#include "test_support.h"

namespace botsift {
namespace {

// Eight scanners dressed as Baiduspider, a genuine Googlebot, Sosospider (no way to check it),
// a Baiduspider whose reverse zone never answers, and a browser.
std::string Log() {
    std::string log = test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status");
    for (int i = 0; i < 8; ++i) {
        log += "2024-03-05 08:00:0" + std::to_string(i) +
               " /wp-login.php 192.0.2.10 Mozilla/5.0+(compatible;+Baiduspider/2.0) 404\r\n";
    }
    log += "2024-03-05 09:00:00 / 192.0.2.2 Googlebot/2.1 200\r\n";
    log += "2024-03-05 09:00:01 /a 192.0.2.2 Googlebot/2.1 200\r\n";
    log += "2024-03-05 09:00:02 / 192.0.2.1 Sosospider 200\r\n";
    log += "2024-03-05 09:00:03 / 198.51.100.1 Baiduspider 200\r\n";
    log += "2024-03-05 09:00:04 / 192.0.2.10 Mozilla/5.0 200\r\n";
    return log;
}

class Verification : public testing::Test {
protected:
    Verification() {
        m_controller.verdictCachePath = m_dir.Path("cache/verdicts.tsv");
        m_controller.dnsOptions.timeout = std::chrono::milliseconds(200);
        m_controller.progressDelay = std::chrono::milliseconds(0);
        m_log = m_dir.Write("u_ex240305.log", Log());
    }
    void Run(Controller& controller, WaitingView& view, const std::function<void()>& start) {
        start();
        view.RunToEnd(controller);
    }
    std::vector<std::string> Tips(const Controller& controller) const {
        std::vector<std::string> tips;
        for (std::size_t place = 0; place < controller.List().size(); ++place)
            tips.push_back(controller.List().SpiderTip(place));
        return tips;
    }

    test::TempDir m_dir;
    WaitingView m_view;
    Controller m_controller{m_view};
    std::string m_log;
};

TEST_F(Verification, FindsTheFakesAndEveryFrontEndShowsThem) {
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_log); });
    ASSERT_EQ(m_controller.List().size(), 13u);
    EXPECT_EQ(m_controller.List().SpiderTip(0), "");  // nothing known yet

    const auto menu = m_controller.ListMenu(0);
    ASSERT_GE(menu.size(), 2u);
    EXPECT_EQ(menu[1].text, "验证蜘蛛真伪");
    EXPECT_TRUE(menu[1].enabled);
    Run(m_controller, m_view, [&] { m_controller.Command(ListCommand::kVerify, 0); });
    EXPECT_TRUE(m_view.errors.empty());
    // What could not be checked, and why.
    EXPECT_EQ(m_view.warnings, std::vector<std::string>{"1 个IP未能验证：DNS超时"});
    ASSERT_TRUE(m_view.lastProgress);
    EXPECT_EQ(m_view.lastProgress->what, "正在验证蜘蛛");
    EXPECT_EQ(m_view.lastProgress->rows.substr(0, 5), "IP：");

    const std::string fake = "假冒：192.0.2.10 → scan.example.net（主机名不属于该搜索引擎）";
    EXPECT_EQ(Tips(m_controller),
              (std::vector<std::string>{fake, fake, fake, fake, fake, fake, fake, fake,
                                        "真实：192.0.2.2 → crawl-192-0-2-2.googlebot.com",
                                        "真实：192.0.2.2 → crawl-192-0-2-2.googlebot.com",
                                        "无法验证：192.0.2.1", "未能验证：198.51.100.1（DNS超时）", ""}));
    EXPECT_TRUE(m_controller.List().IsFake(0));
    EXPECT_FALSE(m_controller.List().IsFake(8));
    EXPECT_FALSE(m_controller.List().IsFake(12));  // the browser from the same address

    // The filter shows the fakes only, and follows no other rows.
    Run(m_controller, m_view, [&] { m_controller.Command(ListCommand::kOnlyFake, 0); });
    EXPECT_EQ(m_controller.List().size(), 8u);
    EXPECT_TRUE(m_controller.ListMenu(0)[4].checked);
    EXPECT_EQ(m_controller.ListMenu(0)[4].text, "只看假冒蜘蛛");

    // The export's last column.
    const std::string csv = m_dir.Path("rows.csv");
    Run(m_controller, m_view, [&] { m_controller.Export(csv); });
    const std::string exported = platform::ReadSmallFile(csv, std::size_t(1) << 20).value();
    EXPECT_NE(exported.find("访问IP,蜘蛛验证,验证原因\r\n"), std::string::npos);
    EXPECT_NE(exported.find("/wp-login.php,2024-03-05,08:00:00,百度,404,--,--,192.0.2.10,假冒,主机名不属于该搜索引擎\r\n"),
              std::string::npos);

    // The report's columns and its tab.
    Run(m_controller, m_view, [&] { m_controller.OpenReport(); });
    const SpiderReport& report = m_controller.Report();
    ASSERT_TRUE(report.verified);
    EXPECT_EQ(report.types[0].name, "百度");
    EXPECT_EQ(report.types[0].byVerdict, (std::array<std::uint64_t, 3>{0, 8, 1}));
    EXPECT_EQ(report.types[1].byVerdict, (std::array<std::uint64_t, 3>{2, 0, 0}));
    EXPECT_EQ(report.total.byVerdict, (std::array<std::uint64_t, 3>{2, 8, 1}));
    const TextTable types = TypesTable(report);
    EXPECT_EQ(std::vector<std::string>(types.rows[0].end() - 3, types.rows[0].end()),
              (std::vector<std::string>{"0", "8", "1"}));
    // SOSO publishes no way to check its crawler: its line says so, not three zeros.
    const auto soso = std::find_if(types.rows.begin(), types.rows.end(),
                                   [](const std::vector<std::string>& row) { return row[0] == "SOSO"; });
    ASSERT_NE(soso, types.rows.end());
    EXPECT_EQ(std::vector<std::string>(soso->end() - 3, soso->end()),
              (std::vector<std::string>{"无法验证", "无法验证", "无法验证"}));
    const TextTable claims = DetailTable(report, 0, Detail::kVerification);
    ASSERT_EQ(claims.rows.size(), 2u);
    EXPECT_EQ(claims.rows[0][0], "192.0.2.10");
    EXPECT_EQ(claims.rows[0][2], "scan.example.net");
    EXPECT_EQ(claims.rows[0][3], "假冒");
    EXPECT_EQ(claims.rows[0][4], "主机名不属于该搜索引擎");
    EXPECT_EQ(claims.rows[0][5], "8");
    // When it was checked, in local time: a moment ago.
    std::tm shown{};
    std::istringstream(claims.rows[0][6]) >> std::get_time(&shown, "%Y-%m-%d %H:%M:%S");
    shown.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::time(nullptr), std::mktime(&shown))), 600.0)
        << claims.rows[0][6];
    EXPECT_EQ(DetailTable(report, report.types.size(), Detail::kVerification).rows.size(), 4u);
}

TEST_F(Verification, TheCacheAppliesToTheNextRunWithoutTheNetwork) {
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_log); });
    Run(m_controller, m_view, [&] { m_controller.Verify(); });
    ASSERT_TRUE(m_controller.List().IsFake(0));

    // Another program, no DNS server: the verdicts are there as soon as the rows are.
    WaitingView view;
    Controller later(view);
    later.verdictCachePath = m_controller.verdictCachePath;
    later.dnsOptions.servers =
        test::DeadServer();
    Run(later, view, [&] { later.Analyse(m_log); });
    EXPECT_TRUE(later.List().IsFake(0));
    EXPECT_EQ(later.List().SpiderTip(8), "真实：192.0.2.2 → crawl-192-0-2-2.googlebot.com");
    // Checking again asks only for what the cache does not hold: nothing here.
    Run(later, view, [&] { later.Verify(); });
    EXPECT_TRUE(view.warnings.empty());
    EXPECT_TRUE(later.List().IsFake(0));
}

TEST_F(Verification, WithNoServerAnsweringTheRunEndsWithItsMessage) {
    m_controller.dnsOptions.servers =
        test::DeadServer();
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_log); });
    Run(m_controller, m_view, [&] { m_controller.Verify(); });
    EXPECT_EQ(m_view.warnings, std::vector<std::string>{std::string(kNoDnsServerMessage)});
    EXPECT_EQ(m_controller.List().SpiderTip(0), "未能验证：192.0.2.10（DNS超时）");
}

// A check of only claims whose reverse zone never answers, the server alive: how many could
// not be checked and why, not that no server answered.
TEST_F(Verification, OnlySilentZonesLeftAreToldAsTimeouts) {
    std::string log = test::Header("c-ip cs(User-Agent)");
    for (int k = 1; k <= 5; ++k) log += "198.51.100." + std::to_string(k) + " Baiduspider\r\n";
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_dir.Write("silent.log", log)); });
    // While it waits, the progress window says for what, its share known.
    m_view.lastProgress.reset();
    bool toldWaiting = false;
    m_controller.Verify();
    m_view.RunToEnd(m_controller, [&] {
        const auto& shown = m_view.lastProgress;
        if (shown && shown->rows == "IP：0 / 5 · 等待DNS应答：5 个IP" && shown->shareKnown) toldWaiting = true;
    });
    EXPECT_TRUE(toldWaiting);
    EXPECT_EQ(m_view.warnings, std::vector<std::string>{"5 个IP未能验证：DNS超时"});
}

TEST_F(Verification, ACancelKeepsTheVerdictsFoundSoFar) {
    // Many addresses whose reverse zone never answers, after the scanner's.
    std::string log = Log();
    for (int i = 2; i < 120; ++i) {
        log += "2024-03-05 10:00:00 / 198.51.100." + std::to_string(i) + " Googlebot 200\r\n";
    }
    m_controller.dnsOptions.timeout = std::chrono::milliseconds(2000);
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_dir.Write("many.log", log)); });
    m_view.lastProgress.reset();
    m_controller.Verify();
    // Stopped once the first addresses are done, while the others wait for their timeouts.
    m_view.RunToEnd(m_controller, [&] {
        if (m_view.lastProgress && m_view.lastProgress->rows.find("IP：0 ") != 0) {
            m_controller.Cancel();
        }
    });
    EXPECT_EQ(m_view.errors, std::vector<std::string>{});
    ASSERT_EQ(m_controller.List().size(), 131u);
    EXPECT_TRUE(m_controller.List().IsFake(0));
    EXPECT_EQ(m_controller.List().SpiderTip(130), "");
    // And the cache has them.
    WaitingView view;
    Controller later(view);
    later.verdictCachePath = m_controller.verdictCachePath;
    Run(later, view, [&] { later.Analyse(m_log); });
    EXPECT_TRUE(later.List().IsFake(0));
}

// The console program checks the same way, with the same cache, and its table shows the verdicts.
TEST_F(Verification, TheConsoleProgramChecksAndCountsTheVerdicts) {
    class Console : public ConsoleOutput {
    public:
        void Out(std::string_view text) override { out += text; }
        void Err(std::string_view text) override { err += text; }
        bool ErrIsTerminal() const override { return false; }
        std::string out, err;
    } console;
    const int status = RunCli({"--verify", m_log}, console, [&](Controller& controller) {
        controller.verdictCachePath = m_controller.verdictCachePath;
        controller.dnsOptions = m_controller.dnsOptions;
    });
    EXPECT_EQ(status, kCliDone) << console.err;
    // 百度's line: its genuine, fake and unchecked requests after the first and last seen.
    std::istringstream lines(console.out);
    std::string line;
    std::vector<std::string> baidu;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> cells{std::istream_iterator<std::string>(words), {}};
        if (!cells.empty() && cells[0] == "百度") baidu = cells;
    }
    ASSERT_GE(baidu.size(), 17u) << console.out;
    EXPECT_EQ(std::vector<std::string>(baidu.begin() + 14, baidu.begin() + 17),
              (std::vector<std::string>{"0", "8", "1"}))
        << console.out;
    // The verdicts are in the cache for the windows' next run.
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_log); });
    EXPECT_EQ(m_controller.List().SpiderTip(0),
              "假冒：192.0.2.10 → scan.example.net（主机名不属于该搜索引擎）");
}

// A log followed after its crawlers were checked: the claims among the rows it gains are
// checked in the background, those known from the verdicts already at once, and their cells
// change once the verdict comes.
TEST_F(Verification, AFollowedLogsNewCrawlersAreCheckedToo) {
    Run(m_controller, m_view, [&] { m_controller.Analyse(m_log); });
    Run(m_controller, m_view, [&] { m_controller.Verify(); });
    m_controller.followInterval = std::chrono::milliseconds(20);
    m_controller.StartFollowing();
    ASSERT_TRUE(m_controller.Following());
    {
        std::ofstream out(m_log, std::ios::binary | std::ios::app);
        out << "2024-03-05 10:00:00 /new 192.0.2.1 Baiduspider 200\r\n"
               "2024-03-05 10:00:01 /wp-login.php 192.0.2.10 Baiduspider 404\r\n";
    }
    const std::size_t rows = 15;
    for (int i = 0; i < 500 && (m_controller.List().size() < rows ||
                                m_controller.List().SpiderTip(rows - 2).empty());
         ++i) {
        m_view.WaitForWake(m_controller, std::chrono::milliseconds(20));
    }
    ASSERT_EQ(m_controller.List().size(), rows);
    EXPECT_EQ(m_controller.List().SpiderTip(rows - 2), "真实：192.0.2.1 → baiduspider-192-0-2-1.crawl.baidu.com");
    EXPECT_TRUE(m_controller.List().IsFake(rows - 1));
    m_controller.StopFollowing();
}

}  // namespace
}  // namespace botsift
