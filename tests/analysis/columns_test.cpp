// The rows' columns keep each distinct text once: whatever way the rows came together (parts
// sharing texts, stores with texts of their own spliced in either order, logs appended later),
// every cell shows its row's own text, and the report and a sort see the same texts.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "botsift/rows/dictionary.h"
#include "test_support.h"

namespace botsift {
namespace {

using test::Header;
using test::kAllFields;

// One row as a fixture writes it; an empty IP stands for a log without that column.
struct Row {
    std::string url, ip, status;
};

RowStore StoreOf(const std::vector<Row>& rows, RowStore* sharing = nullptr) {
    RowStore store;
    if (sharing != nullptr) store.ShareTextsOf(*sharing);
    for (const Row& row : rows) {
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = row.url;
        cells.text[RowCells::Slot(kDateItem)] = "2026-12-14";
        cells.text[RowCells::Slot(kTimeItem)] = "08:00:00";
        cells.text[RowCells::Slot(kStatusItem)] = row.status;
        cells.text[RowCells::Slot(kSubStatusItem)] = "0";
        cells.text[RowCells::Slot(kWin32Item)] = "0";
        if (row.ip.empty()) {
            cells.SetAbsent(kClientIpItem);
        } else {
            cells.text[RowCells::Slot(kClientIpItem)] = row.ip;
        }
        cells.count = kSubItemCount;
        store.Append(cells);
    }
    return store;
}

// Each row's cells, the report's URL figures and a sort by URL agree with the rows as written.
void ExpectRows(RowStore& store, const std::vector<Row>& rows) {
    ASSERT_EQ(store.size(), rows.size());
    std::map<std::string, std::uint64_t> requests;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(store.SubItemText(i, kUrlItem), rows[i].url) << i;
        ASSERT_EQ(store.SubItemText(i, kClientIpItem), rows[i].ip.empty() ? kMissingField : rows[i].ip) << i;
        ASSERT_EQ(store.SubItemText(i, kStatusItem), rows[i].status) << i;
        std::array<std::string_view, kSubItemCount> texts;
        unsigned missing = 0;
        ASSERT_EQ(store.SubItemTexts(i, texts, &missing), kSubItemCount);
        EXPECT_EQ(texts[kUrlItem], rows[i].url);
        EXPECT_EQ((missing >> kClientIpItem & 1) != 0, rows[i].ip.empty());
        ++requests[rows[i].url];
    }
    const SpiderReport report = BuildReport(store, SpiderTable());
    EXPECT_EQ(report.total.requests, rows.size());
    EXPECT_EQ(report.total.distinctUrls, requests.size());
    std::set<std::string> ips;
    for (const Row& row : rows)
        if (!row.ip.empty()) ips.insert(row.ip);
    EXPECT_EQ(report.total.distinctClientIps, ips.size());
    for (const auto& [url, count] : report.total.topUrls) EXPECT_EQ(count, requests[url]) << url;

