#include "botsift/ingest/decoding.h"
#include "botsift/ingest/textstream.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <array>
#include <cstdlib>
#include <fstream>

#include "botsift/base/platform.h"

#include "botsift/base/errors.h"
#include "test_support.h"

namespace botsift {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char* name;
    std::string raw;
    std::string text;       // UTF-8
    int codePage = 1252;    // the system's, for text without a marker
};

// Each case is decoded whole and in small pieces, so that every marker, character, surrogate
// pair and double-byte character is also cut between two reads.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheText) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5),
                                    std::size_t(7), kReadPiece}) {
        EXPECT_EQ(DecodeBytes(GetParam().raw, piece, GetParam().codePage), GetParam().text)
            << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"AnsiAscii", "ab\r\ncd", "ab\r\ncd"},
        DecodeCase{"AnsiIsWindows1252", "\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xE9\xFF",
                   "\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00A0\u00E9\u00FF"},
        DecodeCase{"TwoBytesAreNoUtf8Marker", "\xEF\xBB", "\u00EF\u00BB"},
        DecodeCase{"Utf8MarkerDropped", "\xEF\xBB\xBF\xC3\xA9\xE4\xB8\xAD", "\u00E9\u4E2D"},
        DecodeCase{"Utf8MarkerOnly", "\xEF\xBB\xBF", ""},
        DecodeCase{"Utf8FourByteCharacter", "\xEF\xBB\xBF\xF0\x9F\x98\x80!", "\U0001F600!"},
        // One U+FFFD for each maximal invalid subpart; the rest reads normally.
        DecodeCase{"Utf8BadByteInOneLine",
                   "\xEF\xBB\xBF"
                   "line one\r\nline\xFF two",
                   "line one\r\nline\uFFFD two"},
        DecodeCase{"Utf8MaximalSubparts",
                   "\xEF\xBB\xBF"
                   "a\xF1\x80\x80\xE1\x80\xC2"
                   "b\x80"
                   "c\x80\xBF"
                   "d",
                   "a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        DecodeCase{"Utf8TruncatedAtEnd",
                   "\xEF\xBB\xBF"
                   "ab\xE4\xB8",
                   "ab\uFFFD"},
        DecodeCase{"Utf8Overlong", "\xEF\xBB\xBF\xC0\x80", "\uFFFD\uFFFD"},
        DecodeCase{"Utf8OverlongThreeBytes", "\xEF\xBB\xBF\xE0\x80\xAF",
                   "\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"Utf8Surrogate", "\xEF\xBB\xBF\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"Utf8AboveUnicode", "\xEF\xBB\xBF\xF4\x90\x80\x80",
                   "\uFFFD\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"Utf8CutSequenceBeforeLineBreak",
                   "\xEF\xBB\xBF"
                   "a\xE4\xB8\r\nb",
                   "a\uFFFD\r\nb"},
        // A NUL run goes, with the torn piece of line before it; the text goes on after it.
        DecodeCase{"AnsiNulRunTakesTheTornLine", "ab\r\ncd\0\0\0ef\r\n"s, "ab\r\nef\r\n"},
        DecodeCase{"AnsiNulRunAfterACompleteLine", "ab\n\0\0cd"s, "ab\ncd"},
        DecodeCase{"AnsiCrNulsLfAreOneBreak", "ab\r\0\0\0\ncd"s, "ab\r\ncd"},
        DecodeCase{"AnsiNulsAtTheStart", "\0\0ab"s, "ab"},
        DecodeCase{"AnsiNulsAtTheEnd", "ab\r\ncd\0\0"s, "ab\r\n"},
        DecodeCase{"AnsiSeveralRuns", "a\nb\0c\0d\ne"s, "a\nd\ne"},
        DecodeCase{"AnsiNulAfterHighByte", "\xE9x\0y"s, "y"},
        DecodeCase{"Utf8NulRun",
                   "\xEF\xBB\xBF"
                   "ab\r\n\xC3\0\0cd"s,
                   "ab\r\ncd"},
        DecodeCase{"Utf16NulRun",
                   "\xFF\xFE"
                   "a\0\r\0b\0\0\0\0\0\n\0c\0"s,
                   "a\r\nc"},
        DecodeCase{"Utf16NulAfterHighSurrogate",
                   "\xFF\xFE"
                   "a\0\n\0b\0\x3D\xD8\0\0c\0"s,
                   "a\nc"},
        DecodeCase{"Utf16LittleEndian",
                   "\xFF\xFE"
                   "a\0\x2D\x4E\r\0\n\0"s,
                   "a\u4E2D\r\n"},
        DecodeCase{"Utf16BigEndian", "\xFE\xFF\0a\x4E\x2D"s, "a\u4E2D"},
        DecodeCase{"Utf16MarkerOnly", "\xFF\xFE", ""},
        DecodeCase{"Utf16OddLastByteIgnored",
                   "\xFF\xFE"
                   "a\0b"s,
                   "a"},
        DecodeCase{"Utf16SurrogatePair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\U0001F600"},
        DecodeCase{"Utf16LoneHighSurrogate",
                   "\xFF\xFE\x3D\xD8"
                   "a\0"s,
                   "\uFFFDa"},
        DecodeCase{"Utf16LoneLowSurrogate",
                   "\xFF\xFE\x00\xDE"
                   "a\0"s,
                   "\uFFFDa"},
        DecodeCase{"Utf16HighSurrogateAtEnd",
                   "\xFF\xFE"
                   "a\0\x3D\xD8"s,
                   "a\uFFFD"},
        DecodeCase{"Utf16NulsBeforeText",
                   "\xFF\xFE"
                   "a\0\0\0b\0"s,
                   "b"},
        // Text without a marker in the system's code page, double-byte ones among them.
        DecodeCase{"Gbk", "GET /\xD6\xD0\xCE\xC4 x", "GET /\u4E2D\u6587 x", 936},
        DecodeCase{"Big5", "/\xA4\xA4\xA4\xE5", "/\u4E2D\u6587", 950},
        DecodeCase{"ShiftJis", "/\x93\xFA\x96\x7B\xB1", "/\u65E5\u672C\uFF71", 932},
        DecodeCase{"Uhc", "/\xC7\xD1\xB1\xB9", "/\uD55C\uAD6D", 949},
        DecodeCase{"Cyrillic", "\xCF\xF0\xE8\xE2\xE5\xF2", "\u041F\u0440\u0438\u0432\u0435\u0442", 1251},
        DecodeCase{"Windows1252", "\x80\x81\xE9", "\u20AC\u0081\u00E9", 1252},
        // A first byte without its second never takes a line break into a character.
        DecodeCase{"LeadByteBeforeBreak", "a\xD6\r\nb\xD6", "a\uFFFD\r\nb\uFFFD", 936},
        DecodeCase{"NulRunInGbk", "\xD6\xD0\r\n\xD6\0\0x"s, "\u4E2D\r\nx", 936}),
    [](const auto& p) { return std::string(p.param.name); });

