/*
 * Writes small IIS logs to a temporary folder, reads them through LogAnalysis and compares the
 * resulting rows, notices, errors and row count with expected values. Most tests go through
 * ReadRecords, which runs LoadHeader and then LoadRecords, in that order, because the second pass
 * works from the column map that the first one found. The same logs are read whole and cut into
 * several parts with small pieces, and both readings have to agree. The RunTest fixture instead
 * calls Analyse, as the window's button does, and keeps one LogAnalysis and one set of list rows
 * between its runs, so it can show what a failed run leaves behind.
 */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <filesystem>

#include "botsift/base/errors.h"
#include "botsift/ingest/loading.h"
#include "test_support.h"

namespace botsift {
namespace {

using namespace std::string_literals;
using test::Header;
using test::kAllFields;
using test::RowTexts;

// A data line in the kAllFields layout.
std::string Line(std::string_view url, std::string_view agent, std::string_view status,
                 std::string_view time = "08:00:01") {
    // Writes 14 fields, as many as kAllFields names. The arguments go in unescaped, so a space
    // inside one makes another field unless the caller quotes it: a status of "200 extra" gives 15
    // fields, and the line is then skipped by the reader.
    return "2024-03-05 " + std::string(time) + " 10.0.0.5 GET " + std::string(url) +
           " - 80 - 1.2.3.4 " + std::string(agent) + " " + std::string(status) + " 0 64 15\r\n";
}

std::string Repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

RowTexts Row(std::string number, std::string url, std::string spider, std::string status,
             std::string time = "08:00:01") {
    return {number, url, "2024-03-05", time, spider, status, "0", "64", "1.2.3.4"};
}

// What reading a recognised log's records gives.
struct Outcome {
    // The rows are filled also when the reading ended with an error, so a test can check how far
    // it got.
    std::vector<RowTexts> rows;
    std::string error;
    // Taken from FRecNo, the analysis's own count, so that it can be compared with the number of
    // rows really stored.
    std::int32_t recNo = 0;
    std::string notices;  // each on a line of its own
};

// Runs both passes on fresh objects, so nothing carries over from one call to the next. An
// AnalysisError from the records pass becomes text in the outcome; an exception from the header
// pass is not caught here.
Outcome ReadRecords(const std::string& path, const ReadOptions& options = ReadOptions{}) {
    SpiderTable spiders;
    LogAnalysis analysis;
    analysis.options = options;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and GoogleTest
    // allows it only in functions that return void.
    EXPECT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
    RowStore rows;
    Outcome outcome;
    try {
        analysis.LoadRecords(path, spiders, rows);
    } catch (const AnalysisError& e) {
        outcome.error = e.what();
    }
    // Collected after the catch block, so the rows appended before an exception are part of the
    // outcome too.
    outcome.rows = test::RowsOf(rows);
    outcome.recNo = analysis.FRecNo;
    for (const AppendNotice& notice : analysis.notices) outcome.notices += notice.text + "\n";
    return outcome;
}

struct RecordsCase {
    const char* name;
    std::string content;
    std::vector<RowTexts> rows;
    std::string notices;  // empty: none
};

// The same cases are read in one pass and in parts side by side, with tiny pieces, so that
// every part and piece boundary falls somewhere inside them.
struct Reading {
    const char* name;
    ReadOptions options;
};

// A piece of 5 is shorter than the ten characters of a date such as 2024-03-05, so the second
// reading has to join fields that are split between pieces. The very long URL below is spread over
// some 14,000 of them.
const Reading kReadings[] = {
    {"Whole", ReadOptions{1, 1, kReadPiece}},
    {"Parts", ReadOptions{3, 1, 5}},
};

// The tuple is what testing::Combine produces: the case first, then the way of reading it.
class RecordsTest : public testing::TestWithParam<std::tuple<RecordsCase, Reading>> {};

TEST_P(RecordsTest, BuildsTheRows) {
    // The names bind to references into the parameter that GoogleTest keeps, so the long contents
    // are not copied.
    const auto& [c, reading] = GetParam();
    test::TempDir dir;
    const Outcome outcome = ReadRecords(dir.Write("x.log", c.content), reading.options);
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(outcome.notices, c.notices);
    EXPECT_EQ(outcome.rows, c.rows);
    // The count follows the rows and not the lines of the file: skipped lines and directive lines
    // do not raise it, so three rows out of five data lines still end at 3.
    EXPECT_EQ(outcome.recNo, std::int32_t(c.rows.size()));
}

const std::string kHeader = Header(kAllFields);

// The notice of a log x.log whose lines were skipped.
std::string Skipped(int count, int first) {
    return "x.log：有 " + std::to_string(count) + " 行的字段与 #Fields: 不符，已跳过（第一处：第 " +
           std::to_string(first) + " 行）\n";
}
// 70,001 characters with the slash, more than a 16-bit length could count, so a field that is cut
// or wraps at 65,536 shows up as a different URL.
const std::string kLongUrl = "/" + std::string(70000, 'u');

INSTANTIATE_TEST_SUITE_P(
    Rule, RecordsTest,
    testing::Combine(
        testing::Values(
            RecordsCase{"HeaderOnly", kHeader, {}, ""},
            RecordsCase{"RowsNumberedFromOne",
                        kHeader +
                            Line("/a.html", "Mozilla/5.0+(compatible;+Baiduspider/2.0)", "200") +
                            Line("/b.css", "Mozilla/5.0+(Windows+NT+10.0)", "404") +
                            Line("/c", "GOOGLEBOT+and+bingbot", "301"),
                        {Row("1", "/a.html", "百度", "200"), Row("2", "/b.css", "未知类型", "404"),
                         Row("3", "/c", "谷歌", "301")},
                        ""},
            RecordsCase{"LastLineWithoutBreak",
                        kHeader + Line("/a", "x", "200") +
                            "2024-03-05 08:00:01 10.0.0.5 GET /b - 80 "
                            "- 1.2.3.4 msnbot 500 0 64 15",
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/b", "MSN", "500")},
                        ""},
            RecordsCase{"SecondHeaderBlockKeepsNumbering",
                        kHeader + Line("/a", "x", "200") + kHeader + Line("/b", "x", "200"),
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/b", "未知类型", "200")},
                        ""},
            RecordsCase{
                "LaterFieldsLineChangesTheLayout",
                kHeader + Line("/a", "x", "200") +
                    "#Software: x\r\n#Fields: date time "
                    "cs-uri-stem sc-status c-ip\r\n"
                    "2024-03-06 09:00:00 /b 304 5.6.7.8\r\n",
                {Row("1", "/a", "未知类型", "200"),
                 {"2", "/b", "2024-03-06", "09:00:00", "未知类型", "304", "--", "--", "5.6.7.8"}},
                ""},
            RecordsCase{"FieldsLineOnLine1IsIgnored",
                        "#Software: Microsoft Internet Information Services\r\n#Fields: c-ip\r\n"
                        "#Date: x\r\n#Fields: cs-uri-stem\r\n/a\r\n",
                        {{"1", "/a", "--", "--", "未知类型", "--", "--", "--", "--"}},
                        ""},
            RecordsCase{"MixedLineBreaks",
                        kHeader +
                            "2024-03-05 08:00:01 10.0.0.5 GET /a - 80 - 1.2.3.4 x 200 0 64 "
                            "15\r2024-03-05 08:00:01 10.0.0.5 GET /b - 80 - 1.2.3.4 x 200 0 64 "
                            "15\n",
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/b", "未知类型", "200")},
                        ""},
            RecordsCase{"QuotedFieldsAreUnquoted",
                        kHeader + Line("\"/a \"\"b\"\".html\"", "\"Sogou web spider\"", "200"),
                        {Row("1", "/a \"b\".html", "搜狗", "200")},
                        ""},
            RecordsCase{"VeryLongField",
                        kHeader + Line(kLongUrl, "Slurp", "200"),
                        {Row("1", kLongUrl, "雅虎", "200")},
                        ""},
            // A line whose fields do not match the #Fields: line is no request: it is skipped
            // and counted, and the lines after it are read.
            RecordsCase{"SpaceBeforeHashIsData",
                        kHeader + " #x\r\n",
                        {},
                        Skipped(1, 5)},
            RecordsCase{"EmptyLineIsSkipped",
                        kHeader + Line("/a", "x", "200") + "\r\n" + Line("/b", "x", "200"),
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/b", "未知类型", "200")},
                        Skipped(1, 6)},
            RecordsCase{"ShortAndLongLinesAreSkipped",
                        kHeader + Line("/a", "x", "200") +
                            "2024-03-05 08:00:01 10.0.0.5 GET /b - 80 - 1.2.3.4 Alexa\r\n" +
                            Line("/c", "x", "200") + Line("/d", "x", "200 extra") +
                            Line("/e", "x", "404"),
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/c", "未知类型", "200"),
                         Row("3", "/e", "未知类型", "404")},
                        Skipped(2, 6)},
            // A torn line's piece before a NUL goes with it; what follows the NUL is no
            // request either.
            RecordsCase{"NulInsideALine",
                        kHeader + Line("/a", "x", "200") + "2024-03-05 08:00:02 10.0.0.5 GET /b" +
                            std::string(1, '\0') + " - 80 - 1.2.3.4 x 200 0 64 15\r\n" +
                            Line("/c", "x", "200"),
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/c", "未知类型", "200")},
                        Skipped(1, 6)},
            // A client's agent that starts with a quote: the quoted reading gives the line
            // another number of fields, so the line is cut at its spaces.
            RecordsCase{"UnclosedQuoteReadsAsPlainText",
                        kHeader + "2024-03-05 08:00:01 10.0.0.5 GET /b - 80 - 1.2.3.4 \"Googlebot "
                                  "200 0 64 15\r\n" + Line("/c", "x", "200"),
                        {Row("1", "/b", "谷歌", "200"), Row("2", "/c", "未知类型", "200")},
                        ""},
            RecordsCase{"QuoteClosedInsideTheAgentReadsAsPlainText",
                        Header("date time cs-uri-stem c-ip cs(User-Agent) cs(Referer) sc-status "
                               "sc-substatus sc-win32-status") +
                            "2024-03-05 08:00:01 /x 1.2.3.4 \"x\"Baiduspider 200 404 0 2\r\n",
                        {{"1", "/x", "2024-03-05", "08:00:01", "百度", "404", "0", "2", "1.2.3.4"}},
                        ""},
            RecordsCase{"QuotedAgentWithSpacesKeepsItsPlace",
                        kHeader + Line("/a", "\"Mozilla/5.0 (compatible; Baiduspider/2.0)\"", "404"),
                        {Row("1", "/a", "百度", "404")},
                        ""},
            RecordsCase{"TrailingSpaceOfTheFieldsLine",
                        Header("cs-uri-stem sc-status ") + "/a 200\r\n/b 404 \r\n/c\r\n",
                        {{"1", "/a", "--", "--", "未知类型", "200", "--", "--", "--"},
                         {"2", "/b", "--", "--", "未知类型", "404", "--", "--", "--"}},
                        Skipped(1, 7)},
            // The server stopped mid-line, left NULs, and wrote a new header block after them.
            RecordsCase{"NulBlockAfterACrash",
                        kHeader + Line("/a", "x", "200") + "2024-03-05 08:00:02 10.0.0.5 GET /torn" +
                            std::string(40, '\0') + kHeader + Line("/b", "x", "404"),
                        {Row("1", "/a", "未知类型", "200"), Row("2", "/b", "未知类型", "404")},
                        ""},
            RecordsCase{"BadUtf8StaysInItsField",
                        "\xEF\xBB\xBF" + kHeader + Line("/a\xFF\xE4\xB8", "x", "200") +
                            Line("/b", "x", "200"),
                        {Row("1", "/a\uFFFD\uFFFD", "未知类型", "200"),
                         Row("2", "/b", "未知类型", "200")},
                        ""},
            RecordsCase{"FieldsFarRightInAWideLayout",
                        Header(Repeat("x ", 1500) + "cs-uri-stem") + Repeat("- ", 1500) + "/far\r\n",
                        {{"1", "/far", "--", "--", "未知类型", "--", "--", "--", "--"}},
                        ""}),
        testing::ValuesIn(kReadings)),
    [](const auto& p) {
        // Gives test names such as HeaderOnly_Parts. GoogleTest wants them unique and made of
        // ASCII letters, digits and underscores, so a new case needs a name of that kind that no
        // other case has.
        return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param).name;
    });

