// Long runs off the window's thread: what they count, how they stop, and appending logs.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "botsift/base/backgroundjob.h"
#include "botsift/base/errors.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "test_support.h"

namespace botsift {
namespace {

// Request i has the URL prefix + i, so Log(2, "/a") holds /a0 and /a1. The tests below tell from a
// row's URL which log it came from and where it stood there.
std::string Log(int requests, const std::string& prefix = "/p") {
    std::string log = test::Header("date time cs-uri-stem sc-status");
    for (int i = 0; i < requests; ++i) {
        log += "2024-03-05 08:00:01 ";
        log += prefix;
        log += std::to_string(i);
        log += " 200\r\n";
    }
    return log;
}

TEST(Progress, AnAnalysisCountsItsBytesAndRows) {
    test::TempDir dir;
    const std::string path = dir.Write("a.log", Log(10000));
    LogAnalysis analysis;
    analysis.options = ReadOptions{2, 1, 4096};
    Progress progress;
    // The total is the size of the whole file, header lines included, so Done() reaches it only if
    // those bytes are counted as well as the requests'.
    progress.Start(std::filesystem::file_size(path));
    analysis.progress = &progress;
    RowStore rows;
    ASSERT_TRUE(analysis.LoadHeader(path) == HeaderResult::Recognised);
    analysis.LoadRecords(path, SpiderTable(), rows);
    EXPECT_EQ(rows.size(), 10000u);
    EXPECT_EQ(progress.Rows(), 10000u);
    EXPECT_EQ(progress.Done(), progress.Total());
    EXPECT_DOUBLE_EQ(progress.Share(), 1.0);
}

// Stopped part-way, an analysis keeps the rows it read in order until then, whole and
// numbered from 1, and says so by throwing Cancelled.
TEST(Progress, ACancelledAnalysisKeepsTheRowsReadInOrder) {
    test::TempDir dir;
    // Far more requests than the 20000 rows the watcher waits for, so that the cancel arrives
    // while there is still much to read.
    const int requests = 400000;
    const std::string path = dir.Write("a.log", Log(requests));
    // With one part and with three: rows read out of order by a later part must not be kept after
    // a gap.
    for (const unsigned parts : {1u, 3u}) {
        LogAnalysis analysis;
        analysis.options = ReadOptions{parts, 1, 64 << 10};
        Progress progress;
        analysis.progress = &progress;
        // Lets the watcher leave its loop if loading ends before 20000 rows are counted; without
        // it the join below could wait forever.
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done && progress.Rows() < 20000) std::this_thread::yield();
            progress.Cancel();
        });
        RowStore rows;
        ASSERT_TRUE(analysis.LoadHeader(path) == HeaderResult::Recognised);
        bool cancelled = false;
        // Caught here, not left to end the test, because the watcher must still be joined.
        try {
            analysis.LoadRecords(path, SpiderTable(), rows);
        } catch (const Cancelled&) {
            cancelled = true;
        }
        done = true;
        watcher.join();
        ASSERT_TRUE(cancelled) << parts;
        EXPECT_LT(rows.size(), std::size_t(requests)) << parts;
        // The analysis's record counter must agree with the rows kept, since appended logs go on
        // numbering from it.
        EXPECT_EQ(std::size_t(analysis.FRecNo), rows.size());
        // Row n must hold /pn, so a lost, doubled or swapped row shows at the first place it
        // occurs.
        for (std::size_t row = 0; row < rows.size(); ++row)
            ASSERT_EQ(rows.SubItemText(row, kUrlItem), "/p" + std::to_string(row)) << parts;
    }
}

TEST(Progress, ACancelledSortFilterOrExportChangesNothing) {
    test::TempDir dir;
    ResultList list;
    LogAnalysis analysis;
    RowStore rows;
    ASSERT_EQ(analysis.Analyse(dir.Write("a.log", Log(100)), SpiderTable(), rows), HeaderResult::Recognised);
    list.Rows().Splice(std::move(rows));
    list.RowsReplaced();
    Progress progress;
    // Cancelled before any work begins, so each call given this Progress must throw, however short
    // its work.
    progress.Cancel();
    EXPECT_THROW(list.PrepareSort({1, true}, '.', &progress), Cancelled);
    list.Sort({1, true}, '.');  // sorted, so that a filter after a filtered sort sorts again
    list.SetFilter({std::nullopt, true}, '.');
    list.Sort({1, false}, '.');
    EXPECT_THROW(list.PrepareFilter({}, '.', &progress), Cancelled);
    const std::string path = dir.Path("rows.csv");
    EXPECT_THROW(list.ExportCsv(path, &progress), Cancelled);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Counting the directory's entries also catches a partly written file left under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")),
                            std::filesystem::directory_iterator()),
              1);  // a.log alone

    Progress counting;
    // The filter set earlier is still in force, as the cancelled one changed nothing. Clearing it
    // brings all 100 rows into the export.
    list.SetFilter({}, '.');
    list.ExportCsv(path, &counting);
    EXPECT_EQ(counting.Rows(), 100u);
    EXPECT_EQ(counting.Done(), counting.Total());
}