std::string ReadAll(const std::string& path, const StreamRange& range = {}, std::size_t piece = 3) {
    TextStream stream(path, range, piece);
    std::string text;
    do {
        text += stream.Available();
        stream.Consume(stream.Available().size());
    } while (stream.Fill());
    text += stream.Available();
    return text;
}

TEST(TextStream, ReadsAPartOfAFileInTheEncodingItIsGiven) {
    test::TempDir dir;
    const std::string path = dir.Write("u16.log",
                                       "\xFF\xFE"
                                       "a\0\r\0\n\0b\0c\0"s);
    EXPECT_EQ(ReadAll(path), "a\r\nbc");
    StreamRange second;
    second.begin = 8;
    second.encoding = Encoding::Utf16Le;
    EXPECT_EQ(ReadAll(path, second), "bc");
    StreamRange first;
    first.end = 8;
    EXPECT_EQ(ReadAll(path, first), "a\r\n");
}

TEST(TextStream, ReadLinesSeesCrLfCutBetweenPiecesAsOneBreak) {
    test::TempDir dir;
    const std::string path = dir.Write("crlf.log", "ab\r\ncd\r\rx\n\re");
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
        TextStream stream(path, {}, piece);
        std::vector<std::string> lines;
        stream.ReadLines([&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd", "", "x", "", "e"})) << piece;
    }
}

// A log the server still writes grows while it is read: only what it held when it was opened
// is read, so the rows never end in a half-written line.
TEST(TextStream, ReadsTheFileAsLargeAsItWasWhenOpened) {
    test::TempDir dir;
    const std::string path = dir.Write("live.log", "ab\r\ncd\r\n");
    TextStream stream(path, {}, 2);
    {
        std::ofstream more(path, std::ios::binary | std::ios::app);
        more << "ef\r\n";
    }
    std::vector<std::string> lines;
    stream.ReadLines([&](std::string_view line) {
        lines.emplace_back(line);
        return true;
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd"}));
}

// A very long line is searched once for its end, not again with every piece; and when a NUL
// run tears it, the search starts afresh where the text was changed.
TEST(TextStream, LongLinesAndTornLinesAcrossPieces) {
    test::TempDir dir;
    const std::string longLine(100000, 'x');
    const std::string path = dir.Write(
        "long.log", longLine + "\r\nab" + std::string(5, '\0') + "c\nd" + std::string(3, '\0') + "\r\ne");
    for (const std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(4096)}) {
        TextStream stream(path, {}, piece);
        std::vector<std::string> lines;
        stream.ReadLines([&](std::string_view line) {
            lines.emplace_back(line);
            return true;
        });
        EXPECT_EQ(lines, (std::vector<std::string>{longLine, "c", "", "e"})) << piece;
    }
}

// Lines come out as cutting the whole text would cut them, wherever the pieces end: a lone CR
// followed by a torn line is a CR LF once the torn line and its NULs are gone.
TEST(TextStream, LinesAreCutAsInTheWholeText) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"ab\rcd\0\0\nef\r\n"s, {"ab", "ef"}},
        {"ab\rcd\rx\0\ny"s, {"ab", "cd", "y"}},
        {"ab\r\0\0\ncd"s, {"ab", "cd"}},
        {"ab\rcd\0\0"s, {"ab"}},
        {"ab\rcd"s, {"ab", "cd"}},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const std::string path = dir.Write("lines.log", c.bytes);
        for (std::size_t piece = 1; piece <= c.bytes.size(); ++piece) {
            TextStream stream(path, {}, piece);
            std::vector<std::string> lines;
            stream.ReadLines([&](std::string_view line) {
                lines.emplace_back(line);
                return true;
            });
            EXPECT_EQ(lines, c.lines) << "piece " << piece;
        }
    }
}