TEST(Records, WithNoShownColumnARowIsDashes) {
    test::TempDir dir;
    const std::string path =
        dir.Write("x.log", Header("cs(Referer) time-taken") + "\r\nx\r\n- 1\r\n");
    const Outcome outcome = ReadRecords(path);
    // The spider column is no "--" like its neighbours: a request without an agent is still given
    // a type, the unknown one.
    EXPECT_EQ(outcome.rows,
              (std::vector<RowTexts>{{"1", "--", "--", "--", "未知类型", "--", "--", "--", "--"}}));
    EXPECT_EQ(outcome.notices, Skipped(2, 5));
}

// A row keeps its request's time taken and bytes sent, from wherever the header puts them; a
// field that is no number keeps its row without the figure, and a log that names neither
// keeps none.
TEST(Records, RowsKeepTheRequestsCost) {
    test::TempDir dir;
    // The time comes first and the bytes last here, so the figures have to be found through the
    // header and not at fixed places. The second #Fields line drops both columns for the request
    // after it.
    const std::string path = dir.Write(
        "cost.log", Header("time-taken cs-uri-stem sc-status sc-bytes") +
                        "15 /a 200 5120\r\n"
                        "- /b 404 0\r\n"
                        "99999999999 /c 200 x\r\n"
                        "7 /d 200 -\r\n"
                        "#Fields: cs-uri-stem sc-status\r\n"
                        "/e 200\r\n");
    SpiderTable spiders;
    LogAnalysis analysis;
    ASSERT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
    RowStore rows;
    analysis.LoadRecords(path, spiders, rows);
    ASSERT_EQ(rows.size(), 5u);
    // ms and bytes are 0 when their flag is false, which is also what the checks below put in
    // place of a missing figure. The flag is what tells a real 0, as the second row's bytes, from
    // none.
    struct Want {
        bool hasTime;
        std::uint32_t ms;
        bool hasBytes;
        std::uint64_t bytes;
    };
    // One entry per request, in the log's order. The third time, 99999999999, does not fit in 32
    // bits and is kept as kNoTime - 1, because kNoTime itself stands for a missing time; its bytes
    // field "x" is no number, so that row has a time but no size.
    const Want want[] = {{true, 15, true, 5120},
                         {false, 0, true, 0},
                         {true, RequestCost::kNoTime - 1, false, 0},  // kept as the most it holds
                         {true, 7, false, 0},
                         {false, 0, false, 0}};
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const RequestCost cost = rows.CostOf(row);
        EXPECT_EQ(cost.HasTime(), want[row].hasTime) << row;
        // The value is asked for only when the row has one; otherwise 0 is compared with the 0 in
        // the table.
        EXPECT_EQ(cost.HasTime() ? cost.TimeMs() : 0u, want[row].ms) << row;
        EXPECT_EQ(cost.HasBytes(), want[row].hasBytes) << row;
        EXPECT_EQ(cost.HasBytes() ? cost.Bytes() : 0u, want[row].bytes) << row;
    }
    // Row 4 is /e, read under the later #Fields line that names neither column, so it carries no
    // cost at all.
    EXPECT_TRUE(rows.CostOf(4).Empty());
    // The shown texts are as before.
    EXPECT_EQ(rows.SubItemText(0, kUrlItem), "/a");
    EXPECT_EQ(rows.SubItemText(3, kUrlItem), "/d");
    EXPECT_EQ(rows.SubItemText(1, kStatusItem), "404");
}