TEST(BackgroundJob, RunsOffThisThreadRethrowsHereAndStopsWhenDestroyed) {
    Progress progress;
    std::atomic<bool> woken{false};
    // A plain variable is enough: the job's thread writes it, and this thread reads it only after
    // Finish() has come back.
    std::thread::id ranOn;
    // Runs until asked to stop.
    const auto untilCancelled = [&] {
        ranOn = std::this_thread::get_id();
        while (!progress.IsCancelled()) std::this_thread::yield();
        // Throws Cancelled on the job's thread; Finish() must carry it over to this one.
        progress.Check();
    };
    {
        BackgroundJob job(progress, untilCancelled, [&] { woken = true; });
        // Has to come before Finish(), as the work ends only when cancelled.
        progress.Cancel();
        EXPECT_THROW(job.Finish(), Cancelled);
        EXPECT_TRUE(job.Done());
        EXPECT_TRUE(woken);
        EXPECT_NE(ranOn, std::this_thread::get_id());
    }
    // A job dropped while it runs is stopped, not waited for forever.
    Progress endless;
    {
        BackgroundJob job(endless, [&] {
            while (!endless.IsCancelled()) std::this_thread::yield();
        }, {});
    }
    EXPECT_TRUE(endless.IsCancelled());

    Progress other;
    BackgroundJob quiet(other, [] {}, [] {});
    quiet.Finish();  // nothing thrown
    EXPECT_FALSE(other.IsCancelled());
}

TEST(AppendLogs, ReadsEachLogInNameOrderAfterTheRowsThereAndSkipsWhatIsNoLog) {
    test::TempDir dir;
    const std::string b = dir.Write("u_ex02.log", Log(3, "/b"));
    const std::string a = dir.Write("u_ex01.log", Log(2, "/a"));
    const std::string notes = dir.Write("u_ex00.txt", "hello\r\nworld\r\n\r\n\r\n");
    // A line with too few fields is skipped, and told of by the log's name.
    const std::string c = dir.Write("u_ex03.log", Log(1, "/c") + "2024-03-05\r\n" + "x y /z 200\r\n");
    const std::string gone = dir.Path("u_ex04.log");

    RowStore rows;
    LogAnalysis analysis;
    ASSERT_EQ(analysis.Analyse(dir.Write("first.log", Log(1, "/first")), SpiderTable(), rows),
              HeaderResult::Recognised);

    // Passed out of order on purpose. The notices follow the name order too: 00 is no log, 03 has
    // a skipped line, 04 is missing; 01 and 02 give none.
    const std::vector<AppendNotice> notices =
        AppendLogs({c, gone, b, notes, a}, analysis, SpiderTable(), rows);
    std::vector<std::string> urls;
    for (std::size_t row = 0; row < rows.size(); ++row)
        urls.emplace_back(rows.SubItemText(row, kUrlItem));
    EXPECT_EQ(urls, (std::vector<std::string>{"/first0", "/a0", "/a1", "/b0", "/b1", "/b2",
                                              "/c0", "/z"}));
    // Numbers start at 1, so the last of the eight rows, at index 7, has number 8: one from
    // first.log, then two, three and two.
    EXPECT_EQ(RowStore::Number(rows.size() - 1), 8u);  // numbers go on
    EXPECT_EQ(analysis.FRecNo, 8);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_TRUE(notices[0].warning);
    EXPECT_EQ(notices[0].text, "u_ex00.txt：未知IIS日志文件！");
    EXPECT_EQ(notices[1].skippedLines, 1u);
    EXPECT_EQ(notices[1].text, "u_ex03.log：有 1 行的字段与 #Fields: 不符，已跳过（第一处：第 6 行）");
    EXPECT_TRUE(notices[2].warning);
    EXPECT_EQ(notices[2].text, gone + "：找不到该文件，请检查路径是否正确！");
}

TEST(AppendLogs, TheRowLimitHoldsForTheWholeList) {
    test::TempDir dir;
    RowStore rows;
    LogAnalysis analysis;
    // a.log fills three of the four places and b.log the last one. Only b.log, where the limit is
    // met, gets a notice; c.log adds neither rows nor a second notice.
    analysis.options.mostRows = 4;
    const std::vector<AppendNotice> notices = AppendLogs(
        {dir.Write("a.log", Log(3)), dir.Write("b.log", Log(3)), dir.Write("c.log", Log(3))},
        analysis, SpiderTable(), rows);
    EXPECT_EQ(rows.size(), 4u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, "b.log：日志的请求多于4个，只列出了前4个");
}

}  // namespace
}  // namespace botsift
