#include "botsift/base/csv.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "test_support.h"

#if !defined(_WIN32)
#include <sys/resource.h>

#include <csignal>
#endif

namespace botsift {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A field with a comma, quote or line break is quoted, its quotes doubled; one that a
// spreadsheet would run as a formula gets a "'" before it, while a log's "-", the list's "--"
// and plain numbers stay as they are.
TEST(Csv, QuotesAndGuardsTheFieldsThatNeedIt) {
    const struct {
        std::string field, written;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"", ""},
        {"百度", "百度"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {" padded ", " padded "},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=1+2", "'=1+2"},
        {"+cmd", "'+cmd"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\r=x", "\"'\r=x\""},
        {"-", "-"},
        {"--", "--"},
        {"-12", "-12"},
        {"+3.5", "+3.5"},
        {"-1.", "'-1."},
        {"+", "'+"},
        {"/a=b", "/a=b"},
        {"1.2.3.4", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendCsvField(out, c.field);
        EXPECT_EQ(out, c.written) << c.field;
    }
    EXPECT_EQ(CsvText({{"名称", "次数"}, {{"a,b", "3"}, {"c", "1"}}}),
              "\xEF\xBB\xBF名称,次数\r\n\"a,b\",3\r\nc,1\r\n");
}

// Through every writer of cells: the list's CSV, the copied text and the report's CSV.
TEST(Csv, EveryWriterGuardsTheLogsCells) {
    test::TempDir dir;
    const std::string log = dir.Write(
        "f.log", test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status") +
                     "2024-03-05 00:00:01 =HYPERLINK(\"http://x\") @1.2.3.4 +Baiduspider 404\r\n");
    SpiderTable spiders;
    LogAnalysis analysis;
    ASSERT_EQ(analysis.LoadHeader(log), HeaderResult::Recognised);
    ResultList list;
    analysis.LoadRecords(log, spiders, list.Rows());
    list.RowsReplaced();
    ASSERT_EQ(list.size(), 1u);

    list.ExportCsv(dir.Path("rows.csv"));
    const std::string csv = ReadAll(dir.Path("rows.csv"));
    EXPECT_NE(csv.find("\r\n1,\"'=HYPERLINK(\"\"http://x\"\")\",2024-03-05,00:00:01,百度,404,--,--,'@1.2.3.4,"),
              std::string::npos)
        << csv;
    const std::string copied = list.CopyText(0);
    EXPECT_EQ(copied.substr(copied.find("\r\n") + 2),
              "1\t'=HYPERLINK(\"http://x\")\t2024-03-05\t00:00:01\t百度\t404\t--\t--\t'@1.2.3.4\r\n");

    const SpiderReport report = BuildReport(list.Rows(), spiders);
    ExportReportTabs(report, report.types.size(), dir.Path("report.csv"));
    const std::string tabs = ReadAll(dir.Path("report.csv"));
    EXPECT_NE(tabs.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos) << tabs;
    EXPECT_EQ(tabs.find(",=HYPERLINK"), std::string::npos) << tabs;
    EXPECT_EQ(tabs.find(",@1.2.3.4"), std::string::npos) << tabs;
}

// A whole row with a comma and a quote in its URL, of a log without the client IP column; and
// one that stopped after its date.
RowCells WholeRow() {
    RowCells cells;
    cells.text[RowCells::Slot(kUrlItem)] = "/q,\"x\"";
    cells.text[RowCells::Slot(kDateItem)] = "2024-03-05";
    cells.text[RowCells::Slot(kTimeItem)] = "01:02:03";
    cells.text[RowCells::Slot(kStatusItem)] = "404";
    cells.text[RowCells::Slot(kSubStatusItem)] = "0";
    cells.text[RowCells::Slot(kWin32Item)] = "2";
    cells.SetAbsent(kClientIpItem);
    cells.spider = 0;
    cells.count = kSubItemCount;
    return cells;
}
RowCells ShortRow() {
    RowCells cells;
    cells.text[RowCells::Slot(kUrlItem)] = "/a";
    cells.text[RowCells::Slot(kDateItem)] = "2024-03-06";
    cells.count = kTimeItem;
    return cells;
}

// The two rows, as a list.
ResultList TwoRows() {
    ResultList list;
    list.Rows().Append(WholeRow());
    list.Rows().Append(ShortRow());
    list.Rows().SetSpiderLabels({"百度"});
    list.RowsReplaced();
    return list;
}

TEST(Csv, ExportsTheShownRowsInTheShownOrderWithTheirNumbers) {
    test::TempDir dir;
    ResultList list = TwoRows();
    list.SetCaption(1, "第二");
    list.Sort({1, false}, '.');  // "/a" first
    const std::string path = dir.Path("rows.csv");
    list.ExportCsv(path);
    const std::string header = "\xEF\xBB\xBF序号,URL,日期,时间,蜘蛛类型,访问状态,子状态,Win32状态,访问IP,蜘蛛验证,验证原因\r\n";
    const std::string first = "1,\"/q,\"\"x\"\"\",2024-03-05,01:02:03,百度,404,0,2,--,,\r\n";
    const std::string second = "第二,/a,2024-03-06,,,,,,,,\r\n";
    EXPECT_EQ(ReadAll(path), header + second + first);
    list.SetFilter({std::nullopt, true}, '.');
    list.SetFilter({0}, '.');
    list.ExportCsv(path);  // replaces the file
    EXPECT_EQ(ReadAll(path), header + first);
    EXPECT_EQ(FilesIn(dir.Path("")), std::vector<std::string>{"rows.csv"});
}

TEST(Json, StringsAreValidJsonWhateverTheTextHolds) {
    const struct {
        std::string text, written;
    } cases[] = {
        {"/index.html", "\"/index.html\""},
        {"", "\"\""},
        {"百度", "\"百度\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\logs", "\"C:\\\\logs\""},
        {std::string("tab\tnul\0cr\r", 11), "\"tab\\u0009nul\\u0000cr\\u000d\""},
        {"\x7F", "\"\\u007f\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},        // U+FFFD itself
        {"\xF0\x9F\x95\xB7", "\"\xF0\x9F\x95\xB7\""},  // four bytes
        // Bytes that are no UTF-8: a lone continuation, a cut character, an overlong form, a
        // surrogate, and a lead byte at the end.
        {"a\x80" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"\xE4\xB8", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\xE4", "\"x\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        AppendJsonString(out, c.text);
        EXPECT_EQ(out, c.written) << c.text;
    }
}

TEST(Json, ABytesEscapeDoesNotDependOnWhereItStands) {
    // Plain text is passed over eight bytes at a time: each byte that needs more than a copy
    // is found at every place in a longer text, and in the last few bytes.
    const struct {
        std::string byte, written;
    } cases[] = {
        {"\x01", "\\u0001"}, {"\x1F", "\\u001f"}, {"\"", "\\\""}, {"\\", "\\\\"},
        {"\x7F", "\\u007f"}, {"\xFF", "\xEF\xBF\xBD"}, {"\x80", "\xEF\xBF\xBD"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},  // a whole character, copied
    };
    for (const auto& c : cases) {
        for (const std::size_t length : {std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(19)}) {
            for (std::size_t at = 0; at < length; ++at) {
                const std::string before(at, '~');
                const std::string after(length - at - 1, 'a');
                std::string out;
                AppendJsonString(out, before + c.byte + after);
                EXPECT_EQ(out, "\"" + before + c.written + after + "\"") << length << " " << at;
            }
        }
    }
}

// Text of `size` bytes in pieces of odd sizes, each piece to `put`.
template <class Put>
std::string WriteInPieces(std::size_t size, Put&& put) {
    std::string all;
    std::size_t piece = 1;
    for (int k = 0; all.size() < size; ++k) {
        std::string text(piece, char('a' + k % 26));
        text.back() = '\n';
        put(text);
        all += text;
        piece = piece * 7 % 3000001 + 1;
    }
    return all;
}

#if !defined(_WIN32)
// Whether the file system of `folder` takes writes past the page cache (tmpfs does not).
bool TakesWritesPastTheCache(const std::filesystem::path& folder) {
#if defined(O_DIRECT)
    const std::string probe = (folder / "probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
    if (fd >= 0) ::close(fd);
    ::unlink(probe.c_str());
    return fd >= 0;
#else
    (void)folder;
    return false;
#endif
}
#endif

TEST(OutputFile, ALargeFileIsWrittenWholeWhateverThePiecesItComesIn) {
    // More than the blocks that go to the disk past the cache, in pieces of odd sizes; with
    // the thread that writes them, and without one when the system has none to give. Written
    // in the folder the test runs in (the build's), on a disk, where a temporary folder may be
    // in memory; and in that temporary folder, the usual way if it takes no such writes.
    const test::TempDir temporary;
    const std::filesystem::path here =
        std::filesystem::current_path() / temporary.path().filename();
    std::filesystem::create_directories(here);
    const std::vector<std::filesystem::path> folders = {here, temporary.path()};
    for (const auto& [threads, folder] : {std::pair{true, folders[0]}, std::pair{false, folders[0]},
                                          std::pair{true, folders[1]}}) {
        SCOPED_TRACE((threads ? "with a writing thread in " : "without threads in ") + folder.string());
        const std::string path = (folder / "big.txt").string();
        std::string expected;
        platform::OutputFile::Way way = platform::OutputFile::Way::kInPlace;
        {
            const test::ThreadLimit limit(threads ? -1 : 0);
            platform::OutputFile file(path);
            expected = WriteInPieces((std::size_t(43) << 20) + 12345, [&](const std::string& text) { file.Write(text); });
            file.Commit();
            way = file.WrittenBy();
        }
#if defined(_WIN32)
        EXPECT_EQ(way, platform::OutputFile::Way::kRenamed);
#else
        EXPECT_EQ(way, TakesWritesPastTheCache(folder) ? platform::OutputFile::Way::kRenamedPastTheCache
                                                       : platform::OutputFile::Way::kRenamed);
#endif
        const std::string written = ReadAll(path);
        std::filesystem::remove(path);
        EXPECT_TRUE(written == expected) << written.size() << " bytes, not " << expected.size();
    }
    std::filesystem::remove_all(here);
}

TEST(Json, EveryShownRowIsOneObjectWithNullsForWhatItLacks) {
    test::TempDir dir;
    // The first row came from one log, the second from the next, with its time and bytes.
    ResultList sourced;
    {
        RowStore first, second;
        first.SetSpiderLabels({"百度"});
        first.SetSource("u_ex01.log");
        RowCells cells = WholeRow();
        cells.agent = first.InternAgent("Baiduspider/2.0");
        first.Append(cells);
        second.SetSource("u_ex02.log");
        RowCells shortRow = ShortRow();
        shortRow.cost = RequestCost::Of("15", "2048");
        second.Append(shortRow);
        sourced.Rows().Splice(std::move(first));
        sourced.Rows().Splice(std::move(second));
    }
    sourced.RowsReplaced();
    sourced.SetCaption(1, "第二");
    const std::string path = dir.Path("rows.ndjson");
    sourced.ExportNdjson(path);
    EXPECT_EQ(ReadAll(path),
              "{\"n\":1,\"url\":\"/q,\\\"x\\\"\",\"date\":\"2024-03-05\",\"time\":\"01:02:03\","
              "\"spider\":\"百度\",\"status\":\"404\",\"substatus\":\"0\",\"win32\":\"2\",\"ip\":null,"
              "\"agent\":\"Baiduspider/2.0\",\"verdict\":null,\"verdict_reason\":null,\"time_taken\":null,\"bytes\":null,"
              "\"file\":\"u_ex01.log\"}\n"
              "{\"n\":\"第二\",\"url\":\"/a\",\"date\":\"2024-03-06\",\"time\":null,\"spider\":null,"
              "\"status\":null,\"substatus\":null,\"win32\":null,\"ip\":null,\"agent\":null,"
              "\"verdict\":null,\"verdict_reason\":null,\"time_taken\":15,\"bytes\":2048,\"file\":\"u_ex02.log\"}\n");
    // Only the shown rows, as the CSV.
    sourced.SetFilter({0}, '.');
    sourced.ExportNdjson(path);
    EXPECT_EQ(ReadAll(path).find("\"n\":\"第二\""), std::string::npos);
    EXPECT_EQ(FilesIn(dir.Path("")), std::vector<std::string>{"rows.ndjson"});
}

TEST(Json, RowsKeepTheNameOfTheirLogThroughSplicesAndCuts) {
    const auto rowsOf = [](std::string_view source, int count) {
        RowStore rows;
        if (!source.empty()) rows.SetSource(source);
        for (int i = 0; i < count; ++i) {
            RowCells cells;
            cells.count = 1;
            rows.Append(cells);
        }
        return rows;
    };
    // A log read in parts: the parts name nothing, the store they go into does.
    RowStore rows;
    rows.SetSource("u_ex01.log");
    rows.Splice(rowsOf("", 2));
    rows.Splice(rowsOf("", 1));
    rows.Splice(rowsOf("u_ex02.log", 2));
    rows.Splice(rowsOf("", 1));  // goes on with the last log
    const std::vector<std::string> want{"u_ex01.log", "u_ex01.log", "u_ex01.log", "u_ex02.log",
                                        "u_ex02.log", "u_ex02.log"};
    for (std::size_t row = 0; row < want.size(); ++row) EXPECT_EQ(rows.SourceOf(row), want[row]) << row;
    rows.Truncate(3);
    rows.Splice(rowsOf("u_ex03.log", 1));
    EXPECT_EQ(rows.SourceOf(2), "u_ex01.log");
    EXPECT_EQ(rows.SourceOf(3), "u_ex03.log");
    RowStore moved = std::move(rows);
    EXPECT_EQ(moved.SourceOf(3), "u_ex03.log");
    moved.Clear();
    moved.Splice(rowsOf("", 1));
    EXPECT_EQ(moved.SourceOf(0), "");
}

TEST(Csv, ManyRowsComeOutWholeAndInOrder) {
    ResultList list;
    std::vector<std::string> urls;
    for (int i = 0; i < 100000; ++i) urls.push_back("/p" + std::to_string(i));
    for (const std::string& url : urls) {
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = url;
        cells.count = 1;
        list.Rows().Append(cells);
    }
    list.RowsReplaced();
    list.Sort({0, true}, '.');
    test::TempDir dir;
    list.ExportCsv(dir.Path("many.csv"));
    std::istringstream lines(ReadAll(dir.Path("many.csv")));
    std::string line;
    std::getline(lines, line);
    for (int i = 99999; i >= 0; --i) {
        ASSERT_TRUE(std::getline(lines, line));
        ASSERT_EQ(line, std::to_string(i + 1) + ",/p" + std::to_string(i) + ",,,,,,,,,\r");
    }
    EXPECT_FALSE(std::getline(lines, line));
}

TEST(Csv, AFailedExportLeavesNoFileAndGivesTheSystemsReason) {
    test::TempDir dir;
    const std::string blocker = dir.Write("plain", "x");
    try {
        ExportCsv({{"a"}, {}}, blocker + "/x.csv");  // a folder that is a file
        FAIL() << "exported into a file";
    } catch (const ExportError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("无法写入文件 \"", 0), 0u) << message;
        EXPECT_NE(message.find("x.csv\"："), std::string::npos) << message;
        EXPECT_GT(message.size(), message.find("：") + 3) << "no reason: " << message;
    }
    EXPECT_EQ(FilesIn(dir.Path("")), std::vector<std::string>{"plain"});
}

#if !defined(_WIN32)
// A disk that fills up: the file-size limit makes writes fail part-way as a full disk does.
TEST(Csv, AnExportThatRunsOutOfRoomKeepsTheOldFileAndLeavesNoHalfFile) {
    test::TempDir dir;
    const std::string path = dir.Write("old.csv", "old");
    ResultList list = TwoRows();
    for (int i = 0; i < 20000; ++i) {
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = "/a-rather-long-url-to-fill-the-disk-sooner";
        cells.count = 1;
        list.Rows().Append(cells);
    }
    list.RowsReplaced();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 64 * 1024;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        list.ExportCsv(path);
    } catch (const ExportError& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("old.csv"), std::string::npos) << message;
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(FilesIn(dir.Path("")), std::vector<std::string>{"old.csv"});
}

// A disk that fills up wherever it does (in the last part, within a large block, at a block's
// end) fails the file, which leaves nothing behind.
TEST(OutputFile, RunningOutOfRoomAnywhereFailsTheFile) {
    for (const rlim_t limit : {rlim_t(64) << 10, (rlim_t(8) << 20) + 4096, rlim_t(16) << 20}) {
        SCOPED_TRACE(limit);
        test::TempDir dir;
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = limit;
        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message;
        try {
            platform::OutputFile file(dir.Path("big.txt"));
            WriteInPieces(std::size_t(40) << 20, [&](const std::string& text) { file.Write(text); });
            file.Commit();
        } catch (const ExportError& error) {
            message = error.what();
        }
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_NE(message.find("big.txt"), std::string::npos) << message;
        EXPECT_TRUE(FilesIn(dir.Path("")).empty());
    }
}

// Replacing a file keeps what it was to the user: through a symbolic link the file it names
// gets the rows and the link stays; the file keeps its permissions.
TEST(Csv, AnExportKeepsTheTargetsLinkAndPermissions) {
    test::TempDir dir;
    const std::string real = dir.Write("real.csv", "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    const std::string link = dir.Path("link.csv");
    std::filesystem::create_symlink("real.csv", link);
    TwoRows().ExportCsv(link);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadAll(link).rfind("\xEF\xBB\xBF序号,", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(dir.Path("")), (std::vector<std::string>{"link.csv", "real.csv"}));
}
// Where the path names a pipe, a device or standard output, the bytes go into it as they are
// and it stays what it was; a device that refuses them fails the export.
TEST(OutputFile, PipesDevicesAndStandardOutputAreWrittenIntoNotReplaced) {
    test::TempDir dir;
    const TextTable table{{"URL"}, {{"/a"}}};
    const std::string expected = CsvText(table);
    const auto isCharDevice = [](const char* path) {
        struct stat st {};
        return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
    };

    const std::string fifo = dir.Path("rows.csv");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string piped;
    std::thread reader([&] { piped = ReadAll(fifo); });
    ExportCsv(table, fifo);
    reader.join();
    EXPECT_EQ(piped, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(FilesIn(dir.Path("")), std::vector<std::string>{"rows.csv"});

    ExportCsv(table, "/dev/null");
    EXPECT_TRUE(isCharDevice("/dev/null"));
    {
        // Written into, where a file is written beside its target and renamed over it.
        platform::OutputFile device("/dev/null");
        EXPECT_EQ(device.WrittenBy(), platform::OutputFile::Way::kInPlace);
        platform::OutputFile file(dir.Path("small.csv"));
        file.Write(expected);
        file.Commit();
        EXPECT_EQ(file.WrittenBy(), platform::OutputFile::Way::kRenamed);
        std::filesystem::remove(dir.Path("small.csv"));
    }
    std::string message;
    try {
        ExportCsv(table, "/dev/full");
    } catch (const ExportError& error) {
        message = error.what();
    }
    EXPECT_NE(message.find("/dev/full"), std::string::npos) << message;
    EXPECT_NE(message.find("磁盘空间不足"), std::string::npos) << message;
    EXPECT_TRUE(isCharDevice("/dev/full"));

    // Standard output, by both its names, while it is a pipe.
    for (const char* name : {"-", "/dev/stdout"}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const int saved = ::dup(STDOUT_FILENO);
        std::fflush(stdout);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
        ExportCsv(table, name);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        std::string out(expected.size() + 16, '\0');
        const ssize_t got = ::read(ends[0], out.data(), out.size());
        ::close(ends[0]);
        out.resize(got > 0 ? std::size_t(got) : 0);
        EXPECT_EQ(out, expected) << name;
    }
    EXPECT_TRUE(isCharDevice("/dev/null"));
}

// A symbolic link in a sticky folder that anyone may write to (/tmp) is followed only when it
// is our own or the folder owner's: another user's link there could point at any file of ours.
TEST(OutputFile, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
    test::TempDir dir;
    const std::string shared = dir.Path("shared");
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string precious = dir.Write("precious.txt", "keep");
    const std::string foreign = shared + "/foreign.csv";
    const std::string own = shared + "/own.csv";
    std::filesystem::create_symlink(precious, foreign);
    std::filesystem::create_symlink(precious, own);
    ASSERT_EQ(::lchown(foreign.c_str(), 4321, 4321), 0);
    const TextTable table{{"URL"}, {{"/a"}}};
    std::string message;
    try {
        ExportCsv(table, foreign);
    } catch (const ExportError& error) {
        message = error.what();
    }
    EXPECT_NE(message.find(std::string(platform::kForeignLinkReason)), std::string::npos) << message;
    EXPECT_EQ(ReadAll(precious), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(foreign));
    // The folder's owner's link, and our own, are followed.
    ASSERT_EQ(::chown(shared.c_str(), 4321, 4321), 0);
    ExportCsv(table, foreign);
    EXPECT_EQ(ReadAll(precious), CsvText(table));
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    dir.Write("precious.txt", "keep");
    ExportCsv(table, own);
    EXPECT_EQ(ReadAll(precious), CsvText(table));
    EXPECT_TRUE(std::filesystem::is_symlink(own));
}
#endif

#if defined(_WIN32)
// The null device and standard output are written into, never replaced by a file.
TEST(OutputFile, TheNullDeviceAndStandardOutputAreWrittenInto) {
    const TextTable table{{"URL"}, {{"/a"}}};
    EXPECT_NO_THROW(ExportCsv(table, "NUL"));
    EXPECT_NO_THROW(ExportCsv(table, "-"));
    EXPECT_FALSE(std::filesystem::exists("-"));
}
#endif

}  // namespace
}  // namespace botsift