// Agents come back again and again in a log, and the reader keeps its last answers; with many
// distinct agents, more than it keeps, every row still gets the label of its own agent.
TEST(Records, EveryRowIsClassifiedByItsOwnAgent) {
    // Five kinds that do not share one label, so an answer kept for one agent and used for another
    // would show as a wrong type.
    const char* const kinds[] = {"Mozilla/5.0+(compatible;+Googlebot/2.1)", "bingbot", "curl/8",
                                 "Sogou+web+spider", "Mozilla/5.0+Safari"};
    std::string log = Header(kAllFields);
    std::vector<std::string> agents;
    for (int i = 0; i < 3000; ++i) {
        std::string agent = kinds[i % 5];
        if (i % 3 == 0) agent.append("/").append(std::to_string(i % 700));  // 700 variants
        agents.push_back(agent);
        log += Line("/x", agent, "200");
    }
    test::TempDir dir;
    const Outcome outcome = ReadRecords(dir.Write("agents.log", log));
    ASSERT_EQ(outcome.rows.size(), agents.size());
    const SpiderTable table;
    for (std::size_t row = 0; row < agents.size(); ++row) {
        // The expected label comes from a direct question to the table for this row's agent,
        // independent of the answers the reader kept. A negative entry means that no type matched.
        const int entry = table.Classify(agents[row]);
        const std::string expected =
            entry < 0 ? std::string(kUnknownSpider) : std::string(table.Label(entry));
        // Cell 4 is the spider type. ASSERT stops at the first wrong row, where EXPECT could print
        // thousands of them.
        ASSERT_EQ(outcome.rows[row][4], expected) << agents[row];
    }
}

