// Logs kept in gzip files and zip archives: read as the logs they hold, known by their first
// bytes; damaged or oversized archives keep the rows before the damage and say so.

#include "botsift/ingest/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "botsift/app/controller.h"
#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/list/resultlist.h"
#include "test_support.h"

namespace botsift {
namespace {

// A log of `requests` rows, each URL naming its log and row.
std::string Log(int requests, const std::string& name = "a") {
    std::string log = test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status");
    for (int i = 0; i < requests; ++i) {
        log += "2024-03-05 08:00:01 /" + name + "/" + std::to_string(i) +
               " 10.0.0.1 Baiduspider " + (i % 4 == 3 ? "404" : "200") + "\r\n";
    }
    return log;
}

// `text` deflated: raw (the zip's form) or as a gzip member; without `finish`, flushed
// without its last block, a stream that stops before its end.
std::string Deflate(std::string_view text, bool gzip, int level = 6, bool finish = true) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, gzip ? 16 + MAX_WBITS : -MAX_WBITS, 9,
                           Z_DEFAULT_STRATEGY),
              Z_OK);
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&stream, finish ? Z_FINISH : Z_FULL_FLUSH), finish ? Z_STREAM_END : Z_OK);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Gzip(std::string_view text) { return Deflate(text, true); }


// A zip archive written by hand, each entry as its fields say, damaged or not.
struct ZipItem {
    std::string name;
    std::string text;
    int method = 8;          // 0 stored, 8 deflated; another is written stored but named so
    bool encrypted = false;
    bool utf8Name = true;
    bool badCrc = false;
    int sameDataAs = -1;           // listed again with the data of that earlier item
    std::size_t cutAt = 0;         // the data stops after this much text, its stream unended
    std::uint64_t claimedSize = 0; // sizes the headers claim, in place of the true ones
};

std::string Zip(const std::vector<ZipItem>& items) {
    const auto u16 = [](std::string& out, unsigned v) {
        out += char(v & 0xFF);
        out += char((v >> 8) & 0xFF);
    };
    const auto u32 = [&](std::string& out, std::uint64_t v) {
        u16(out, unsigned(v & 0xFFFF));
        u16(out, unsigned((v >> 16) & 0xFFFF));
    };
    std::string zip;
    std::string directory;
    std::vector<std::size_t> offsets;
    for (const ZipItem& own : items) {
        // An item listed again takes the earlier one's fields and place, under its own name.
        const ZipItem& item = own.sameDataAs >= 0 ? items[std::size_t(own.sameDataAs)] : own;
        std::string data = item.method == 8 ? Deflate(item.text, false) : item.text;
        if (item.cutAt != 0) data = Deflate(std::string_view(item.text).substr(0, item.cutAt), false, 6, false);
        unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(item.text.data()), uInt(item.text.size()));
        if (item.badCrc) crc ^= 1;
        const unsigned flags = (item.encrypted ? 1u : 0u) | (item.utf8Name ? 0x800u : 0u);
        const auto fields = [&](std::string& out, const std::string& name) {
            u16(out, 20);  // version needed
            u16(out, flags);
            u16(out, unsigned(item.method));
            u16(out, 0);  // time
            u16(out, 0x5865);  // date
            u32(out, crc);
            u32(out, item.claimedSize != 0 ? item.claimedSize : data.size());
            u32(out, item.claimedSize != 0 ? item.claimedSize : item.text.size());
            u16(out, unsigned(name.size()));
            u16(out, 0);  // extra
        };
        offsets.push_back(own.sameDataAs >= 0 ? offsets[std::size_t(own.sameDataAs)] : zip.size());
        const std::size_t offset = offsets.back();
        const std::string& name = own.name;
        if (own.sameDataAs < 0) {
            zip += "PK\x03\x04";
            fields(zip, name);
            zip += name;
            zip += data;
        }
        directory += "PK\x01\x02";
        u16(directory, 20);  // made by
        fields(directory, own.name);
        u16(directory, 0);  // comment
        u16(directory, 0);  // disk
        u16(directory, 0);  // internal attributes
        u32(directory, 0);  // external attributes
        u32(directory, offset);
        directory += own.name;
    }
    const std::size_t start = zip.size();
    zip += directory;
    zip += "PK\x05\x06";
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, unsigned(items.size()));
    u16(zip, unsigned(items.size()));
    u32(zip, directory.size());
    u32(zip, start);
    u16(zip, 0);
    return zip;
}