TEST(TextStream, FailsWithTheSystemReason) {
    test::TempDir dir;
    const std::string missing = dir.Path("gone.log");
    try {
        TextStream stream(missing);
        FAIL() << "opened a missing file";
    } catch (const AnalysisError& e) {
        // Files are opened after a check that they are there: this one went away meanwhile.
        EXPECT_EQ(std::string(e.what()), "无法读取文件 \"" + missing + "\"：读取时文件已被删除或截断");
    }
    // A directory opens on POSIX, but is no file to read.
    try {
        ReadAll(dir.Path("."));
        FAIL() << "read a directory";
    } catch (const AnalysisError& e) {
        // The reason in the window's language, whatever the system's words for it.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + platform::FullPath(dir.Path(".")) + "\". 这是一个文件夹");
    }
}

#if !defined(_WIN32)
struct LocaleCase {
    const char* locale;
    int codePage;
};

TEST(CodePages, TheLanguageOfTheLocaleChoosesThePage) {
    const LocaleCase cases[] = {
        {"zh_CN.UTF-8", 936}, {"zh_SG", 936},          {"zh_TW.UTF-8", 950}, {"zh_HK", 950},
        {"zh_MO.UTF-8", 950}, {"ja_JP.eucJP", 932},    {"ko_KR.UTF-8", 949}, {"th_TH", 874},
        {"pl_PL.UTF-8", 1250}, {"cs_CZ", 1250},        {"ru_RU.KOI8-R", 1251}, {"uk_UA", 1251},
        {"sr_RS@latin", 1250}, {"el_GR.UTF-8", 1253},  {"tr_TR", 1254},      {"he_IL", 1255},
        {"ar_EG.UTF-8", 1256}, {"fa_IR", 1256},        {"ur_PK", 1256},      {"lt_LT", 1257},
        {"vi_VN", 1258},      {"en_US.UTF-8", 1252},   {"de_DE@euro", 1252}, {"C", 1252},
        {"POSIX", 1252},      {"", 1252},
    };
    for (const LocaleCase& c : cases) {
        EXPECT_EQ(platform::CodePageForLocale(c.locale), c.codePage) << c.locale;
    }
}