TEST(RowStore, OnlyAStatusOf200IsOk) {
    RowStore rows;
    // Appends a row with "x" in the other cells, the given status in its slot, and the number of
    // cells the row is to have.
    const auto add = [&](std::string_view status, int count) {
        RowCells cells;
        for (std::string_view& text : cells.text) text = "x";
        // Slot turns the list's item number into the index in the text array; the two are not to
        // be mixed.
        cells.text[RowCells::Slot(kStatusItem)] = status;
        cells.count = count;
        rows.Append(cells);
    };
    add("200", 8);
    add("200 ", 8);
    add(" 200", 8);
    add("--", 8);
    add("404", 8);
    // The status slot does hold "200", but the row has four cells and ends before it, so the text
    // must not count.
    add("200", 4);  // a row that stopped before its status
    // In the order of the add calls above. A blank before or after the digits is enough to make
    // the status something else: the comparison is exact and nothing is trimmed.
    const std::vector<bool> ok{true, false, false, false, false, false};
    for (std::size_t row = 0; row < ok.size(); ++row)
        EXPECT_EQ(rows.StatusIsOk(row), ok[row]) << row;
}

TEST(Records, Utf16LogGivesTheSameRows) {
    const std::string utf8 = Header(kAllFields) + Line("/\xE4\xB8\xAD", "Baiduspider", "200");
    // The byte order mark of little-endian UTF-16, which is why the loop writes the low byte of
    // each unit first.
    std::string utf16 = "\xFF\xFE";
    // Every character of this log is below U+10000, so each is one UTF-16 unit.
    for (std::size_t i = 0; i < utf8.size();) {
        // Read as unsigned, since a plain char may be signed and a byte such as E4 would then be
        // negative and pass for ASCII in the test below.
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        if (b < 0x80) {
            cp = b;
            i += 1;
        } else {
            // Joins a three-byte sequence: E4 B8 AD gives 4, 38 and 2D after masking, which make
            // 0x4E2D. Anything that is not ASCII is taken as three bytes long, so the log above
            // may hold only one-byte and three-byte characters.
            cp = char32_t(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
            i += 3;
        }
        utf16 += char(cp & 0xFF);
        utf16 += char(cp >> 8);
    }
    test::TempDir dir;
    const std::string path = dir.Write("u16.log", utf16);
    for (const Reading& reading : kReadings) {
        EXPECT_EQ(ReadRecords(path, reading.options).rows,
                  (std::vector<RowTexts>{Row("1", "/\xE4\xB8\xAD", "百度", "200")}))
            << reading.name;
    }
}

TEST(Records, MoreRowsThanTheListHoldsEndWithAnError) {
    test::TempDir dir;
    // Four requests under two header blocks. With a limit of 3 the reading ends inside the second
    // block, which shows that the limit is for the whole file and does not start again at a
    // header.
    const std::string path = dir.Write(
        "x.log", kHeader + Line("/a", "x", "200") + Line("/b", "x", "200") + kHeader +
                     Line("/c", "x", "200") + Line("/d", "x", "200"));
    // Taken by value, because the limit is changed below and kReadings is constant.
    for (Reading reading : kReadings) {
        reading.options.mostRows = 3;
        const Outcome outcome = ReadRecords(path, reading.options);
        EXPECT_EQ(outcome.error, "日志的请求多于3个，只列出了前3个") << reading.name;
        EXPECT_EQ(outcome.rows.size(), 3u) << reading.name;
        // The request that broke the limit is neither stored nor counted.
        EXPECT_EQ(outcome.recNo, 3) << reading.name;
        // Exactly as many rows as the limit allows is no error; the fourth row fits and there is
        // no fifth.
        reading.options.mostRows = 4;
        EXPECT_EQ(ReadRecords(path, reading.options).error, "") << reading.name;
    }
}

TEST(Records, AFileChangedBetweenThePassesIsReadAsItIsNow) {
    test::TempDir dir;
    const std::string path = dir.Write("x.log", Header(kAllFields) + Line("/old", "x", "200"));
    SpiderTable spiders;
    LogAnalysis analysis;
    ASSERT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
    // The new file names one field, but its line has 14. Under the new layout the line would be
    // skipped; under the map from the first pass it gives the row checked below. The row's text,
    // /new, shows that the contents are read afresh.
    dir.Write("x.log", Header("cs-uri-stem") + Line("/new", "x", "404"));
    RowStore rows;
    analysis.LoadRecords(path, spiders, rows);
    // The column map stays the one the header pass found.
    EXPECT_EQ(test::RowsOf(rows), (std::vector<RowTexts>{Row("1", "/new", "未知类型", "404")}));

    // Gone since the header was read: said so, not an empty list without a word.
    std::filesystem::remove(path);
    // A separate store, so that the last check cannot be met or missed because of the row read
    // before.
    RowStore none;
    try {
        analysis.LoadRecords(path, spiders, none);
        // Reached only when LoadRecords returns without throwing; the test would otherwise pass
        // without having checked anything.
        ADD_FAILURE() << "read a file that is gone";
    } catch (const AnalysisError& e) {
        // Looks for the phrase inside the message, so whatever text stands around it, such as a
        // file name, does not matter here.
        EXPECT_NE(std::string(e.what()).find("读取时文件已被删除或截断"), std::string::npos);
    }
    EXPECT_EQ(none.size(), 0u);
}

// A log big enough for many parts and pieces, with every kind of line, read whole and in
// parts: the rows must not depend on where the file was cut.
TEST(Records, PartsGiveTheSameRowsAsOnePass) {
    std::string log = Header(kAllFields);
    const char* const agents[] = {"Baiduspider", "\"Sogou web\"", "x", "bingbot", "\"a\"\"b\""};
    const char* const breaks[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < 3000; ++i) {
        // From here on the lines have 5 fields in another order. A part that starts behind this
        // line has to learn of a layout change that lies in an earlier part, or its requests would
        // be read with the old columns and skipped.
        if (i == 1700) log += "#Fields: cs-uri-stem date time c-ip sc-status\r\n";
        if (i >= 1700) {
            log += "/p" + std::to_string(i) + " 2024-03-06 10:00:00 9.9.9.9 " +
                   std::to_string(200 + i % 7) + breaks[i % 3];
        } else {
            // Line ends its text with "\r\n". The resize below takes these two characters off, so
            // that the loop can add its own break and the three kinds follow one another.
            std::string line =
                Line("/q" + std::to_string(i), agents[i % 5], std::to_string(200 + i % 5));
            line.resize(line.size() - 2);
            log += line + breaks[i % 3];
        }
        // Happens at 250, 750, 1250, 1750, 2250 and 2750: six directive lines that move the line
        // numbers on without giving a row.
        if (i % 500 == 250) log += "#Software: Microsoft Internet Information Services\r\n";
    }
    // Two fields where five are named, so this is the one skipped line. The good request after it
    // proves that the reading goes on, and brings the rows to 3001.
    log += "short line\r\n/after 2024-03-06 10:00:00 9.9.9.9 200\r\n";

    test::TempDir dir;
    const std::string path = dir.Write("big.log", log);
    // The line number is worked out from the text before it: 4 header lines, 3000 requests, one
    // #Fields line and six #Software lines make 3011, so the short line is 3012.
    const std::size_t shortLine = CutLines(log.substr(0, log.find("short line"))).size() + 1;
    const std::string notice = "big.log：有 1 行的字段与 #Fields: 不符，已跳过（第一处：第 " +
                               GroupedNumber(shortLine) + " 行）\n";
    std::vector<RowTexts> expected;
    // The first entry reads the file in one part and has to stay first, since its rows become the
    // ones the others are compared with.
    for (const ReadOptions options : {ReadOptions{1, 1, kReadPiece}, ReadOptions{4, 1, 7},
                                      ReadOptions{2, 1, 4096}, ReadOptions{4, 20000, 64}}) {
        const Outcome outcome = ReadRecords(path, options);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.notices, notice) << options.parts << "/" << options.piece;
        // The reference is itself checked at its ends and at the change of layout, so that four
        // readings that are wrong in the same way do not pass.
        if (expected.empty()) {
            expected = outcome.rows;
            ASSERT_EQ(expected.size(), 3001u);
            EXPECT_EQ(expected[1699][1], "/q1699");
            // Index 1700 is row number 1701, the first in the new layout. Its status is 200 + 1700
            // % 7 = 206, and the substatus and Windows status are dashes because the later #Fields
            // line does not name them.
            EXPECT_EQ(expected[1700], (RowTexts{"1701", "/p1700", "2024-03-06", "10:00:00",
                                                "未知类型", "206", "--", "--", "9.9.9.9"}));
            EXPECT_EQ(expected[3000][1], "/after");
        } else {
            EXPECT_EQ(outcome.rows, expected) << options.parts << "/" << options.piece;
        }
        EXPECT_EQ(outcome.recNo, 3001);
    }
}