// Every row of a list, as Ctrl+C copies it, and each row's log.
struct Outcome {
    std::string rows;
    std::vector<std::string> sources;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::uint64_t progressDone = 0;
};

Outcome Append(const std::vector<std::string>& paths, const ReadOptions& options = {}) {
    LogAnalysis analysis;
    analysis.options = options;
    Progress progress;
    analysis.progress = &progress;
    const SpiderTable spiders;
    ResultList list;
    Outcome outcome;
    for (const AppendNotice& notice : AppendLogs(paths, analysis, spiders, list.Rows())) {
        (notice.warning ? outcome.warnings : outcome.errors).push_back(notice.text);
    }
    list.RowsReplaced();
    outcome.rows = list.CopyText(std::nullopt);
    for (std::size_t row = 0; row < list.Rows().size(); ++row) {
        const std::string source(list.Rows().SourceOf(row));
        if (outcome.sources.empty() || outcome.sources.back() != source) outcome.sources.push_back(source);
    }
    outcome.progressDone = progress.Done();
    return outcome;
}

class ArchiveTest : public testing::Test {
protected:
    test::TempDir m_dir;
};

TEST_F(ArchiveTest, AGzipFileReadsAsTheLogItHolds) {
    const std::string log = Log(3000);
    const std::string gz = Gzip(log);
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
        std::string plain;  // the log it holds
    };
    const Case cases[] = {
        {"one member", "a.log.gz", gz, log},
        {"known by its bytes, not its name", "b.log", gz, log},
        {"two members one after another", "c.gz", gz + gz, log + log},
    };
    for (const Case& c : cases) {
        const Outcome read = Append({m_dir.Write(c.name, c.bytes)});
        EXPECT_TRUE(read.errors.empty() && read.warnings.empty()) << c.what;
        EXPECT_EQ(read.rows, Append({m_dir.Write("plain.log", c.plain)}).rows) << c.what;
        EXPECT_EQ(read.sources, std::vector<std::string>{c.name}) << c.what;
        // Progress counts the file's own bytes.
        EXPECT_EQ(read.progressDone, c.bytes.size()) << c.what;
    }
}

TEST_F(ArchiveTest, AGzippedUtf16LogAndAGzipWithoutALogAreToldApart) {
    std::string utf16 = "\xFF\xFE";
    for (const char c : Log(5)) {
        utf16 += c;
        utf16 += '\0';
    }
    const Outcome read = Append({m_dir.Write("u16.gz", Gzip(utf16))});
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(read.rows, Append({m_dir.Write("u8.log", Log(5))}).rows);

    const Outcome notLog = Append({m_dir.Write("notes.gz", Gzip("hello\r\nworld\r\n\r\n\r\n"))});
    EXPECT_EQ(notLog.warnings, std::vector<std::string>{"notes.gz：未知IIS日志文件！"});
}

TEST_F(ArchiveTest, ADamagedGzipKeepsTheRowsBeforeTheDamageAndSaysSo) {
    // Each case is the gzip of a log of 200,000 rows in UTF-8 without a marker, harmed in one
    // way: the text up to the damage decides its encoding. (A byte changed inside the
    // compressed data may expand to other text before the damage shows: the fuzz target reads
    // such files.)
    const std::string log = Log(200000, "页面");
    const std::string gz = Gzip(log);
    const std::string plainRows = Append({m_dir.Write("plain.log", log)}).rows;
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badCrc = gz;
    badCrc[gz.size() - 6] = char(badCrc[gz.size() - 6] ^ 1);
    const Case cases[] = {
        {"cut in the middle", gz.substr(0, gz.size() / 2)},
        {"its check sum wrong", badCrc},
        {"something else after it", gz + "trailing text"},
    };
    for (const Case& c : cases) {
        const std::string path = m_dir.Write("damaged.gz", c.bytes);
        const Outcome read = Append({path});
        ASSERT_EQ(read.errors.size(), 1u) << c.what;
        EXPECT_EQ(read.errors[0], "damaged.gz：无法读完文件 \"" + platform::FullPath(path) +
                                      "\"：压缩数据已损坏或不完整，之前的请求已列出")
            << c.what;
        // The rows read are the log's first rows, whole: none torn at the damage.
        EXPECT_FALSE(read.rows.empty()) << c.what;
        EXPECT_EQ(plainRows.substr(0, read.rows.size()), read.rows) << c.what;
        EXPECT_TRUE(read.rows.ends_with("\r\n")) << c.what;
    }
}

