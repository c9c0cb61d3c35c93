// The parts of the crawler check that need no DNS: the engines' domains, addresses, and the
// cache of verdicts.

#include "botsift/verify/crawlercheck.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "test_support.h"

namespace botsift {
namespace {

// A host matches when it equals a domain or ends in a dot followed by it. Thus
// crawl.evilgooglebot.com fails although its last letters spell googlebot.com, and
// googlebot.com.evil.net fails because the domain isn't at its end. Letter case and a closing dot,
// as DNS answers may carry, make no difference. A parent is not enough either: msn.com is refused
// for 必应 while a host under search.msn.com is accepted.
TEST(CrawlerDomains, AHostIsInADomainOnlyAtALabelBoundary) {
    const struct {
        const char* host;
        const char* label;
        bool in;
    } cases[] = {
        {"crawl-66-249-66-1.googlebot.com", "谷歌", true},
        {"CRAWL-66-249-66-1.GoogleBot.COM.", "谷歌", true},
        {"googlebot.com", "谷歌", true},
        {"rate-limited-proxy-66-249-90-77.google.com", "谷歌", true},
        {"crawl.evilgooglebot.com", "谷歌", false},
        {"googlebot.com.evil.net", "谷歌", false},
        {"baiduspider-123-125-71-1.crawl.baidu.com", "百度", true},
        {"baiduspider.crawl.baidu.jp", "百度", true},
        {"msnbot-157-55-39-1.search.msn.com", "必应", true},
        {"msnbot-157-55-39-1.search.msn.com", "MSN", true},
        {"msn.com", "必应", false},
        {"sogouspider-1.crawl.sogou.com", "搜狗", true},
        {"b.yse.yahoo.net", "雅虎", true},
        {"yahoo.net", "雅虎", false},
        {"", "百度", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // DomainsOf answers null for a label it has no domains for, so this must stop the test
        // before the next line dereferences the pointer.
        ASSERT_NE(DomainsOf(c.label), nullptr);
        EXPECT_EQ(InDomains(c.host, *DomainsOf(c.label)), c.in);
    }
    // No published way to check these.
    EXPECT_EQ(DomainsOf("SOSO"), nullptr);
    EXPECT_EQ(DomainsOf("Alexa"), nullptr);
    EXPECT_EQ(DomainsOf(kUnknownSpider), nullptr);
    // Every engine of the table is one the spider table names.
    const SpiderTable spiders;
    // The two tables are joined by the text of the label alone. A label spelt differently in one
    // of them would match nothing in the other, so a new engine needs the same spelling in both.
    for (const CrawlerDomains& engine : kCrawlerDomains) {
        bool named = false;
        for (std::size_t k = 0; k < spiders.size(); ++k) named |= spiders.Label(int(k)) == engine.label;
        EXPECT_TRUE(named) << engine.label;
    }
}

TEST(CrawlerAddresses, AreReadAndNamedForTheirPtrLookup) {
    // An IPv4 name lists the four numbers backwards, because DNS puts the most specific part
    // first.
    EXPECT_EQ(ReverseName(ParseIp("192.0.2.1").value()), "1.2.0.192.in-addr.arpa");
    // Read as octal, 010 would be 8 and the address would become 8.1.2.3.
    EXPECT_EQ(ParseIp("010.001.002.003"), ParseIp("10.1.2.3"));  // leading zeros are decimal
    // Text comes back in one short form: lower case, no leading zeros, and the run of zero groups
    // folded into "::". Different spellings of an address therefore print alike.
    EXPECT_EQ(IpText(ParseIp("2001:0DB8:0:0::1").value()), "2001:db8::1");
    EXPECT_EQ(ReverseName(ParseIp("2001:db8::1").value()),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
    // The zone after the percent sign names a local interface and is dropped from the address.
    EXPECT_EQ(ParseIp("fe80::1%4"), ParseIp("fe80::1"));
    // The whole text must be an address: nothing is trimmed, so one trailing space is enough to
    // refuse it. IPv4 needs exactly four numbers, none of them empty or above 255.
    for (const char* text : {"", "-", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "1..2.3",
                             "1234.1.1.1", "::g", "example.com"}) {
        EXPECT_FALSE(ParseIp(text)) << text;
    }
}

// Leaves the reason at its default, and a test that needs another sets it afterwards. The two
// times are seconds of the same type, check first and expiry second, so swapping them would still
// compile.
VerdictEntry Entry(Verdict verdict, std::string host, std::int64_t checked, std::int64_t expires) {
    return VerdictEntry{verdict, std::move(host), checked, expires};
}

// The cache lives in the user's cache folder: XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache; on Windows %LOCALAPPDATA%, else %APPDATA%.
TEST(VerdictCache, ItsDefaultPlaceIsTheUsersCacheFolder) {
    // The first variable is the preferred place and the second the fallback, under whichever names
    // the platform uses, so one loop serves both sets of cases.
    struct Case {
        std::optional<std::string> cacheHome, home;
        std::string path;
    };
#if defined(_WIN32)
    const char* const kCacheHome = "LOCALAPPDATA";
    const char* const kHome = "APPDATA";
    const Case cases[] = {
        {"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Roaming",
         "C:\\Users\\u\\AppData\\Local\\Botsift\\crawler-verdicts.tsv"},
        {std::nullopt, "C:\\Users\\u\\AppData\\Roaming",
         "C:\\Users\\u\\AppData\\Roaming\\Botsift\\crawler-verdicts.tsv"},
    };
#else
    const char* const kCacheHome = "XDG_CACHE_HOME";
    const char* const kHome = "HOME";
    const Case cases[] = {
        {"/srv/cache", "/home/u", "/srv/cache/botsift/crawler-verdicts.tsv"},
        {"relative/cache", "/home/u", "/home/u/.cache/botsift/crawler-verdicts.tsv"},
        {std::nullopt, "/home/u", "/home/u/.cache/botsift/crawler-verdicts.tsv"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Both variables are set for every case, since the environment of the machine running the
        // test would otherwise decide the path.
        const test::ScopedVariable cacheHome(kCacheHome, c.cacheHome);
        const test::ScopedVariable home(kHome, c.home);
        EXPECT_EQ(VerdictCachePath(), c.path);
    }
}

// The current time is an argument of Save and Load, so expiry is tested without waiting. All
// entries are checked at 1000 and run out at 1300, 4600 and 8200.
TEST(VerdictCache, KeepsVerdictsUntilTheyExpire) {
    test::TempDir dir;
    const std::string path = dir.Path("sub/folder/verdicts.tsv");  // folders made as needed
    // Two addresses and two labels are crossed below because a verdict is filed under the pair:
    // one address can be fake for one engine and unverified for another.
    const IpAddress a = ParseIp("192.0.2.1").value(), b = ParseIp("2001:db8::2").value();
    VerdictStore store;
    VerdictEntry outside = Entry(Verdict::kFake, "scan.example.net", 1000, 1000 + 3600);
    outside.reason = VerdictReason::kOutsideDomains;
    store.Put(a, "百度", outside);
    store.Put(a, "谷歌", Entry(Verdict::kUnverified, "", 1000, 1000 + 300));
    store.Put(b, "谷歌", Entry(Verdict::kGenuine, "crawl-v6.googlebot.com", 1000, 1000 + 7200));
    store.Put(b, "SOSO", Entry(Verdict::kNoMethod, "", 1000, kNeverExpires));  // not cached
    store.Save(path, 1000);

    const VerdictStore soon = VerdictStore::Load(path, 1200);
    EXPECT_EQ(soon.size(), 3u);
    ASSERT_NE(soon.Find(a, "百度"), nullptr);
    EXPECT_EQ(soon.Find(a, "百度")->verdict, Verdict::kFake);
    EXPECT_EQ(soon.Find(a, "百度")->host, "scan.example.net");
    EXPECT_EQ(soon.Find(a, "百度")->checked, 1000);
    EXPECT_EQ(soon.Find(a, "百度")->reason, VerdictReason::kOutsideDomains);
    EXPECT_EQ(soon.Find(b, "谷歌")->reason, VerdictReason::kNone);
    EXPECT_EQ(soon.Find(b, "SOSO"), nullptr);
    // After five minutes the unanswered one is asked again; after an hour the fake one.
    const VerdictStore later = VerdictStore::Load(path, 1000 + 300);
    EXPECT_EQ(later.Find(a, "谷歌"), nullptr);
    EXPECT_NE(later.Find(a, "百度"), nullptr);
    EXPECT_EQ(VerdictStore::Load(path, 1000 + 3600).size(), 1u);
    EXPECT_EQ(VerdictStore::Load(path, 1000 + 7200).size(), 0u);

    // The second argument is a wished time in seconds, held between an hour and a week for these
    // verdicts: 60 is raised to 3600, a day passes unchanged, and 30 days are cut to 7. An
    // unverified verdict ignores it and gets 300.
    EXPECT_EQ(KeepSeconds(Verdict::kGenuine, 60), 3600);
    EXPECT_EQ(KeepSeconds(Verdict::kFake, 86400), 86400);
    EXPECT_EQ(KeepSeconds(Verdict::kFake, 30 * 86400), 7 * 86400);
    EXPECT_EQ(KeepSeconds(Verdict::kUnverified, 86400), 300);
}

// One bad line discards the whole file, good lines included. Loading at 2000, between the check at
// 1000 and the expiry at 9000, makes sure that age is not what empties the result.
TEST(VerdictCache, ADamagedOrForeignFileIsIgnoredAndWrittenAnew) {
    test::TempDir dir;
    const IpAddress a = ParseIp("192.0.2.1").value();
    const std::string good =
        "# Botsift crawler verdicts 1\n192.0.2.1\t百度\tfake\tscan.example.net\t1000\t9000\n";
    for (const std::string& bad : {
             std::string("not a cache at all"),
             std::string("\x89PNG\r\n\x1a\n\0\0\0", 11),
             good.substr(0, good.size() - 8),                      // cut short
             good + "192.0.2.x\t百度\tfake\t\t1000\t9000\n",          // a bad address
             good + "192.0.2.2\t百度\tmaybe\t\t1000\t9000\n",         // an unknown verdict
             good + "192.0.2.2\t百度\tfake\t\t10x0\t9000\n",          // a bad time
             "# Botsift crawler verdicts 2\n" + good.substr(good.find('\n') + 1),  // another version
         }) {
        const std::string path = dir.Write("verdicts.tsv", bad);
        EXPECT_TRUE(VerdictStore::Load(path, 2000).empty()) << bad;
        VerdictStore store;
        // Address and label both differ from those in the good line. Had Save carried over
        // anything from the damaged file, the size would be 2 and the old pair would be found.
        store.Put(ParseIp("192.0.2.2").value(), "谷歌", Entry(Verdict::kGenuine, "g", 2000, 9000));
        store.Save(path, 2000);
        const VerdictStore rebuilt = VerdictStore::Load(path, 2000);
        EXPECT_EQ(rebuilt.size(), 1u);
        EXPECT_EQ(rebuilt.Find(a, "百度"), nullptr);
    }
    // The undamaged text does load at the same time, which shows that the damage alone emptied the
    // cases above.
    const std::string path = dir.Write("good.tsv", good);
    EXPECT_EQ(VerdictStore::Load(path, 2000).size(), 1u);
    EXPECT_TRUE(VerdictStore::Load(dir.Path("missing.tsv"), 2000).empty());
}

// Each round saves a fresh store holding one verdict, so Save has to merge with what the file
// already holds, and reading, merging and writing must happen under one lock. Otherwise a writer
// would overwrite what the other had just added. The addresses never repeat, which makes the
// expected total 2 * 40 = 80.
TEST(VerdictCache, TwoWritersAtOnceLoseNothing) {
    test::TempDir dir;
    const std::string path = dir.Path("verdicts.tsv");
    constexpr int kRounds = 40;
    auto writer = [&](int first) {
        for (int round = 0; round < kRounds; ++round) {
            VerdictStore store;
            const std::string ip = "192.0." + std::to_string(first) + "." + std::to_string(round);
            store.Put(ParseIp(ip).value(), "百度", Entry(Verdict::kFake, "x", 1000, 9000));
            store.Save(path, 1000);
        }
    };
    std::thread one(writer, 1), two(writer, 2);
    // Both threads use the path by reference and must be finished before the file is counted.
    one.join();
    two.join();
    const VerdictStore all = VerdictStore::Load(path, 1000);
    EXPECT_EQ(all.size(), std::size_t(2 * kRounds));
    // Only the cache and its lock are left: no temporary file.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"verdicts.tsv", "verdicts.tsv.lock"}));
}

// What a cache file says is taken only within bounds: a verdict never outlives its check by
// more than a week, a check dated after tomorrow is dropped, a file with more labels than any cache of
// ours or larger than the cap reads as empty, and a save keeps only the newest verdicts.
TEST(VerdictCache, WhatAFileSaysIsBounded) {
    test::TempDir dir;
    const IpAddress a = ParseIp("192.0.2.1").value();
    const std::string header = "# Botsift crawler verdicts 1\n";
    // The first line claims an expiry far beyond the limit and is shortened, not refused. The
    // second was checked long after the loading time of 2000 and is dropped by itself, without
    // spoiling the line before it.
    const std::string far = dir.Write(
        "far.tsv", header + "192.0.2.1\t百度\tfake\tx\t1000\t100000000000000000\n"
                            "192.0.2.2\t百度\tfake\tx\t90000000000\t90000000001\n");
    const VerdictStore bounded = VerdictStore::Load(far, 2000);
    ASSERT_NE(bounded.Find(a, "百度"), nullptr);
    EXPECT_EQ(bounded.Find(a, "百度")->expires, 1000 + kLongestKeep);
    EXPECT_EQ(bounded.Find(ParseIp("192.0.2.2").value(), "百度"), nullptr);  // checked in years
    EXPECT_TRUE(VerdictStore::Load(far, 1000 + kLongestKeep).empty());

    std::string labels = header;
    // The lines are well formed and still valid at 2000, so the number of different labels is what
    // empties the result.
    for (int k = 0; k < 300; ++k) labels += "192.0.2.1\tlabel" + std::to_string(k) + "\tfake\tx\t1000\t9000\n";
    EXPECT_TRUE(VerdictStore::Load(dir.Write("labels.tsv", labels), 2000).empty());
    // Written anew, it works again.
    VerdictStore one;
    one.Put(a, "百度", Entry(Verdict::kFake, "x", 2000, 9000));
    one.Save(dir.Path("labels.tsv"), 2000);
    EXPECT_EQ(VerdictStore::Load(dir.Path("labels.tsv"), 2000).size(), 1u);

    std::string big = header;
    // The same valid line is repeated until the cap is passed. By content this would be a single
    // verdict, so an empty result comes from the size of the file.
    const std::string line = "192.0.2.1\t百度\tfake\t" + std::string(200, 'h') + "\t1000\t9000\n";
    while (big.size() <= kMostCacheBytes) big += line;
    EXPECT_TRUE(VerdictStore::Load(dir.Write("big.tsv", big), 2000).empty());

    VerdictStore many;
    for (std::size_t k = 0; k < kMostCachedVerdicts + 5; ++k) {
        IpAddress ip;
        ip.bytes[0] = 10;
        ip.bytes[1] = std::uint8_t(k >> 16);
        ip.bytes[2] = std::uint8_t(k >> 8);
        ip.bytes[3] = std::uint8_t(k);
        many.Put(ip, "百度", Entry(Verdict::kFake, "", 1000 + std::int64_t(k), 1000000));
    }
    const std::string kept = dir.Path("many.tsv");
    many.Save(kept, 200000);
    const VerdictStore newest = VerdictStore::Load(kept, 200000);
    EXPECT_EQ(newest.size(), kMostCachedVerdicts);
    EXPECT_EQ(newest.Find(ParseIp("10.0.0.0").value(), "百度"), nullptr);  // the oldest went
    EXPECT_NE(newest.Find(ParseIp("10.1.134.164").value(), "百度"), nullptr);  // the newest stayed
}

#if !defined(_WIN32)
// The cache and its lock are the program's own files: what else stands at their paths (a pipe,
// a device, a link) is never read through, waited on or written through.
TEST(VerdictCache, OnlyARegularFileIsReadAndAnythingElseIsReplaced) {
    test::TempDir dir;
    const IpAddress a = ParseIp("192.0.2.1").value();
    const std::string good = "# Botsift crawler verdicts 1\n192.0.2.1\t百度\tfake\tx\t1000\t9000\n";
    const std::string elsewhere = dir.Write("elsewhere.tsv", good);
    struct Case {
        const char* what;
        // Returns nothing because ASSERT_EQ leaves its function with a plain return, which a
        // function with a result would not compile.
        std::function<void(const std::string&)> make;
    };
    // Opening a pipe for reading can block until a writer comes, and /dev/zero never ends, so a
    // careless Load would hang here. The linked file holds a valid cache, so following that link
    // would show up as one verdict.
    const Case cases[] = {
        {"a pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a link to a device", [](const std::string& path) {
             std::filesystem::create_symlink("/dev/zero", path);
         }},
        {"a link to a file", [&](const std::string& path) {
             std::filesystem::create_symlink(elsewhere, path);
         }},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Path("verdicts.tsv");
        // Clears what the previous case left, as making a pipe or link fails where something
        // already stands. A link is removed itself and its target stays.
        std::filesystem::remove_all(path);
        c.make(path);
        EXPECT_TRUE(VerdictStore::Load(path, 2000).empty());
        VerdictStore store;
        store.Put(a, "谷歌", Entry(Verdict::kGenuine, "g", 2000, 9000));
        if (std::filesystem::is_directory(path)) {
            // A folder is the exception: it is not replaced, and Save reports the failure by
            // throwing.
            EXPECT_THROW(store.Save(path, 2000), ExportError);
            continue;
        }
        store.Save(path, 2000);
        // Both checks are needed, since is_regular_file follows links and would also accept a link
        // to a regular file.
        EXPECT_FALSE(std::filesystem::is_symlink(path));
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(VerdictStore::Load(path, 2000).size(), 1u);
    }
    EXPECT_EQ(test::ReadFile(elsewhere), good);

    // A link at the lock's path is not followed: the file it names stays as it was.
    const std::string path = dir.Path("locked.tsv");
    std::filesystem::create_symlink(elsewhere, path + ".lock");
    VerdictStore store;
    store.Put(a, "谷歌", Entry(Verdict::kGenuine, "g", 2000, 9000));
    // The save succeeds although a lock cannot be held at a path taken by a link, as the last line
    // of the test shows. Failing to get the lock does not cost the verdict.
    store.Save(path, 2000);
    EXPECT_EQ(VerdictStore::Load(path, 2000).size(), 1u);
    EXPECT_EQ(test::ReadFile(elsewhere), good);
    EXPECT_FALSE(platform::FileLock(path + ".lock").Held());
}
#endif

}  // namespace
}  // namespace botsift