// Logs of random lines after a valid header, in every encoding: quotes, NULs, bytes that are
// not UTF-8, short lines, header blocks with other fields and every kind of line break. Reading
// them never fails other than with the analysis's own errors, and cutting them into parts
// changes nothing.
TEST(Records, RandomLogsGiveTheSameOutcomeReadWholeOrInParts) {
    // No mark, then the byte order marks of UTF-8, little-endian UTF-16 and big-endian UTF-16. The
    // rounds below go through them by their index, so the order matters.
    const std::string markers[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};
    // The bytes from C3 to AD are parts of two-byte and three-byte UTF-8 characters. Drawn in
    // random order they mostly form broken sequences and now and then a whole one.
    const char alphabet[] = {'a',    'B', '0', '/', '.', '\xC3', '\xA9', '\xE4', '\xB8',
                             '\xAD', 'G', 'o', 'g', 'l', 'e',    'b',    't'};
    const char* const breaks[] = {"\r\n", "\n", "\r", "\n\r"};
    const char* const directives[] = {"#Fields: date time cs-uri-stem sc-status\r\n",
                                      "#Fields: cs-uri-stem cs(User-Agent) c-ip\r\n",
                                      "#Date: x\r\n"};
    // A fixed start, so each run makes the same logs and a failing round can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps round at 32 bits, which is well defined. The low eight bits
        // are dropped because they repeat after a short cycle in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    test::TempDir dir;
    int rowsSeen = 0;
    for (int round = 0; round < 120; ++round) {
        const std::string& marker = markers[round % 4];
        std::string text = Header(kAllFields);
        const int lines = 20 + int(next() % 200);
        for (int line = 0; line < lines; ++line) {
            // Out of 100 lines about 3 are directives, 3 have at most four fields, and the others
            // have 14 to 17, of which 14 is the number that the first header asks for.
            const std::uint32_t kind = next() % 100;
            if (kind < 3) {
                text += directives[next() % 3];
                continue;
            }
            const int fields = kind < 6 ? int(next() % 5) : 14 + int(next() % 4);
            for (int field = 0; field < fields; ++field) {
                if (field > 0) text += ' ';
                const int size = int(next() % 9);
                for (int i = 0; i < size; ++i) {
                    text += next() % 400 == 0 ? '"' : alphabet[next() % sizeof alphabet];
                }
            }
            if (next() % 500 == 0) text += '\0';
            // Entry 3 is "\n\r", the rare one; the other draws take one of the three usual breaks.
            text += breaks[next() % 50 == 0 ? 3 : next() % 3];
        }
        std::string bytes = marker;
        if (round % 4 >= 2) {
            // UTF-16: every byte of the text becomes one code unit, so no text is lost.
            for (const char c : text) {
                // The braces make a string of exactly these two characters; with round brackets
                // the first would be taken as a count. In rounds 2, 6, 10 and so on the low byte
                // comes first, in the rounds after them the high byte.
                bytes += round % 4 == 2 ? std::string{c, '\0'} : std::string{'\0', c};
            }
        } else {
            bytes += text;
        }
        const std::string path = dir.Write("random.log", bytes);
        // The header is tried on its own first, since ReadRecords reports a failure when the
        // header is not recognised and does not catch its errors.
        LogAnalysis probe;
        std::string headerError;
        HeaderResult result = HeaderResult::Missing;
        try {
            result = probe.LoadHeader(path);
        } catch (const AnalysisError& e) {
            headerError = e.what();
        }
        if (result != HeaderResult::Recognised) {
            // Only a UTF-8 file with a sequence that is not UTF-8 loses its header.
            EXPECT_EQ(marker, "\xEF\xBB\xBF") << round;
            EXPECT_EQ(headerError, "List index out of bounds (0)") << round;
            // Without a header there are no rows to compare, so the round ends here.
            continue;
        }
        const Outcome whole = ReadRecords(path, ReadOptions{1, 1, kReadPiece});
        // Pieces of 3 split characters, line breaks and directives, while the reading above uses
        // the normal piece size.
        const Outcome parts = ReadRecords(path, ReadOptions{4, 1, 3});
        EXPECT_EQ(parts.rows, whole.rows) << round;
        EXPECT_EQ(parts.error, whole.error) << round;
        EXPECT_EQ(parts.notices, whole.notices) << round;
        EXPECT_EQ(parts.recNo, whole.recNo) << round;
        rowsSeen += whole.recNo;
    }
    EXPECT_GT(rowsSeen, 1000);  // the logs were read far, not stopped at their first lines
}