    // Sorted by URL, through the list.
    ResultList list;
    list.Rows() = std::move(store);
    list.RowsReplaced();
    const std::vector<std::uint32_t> order = list.PrepareSort({1, false}, '.', nullptr).order;
    std::vector<std::string> sorted;
    for (const std::uint32_t row : order) sorted.emplace_back(list.Rows().SubItemText(row, kUrlItem));
    std::vector<std::string> expected;
    for (const Row& row : rows) expected.push_back(row.url);
    std::stable_sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    store = std::move(list.Rows());
}

TEST(Columns, EveryCellShowsItsOwnTextHoweverTheRowsCameTogether) {
    const std::string huge(std::size_t(1) << 20, 'x');
    const std::vector<Row> first = {{"/a", "1.1.1.1", "200"}, {"/only-first", "2.2.2.2", "404"},
                                    {"/b", "1.1.1.1", "200"}, {"", "3.3.3.3", "200"}};
    const std::vector<Row> second = {{"/b", "4.4.4.4", "500"}, {"/" + huge, "1.1.1.1", "200"},
                                     {"/a", "", "200"}, {"/only-second", "", "200"}};
    const struct {
        const char* name;
        bool shared;      // the second store takes its ids from the first's texts
        bool reversed;    // the second store's rows come first
    } cases[] = {
        {"texts of their own", false, false},
        {"texts of their own, the other order", false, true},
        {"shared texts, as the parts of a log", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowStore head = StoreOf(c.reversed ? second : first);
        RowStore tail = StoreOf(c.reversed ? first : second, c.shared ? &head : nullptr);
        head.Splice(std::move(tail));
        std::vector<Row> all = c.reversed ? second : first;
        for (const Row& row : c.reversed ? first : second) all.push_back(row);
        ExpectRows(head, all);
        // A store appended later: its texts are new and old ones.
        const std::vector<Row> later = {{"/a", "9.9.9.9", "301"}, {"/later", "1.1.1.1", "200"}};
        head.Seal();
        head.Splice(StoreOf(later));
        for (const Row& row : later) all.push_back(row);
        ExpectRows(head, all);
    }
}

// A log read in parts side by side, and a second log without the client IP column appended:
// the texts of the parts are one set, and the appended log's are joined to it.
TEST(Columns, PartsAndAnAppendedLogKeepEveryText) {
    test::TempDir dir;
    std::string log = Header(kAllFields);
    std::vector<Row> rows;
    for (int i = 0; i < 3000; ++i) {
        const std::string url = i % 1000 == 999 ? "/rare" + std::to_string(i) : "/p" + std::to_string(i % 7);
        const std::string ip = "10.0." + std::to_string(i % 3) + "." + std::to_string(i % 11);
        log += "2024-03-05 08:00:01 10.0.0.5 GET " + url + " - 80 - " + ip +
               " Baiduspider 200 0 0 15\r\n";
        rows.push_back({url, ip, "200"});
    }
    const std::string first = dir.Write("a.log", log);
    std::string without = Header("date time cs-uri-stem cs(User-Agent) sc-status sc-substatus sc-win32-status");
    for (int i = 0; i < 5; ++i) {
        without += "2024-03-06 09:00:00 /p" + std::to_string(i) + " Googlebot 404 0 2\r\n";
        rows.push_back({"/p" + std::to_string(i), "", "404"});
    }
    const std::string second = dir.Write("b.log", without);
    LogAnalysis analysis;
    analysis.options = ReadOptions{3, 1, 4096};
    const SpiderTable spiders;
    RowStore store;
    ASSERT_EQ(analysis.Analyse(first, spiders, store), HeaderResult::Recognised);
    ASSERT_EQ(store.size(), 3000u);
    AppendLogs({second}, analysis, spiders, store, store.size());
    store.Seal();
    ExpectRows(store, rows);
}

// Threads adding the same texts to one shared dictionary at once, while its tables are
// replaced many times over (each replaced one given back as they are looked in): every text
// gets one id, the same in every thread, and the id names the text.
TEST(Columns, ThreadsSharingADictionaryAgreeOnEveryId) {
    constexpr std::size_t kTexts = 65536, kThreads = 4;  // odd steps visit every text
    Dictionary dictionary;
    dictionary.Share();
    std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kTexts));
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread goes through the texts in an order of its own.
            for (std::size_t i = 0; i < kTexts; ++i) {
                const std::size_t k = (i * (2 * t + 1) + t * 7919) % kTexts;
                ids[t][k] = dictionary.Intern("/page/" + std::to_string(k));
            }
        });
    }
    threads.clear();
    EXPECT_EQ(dictionary.size(), kTexts);
    for (std::size_t k = 0; k < kTexts; ++k) {
        for (std::size_t t = 1; t < kThreads; ++t) ASSERT_EQ(ids[t][k], ids[0][k]) << k;
        ASSERT_EQ(dictionary.Text(ids[0][k]), "/page/" + std::to_string(k));
    }
    dictionary.Seal();
    EXPECT_EQ(dictionary.Intern("/page/17"), ids[0][17]);
}

}  // namespace
}  // namespace botsift