TEST_F(ArchiveTest, AnArchiveThatExpandsFarBeyondItsSizeStops) {
    // A log's header, then 80 MB of nothing: a thousand times its compressed size and more.
    std::string bomb = Log(10);
    bomb.append(std::size_t(80) << 20, '\0');
    const std::string gz = Deflate(bomb, true, 9);
    ASSERT_LT(gz.size(), bomb.size() / kMostExpansion);
    const std::string path = m_dir.Write("bomb.gz", gz);
    const Outcome read = Append({path});
    ASSERT_EQ(read.errors.size(), 1u);
    EXPECT_EQ(read.errors[0], "bomb.gz：无法读完文件 \"" + platform::FullPath(path) +
                                  "\"：解压后的数据超过压缩数据的200倍，之前的请求已列出");
    EXPECT_EQ(read.rows, Append({m_dir.Write("ten.log", Log(10))}).rows);
}

// Bombs made of log lines, which read as requests: one gzip member of the same request over
// and over, and a zip of many entries each small enough alone but far too much together.
// Each stops once, with the rows before the stop as the log has them.
TEST_F(ArchiveTest, BombsOfLogLinesStopOnceWithTheirFirstRows) {
    std::string same = Log(0);
    const std::string line = "2024-03-05 08:00:01 /same 10.0.0.1 Baiduspider 200\r\n";
    while (same.size() < (std::size_t(24) << 20)) same += line;
    const std::string gz = Deflate(same, true, 9);
    ASSERT_GT(same.size() / gz.size(), kMostExpansion);
    const Outcome gzip = Append({m_dir.Write("lines.gz", gz)});
    ASSERT_EQ(gzip.errors.size(), 1u);
    EXPECT_NE(gzip.errors[0].find("倍，之前的请求已列出"), std::string::npos) << gzip.errors[0];
    const std::size_t listed = std::size_t(std::count(gzip.rows.begin(), gzip.rows.end(), '\n')) - 1;
    EXPECT_GT(listed, 10000u);
    EXPECT_LT(listed, (same.size() - Log(0).size()) / line.size());

    // 40 entries of 1 MiB of requests each, every one within the ratio by the slack an
    // archive is given, but together far past the archive's budget.
    std::string mebibyte = Log(0);
    while (mebibyte.size() < (std::size_t(1) << 20) - line.size()) mebibyte += line;
    std::vector<ZipItem> items;
    for (int i = 0; i < 40; ++i) items.push_back({"u_ex" + std::to_string(100 + i) + ".log", mebibyte});
    const std::string zip = Zip(items);
    ASSERT_LT(zip.size() * kMostExpansion + kExpansionSlack, 40 * mebibyte.size());
    const std::string path = m_dir.Write("many.zip", zip);
    const Outcome many = Append({path});
    ASSERT_EQ(many.errors.size(), 1u) << many.errors.back();
    EXPECT_NE(many.errors[0].find("倍，之前的请求已列出"), std::string::npos) << many.errors[0];
    EXPECT_TRUE(many.warnings.empty());
    EXPECT_GE(many.sources.size(), 2u);
    EXPECT_LT(many.sources.size(), 40u);
    // An analysis of it alone stops alike.
    LogAnalysis analysis;
    EXPECT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
}