// The analyse button's reading, step by step, from the box's text as the controller passes it
// (trimmed): the rows take the list's place when the file is a log, also when its reading
// fails part-way.
class RunTest : public testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content) {
        return m_dir.Write(name, content);
    }
    // Returns the error's text, or "" when nothing was thrown. An empty result therefore does not
    // mean that the file was read: the tests look at m_analysis.header for that.
    std::string Run(std::string_view boxText) {
        RowStore rows;
        std::string error;
        try {
            m_analysis.Analyse(std::string(TrimBlanks(boxText)), m_spiders, rows);
        } catch (const AnalysisError& e) {
            error = e.what();
        }
        // Comes after the catch block, so the rows read before an error replace the list as well.
        // When the file is missing or not recognised, m_rows is left as it was.
        if (m_analysis.header == HeaderResult::Recognised) m_rows = std::move(rows);
        return error;
    }

    test::TempDir m_dir;
    SpiderTable m_spiders;
    // Lives as long as the test, so a changed option such as mostRows also applies to the later
    // runs.
    LogAnalysis m_analysis;
    RowStore m_rows;  // the list's rows
};

TEST_F(RunTest, MissingFilesWarnAndChangeNothing) {
    // A sound log, so the quoted path in the list below fails because of its quotes and not
    // because of the contents. Its name also fits the patterns *.log and a?b.log, which shows that
    // wildcards are not expanded.
    const std::string log = Write("a b.log", Header(kAllFields) + Line("/a", "x", "200"));
    Write("\"q\".log", Header(kAllFields));
    // The second entry is empty after trimming, like the first. The path with quotes in its name
    // counts as missing although a file was written under it.
    for (const std::string& box :
         {std::string(), std::string("   "), m_dir.Path("none.log"), m_dir.Path(""),
          "\"" + log + "\"", m_dir.Path("*.log"), m_dir.Path("\"q\".log"), m_dir.Path("a?b.log")}) {
        EXPECT_EQ(Run(box), "");
        EXPECT_EQ(m_analysis.header, HeaderResult::Missing) << box;
    }
}

