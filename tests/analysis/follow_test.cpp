// Following logs as the server writes them: a table of file events on a folder, each polled,
// and after each poll every row read so far, once and in order, with its log and columns.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "botsift/base/errors.h"
#include "botsift/ingest/follow.h"
#include "test_support.h"

namespace botsift {
namespace {

using test::Header;
using test::kAllFields;

// One row in the field order of kAllFields: 14 values, with the URL at index 4 and the status at
// index 10. The part before the URL is 33 bytes long, and cuts in the cases below count on that.
std::string Line(const std::string& url, const std::string& status = "200") {
    return "2024-03-05 08:00:01 10.0.0.5 GET " + url + " - 80 - 10.1.1.1 Baiduspider " + status +
           " 0 0 15\r\n";
}

// The same text in UTF-16 LE, with its marker when `marker`.
std::string Utf16(const std::string& utf8, bool marker) {
    std::string out = marker ? std::string("\xFF\xFE", 2) : std::string();
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        char32_t c = b;
        std::size_t n = 1;
        // A lead byte from E0 up opens three bytes and one from C0 up opens two. The input has to
        // be well-formed UTF-8 without four-byte sequences, as each character becomes exactly one
        // 16-bit unit here.
        if (b >= 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if (b >= 0xC0) {
            c = b & 0x1F;
            n = 2;
        }
        // Each continuation byte adds six bits: 页 is E9 A1 B5, so c goes from 0x9 to 0x261 to
        // 0x9875, and is then written low byte first as 75 98.
        for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

// kReplace and kTruncate both give a log new contents, but the first puts another file under the
// name while the second empties and refills the file that is there. The follower has to notice
// either one.
enum class Op { kAppend, kReplace, kTruncate, kDelete, kPoll };

struct Step {
    Op op;
    std::string file;    // in the folder; for kPoll, nothing
    std::string bytes;   // appended, or the whole new file
    // kPoll: each row read so far as "log url status", and a text each notice must hold.
    std::vector<std::string> rows;
    // Notices of this one poll, unlike the rows, which add up over the case. An empty list means
    // that the poll must tell of nothing.
    std::vector<std::string> notices;
};

Step Append(std::string file, std::string bytes) { return {Op::kAppend, std::move(file), std::move(bytes), {}, {}}; }
Step Replace(std::string file, std::string bytes) { return {Op::kReplace, std::move(file), std::move(bytes), {}, {}}; }
Step Truncate(std::string file, std::string bytes) { return {Op::kTruncate, std::move(file), std::move(bytes), {}, {}}; }
Step Delete(std::string file) { return {Op::kDelete, std::move(file), {}, {}, {}}; }
// The rows are the full list expected so far, not what this poll adds; a poll that finds nothing
// new repeats the list of the one before.
Step Poll(std::vector<std::string> rows, std::vector<std::string> notices = {}) {
    return {Op::kPoll, {}, {}, std::move(rows), std::move(notices)};
}

struct FollowCase {
    const char* name;
    const char* follow;  // a log of the folder, or "" for the folder itself
    std::vector<Step> steps;
};

// Four lines, so the first row after it is the fifth of the file; the case that expects 第 6 行 has
// /a there and the torn line next.
const std::string kHead = Header(kAllFields);
const std::string kA = "u_ex240305.log", kB = "u_ex240306.log";

std::vector<FollowCase> Cases() {
    const std::string two = Line("/b");
    // The cut at 35 bytes falls after the 33 before the URL, the slash and the first of the three
    // bytes of 页, so that poll ends in the middle of a character.
    const std::string cjk = Line("/页面");
    // This header moves the URL from index 4 to 2 and the status from 10 to 5. Read with the old
    // columns, the row after it would give Googlebot as its URL.
    const std::string otherHead =
        "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
        "#Date: 2024-03-05 09:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) "
        "sc-status sc-substatus sc-win32-status\r\n";
    const std::string utf16 = Utf16(kHead + Line("/a") + Line("/页") + Line("/c"), true);
    // Three whole units and one byte of the next: the second row has come as far as "202" and half
    // of the 4. The odd byte has to be kept until its other half arrives.
    const std::size_t utf16Cut1 = Utf16(kHead + Line("/a"), true).size() + 7;  // inside a unit
    // The text up to the slash and then one byte more, the 75 of 页, so this poll too ends on an
    // odd byte.
    const std::size_t utf16Cut2 = Utf16(kHead + Line("/a") + "2024-03-05 08:00:01 10.0.0.5 GET /", true).size() + 1;
    // Rows are listed in the order they are read, not by date: a line written late to the older
    // log comes after the next log's. A line without its end is held back until the end comes or
    // the next log begins. Where a case polls again after a notice, the notice must not come back.
    return {
        {"lines come in pieces that cut lines and a UTF-8 character", "u_ex240305.log",
         {Append(kA, kHead.substr(0, 40)), Poll({}),
          Append(kA, kHead.substr(40) + Line("/a") + two.substr(0, 10)), Poll({"u_ex240305.log /a 200"}),
          Append(kA, two.substr(10) + cjk.substr(0, 35)), Poll({"u_ex240305.log /a 200", "u_ex240305.log /b 200"}),
          Append(kA, cjk.substr(35)),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /b 200", "u_ex240305.log /页面 200"})}},
        {"a UTF-16 log cut inside a unit and inside a character", "u_ex240305.log",
         {Append(kA, utf16.substr(0, utf16Cut1)), Poll({"u_ex240305.log /a 200"}),
          Append(kA, utf16.substr(utf16Cut1, utf16Cut2 - utf16Cut1)), Poll({"u_ex240305.log /a 200"}),
          Append(kA, utf16.substr(utf16Cut2)),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /页 200", "u_ex240305.log /c 200"})}},
        {"a header block written mid-file with other fields", "u_ex240305.log",
         {Append(kA, kHead + Line("/a")), Poll({"u_ex240305.log /a 200"}),
          Append(kA, otherHead + "2024-03-05 09:00:00 /x 10.2.2.2 Googlebot 404 0 2\r\n"),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /x 404"})}},
        {"the day's log rolls over to the next day's, in the folder followed", "",
         {Append(kA, kHead + Line("/a")), Poll({"u_ex240305.log /a 200"}),
          Append(kA, Line("/a2")), Append(kB, kHead + Line("/b")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /a2 200", "u_ex240306.log /b 200"})}},
        {"hourly logs roll over from the log followed, others in the folder passed over", "u_ex24030508.log",
         {Append("u_ex24030508.log", kHead + Line("/8")), Append("other.log", kHead + Line("/o")),
          Poll({"u_ex24030508.log /8 200"}), Append("u_ex24030509.log", kHead + Line("/9")),
          Append("u_ex24030507.log", kHead + Line("/7")),
          Poll({"u_ex24030508.log /8 200", "u_ex24030509.log /9 200"})}},
        {"an unfinished last line is read as it is once the next log begins", "",
         {Append(kA, kHead + Line("/a") + Line("/a2").substr(0, Line("/a2").size() - 2)),
          Poll({"u_ex240305.log /a 200"}), Append(kB, kHead + Line("/b")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /a2 200", "u_ex240306.log /b 200"})}},
        {"an old log written late, after the next one began", "",
         {Append(kA, kHead + Line("/a")), Poll({"u_ex240305.log /a 200"}), Append(kB, kHead + Line("/b")),
          Poll({"u_ex240305.log /a 200", "u_ex240306.log /b 200"}), Append(kA, Line("/late")),
          Poll({"u_ex240305.log /a 200", "u_ex240306.log /b 200", "u_ex240305.log /late 200"})}},
        {"a log cut short is read again from its start, its rows before kept", "u_ex240305.log",
         {Append(kA, kHead + Line("/a") + Line("/b")), Poll({"u_ex240305.log /a 200", "u_ex240305.log /b 200"}),
          Truncate(kA, kHead + Line("/c")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /b 200", "u_ex240305.log /c 200"},
               {"u_ex240305.log：日志文件已被替换"})}},
        {"a log replaced by another of the same size is read again", "u_ex240305.log",
         {Append(kA, kHead + Line("/a")), Poll({"u_ex240305.log /a 200"}),
          Replace(kA, "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
                      "#Date: 2024-03-06 00:00:00\r\n#Fields: " + std::string(kAllFields) + "\r\n" + Line("/z")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /z 200"}, {"日志文件已被替换"})}},
        {"a log deleted is told of once, its rows kept; one made again is new", "u_ex240305.log",
         {Append(kA, kHead + Line("/a")), Poll({"u_ex240305.log /a 200"}), Delete(kA),
          Poll({"u_ex240305.log /a 200"}, {"u_ex240305.log：日志文件已被删除"}), Poll({"u_ex240305.log /a 200"}),
          Append(kA, kHead + Line("/n")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /n 200"}, {"日志文件已被替换"})}},
        {"a log in an archive is not followed", "u_ex240305.gz",
         {Append("u_ex240305.gz", "\x1F\x8B"), Poll({}, {"u_ex240305.gz：压缩文件中的日志不能实时追踪"}),
          Poll({})}},
        {"a folder without a log to follow waits for one", "",
         {Poll({}, {"文件夹中没有可以追踪的日志"}), Poll({}), Append(kA, kHead + Line("/a")),
          Poll({"u_ex240305.log /a 200"})}},
        {"a file that is no log is told of once", "u_ex240305.log",
         {Append(kA, "hello\r\nthis\r\nis\r\nnot a log\r\n"), Poll({}, {"未知IIS日志文件"}),
          Append(kA, "more\r\n"), Poll({})}},
        {"lines that do not match their #Fields: are told of by number", "u_ex240305.log",
         {Append(kA, kHead + Line("/a") + "torn line\r\n" + Line("/b")),
          Poll({"u_ex240305.log /a 200", "u_ex240305.log /b 200"}, {"第 6 行"})}},
    };
}

// The plain TESTs further down share this suite name but not this class. The cases run as
// Events/Follow, a separate suite for gtest, so the two kinds do not clash.
class Follow : public testing::TestWithParam<FollowCase> {};

// Plays a case's events on a real folder with one follower and one RowStore, so each poll starts
// from what the last one left. After a poll the entire list is compared, which shows a row that is
// lost, doubled or out of place.
TEST_P(Follow, EveryRowArrivesOnceInOrder) {
    const FollowCase& c = GetParam();
    test::TempDir dir;
    const std::string followed = *c.follow ? dir.Path(c.follow) : dir.path().string();
    // Made before the first step, when the folder is still empty: a log that is not there yet must
    // not stop the follower from being built.
    LogFollower follower(followed);
    const SpiderTable spiders;
    RowStore rows;
    int poll = 0;
    for (const Step& step : c.steps) {
        const std::filesystem::path file = dir.path() / step.file;
        switch (step.op) {
            case Op::kAppend: {
                // Binary mode keeps CR LF and the zero bytes of UTF-16 as given. The stream closes
                // at the end of the block, so the bytes are in the file before the next step
                // polls.
                std::ofstream out(file, std::ios::binary | std::ios::app);
                out.write(step.bytes.data(), std::streamsize(step.bytes.size()));
                break;
            }
            case Op::kTruncate: {
                std::ofstream out(file, std::ios::binary | std::ios::trunc);  // the same file
                out.write(step.bytes.data(), std::streamsize(step.bytes.size()));
                break;
            }
            case Op::kReplace: {
                // Written whole under another name and then moved over the log, so the log's name
                // passes from the old file to a complete new one, with no half-written log in
                // between.
                dir.Write("new.tmp", step.bytes);
                std::filesystem::rename(dir.path() / "new.tmp", file);
                break;
            }
            case Op::kDelete:
                std::filesystem::remove(file);
                break;
            case Op::kPoll: {
                ++poll;
                std::vector<AppendNotice> notices;
                follower.Poll(spiders, rows, notices);
                std::vector<std::string> seen;
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    seen.push_back(std::string(rows.SourceOf(r)) + " " +
                                   std::string(rows.SubItemText(r, kUrlItem)) + " " +
                                   std::string(rows.SubItemText(r, kStatusItem)));
                }
                EXPECT_EQ(seen, step.rows) << "poll " << poll;
                std::string told;
                for (const AppendNotice& notice : notices) told += notice.text + "\n";
                // The count catches a notice that was not expected, which the search for texts
                // below would miss.
                EXPECT_EQ(notices.size(), step.notices.size()) << "poll " << poll << ":\n" << told;
                // Searched in all the notices joined together, so their order does not matter and
                // a case can give just a part of the wording.
                for (const std::string& text : step.notices)
                    EXPECT_NE(told.find(text), std::string::npos) << "poll " << poll << ": " << text << "\n" << told;
                break;
            }
        }
    }
}

// gtest takes letters, digits and underscores in a test name, so "a UTF-16 log" becomes
// a_UTF_16_log; two cases must still differ after that. The cast is there because isalnum is
// undefined for most negative values, which a plain char may hold.
INSTANTIATE_TEST_SUITE_P(Events, Follow, testing::ValuesIn(Cases()), [](const auto& param) {
    std::string name;
    for (const char ch : std::string(param.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

// A log that cannot be opened for one poll holds up neither the other logs nor itself: the
// poll says so, and the next one reads its lines, once.
TEST(Follow, ALogThatCannotBeReadHoldsUpNoOther) {
    test::TempDir dir;
    dir.Write(kA, kHead + Line("/a"));
    LogFollower follower(dir.path().string());
    const SpiderTable spiders;
    RowStore rows;
    std::vector<AppendNotice> notices;
    follower.Poll(spiders, rows, notices);
    ASSERT_EQ(rows.size(), 1u);
    dir.Write(kB, kHead + Line("/b"));
    {
        std::ofstream out(dir.path() / kA, std::ios::binary | std::ios::app);
        out << Line("/a2");
    }
    platform::SetInputFault({platform::InputFault::Kind::kOpenFails, 0, 1, 0});
    // The throw must not keep the other log from being read: /b is in the list below although this
    // poll failed. EXPECT rather than ASSERT keeps the test going on a failure, so the fault is
    // still cleared.
    EXPECT_THROW(follower.Poll(spiders, rows, notices), AnalysisError);
    platform::SetInputFault({});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.SubItemText(1, kUrlItem), "/b");
    follower.Poll(spiders, rows, notices);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.SubItemText(2, kUrlItem), "/a2");
    EXPECT_TRUE(notices.empty());
}

// Following goes on where an analysis of the log ended: with the column map in force there
// (a header block mid-file changed it), its encoding, and past the rest of a line the
// analysis found unfinished.
TEST(Follow, GoesOnWhereTheAnalysisEnded) {
    const std::string otherHead =
        "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
        "#Date: 2024-03-05 09:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) "
        "sc-status sc-substatus sc-win32-status\r\n";
    struct Case {
        const char* name;
        std::string before, after;  // the log when analysed, and what is written after
        bool utf16;
        std::vector<std::string> urls;  // every row's URL after the poll
    };
    const std::string shortLine = "2024-03-05 09:00:00 /y 10.2.2.2 Googlebot 404 0 2\r\n";
    // The first 20 bytes of a row are its date and time, too few fields for a row. Three bytes
    // short of its end, a row lacks "5" and CR LF, so it already has 14 fields, the last being 1
    // instead of 15; the follower must then pass over the 5 that arrives first.
    const std::vector<Case> cases = {
        {"whole lines", kHead + Line("/a") + Line("/b"), Line("/c"), false, {"/a", "/b", "/c"}},
        {"another #Fields: mid-file", kHead + Line("/a") + otherHead + shortLine, shortLine, false,
         {"/a", "/y", "/y"}},
        // Cut before its fields were all there, the reading skipped it: it comes whole now.
        {"an unfinished last line skipped", kHead + Line("/a") + Line("/b").substr(0, 20),
         Line("/b").substr(20) + Line("/c"), false, {"/a", "/b", "/c"}},
        // Cut in its last field, the reading took it for a row: it does not come twice.
        {"an unfinished last line read", kHead + Line("/a") + Line("/b").substr(0, Line("/b").size() - 3),
         Line("/b").substr(Line("/b").size() - 3) + Line("/c"), false, {"/a", "/b", "/c"}},
        {"UTF-16 with its marker", Utf16(kHead + Line("/a"), true), Utf16(Line("/页"), false), true,
         {"/a", "/页"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir.Write(kA, c.before);
        LogAnalysis analysis;
        analysis.options = ReadOptions{3, 1, 4096};  // in parts, as a large log is
        const SpiderTable spiders;
        RowStore rows;
        ASSERT_EQ(analysis.Analyse(path, spiders, rows), HeaderResult::Recognised);
        // Guards ends.back() below: one log analysed leaves one end, the place and state to go on
        // from.
        ASSERT_EQ(analysis.ends.size(), 1u);
        {
            std::ofstream out(path, std::ios::binary | std::ios::app);
            out.write(c.after.data(), std::streamsize(c.after.size()));
        }
        LogFollower follower(path);
        // Must come before the first Poll; a follower that started at the top of the log would
        // bring the analysed rows a second time.
        follower.Resume(analysis.ends.back());
        std::vector<AppendNotice> notices;
        follower.Poll(spiders, rows, notices);
        std::vector<std::string> urls;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows.SubItemText(r, kUrlItem) != "") urls.emplace_back(rows.SubItemText(r, kUrlItem));
        EXPECT_EQ(urls, c.urls);
        // gtest evaluates the streamed text just when the check fails, and then there is a first
        // notice to show.
        EXPECT_TRUE(notices.empty()) << notices.front().text;
    }
}

// Yesterday's log followed when today's is there already: today's is followed from its start,
// unless the list holds rows of it (a reading that stopped part-way), which would come twice.
TEST(Follow, AResumedLogGoesOnInTheNextOneThereAlready) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        test::TempDir dir;
        const std::string yesterday = dir.Write(kA, kHead + Line("/a"));
        const std::string today = dir.Write(kB, kHead + Line("/b1") + Line("/b2"));
        LogAnalysis analysis;
        const SpiderTable spiders;
        RowStore rows;
        ASSERT_EQ(analysis.Analyse(yesterday, spiders, rows), HeaderResult::Recognised);
        LogFollower follower(yesterday);
        follower.Resume(analysis.ends.back());
        // Marks today's log by its identity without putting its rows in the list, so the count
        // alone shows whether the follower left it out.
        if (held) follower.Hold({*platform::IdentityOf(today)});
        std::vector<AppendNotice> notices;
        follower.Poll(spiders, rows, notices);
        // Held leaves just /a from the analysis; otherwise the list is /a, /b1 and /b2.
        EXPECT_EQ(rows.size(), held ? 1u : 3u);
        // The size is tested again because EXPECT_EQ does not end the test, and row 2 may not be
        // there.
        if (!held && rows.size() == 3) {
            EXPECT_EQ(rows.SubItemText(2, kUrlItem), "/b2");
        }
    }
}

#if !defined(_WIN32)
// A pipe of the series' next name in the folder (a stranger's, or a script's) is never opened:
// reading it would wait for ever.
TEST(Follow, APipeNamedAsTheNextLogIsPassedOver) {
    test::TempDir dir;
    LogFollower follower(dir.Write(kA, kHead + Line("/a")));
    const SpiderTable spiders;
    RowStore rows;
    std::vector<AppendNotice> notices;
    // The first poll reads /a before the pipe exists, so the second one meets the pipe with a new
    // line waiting in the followed log.
    follower.Poll(spiders, rows, notices);
    ASSERT_EQ(::mkfifo(dir.Path(kB).c_str(), 0600), 0);
    {
        std::ofstream out(dir.Path(kA), std::ios::binary | std::ios::app);
        out << Line("/a2");
    }
    follower.Poll(spiders, rows, notices);  // returns: the pipe is not opened
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.SubItemText(1, kUrlItem), "/a2");
    EXPECT_TRUE(notices.empty());
}
#endif

}  // namespace
}  // namespace botsift