// A zip whose directory lists the same data again and again (200 names, one entry's bytes):
// the data is read once, and the others are told of in one warning.
TEST_F(ArchiveTest, EntriesThatShareTheirDataAreReadOnce) {
    std::vector<ZipItem> items{{"a000.log", Log(50)}};
    for (int i = 1; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "a%03d.log", i);
        ZipItem again{name, ""};
        again.sameDataAs = 0;
        items.push_back(again);
    }
    const Outcome read = Append({m_dir.Write("bomb.zip", Zip(items))});
    EXPECT_EQ(read.sources, std::vector<std::string>{"bomb.zip/a000.log"});
    EXPECT_EQ(read.warnings, std::vector<std::string>{
                                 "bomb.zip/a001.log：等 199 个文件与压缩包中其他文件的数据重叠，已跳过！"});
    EXPECT_TRUE(read.errors.empty());
    EXPECT_EQ(std::count(read.rows.begin(), read.rows.end(), '\n'), 51);
}

// Damage deep inside a large entry keeps every whole line before it; sizes that claim far
// more than the archive holds lose nothing of an entry whose data is whole.
TEST_F(ArchiveTest, AnEntrysRowsBeforeItsDamageAllStay) {
    const std::string log = Log(20000, "z");
    ZipItem cut{"cut.log", log};
    cut.cutAt = log.size() * 3 / 5;
    ZipItem claims{"claims.log", log};
    claims.claimedSize = 0xFFFFFFFF;
    const std::string path = m_dir.Write("site.zip", Zip({cut, claims}));
    const Outcome read = Append({path});
    EXPECT_EQ(read.sources, (std::vector<std::string>{"site.zip/claims.log", "site.zip/cut.log"}));
    EXPECT_EQ(read.errors, (std::vector<std::string>{
                               "site.zip/cut.log：无法读完文件 \"" + platform::FullPath(path) +
                               "/cut.log\"：压缩数据已损坏或不完整，之前的请求已列出"}));
    const std::string plain = Append({m_dir.Write("z.log", log)}).rows;
    const std::size_t body = plain.find("\r\n") + 2;
    const std::size_t before = std::size_t(std::count(log.begin(), log.begin() + long(cut.cutAt), '\n')) - 4;
    // The claims' rows whole, then the cut one's up to its last whole line.
    std::size_t end = body;
    for (std::size_t i = 0; i < 20000 + before; ++i) end = read.rows.find("\r\n", end) + 2;
    EXPECT_EQ(end, read.rows.size());
}

TEST_F(ArchiveTest, AZipsLogsAreReadInNameOrderAndItsOtherFilesPassedOver) {
    const std::string zip = Zip({
        {"b.log", Log(3, "b")},
        {"notes.txt", "not a log\r\n"},
        {"a.log", Log(2, "a"), 0},
        {"logs/", ""},
        {"secret.log", Log(2, "s"), 8, true},
        {"packed.log", Log(2, "p"), 14},
        {"日志/c.log", Log(1, "c")},
    });
    const Outcome read = Append({m_dir.Write("site.zip", zip)});
    EXPECT_EQ(read.sources,
              (std::vector<std::string>{"site.zip/a.log", "site.zip/b.log", "site.zip/日志/c.log"}));
    EXPECT_EQ(read.rows, Append({m_dir.Write("a.log", Log(2, "a")), m_dir.Write("b.log", Log(3, "b")),
                                 m_dir.Write("c.log", Log(1, "c"))})
                             .rows);
    // notes.txt is no log by its name, and no fault.
    EXPECT_EQ(read.warnings, (std::vector<std::string>{
                                 "site.zip/packed.log：不支持该文件的压缩方式！",
                                 "site.zip/secret.log：文件已加密，无法读取！",
                             }));
    EXPECT_TRUE(read.errors.empty());
    EXPECT_GT(read.progressDone, 0u);
    EXPECT_LE(read.progressDone, zip.size());
}

TEST_F(ArchiveTest, ADamagedEntryKeepsItsRowsAndTheOthersAreStillRead) {
    const std::string zip = Zip({
        {"a.log", Log(500, "a"), 8, false, true, true},
        {"b.log", Log(2, "b")},
    });
    const std::string path = m_dir.Write("site.zip", zip);
    const Outcome read = Append({path});
    EXPECT_EQ(read.sources, (std::vector<std::string>{"site.zip/a.log", "site.zip/b.log"}));
    EXPECT_EQ(read.errors, (std::vector<std::string>{
                               "site.zip/a.log：无法读完文件 \"" + platform::FullPath(path) +
                               "/a.log\"：压缩数据已损坏或不完整，之前的请求已列出"}));
}

