/*
 * Checks how an agent text is matched to a table of search-engine spiders. A table is the default
 * one or is read from a string of comma-separated signature=label pieces. Classify gives the index
 * of the first entry, in table order, whose signature occurs in the agent in any case, and that
 * index then leads to the label.
 */
#include "botsift/rows/spiders.h"

#include <gtest/gtest.h>

namespace botsift {
namespace {

TEST(SpiderTable, HasTheNineEntriesInOrder) {
    const SpiderTable table;
    const std::vector<std::pair<std::string, std::string>> expected{
        {"Baiduspider", "百度"}, {"Googlebot", "谷歌"},  {"msnbot", "MSN"},
        {"YoudaoBot", "有道"},   {"Sosospider", "SOSO"}, {"Slurp", "雅虎"},
        {"Sogou", "搜狗"},       {"bingbot", "必应"},    {"Alexa", "Alexa"}};
    // Stops on a wrong count, because the loop below asks the table for every expected index.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table.Signature(int(i)), expected[i].first);
        EXPECT_EQ(table.Label(int(i)), expected[i].second);
    }
}

struct AgentCase {
    const char* agent;
    const char* label;  // nullptr: no entry
};

class ClassifyTest : public testing::TestWithParam<AgentCase> {};

TEST_P(ClassifyTest, NamesTheFirstEntryFound) {
    const SpiderTable table;
    const int entry = table.Classify(GetParam().agent);
    if (GetParam().label == nullptr) {
        EXPECT_EQ(entry, SpiderTable::kNoMatch);
    } else {
        // Must stop the test here: kNoMatch is no index that Label could take.
        ASSERT_NE(entry, SpiderTable::kNoMatch);
        EXPECT_EQ(table.Label(entry), GetParam().label);
    }
}

// The names carry only the index, since agents hold characters that GoogleTest does not allow in a
// test name; a case put in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Agents, ClassifyTest,
    testing::Values(
        AgentCase{
            "Mozilla/5.0+(compatible;+Baiduspider/2.0;++http://www.baidu.com/search/spider.html)",
            "百度"},
        AgentCase{"baiduSPIDER", "百度"},
        AgentCase{"mozilla/5.0 (compatible; googlebot/2.1)", "谷歌"},
        // Table order decides, not the place in the agent.
        AgentCase{"bingbot/2.0 then Googlebot/2.1", "谷歌"}, AgentCase{"msnbot/2.0b", "MSN"},
        AgentCase{"Mozilla/5.0+(compatible;+YoudaoBot/1.0)", "有道"},
        AgentCase{"Sosospider+(+http://help.soso.com/webspider.htm)", "SOSO"},
        AgentCase{"Yahoo!+Slurp", "雅虎"}, AgentCase{"XSOGOUX", "搜狗"},
        AgentCase{"ia_archiver+(+http://www.alexa.com/site/help/webmasters)", "Alexa"},
        AgentCase{"--", nullptr}, AgentCase{"", nullptr},
        AgentCase{"Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)+AppleWebKit/537.36+(KHTML,+like+Gecko)"
                  "+Chrome/120.0.0.0+Safari/537.36",
                  nullptr},
        AgentCase{"Googlebo", nullptr}, AgentCase{"Baidu spider", nullptr},
        // A long agent with the signature at its very end, past the 16-byte blocks.
        AgentCase{
            "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaBINGBOT",
            "必应"},
        // The last entry: its label is its signature.
        AgentCase{"ALEXA", "Alexa"}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

TEST(SpiderTable, EntriesWithoutSignatureOrLabelNameNothing) {
    const SpiderTable table("=Empty,NoEquals,Bot=,Agent=Found");
    // Pieces without a usable signature still take a place, so "Bot=" is entry 2 and "Agent=Found"
    // entry 3.
    ASSERT_EQ(table.size(), 4u);
    // An empty signature that matched everything would give 0 here, and a piece without "=" taken
    // as a signature would give 1.
    EXPECT_EQ(table.Classify("NoEquals"), SpiderTable::kNoMatch);
    // An empty label still stops the search: the caller shows the unknown type for it.
    EXPECT_EQ(table.Classify("Bot Agent"), 2);
    EXPECT_EQ(table.Classify("Agent"), 3);
}

// Lengths 9 to 69 with every start put the match before, across and after each 16-byte boundary,
// and at the very end.
TEST(ContainsNoCase, FindsEveryPlaceInAnyCase) {
    const std::string needle = "GOOGLEBOT";
    for (std::size_t length = needle.size(); length < 70; ++length) {
        for (std::size_t at = 0; at + needle.size() <= length; ++at) {
            std::string hay(length, '.');
            hay.replace(at, needle.size(), "gOoGlEbOt");
            ASSERT_TRUE(ContainsNoCase(hay, needle)) << length << " " << at;
            // Turns the final "t" into "u", so that only the last byte of the needle fails to
            // match.
            hay[at + needle.size() - 1] = 'u';
            ASSERT_FALSE(ContainsNoCase(hay, needle)) << length << " " << at;
        }
    }
    // Only letters fold: "[" and "{" differ by the same bit as "a" and "A".
    EXPECT_FALSE(ContainsNoCase(std::string(40, '['), "{"));
    EXPECT_TRUE(ContainsNoCase("a", "A"));
    // An empty needle is found nowhere, unlike with std::string::find.
    EXPECT_FALSE(ContainsNoCase("abc", ""));
}

}  // namespace
}  // namespace botsift
