#include "botsift/reader.h"

#include <gtest/gtest.h>

#include "botsift/errors.h"
#include "test_support.h"

namespace botsift {
namespace {

using namespace std::string_literals;

struct DecodeCase {
    const char* name;
    std::string raw;
    std::string text;  // UTF-8
};

// Each case is decoded whole and in small pieces, so that every marker, character and
// surrogate pair is also cut between two reads.
class DecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheText) {
    for (const std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5),
                                    std::size_t(7), kReadPiece}) {
        EXPECT_EQ(DecodeBytes(GetParam().raw, piece), GetParam().text) << "piece " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, DecodeTest,
    testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"AnsiAscii", "ab\r\ncd", "ab\r\ncd"},
        DecodeCase{"AnsiIsWindows1252", "\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xE9\xFF",
                   "\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00A0\u00E9\u00FF"},
        DecodeCase{"AnsiNulEndsText", "ab\0cd"s, "ab"},
        DecodeCase{"AnsiNulAfterHighByte", "\xE9x\0y"s, "\u00E9x"},
        DecodeCase{"TwoBytesAreNoUtf8Marker", "\xEF\xBB", "\u00EF\u00BB"},
        DecodeCase{"Utf8MarkerDropped", "\xEF\xBB\xBF\xC3\xA9\xE4\xB8\xAD", "\u00E9\u4E2D"},
        DecodeCase{"Utf8MarkerOnly", "\xEF\xBB\xBF", ""},
        DecodeCase{"Utf8FourByteCharacter", "\xEF\xBB\xBF\xF0\x9F\x98\x80!", "\U0001F600!"},
        DecodeCase{"Utf8NulEndsText",
                   "\xEF\xBB\xBF"
                   "ab\0cd"s,
                   "ab"},
        DecodeCase{"Utf8BadByteEmptiesAll",
                   "\xEF\xBB\xBF"
                   "line one\r\nline\xFF two",
                   ""},
        DecodeCase{"Utf8BadAfterNulStillEmpties",
                   "\xEF\xBB\xBF"
                   "ab\0\xC3"s,
                   ""},
        DecodeCase{"Utf8TruncatedAtEnd",
                   "\xEF\xBB\xBF"
                   "ab\xE4\xB8",
                   ""},
        DecodeCase{"Utf8Overlong", "\xEF\xBB\xBF\xC0\x80", ""},
        DecodeCase{"Utf8OverlongThreeBytes", "\xEF\xBB\xBF\xE0\x80\xAF", ""},
        DecodeCase{"Utf8Surrogate", "\xEF\xBB\xBF\xED\xA0\x80", ""},
        DecodeCase{"Utf8AboveUnicode", "\xEF\xBB\xBF\xF4\x90\x80\x80", ""},
        DecodeCase{"Utf8StrayContinuation",
                   "\xEF\xBB\xBF"
                   "a\x80",
                   ""},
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
        DecodeCase{"Utf16NulEndsText",
                   "\xFF\xFE"
                   "a\0\0\0b\0"s,
                   "a"}),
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

TEST(TextStream, FailsWithTheSystemReason) {
    test::TempDir dir;
    const std::string missing = dir.Path("gone.log");
    try {
        TextStream stream(missing);
        FAIL() << "opened a missing file";
    } catch (const AnalysisError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot open file \"" + missing + "\". No such file or directory");
    }
    // A directory opens on POSIX, but cannot be read.
    try {
        ReadAll(dir.Path("."));
        FAIL() << "read a directory";
    } catch (const AnalysisError& e) {
        EXPECT_NE(std::string(e.what()).find("\". Is a directory"), std::string::npos) << e.what();
    }
}

TEST(Errors, ReasonLosesTrailingSpacesBreaksAndPeriods) {
    EXPECT_EQ(TidyReason("The process cannot access the file. \r\n"),
              "The process cannot access the file");
    EXPECT_EQ(TidyReason("Access denied..."), "Access denied");
}

}  // namespace
}  // namespace botsift