#if !defined(_WIN32)
// A pipe or a device would block the window, or never end: only regular files are logs.
TEST_F(RunTest, OnlyRegularFilesExist) {
    const std::string log = Write("a.log", Header(kAllFields) + Line("/a", "x", "200"));
    const std::string pipe = m_dir.Path("pipe.log");
    // Opening a pipe for reading waits until somebody writes to it, so a reader that opened this
    // file before looking at its kind would hang the test and not just fail it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& box : {pipe, std::string("/dev/null"), std::string("/dev/zero")}) {
        EXPECT_EQ(Run(box), "");
        EXPECT_EQ(m_analysis.header, HeaderResult::Missing) << box;
    }
    // A link to a regular file is followed and counts as the file it leads to.
    const std::string link = m_dir.Path("link.log");
    std::filesystem::create_symlink(log, link);
    EXPECT_EQ(Run(link), "");
    EXPECT_EQ(m_rows.size(), 1u);
}
#endif

TEST_F(RunTest, TrimmedPathIsAnalysed) {
    const std::string log = Write("a b.log", Header(kAllFields) + Line("/a", "x", "200"));
    // Blanks, tabs and line breaks are taken off at both ends; the space inside "a b.log" has to
    // stay.
    EXPECT_EQ(Run(" \t" + log + " \r\n"), "");
    EXPECT_EQ(m_analysis.header, HeaderResult::Recognised);
    EXPECT_EQ(m_rows.size(), 1u);
}