TEST_F(ArchiveTest, AZipWithoutLogsOrNotAZipAtAllIsTold) {
    const Outcome noLogs = Append({m_dir.Write("docs.zip", Zip({{"readme.txt", "hello\r\n"}}))});
    EXPECT_EQ(noLogs.warnings, std::vector<std::string>{"docs.zip：未知IIS日志文件！"});

    const std::string zip = Zip({{"a.log", Log(2)}});
    const std::string cut = m_dir.Write("cut.zip", zip.substr(0, zip.size() - 10));
    const Outcome read = Append({cut});
    EXPECT_EQ(read.errors, std::vector<std::string>{"cut.zip：无法读取文件 \"" + platform::FullPath(cut) +
                                                     "\"：不是完整的zip压缩文件"});
    EXPECT_TRUE(read.sources.empty());
}

TEST_F(ArchiveTest, AnEntryNameNotMarkedAsUtf8IsReadInTheSystemsCodePage) {
    // "日志.log" in GBK, as an archiver of a Chinese Windows writes it; in a Western code page
    // the same bytes are "ÈÕÖ¾.log".
    const std::string gbk = "\xC8\xD5\xD6\xBE.log";
    const std::string path = m_dir.Write("site.zip", Zip({{gbk, Log(1), 8, false, false}}));
#if defined(_WIN32)
    // The system's code page is the test's setting (LC_ALL under wine).
    const std::vector<std::pair<unsigned, std::string>> cases = {{GetACP(), ""}};
#else
    // The system's code page comes from the locale here.
    const char* const before = std::getenv("LC_ALL");
    const std::string kept = before != nullptr ? before : "";
    const std::vector<std::pair<unsigned, std::string>> cases = {{936, "zh_CN.UTF-8"},
                                                                 {1252, "en_US.UTF-8"}};
#endif
    for (const auto& [page, locale] : cases) {
        SCOPED_TRACE(page);
#if !defined(_WIN32)
        ::setenv("LC_ALL", locale.c_str(), 1);
#endif
        const Outcome read = Append({path});
        ASSERT_EQ(read.sources.size(), 1u);
        if (page == 936) {
            EXPECT_EQ(read.sources[0], "site.zip/日志.log");
        } else if (page == 1252) {
            EXPECT_EQ(read.sources[0], "site.zip/\u00C8\u00D5\u00D6\u00BE.log");
        }
    }
#if !defined(_WIN32)
    if (before != nullptr) {
        ::setenv("LC_ALL", kept.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
#endif
}

TEST_F(ArchiveTest, AFolderStandsForItsLogsAndArchivesInNameOrder) {
    m_dir.Write("b.LOG", "");
    m_dir.Write("a.log.gz", "");
    m_dir.Write("c.Zip", "");
    m_dir.Write("d.txt", "");
    m_dir.Write("e.tar", "");
    const std::optional<std::vector<std::string>> logs = LogsInFolder(m_dir.path().string());
    ASSERT_TRUE(logs);
    EXPECT_EQ(*logs, (std::vector<std::string>{m_dir.Path("a.log.gz"), m_dir.Path("b.LOG"),
                                               m_dir.Path("c.Zip")}));
}

TEST_F(ArchiveTest, AnAnalysisOfAZipListsItsLogsAndPassesOverItsOtherFiles) {
    WaitingView view;
    Controller controller(view);
    controller.Analyse(m_dir.Write("site.zip", Zip({{"b.log", Log(3, "b")}, {"a.txt", "x\r\n"}, {"a.log", Log(2, "a")}})));
    view.RunToEnd(controller);
    EXPECT_EQ(controller.List().size(), 5u);
    EXPECT_EQ(controller.Analysis().FRecNo, 5);
    EXPECT_TRUE(view.warnings.empty());
    EXPECT_TRUE(view.errors.empty());
}

}  // namespace
}  // namespace botsift
