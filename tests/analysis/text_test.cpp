/*
 * Pins down the text rules that reading a log rests on: cutting text into lines, splitting a line
 * into fields, comparing and trimming by ASCII rules, growing a buffer and decoding URLs. The
 * first two are tables of named cases, each run through one parameterised test. The buffer test
 * instead writes a pattern computed from each byte's position, so that it can check tens of
 * megabytes without a second copy.
 */
#include "botsift/base/text.h"

#include <gtest/gtest.h>

namespace botsift {
namespace {

struct SplitCase {
    const char* name;
    std::string line;
    char delimiter;
    std::vector<std::string> fields;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheFields) {
    EXPECT_EQ(SplitFields(GetParam().line, GetParam().delimiter), GetParam().fields);
}

// A closing quote ends its field even with no delimiter after it. In x=1,"y,z"=2, the quoted field
// is y,z, then "=2" starts a field of its own, and the final comma opens an empty one. In the long
// line the delimiters stand at bytes 40, 58 and 59, so the last two enclose an empty field.
INSTANTIATE_TEST_SUITE_P(
    Rule, SplitTest,
    testing::Values(SplitCase{"EmptyLineHasNoFields", "", ' ', {}},
                    SplitCase{"TwoDelimitersEncloseAnEmptyField", "a  b", ' ', {"a", "", "b"}},
                    SplitCase{"TrailingDelimiterGivesEmptyLastField", "a b ", ' ', {"a", "b", ""}},
                    SplitCase{"LeadingDelimiterGivesEmptyFirstField", " a", ' ', {"", "a"}},
                    SplitCase{"LoneDelimiter", " ", ' ', {"", ""}},
                    SplitCase{"QuotedFieldKeepsItsDelimiter", "\"a b\" c", ' ', {"a b", "c"}},
                    SplitCase{"QuoteClosingMidFieldStartsNextField", "\"ab\"cd", ' ', {"ab", "cd"}},
                    SplitCase{"QuotePairsStandForOneQuote", "\"a\"\"b\" c", ' ', {"a\"b", "c"}},
                    SplitCase{"UnclosedQuoteTakesTheRest", "x \"a b c", ' ', {"x", "a b c"}},
                    SplitCase{"UnclosedQuoteReducesPairs", "\"ab\"\"", ' ', {"ab\""}},
                    SplitCase{"QuotedFieldThenTrailingDelimiter", "\"a\" ", ' ', {"a", ""}},
                    SplitCase{"EmptyQuotedField", "\"\" x", ' ', {"", "x"}},
                    SplitCase{"QuoteInsideAPlainFieldIsOrdinary", "a\"b c\"", ' ', {"a\"b", "c\""}},
                    SplitCase{"TabsAreOrdinary", "a\tb c", ' ', {"a\tb", "c"}},
                    SplitCase{"CommaDelimiter", "x=1,\"y,z\"=2,", ',', {"x=1", "y,z", "=2", ""}},
                    SplitCase{"LongLineCrossesScanBlocks",
                              std::string(40, 'a') + " " + std::string(17, 'b') + "  c",
                              ' ',
                              {std::string(40, 'a'), std::string(17, 'b'), "", "c"}}),
    [](const auto& p) { return std::string(p.param.name); });

struct LinesCase {
    const char* name;
    std::string text;
    // Views of string literals, which live as long as the program, so a case can be copied freely.
    std::vector<std::string_view> lines;
};

class CutLinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(CutLinesTest, GivesTheLines) { EXPECT_EQ(CutLines(GetParam().text), GetParam().lines); }

// CR LF counts as one break, but LF CR as two: in "a\n\rb" the LF ends "a" and the CR ends an
// empty line. Unlike a trailing delimiter in SplitFields, a final break adds nothing after it, so
// "\n" is one empty line and not two.
INSTANTIATE_TEST_SUITE_P(Rule, CutLinesTest,
                         testing::Values(LinesCase{"EmptyTextHasNoLines", "", {}},
                                         LinesCase{"CrLf", "a\r\nb", {"a", "b"}},
                                         LinesCase{"LoneLf", "a\nb", {"a", "b"}},
                                         LinesCase{"LoneCr", "a\rb", {"a", "b"}},
                                         LinesCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                                         LinesCase{"FinalBreakStartsNoLine", "a\r\n", {"a"}},
                                         LinesCase{"FinalLoneCr", "a\r", {"a"}},
                                         LinesCase{"OnlyABreak", "\n", {""}},
                                         LinesCase{"BlankLinesKept", "a\r\n\r\nb", {"a", "", "b"}},
                                         LinesCase{"SpacesKept", " a \t\n", {" a \t"}}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Comparisons, AsciiEqualityIgnoresOnlyTheCaseOfAToZ) {
    EXPECT_TRUE(AsciiEqualNoCase("#SOFTWARE: x", "#software: X"));
    EXPECT_FALSE(AsciiEqualNoCase("200", "200 "));
    // The second bytes, A9 and 89, differ by 0x20, just as "a" and "A" do; folding that bit
    // without first checking for a letter would make them equal.
    EXPECT_FALSE(AsciiEqualNoCase("\xC3\xA9", "\xC3\x89"));  // é and É differ
    EXPECT_FALSE(AsciiEqualNoCase("[", "{"));                // only letters fold
    EXPECT_TRUE(AsciiStartsWithNoCase("#FIELDS: date", "#Fields:"));
    // A text shorter than the prefix does not start with it, even though all of its characters
    // agree.
    EXPECT_FALSE(AsciiStartsWithNoCase("#Field", "#Fields:"));
}

TEST(Comparisons, TrimRemovesControlCharactersAndSpacesOnly) {
    EXPECT_EQ(TrimBlanks("\x01 \t/tmp/a b.log \r\n\x1F"), "/tmp/a b.log");
    // U+3000, the ideographic space, is not trimmed.
    EXPECT_EQ(TrimBlanks("\xE3\x80\x80x\xE3\x80\x80 "), "\xE3\x80\x80x\xE3\x80\x80");
    EXPECT_EQ(TrimBlanks("   "), "");
}

}  // namespace
}  // namespace botsift

namespace botsift {
namespace {

// A text long enough to have its pages mapped ahead keeps every byte through growing,
// consuming and growing again.
TEST(TextBuffer, ALongTextKeepsItsBytesWhileItGrows) {
    Text text;
    std::size_t written = 0;
    // Appends whole steps until the text holds at least `until` bytes, so it may end up to 100002
    // bytes above that. Each byte depends on its position in everything written, not on the step
    // or on what was consumed. Bytes written to the room from Reserve join the text with Commit.
    const auto fill = [&](std::size_t until) {
        while (text.size() < until) {
            const std::size_t step = 100003;
            char* out = text.Reserve(step);
            for (std::size_t i = 0; i < step; ++i) out[i] = char('a' + (written + i) % 23);
            text.Commit(step);
            written += step;
        }
    };
    fill(std::size_t(40) << 20);
    // The position of the byte now at the front, which is the number of bytes consumed so far: 0
    // here, 30 MiB after the Consume below.
    std::size_t first = written - text.size();
    // A stride just under 4096 leaves no full 4 KiB stretch without a sample. A shift by 4096
    // bytes would show, as 4096 is no multiple of 23.
    for (std::size_t i = 0; i < text.size(); i += 4093)
        ASSERT_EQ(text.data()[i], char('a' + (first + i) % 23)) << i;
    // Drops bytes from the front, so the second fill has to grow a text that no longer begins at
    // its first written byte.
    text.Consume(std::size_t(30) << 20);
    fill(std::size_t(60) << 20);
    first = written - text.size();
    for (std::size_t i = 0; i < text.size(); i += 4093)
        ASSERT_EQ(text.data()[i], char('a' + (first + i) % 23)) << i;
}

TEST(DecodedUrl, PercentEscapesOfUtf8TextAreDecoded) {
    const struct {
        const char* url;
        // Holds nothing when the URL has no decoded form: it has no valid escape, or decoding
        // would give invalid UTF-8 or a line break. The URL is then refused as a whole, not
        // decoded in part.
        std::optional<std::string> decoded;
    } cases[] = {
        {"/%E6%96%B0%E9%97%BB/a.htm", "/\u65B0\u95FB/a.htm"},
        {"/%e6%96%b0", "/\u65B0"},
        {"/\u65B0%E9%97%BB", "/\u65B0\u95FB"},
        {"/a%20b", "/a b"},
        {"/plain.htm", std::nullopt},
        {"/100%", std::nullopt},
        {"/%zz%4", std::nullopt},         // no escape at all
        {"/%zz%41", "/%zzA"},            // a broken one stays as it is
        {"/%E6%96", std::nullopt},        // a cut character
        {"/%FF", std::nullopt},           // no UTF-8
        {"/%D6%D0%CE%C4", std::nullopt},  // GBK
        {"/a%0Ab", std::nullopt},         // a line break
    };
    for (const auto& c : cases) EXPECT_EQ(DecodedUrl(c.url), c.decoded) << c.url;
}

}  // namespace
}  // namespace botsift
