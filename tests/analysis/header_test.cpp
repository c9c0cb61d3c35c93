/*
 * Checks how the header of an IIS log is recognised and how its #Fields: line becomes a map of
 * column positions. One set of tests writes small files to a temporary folder and passes them to
 * LogAnalysis::LoadHeader, which answers with a HeaderResult or throws AnalysisError when a line
 * it needs is not there. The other gives ColumnMap a directive directly, with no file. Several
 * tests put a stale value in the map first, because columns left from an earlier log would make
 * later rows be read from the wrong places.
 */
#include <gtest/gtest.h>

#include "botsift/base/errors.h"
#include "botsift/ingest/loading.h"
#include "test_support.h"

namespace botsift {
namespace {

using namespace std::string_literals;
using test::Header;
using test::kAllFields;

struct HeaderCase {
    const char* name;
    std::string content;
    HeaderResult result;
};

class LoadHeaderTest : public testing::TestWithParam<HeaderCase> {};

TEST_P(LoadHeaderTest, RecognisesOnlyAnIisHeader) {
    test::TempDir dir;
    LogAnalysis analysis;
    EXPECT_EQ(analysis.LoadHeader(dir.Write("x.log", GetParam().content)), GetParam().result);
    if (GetParam().result != HeaderResult::Recognised) {
        // A header that is turned down must leave no column set.
        EXPECT_EQ(analysis.map, ColumnMap{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines0And3, LoadHeaderTest,
    testing::Values(
        HeaderCase{"Standard", Header(kAllFields), HeaderResult::Recognised},
        HeaderCase{"LowerCase",
                   "#software: microsoft internet information services 8.5\n#v\n#d\n"
                   "#fields: date\n",
                   HeaderResult::Recognised},
        HeaderCase{"LinesOneAndTwoNotLookedAt",
                   "#Software: Microsoft Internet Information Services\nx\ny\n#Fields:\n",
                   HeaderResult::Recognised},
        HeaderCase{"Utf16",
                   "\xFF\xFE#\0S\0o\0f\0t\0w\0a\0r\0e\0:\0 \0M\0i\0c\0r\0o\0s\0o\0f\0t\0 \0"
                   "I\0n\0t\0e\0r\0n\0e\0t\0 \0I\0n\0f\0o\0r\0m\0a\0t\0i\0o\0n\0 \0"
                   "S\0e\0r\0v\0i\0c\0e\0s\0\n\0\n\0\n\0#\0F\0i\0e\0l\0d\0s\0:\0"s,
                   HeaderResult::Recognised},
        HeaderCase{"FieldsOnLine2",
                   "#Software: Microsoft Internet Information Services\n#V\n"
                   "#Fields: date\n#Date:\n",
                   HeaderResult::Unrecognised},
        HeaderCase{"FieldsOnLine4",
                   "#Software: Microsoft Internet Information Services\n#V\n#D\n"
                   "#X\n#Fields: date\n",
                   HeaderResult::Unrecognised},
        HeaderCase{"OtherSoftware", "#Software: Apache\n#V\n#D\n#Fields: date\n",
                   HeaderResult::Unrecognised},
        HeaderCase{"FirstLineTooShort", "#Software: Microsoft Internet Information Servic",
                   HeaderResult::Unrecognised},
        // A crash tore the start of the file; the server wrote its header after the NULs.
        HeaderCase{"NulBlockBeforeTheHeader",
                   "#Softw\0\0\0"s + Header(kAllFields), HeaderResult::Recognised},
        HeaderCase{"NulTearsLine2",
                   "#Software: Microsoft Internet Information Services\n#V\n#D\0\n#Fields:\n"s,
                   HeaderResult::Recognised},
        HeaderCase{"NulAloneIsNoHeader", "\0#Software"s, HeaderResult::Unrecognised},
        HeaderCase{"BadUtf8ElsewhereChangesNothing",
                   "\xEF\xBB\xBF#Software: Microsoft Internet Information Services\n"
                   "#V\n#D\xFF\n#Fields: date\n2024-01-01 \xFF\n",
                   HeaderResult::Recognised},
        HeaderCase{"SpaceBeforeMarker",
                   " #Software: Microsoft Internet Information Services\n#V\n#D\n#Fields: date\n",
                   HeaderResult::Unrecognised}),
    [](const auto& p) { return std::string(p.param.name); });

struct ShortCase {
    const char* name;
    std::string content;
    const char* message;
};

class ShortHeaderTest : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortHeaderTest, FailsAtTheMissingLine) {
    test::TempDir dir;
    LogAnalysis analysis;
    analysis.map.FDateIndex = 7;  // from an earlier analysis
    try {
        analysis.LoadHeader(dir.Write("x.log", GetParam().content));
        FAIL() << "accepted";
    } catch (const AnalysisError& e) {
        // The number in the message is the index of the first line that is missing: 0 for an empty
        // file, 3 after three lines.
        EXPECT_STREQ(e.what(), GetParam().message);
    }
    // Checked after the throw, so the map must be reset even when loading fails.
    EXPECT_EQ(analysis.map, ColumnMap{});
}

// A last piece torn by a zero byte does not count as a line: "#Fi" and a zero after three lines
// give the same index 3 as nothing there at all.
INSTANTIATE_TEST_SUITE_P(
    TooFewLines, ShortHeaderTest,
    testing::Values(ShortCase{"EmptyFile", "", "List index out of bounds (0)"},
                    ShortCase{"MarkerOnly", "\xFF\xFE", "List index out of bounds (0)"},
                    ShortCase{"NulsOnly", "\0\0\0"s, "List index out of bounds (0)"},
                    ShortCase{"ThreeLines",
                              "#Software: Microsoft Internet Information Services\r\n#V\r\n#D\r\n",
                              "List index out of bounds (3)"},
                    ShortCase{
                        "NulTearsTheLastLine",
                        "#Software: Microsoft Internet Information Services\n#V\n#D\n#Fi\0"s,
                        "List index out of bounds (3)"}),
    [](const auto& p) { return std::string(p.param.name); });

// A missing file is answered with a result, not an exception, and the 3 put in the map beforehand
// must still be cleared.
TEST(LoadHeader, MissingFileIsNoError) {
    test::TempDir dir;
    LogAnalysis analysis;
    analysis.map.FURLIndex = 3;
    EXPECT_EQ(analysis.LoadHeader(dir.Path("gone.log")), HeaderResult::Missing);
    EXPECT_EQ(analysis.map, ColumnMap{});
}

ColumnMap Map(std::int32_t date, std::int32_t time, std::int32_t url, std::int32_t agent,
              std::int32_t status, std::int32_t subStatus, std::int32_t win32,
              std::int32_t clientIp, std::int32_t timeTaken = -1, std::int32_t bytes = -1) {
    // Filled by position, so the parameters have to follow the order of ColumnMap's members; the
    // two field counts keep their defaults until the test sets them.
    return ColumnMap{date, time, url, agent, status, subStatus, win32, clientIp, timeTaken, bytes};
}

struct MapCase {
    const char* name;
    std::string fieldsLine;
    ColumnMap map;
    std::int32_t fields;       // the fields named, empty ones among them
    std::int32_t named = -1;   // without trailing empty ones; -1: as many
};

class ColumnMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(ColumnMapTest, PlacesTheEightFields) {
    ColumnMap map;
    // A value that none of the directives here can give, so a case without c-ip shows whether the
    // old columns were cleared first.
    map.FClientIPIndex = 99;
    map.ApplyFieldsDirective(GetParam().fieldsLine);
    ColumnMap expected = GetParam().map;
    expected.FFieldCount = GetParam().fields;
    expected.FNamedFieldCount = GetParam().named >= 0 ? GetParam().named : GetParam().fields;
    EXPECT_EQ(map, expected);
}

// Each name takes a position, known or not, and so does an empty one: date, two spaces, time puts
// time at 2. A trailing space after two names makes 3 fields, 2 of them named. A name glued to the
// directive is lost with it, so in that case time is at 0. In QuotedName the second name is not
// taken for time but still holds position 1, which leaves c-ip at 2.
INSTANTIATE_TEST_SUITE_P(
    Directive, ColumnMapTest,
    testing::Values(
        MapCase{"AllFields", "#Fields: " + std::string(kAllFields), Map(0, 1, 4, 9, 10, 11, 12, 8, 13), 14},
        MapCase{"NoUserAgent", "#Fields: date time cs-uri-stem sc-status",
                Map(0, 1, 2, -1, 3, -1, -1, -1), 4},
        MapCase{"TwoSpacesShiftLaterNames", "#Fields: date  time cs-uri-stem",
                Map(0, 2, 3, -1, -1, -1, -1, -1), 4},
        MapCase{"LaterDuplicateWins", "#Fields: date sc-status date",
                Map(2, -1, -1, -1, 1, -1, -1, -1), 3},
        MapCase{"NamesIgnoreCase", "#FIELDS: DATE Time CS(USER-AGENT) C-IP",
                Map(0, 1, -1, 2, -1, -1, -1, 3), 4},
        MapCase{"RecognisedButUnused",
                "#Fields: s-sitename s-ip cs-method cs-uri-query s-port "
                "cs-username date",
                Map(6, -1, -1, -1, -1, -1, -1, -1), 7},
        MapCase{"UnknownNamesTakePositions", "#Fields: cs(Referer) cs-host c-ip",
                Map(-1, -1, -1, -1, -1, -1, -1, 2), 3},
        MapCase{"TheRequestsCost", "#Fields: time-taken c-ip SC-BYTES cs-bytes",
                Map(-1, -1, -1, -1, -1, -1, -1, 1, 0, 2), 4},
        MapCase{"QuotedName", "#Fields: \"date\" \"ti\"\"me\" c-ip",
                Map(0, -1, -1, -1, -1, -1, -1, 2), 3},
        MapCase{"NothingAfterTheDirective", "#Fields:", ColumnMap{}, 0},
        MapCase{"TrailingSpace", "#Fields: date time ", Map(0, 1, -1, -1, -1, -1, -1, -1), 3, 2},
        MapCase{"GluedToTheDirective", "#Fields:date time", Map(-1, 0, -1, -1, -1, -1, -1, -1), 1}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace botsift
