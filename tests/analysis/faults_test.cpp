// Faults from outside the analysis: memory that runs out, threads the system will not start,
// exceptions on helper threads. Each must end in a clear error with consistent rows.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "botsift/app/cli.h"
#include "botsift/app/controller.h"
#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "botsift/ingest/loading.h"
#include "../allocation_limit.h"
#include "test_support.h"

namespace botsift {
namespace {

using test::Header;
using test::kAllFields;
using test::AllocationLimit;

using test::ThreadLimit;

std::string UrlOf(char prefix, std::size_t i) { return prefix + std::to_string(i); }

// `count` rows whose URLs are prefix0, prefix1, ...; with the texts of `sharing` when given.
RowStore MakeRows(char prefix, std::size_t count, RowStore* sharing = nullptr) {
    RowStore rows;
    if (sharing != nullptr) rows.ShareTextsOf(*sharing);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string url = UrlOf(prefix, i);
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = url;
        cells.count = kSubItemCount;
        rows.Append(cells);
    }
    return rows;
}

void ExpectRows(const RowStore& rows, const std::vector<std::pair<char, std::size_t>>& runs) {
    std::size_t row = 0;
    for (const auto& [prefix, count] : runs) {
        for (std::size_t i = 0; i < count; ++i, ++row) {
            ASSERT_LT(row, rows.size());
            ASSERT_EQ(rows.SubItemText(row, kUrlItem), UrlOf(prefix, i)) << row;
        }
    }
    EXPECT_EQ(rows.size(), row);
}

// Whatever allocation fails while the rows of a part are joined, both stores stay whole: the
// parts of one log, which share their texts, and an appended log, whose texts take ids anew.
TEST(Faults, SpliceThatRunsOutOfMemoryChangesNeither) {
    const struct {
        bool shared;
        std::size_t head, tail;  // rows; both span chunks of ids
    } cases[] = {{true, 70000, 140000}, {false, 66000, 2000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shared ? "shared texts" : "texts of its own");
        for (long allowed = 0;; ++allowed) {
            RowStore head = MakeRows('h', c.head);
            RowStore tail = MakeRows('t', c.tail, c.shared ? &head : nullptr);
            bool done = true;
            try {
                AllocationLimit limit(allowed);
                head.Splice(std::move(tail));
            } catch (const std::bad_alloc&) {
                done = false;
            }
            if (done) {
                ExpectRows(head, {{'h', c.head}, {'t', c.tail}});
                break;
            }
            ExpectRows(head, {{'h', c.head}});
            ExpectRows(tail, {{'t', c.tail}});
        }
    }
}

// An analysis that runs out of memory anywhere reports it, with the rows it had so far.
TEST(Faults, AnalysisThatRunsOutOfMemoryKeepsConsistentRows) {
    std::string log = Header(kAllFields);
    for (int i = 0; i < 300; ++i) {
        log += "2024-03-05 08:00:01 10.0.0.5 GET /p" + std::to_string(i) +
               " - 80 - 1.2.3.4 Baiduspider 200 0 0 15\r\n";
    }
    test::TempDir dir;
    const std::string path = dir.Write("x.log", log);
    const SpiderTable spiders;
    for (long allowed = 0;; ++allowed) {
        LogAnalysis analysis;
        analysis.options = ReadOptions{3, 1, 64};
        ASSERT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
        RowStore rows;
        bool done = true;
        try {
            AllocationLimit limit(allowed);
            analysis.LoadRecords(path, spiders, rows);
        } catch (const std::bad_alloc&) {
            done = false;
        }
        ASSERT_EQ(std::size_t(analysis.FRecNo), rows.size());
        for (std::size_t row = 0; row < rows.size(); ++row) {
            ASSERT_EQ(rows.SubItemText(row, kUrlItem), "/p" + std::to_string(row));
            ASSERT_EQ(rows.SubItemText(row, kSpiderItem), "百度");
        }
        if (done) {
            EXPECT_EQ(rows.size(), 300u);
            break;
        }
    }
}

// The system itself refuses an allocation (no limit of the test's): the analysis ends with
// "Out of memory" and an append goes on with its other logs. Under the sanitizers this
// needs their allocator to return null (allocator_may_return_null=1) instead of ending
// the process.
TEST(Faults, AnAllocationTheSystemRefusesEndsInOutOfMemory) {
    test::TempDir dir;
    const std::string log = Header(kAllFields) +
        "2024-03-05 08:00:01 10.0.0.5 GET /a - 80 - 1.2.3.4 Baiduspider 200 0 0 15\r\n";
    const std::string first = dir.Write("u_ex01.log", log);
    const std::string second = dir.Write("u_ex02.log", log);
    WaitingView view;
    Controller controller(view);
    // Pieces far beyond any memory: reading the first one fails.
    controller.Analysis().options.piece = std::size_t(1) << 62;
    controller.Analyse(first);
    view.RunToEnd(controller);
    EXPECT_EQ(view.errors, std::vector<std::string>{"Out of memory"});
    EXPECT_EQ(controller.List().size(), 0u);

    view.errors.clear();
    controller.Append({first});
    view.RunToEnd(controller);
    EXPECT_EQ(view.errors, std::vector<std::string>{"u_ex01.log：Out of memory"});
    controller.Analysis().options.piece = kReadPiece;
    controller.Append({second});
    view.RunToEnd(controller);
    EXPECT_EQ(controller.List().size(), 1u);
}

TEST(Faults, AnExceptionOnAHelperReachesTheCallerAfterAllStopped) {
    std::atomic<int> finished{0};
    try {
        RunSideBySide(4, [&](std::size_t k) {
            if (k == 1) throw std::runtime_error("share 1");
            if (k == 3) throw std::runtime_error("share 3");
            ++finished;
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "share 1");
    }
    EXPECT_EQ(finished, 2);
}

TEST(Faults, WithoutThreadsTheCallerDoesEveryShare) {
    for (const int allowed : {0, 1}) {
        ThreadLimit limit(allowed);
        std::vector<int> done(4, 0);
        RunSideBySide(done.size(), [&](std::size_t k) { ++done[k]; });
        EXPECT_EQ(done, std::vector<int>(4, 1)) << allowed;
    }
}

TEST(Faults, AnalysisWithoutThreadsGivesTheSameRows) {
    std::string log = Header(kAllFields);
    for (int i = 0; i < 100; ++i) {
        log += "2024-03-05 08:00:01 10.0.0.5 GET /p" + std::to_string(i) +
               " - 80 - 1.2.3.4 x 200 0 0 15\r\n";
    }
    test::TempDir dir;
    const std::string path = dir.Write("x.log", log);
    const SpiderTable spiders;
    LogAnalysis analysis;
    analysis.options = ReadOptions{4, 1, 64};
    ASSERT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
    RowStore rows;
    {
        ThreadLimit limit(0);
        analysis.LoadRecords(path, spiders, rows);
    }
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.SubItemText(99, kUrlItem), "/p99");
}

// The console program whose report runs out of memory says so and keeps the report file
// written before, in place of a report of nothing; wherever the memory runs out, the file is
// the old one or the whole new report.
TEST(Faults, AReportThatFailsKeepsTheOldReportFile) {
    test::TempDir dir;
    const std::string log = dir.Write("u_ex01.log", Header(kAllFields) +
                                                        "2024-03-05 08:00:01 10.0.0.5 GET /a - 80 - "
                                                        "1.2.3.4 Baiduspider 200 0 0 15\r\n");
    struct Console : ConsoleOutput {
        void Out(std::string_view text) override { out += text; }
        void Err(std::string_view text) override { err += text; }
        bool ErrIsTerminal() const override { return false; }
        std::string out, err;
    };
    int reportsFailed = 0;
    for (long allowed = 0;; ++allowed) {
        SCOPED_TRACE(allowed);
        const std::string report = dir.Write("report.csv", "old report");
        Console console;
        console.err.reserve(1 << 16);
        int status = 0;
        {
            AllocationLimit limit(allowed, 4096);
            status = RunCli({"--report", report, log}, console);
        }
        const std::string written = test::ReadFile(report);
        if (status == kCliDone) {
            EXPECT_NE(written.find("\r\n百度,1,"), std::string::npos) << written;
            break;
        }
        if (console.err.find("报告未能生成") != std::string::npos) ++reportsFailed;
        EXPECT_EQ(written, "old report") << console.err;
        ASSERT_LT(allowed, 1000);
    }
    EXPECT_GT(reportsFailed, 0);
}

}  // namespace
}  // namespace botsift
