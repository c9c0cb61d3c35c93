// The crawler check against a real DNS server on loopback: dnsmasq with records.conf.in,
// started by with-dns-server.sh, which names it in BOTSIFT_DNS_SERVERS.

#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/verify/crawlercheck.h"
#include "dead_server.h"

namespace botsift {
namespace {

// Starts from the defaults, whose server list the script fills through the environment. An empty
// list fails the calling test but does not stop it: a helper that returns a value can use EXPECT
// but not ASSERT.
DnsOptions TestServer() {
    DnsOptions options = DefaultDnsOptions();
    EXPECT_FALSE(options.servers.empty()) << "run under tests/dns/with-dns-server.sh";
    // Timeouts are what some cases test: short ones keep the run short.
    options.timeout = std::chrono::milliseconds(300);
    return options;
}


CheckRequest Request(std::string_view ip, std::string_view label) {
    return CheckRequest{ParseIp(ip).value(), DomainsOf(label)};
}

struct Case {
    const char* ip;
    const char* label;
    Verdict verdict;
    VerdictReason reason;
    // Null still demands that some name was found, while "" demands that none was.
    const char* host;  // null: any name
    const char* what;
};

// The order matters: EveryVerdictAgainstARealServer picks rows 0 and 18 by index for its keep
// times, so a new row belongs at the end. The same DNS answer can give different verdicts: without
// a PTR, 谷歌 and 必应 are fake, but 百度 and 搜狗 stay unverified.
const Case kCases[] = {
    {"192.0.2.1", "百度", Verdict::kGenuine, VerdictReason::kNone, "baiduspider-192-0-2-1.crawl.baidu.com", "Baidu"},
    {"192.0.2.2", "谷歌", Verdict::kGenuine, VerdictReason::kNone, "crawl-192-0-2-2.googlebot.com", "Google"},
    {"2001:db8::1", "百度", Verdict::kGenuine, VerdictReason::kNone, "baiduspider-v6.crawl.baidu.com", "Baidu IPv6"},
    {"2001:db8::2", "谷歌", Verdict::kGenuine, VerdictReason::kNone, "crawl-v6.googlebot.com", "Google IPv6"},
    {"192.0.2.3", "谷歌", Verdict::kGenuine, VerdictReason::kNone, "crawl-alias.googlebot.com", "CNAME forward"},
    {"192.0.2.11", "百度", Verdict::kGenuine, VerdictReason::kNone, "baiduspider-192-0-2-11.crawl.baidu.com",
     "PTR through a CNAME"},
    {"192.0.2.4", "谷歌", Verdict::kGenuine, VerdictReason::kNone, "crawl-192-0-2-4.googlebot.com",
     "two PTRs, one inside"},
    {"192.0.2.4", "百度", Verdict::kFake, VerdictReason::kOutsideDomains, nullptr, "two PTRs, none inside"},
    {"192.0.2.5", "谷歌", Verdict::kFake, VerdictReason::kOtherAddress, "crawl-192-0-2-5.googlebot.com",
     "forward lacks the IP"},
    {"192.0.2.6", "谷歌", Verdict::kFake, VerdictReason::kOutsideDomains, "crawl.evilgooglebot.com", "look-alike domain"},
    {"192.0.2.10", "百度", Verdict::kFake, VerdictReason::kOutsideDomains, "scan.example.net", "a scanner's own name"},
    {"203.0.113.7", "谷歌", Verdict::kFake, VerdictReason::kNoName, "", "no PTR (NXDOMAIN), Google"},
    {"203.0.113.7", "必应", Verdict::kFake, VerdictReason::kNoName, "", "no PTR (NXDOMAIN), Bing"},
    {"203.0.113.7", "百度", Verdict::kUnverified, VerdictReason::kNoName, "", "no PTR (NXDOMAIN), Baidu"},
    {"203.0.113.7", "搜狗", Verdict::kUnverified, VerdictReason::kNoName, "", "no PTR (NXDOMAIN), Sogou"},
    {"192.0.2.8", "百度", Verdict::kUnverified, VerdictReason::kNameWithoutAddress, "baiduspider-192-0-2-8.crawl.baidu.com",
     "Baidu name without an address"},
    {"192.0.2.9", "谷歌", Verdict::kFake, VerdictReason::kNameWithoutAddress, "crawl-192-0-2-9.googlebot.com",
     "Google name without an address"},
    {"10.1.2.3", "谷歌", Verdict::kUnverified, VerdictReason::kRefused, "", "REFUSED"},
    {"198.51.100.1", "谷歌", Verdict::kUnverified, VerdictReason::kTimeout, "", "timeout"},
    {"192.0.2.12", "谷歌", Verdict::kFake, VerdictReason::kOutsideDomains, "12.2.0.192.bc.googleusercontent.com",
     "a cloud machine of Google's"},
    {"192.0.2.13", "谷歌", Verdict::kGenuine, VerdictReason::kNone, "crawl-pool.googlebot.com",
     "the address the hundredth of its name's"},
    {"192.0.2.14", "谷歌", Verdict::kFake, VerdictReason::kNameWithoutAddress, "crawl-v6only.googlebot.com", "NODATA, Google"},
    {"192.0.2.15", "百度", Verdict::kUnverified, VerdictReason::kNameWithoutAddress, "baiduspider-v6only.crawl.baidu.com",
     "NODATA, Baidu"},
};

TEST(DnsCheck, EveryVerdictAgainstARealServer) {
    std::vector<CheckRequest> requests;
    for (const Case& c : kCases) requests.push_back(Request(c.ip, c.label));
    // Findings come back by the index of their request. An empty optional marks a claim not told
    // yet, which exposes both a claim told twice and one never told.
    std::vector<std::optional<Finding>> findings(requests.size());
    Progress progress;
    progress.Start(requests.size());
    const CheckOutcome outcome = CheckClaims(requests, TestServer(), &progress,
                                             [&](std::size_t k, Finding f) {
                                                 EXPECT_FALSE(findings[k]) << "told twice";
                                                 findings[k] = std::move(f);
                                             });
    EXPECT_TRUE(outcome.serverAnswered);
    EXPECT_EQ(outcome.leftUnchecked, 0u);
    // Refused and timed-out claims count as done too, so the progress reaches its total.
    EXPECT_EQ(progress.Done(), requests.size());
    for (std::size_t k = 0; k < requests.size(); ++k) {
        SCOPED_TRACE(kCases[k].what);
        // Guards the dereferences below. It ends the whole test, not just this row.
        ASSERT_TRUE(findings[k]);
        // Compared as texts, so that a failure prints the verdict's words instead of an enum's
        // number.
        EXPECT_EQ(VerdictText(findings[k]->verdict), VerdictText(kCases[k].verdict));
        EXPECT_EQ(ReasonText(findings[k]->reason), ReasonText(kCases[k].reason));
        if (kCases[k].host != nullptr) {
            EXPECT_EQ(findings[k]->host, kCases[k].host);
        } else {
            EXPECT_FALSE(findings[k]->host.empty());
        }
    }
    // Kept for the answers' TTL (dnsmasq's own records have none: an hour), unanswered
    // claims for five minutes.
    EXPECT_EQ(KeepSeconds(findings[0]->verdict, findings[0]->ttl), 3600);
    EXPECT_EQ(KeepSeconds(findings[18]->verdict, findings[18]->ttl), 300);
}

TEST(DnsCheck, WithNoServerAnsweringTheCheckStopsAndSaysSo) {
    DnsOptions options = TestServer();
    options.servers = test::DeadServer();
    for (const std::size_t claims : {std::size_t(3), std::size_t(200)}) {
        SCOPED_TRACE(claims);
        std::vector<CheckRequest> requests;
        for (std::size_t k = 0; k < claims; ++k) {
            requests.push_back(Request("192.0.2." + std::to_string(k % 250 + 1), "谷歌"));
        }
        std::size_t told = 0;
        const auto start = std::chrono::steady_clock::now();
        const CheckOutcome outcome =
            CheckClaims(requests, options, nullptr, [&](std::size_t, Finding f) {
                EXPECT_EQ(f.verdict, Verdict::kUnverified);
                EXPECT_FALSE(f.answered);
                ++told;
            });
        EXPECT_FALSE(outcome.serverAnswered);
        EXPECT_EQ(told, claims);
        // Not a timing test: only that it did not wait on every claim in turn.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// Whoever owns an address decides whether its reverse zone answers: claims from addresses
// whose zones refuse or never answer, however many come first, leave the server judged alive
// and the claims after them checked.
TEST(DnsCheck, SilentReverseZonesDoNotSilenceTheCheck) {
    std::vector<CheckRequest> requests;
    for (int k = 1; k <= 64; ++k) requests.push_back(Request("10.0.0." + std::to_string(k), "谷歌"));
    for (int k = 1; k <= 8; ++k) requests.push_back(Request("198.51.100." + std::to_string(k), "谷歌"));
    // Put last on purpose: it comes after 72 claims that yield no name, and only a real lookup can
    // give it the fake verdict and host expected below.
    requests.push_back(Request("192.0.2.10", "百度"));
    std::vector<Finding> findings(requests.size());
    const CheckOutcome outcome = CheckClaims(requests, TestServer(), nullptr,
                                             [&](std::size_t k, Finding f) { findings[k] = f; });
    EXPECT_TRUE(outcome.serverAnswered);
    EXPECT_EQ(outcome.leftUnchecked, 0u);
    EXPECT_EQ(findings.back().verdict, Verdict::kFake);
    EXPECT_EQ(findings.back().host, "scan.example.net");
    EXPECT_EQ(findings.front().verdict, Verdict::kUnverified);
}

// A check of claims in a zone that never answers ends at its deadline, every claim told, the
// ones left counted.
TEST(DnsCheck, TheWholeCheckEndsAtItsDeadline) {
    DnsOptions options = TestServer();
    // With four claims in flight and about 0.9 s for a silent round, one second ends the check
    // long before all 40 silent claims have had their turn.
    options.deadline = std::chrono::seconds(1);
    options.inFlight = 4;
    std::vector<CheckRequest> requests;
    for (int k = 1; k <= 40; ++k) requests.push_back(Request("198.51.100." + std::to_string(k), "谷歌"));
    // Genuine in kCases, but here it waits behind the silent claims. The callback expects it
    // unverified like the others, because the deadline comes before its turn.
    requests.push_back(Request("192.0.2.1", "百度"));
    std::size_t told = 0;
    const auto start = std::chrono::steady_clock::now();
    const CheckOutcome outcome = CheckClaims(requests, options, nullptr, [&](std::size_t, Finding f) {
        EXPECT_EQ(f.verdict, Verdict::kUnverified);
        ++told;
    });
    // Running out of time must not be reported as a dead server, even though no claim got a
    // verdict.
    EXPECT_TRUE(outcome.serverAnswered);
    EXPECT_GT(outcome.leftUnchecked, 0u);
    // The claims left unchecked are told as well: all 41 reach the callback.
    EXPECT_EQ(told, requests.size());
    // Not a timing test: without the deadline the claims would take 40 / 4 rounds of
    // 0.9 s and their second tries.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    // Checks the wording alone. The 12 and the 60 are arguments given here, not results of the run
    // above.
    EXPECT_EQ(DeadlineMessage(12, std::chrono::seconds(60)),
              "验证超过了60秒：还有 12 个IP未能验证，请稍后再验证一次");
}

TEST(DnsCheck, ACancelStopsTheCheck) {
    std::vector<CheckRequest> requests;
    for (int k = 1; k <= 50; ++k) {
        requests.push_back(Request("198.51.100." + std::to_string(k), "谷歌"));
    }
    Progress progress;
    // Cancelled once questions wait for answers that never come: the check is under way.
    std::atomic<bool> over = false;
    bool cancelled = false;
    std::thread canceller([&] {
        while (progress.Waiting() == 0 && !over) std::this_thread::yield();
        if (over) return;
        progress.Cancel();
        cancelled = true;
    });
    EXPECT_THROW(CheckClaims(requests, TestServer(), &progress, [](std::size_t, Finding) {}),
                 Cancelled);
    over = true;
    canceller.join();
    EXPECT_TRUE(cancelled);
}

// How often the test's server was asked `name`'s PTR record: the lines of its query log.
std::size_t PtrQueries(const std::string& name) {
    const std::optional<std::string> log = platform::EnvironmentVariable("BOTSIFT_TEST_DNS_LOG");
    EXPECT_TRUE(log) << "run under tests/dns/with-dns-server.sh";
    std::ifstream in(log.value_or(""));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("query[PTR] " + name + " from ") != std::string::npos) ++count;
    return count;
}

// A claim whose question went unanswered is asked once more, after the others, and no more.
TEST(DnsCheck, AnUnansweredClaimIsAskedOnceMore) {
    DnsOptions options = TestServer();
    options.tries = 1;  // one question a try, so that the log counts the tries
    const std::string name = "77.100.51.198.in-addr.arpa";
    const std::size_t before = PtrQueries(name);
    Finding finding;
    CheckClaims({Request("198.51.100.77", "谷歌")}, options, nullptr,
                [&](std::size_t, Finding f) { finding = f; });
    EXPECT_EQ(finding.reason, VerdictReason::kTimeout);
    EXPECT_EQ(PtrQueries(name) - before, 2u);
}

// No more claims are asked at once than the options let be in flight, yet that many are.
TEST(DnsCheck, TheQuestionsInFlightAreBounded) {
    DnsOptions options = TestServer();
    options.inFlight = 3;
    std::vector<CheckRequest> requests;
    for (int k = 1; k <= 9; ++k) requests.push_back(Request("198.51.100." + std::to_string(100 + k), "谷歌"));
    Progress progress;
    progress.Start(requests.size());
    std::atomic<bool> done = false;
    std::uint64_t most = 0;
    std::thread watcher([&] {
        while (!done) {
            most = std::max(most, progress.Waiting());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    CheckClaims(requests, options, &progress, [](std::size_t, Finding) {});
    done = true;
    watcher.join();
    EXPECT_EQ(most, 3u);
}

// A server list whose first server never answers: the next one's answers decide.
TEST(DnsCheck, ADeadFirstServerLeavesTheNextToAnswer) {
    DnsOptions options = TestServer();
    options.servers = test::DeadServer() + "," + options.servers;
    std::vector<Finding> findings(2);
    const CheckOutcome outcome =
        CheckClaims({Request("192.0.2.1", "百度"), Request("192.0.2.10", "百度")}, options, nullptr,
                    [&](std::size_t k, Finding f) { findings[k] = f; });
    EXPECT_TRUE(outcome.serverAnswered);
    EXPECT_EQ(outcome.leftUnchecked, 0u);
    EXPECT_EQ(findings[0].verdict, Verdict::kGenuine);
    EXPECT_EQ(findings[1].verdict, Verdict::kFake);
    EXPECT_EQ(findings[1].host, "scan.example.net");
}

// A malformed list throws, unlike a well-formed one whose server is silent, which yields
// unverified findings. The claim itself is a valid one, so the error can only come from the list.
TEST(DnsCheck, AServerListThatIsNoneIsAnError) {
    DnsOptions options = TestServer();
    options.servers = "not a server";
    EXPECT_THROW(CheckClaims({Request("192.0.2.1", "百度")}, options, nullptr,
                             [](std::size_t, Finding) {}),
                 AnalysisError);
}

}  // namespace
}  // namespace botsift