// The variables are read as they are: the locale need not be installed.
TEST(CodePages, LcAllThenLcCtypeThenLang) {
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return std::pair<std::string, bool>(value ? value : "", value != nullptr);
    };
    const auto old = std::array{keep("LC_ALL"), keep("LC_CTYPE"), keep("LANG")};
    ::unsetenv("LC_ALL");
    ::setenv("LC_CTYPE", "", 1);
    ::setenv("LANG", "ja_JP.UTF-8", 1);
    EXPECT_EQ(platform::DefaultCodePage(), 932);
    ::setenv("LC_CTYPE", "ko_KR", 1);
    EXPECT_EQ(platform::DefaultCodePage(), 949);
    ::setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(platform::DefaultCodePage(), 936);
    // A Chinese user reads a GBK log's Chinese URLs.
    EXPECT_EQ(DecodeBytes("/\xD6\xD0\xCE\xC4.html", 2), "/\u4E2D\u6587.html");
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (std::size_t i = 0; i < 3; ++i) {
        if (old[i].second) {
            ::setenv(names[i], old[i].first.c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}
#endif

TEST(Errors, ReasonLosesTrailingSpacesBreaksAndPeriods) {
    EXPECT_EQ(TidyReason("The process cannot access the file. \r\n"),
              "The process cannot access the file");
    EXPECT_EQ(TidyReason("Access denied..."), "Access denied");
}

// The common causes of system errors in the window's language, on either system; any other
// in the system's own words.
TEST(SystemErrors, CommonCausesAreToldInChinese) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
#if defined(_WIN32)
        {112, "磁盘空间不足"},            // ERROR_DISK_FULL
        {223, "文件超过了允许的大小"},    // ERROR_FILE_TOO_LARGE
        {5, "拒绝访问"},                  // ERROR_ACCESS_DENIED
        {3, "找不到指定的文件或路径"},    // ERROR_PATH_NOT_FOUND
        {32, "文件正被另一个程序使用"},   // ERROR_SHARING_VIOLATION
#else
        {ENOSPC, "磁盘空间不足"},
        {EFBIG, "文件超过了允许的大小"},
        {EACCES, "拒绝访问"},
        {ENOENT, "找不到指定的文件或路径"},
        {ETXTBSY, "文件正被另一个程序使用"},
#endif
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ReasonOf(c.code), c.text) << c.code;
#if !defined(_WIN32)
    EXPECT_EQ(platform::ReasonOf(EIO), "Input/output error");
#endif
    EXPECT_EQ(SystemErrorText(SystemCause::kOther, "Something else.\r\n"), "Something else");
}

}  // namespace
}  // namespace botsift