TEST_F(RunTest, UnknownLogWarnsAndKeepsTheRows) {
    const std::string log = Write("a.log", Header(kAllFields) + Line("/a", "x", "200"));
    ASSERT_EQ(Run(log), "");
    // Four lines, which can be judged and are found to be no header. An empty file ends with an
    // error instead, as the next test shows.
    const std::string text = Write("notes.txt", "hello\r\nworld\r\n\r\n\r\n");
    EXPECT_EQ(Run(text), "");
    EXPECT_EQ(m_analysis.header, HeaderResult::Unrecognised);
    EXPECT_EQ(m_rows.size(), 1u);
    // The column map is empty again although the rows of a.log stay in the list, so the map must
    // not be used to interpret the rows on show.
    EXPECT_EQ(m_analysis.map, ColumnMap{});
}

TEST_F(RunTest, HeaderErrorKeepsTheRows) {
    const std::string log = Write("a.log", Header(kAllFields) + Line("/a", "x", "200"));
    ASSERT_EQ(Run(log), "");
    // The good run before left the header as Recognised. It has to be reset before the error
    // comes, or Run would put the empty row store in the list's place.
    EXPECT_EQ(Run(Write("empty.log", "")), "List index out of bounds (0)");
    EXPECT_EQ(m_analysis.header, HeaderResult::Missing);  // no header was judged
    EXPECT_EQ(m_rows.size(), 1u);
}

TEST_F(RunTest, ErrorPartWayKeepsTheRowsRead) {
    const std::string big =
        Write("big.log", Header(kAllFields) + Line("/a", "x", "200") + Line("/b", "x", "404") +
                             "\r\n" + Line("/c", "x", "200"));
    // One below the number of requests needed to go on: /a is stored, and /b ends the reading.
    m_analysis.options.mostRows = 1;
    EXPECT_EQ(Run(big), "日志的请求多于1个，只列出了前1个");
    EXPECT_EQ(m_analysis.header, HeaderResult::Recognised);
    EXPECT_EQ(m_rows.size(), 1u);
    EXPECT_EQ(m_analysis.FRecNo, 1);
    // Put back by hand, because the same analysis reads the next file.
    m_analysis.options.mostRows = kMostRows;

    // The next sound file replaces the rows, numbered from 1 again.
    const std::string good = Write("good.log", Header(kAllFields) + Line("/z", "Googlebot", "200"));
    EXPECT_EQ(Run(good), "");
    EXPECT_EQ(test::RowsOf(m_rows), (std::vector<RowTexts>{Row("1", "/z", "谷歌", "200")}));
    // Still 1 and not 2: the count starts again with each analysis.
    EXPECT_EQ(m_analysis.FRecNo, 1);
}

}  // namespace
}  // namespace botsift
