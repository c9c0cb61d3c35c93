#include "botsift/list/sorting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "botsift/list/resultlist.h"

namespace botsift {
namespace {

// Sorts cells (nullopt: the row has no such cell) and returns the row numbers in order.
std::vector<std::uint32_t> SortCells(const std::vector<std::optional<std::string>>& cells,
                                     bool descending, char separator = '.', bool byAddress = false) {
    SortKeys keys(cells.size(), separator, [&](std::uint32_t row) -> std::string_view {
        return cells[row] ? std::string_view(*cells[row]) : std::string_view();
    });
    keys.byAddress = byAddress;
    for (std::uint32_t row = 0; row < cells.size(); ++row) {
        if (cells[row]) {
            keys.Set(row, *cells[row]);
        } else {
            keys.SetMissing(row);
        }
    }
    return keys.Sort(descending);
}

struct SortCase {
    const char* name;
    std::vector<std::optional<std::string>> cells;
    std::vector<std::uint32_t> ascending;
    std::vector<std::uint32_t> descending;
    char separator = '.';
    bool byAddress = false;
};

class SortTest : public testing::TestWithParam<SortCase> {};

TEST_P(SortTest, OrdersBothWays) {
    const SortCase& c = GetParam();
    EXPECT_EQ(SortCells(c.cells, false, c.separator, c.byAddress), c.ascending);
    EXPECT_EQ(SortCells(c.cells, true, c.separator, c.byAddress), c.descending);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SortTest,
    testing::Values(
        SortCase{"NumbersAsNumbers", {"10", "9", "100", "2"}, {3, 1, 0, 2}, {2, 0, 1, 3}},
        // Numbers of more digits than a double tells apart still sort by their value.
        SortCase{"LongNumbersByTheirValue",
                 {"100000000000000000", "99999999999999999", "012345678901234568",
                  "12345678901234567"},
                 {3, 2, 1, 0},
                 {0, 1, 2, 3}},
        SortCase{"LongNumbersSharingTheirFirst16Bytes",
                 {"0012345678901234567890", "12345678901234567889", "1234567890123456788.95",
                  "12345678901234567889.0"},
                 {2, 1, 3, 0},
                 {0, 3, 1, 2}},
        SortCase{"MissingThenBlankThenText",
                 {"a", "  ", std::nullopt, "", std::nullopt, "1"},
                 {2, 4, 1, 3, 5, 0},
                 {0, 5, 1, 3, 2, 4}},
        SortCase{"EqualRowsKeepTheirOrder", {"x", "y", "x", "x"}, {0, 2, 3, 1}, {1, 0, 2, 3}},
        SortCase{"DatesInOrderWithinAYear",
                 {"2024-03-05", "2023-12-31", "2024-01-20", "2024-03-05", "2024-11-02"},
                 {1, 2, 0, 3, 4},
                 {4, 0, 3, 2, 1}},
        SortCase{"TimesInOrderWithinAnHour",
                 {"08:59:00", "08:05:07", "10:00:00", "08:05:06"},
                 {3, 1, 0, 2},
                 {2, 0, 1, 3}},
        // "1,75" does not read with "."; next to the others its text decides: "," < ".".
        SortCase{"DecimalSeparatorOfTheUser", {"1.5", "1.25", "1,75"}, {2, 1, 0}, {0, 1, 2}},
        SortCase{"CommaSeparatorReadsNumbers", {"1,5", "1,25", "10"}, {1, 0, 2}, {2, 0, 1}, ','},
        SortCase{"TextWhereOnlyOneHasANumber", {"b", "B", "3a", "a"}, {2, 1, 3, 0}, {0, 3, 1, 2}},
        SortCase{"UpperCaseBeforeLowerCase", {"abc", "ABC", "aBc"}, {1, 2, 0}, {0, 2, 1}},
        // UTF-16 order: a surrogate pair (D83D ...) comes before U+FF01, unlike in UTF-8.
        SortCase{"Utf16CodeUnitOrder", {"\uFF01", "\U0001F600", "\u4E2D"}, {2, 1, 0}, {0, 1, 2}},
        SortCase{"LeadingSpaceIsNoNumber", {" 5", "4"}, {0, 1}, {1, 0}},
        // Texts that agree in their first 16 bytes are told apart by the rest.
        SortCase{"LongTexts",
                 {"/article/2024/p9/x.html", "/article/2024/p9/a.html", "/article/2024/p9/",
                  "/article/2024/p9/a.html"},
                 {2, 1, 3, 0},
                 {0, 1, 3, 2}},
        // Client IPs by address, IPv4 before IPv6, then what is no address; not "168.245" as
        // a decimal after "168.3".
        SortCase{"AddressesByAddress",
                 {"168.245.0.1", "168.3.0.1", "10.0.0.2", "2001:db8::1", "::1", "-", "",
                  "192.168.1.10", "192.168.1.9"},
                 {6, 2, 1, 0, 8, 7, 4, 3, 5},
                 {5, 3, 4, 7, 8, 0, 1, 2, 6},
                 '.',
                 true},
        SortCase{"Utf16OrderDeepInAText",
                 {"0123456789abcdef\uFF01", "0123456789abcdef\U0001F600", "0123456789abcde\uFF01",
                  "0123456789abcde\U0001F600"},
                 {1, 0, 3, 2},
                 {2, 3, 0, 1}}),
    [](const auto& p) { return std::string(p.param.name); });

// Cells with and without a leading number do not compare transitively (2 < 10 by number,
// 10 < "10,5" and "10,5" < 2 by text). Sorting many of them must still end with every row
// exactly once, in both directions, and equal cells in their present order.
// The list sorts a column of few distinct texts by ranking each text once; rows must come out
// as sorting every row's key does, equal texts in their present order, both ways, also when
// the rows were sorted by another column first. The cells mix what the rules tell apart:
// numbers with leading zeros and decimals, texts sharing long beginnings, characters above
// U+E000 and beyond U+FFFF, one kind of blank, and rows without the cell.
TEST(ListSort, RankingDistinctTextsGivesTheOrderOfSortingEveryRow) {
    // The second set holds texts whose rules are not one order ("10,5" reads no number here,
    // yet begins with digits), which the list sorts row by row.
    for (const std::vector<std::string>& values : std::vector<std::vector<std::string>>{
             {"200", "0200", "200.5", "20", "2", "abc", "ABC", "/article/2024/p1.html",
              "/article/2024/p10.html", "/article/2024/p1", "\xEE\x80\x80x",
              "\xF0\x9F\x98\x80", " ", "-", "2024-01-01", "45.162.252.185", "45.16"},
             {"200", "20", "2", "10,5", "abc", "  ", " "}}) {
    ResultList list;
    std::vector<std::optional<std::string>> cells;
    std::uint32_t seed = 11;
    std::vector<std::string> urls, statuses;
    const std::size_t rows = 30000;
    urls.reserve(rows);
    statuses.reserve(rows);
    for (std::size_t i = 0; i < rows; ++i) {
        seed = seed * 1103515245u + 12345u;
        urls.push_back(values[(seed >> 8) % values.size()]);
        statuses.push_back(std::to_string((seed >> 16) % 7));
    }
    for (std::size_t i = 0; i < rows; ++i) {
        RowCells row;
        row.text[RowCells::Slot(kUrlItem)] = urls[i];
        row.text[RowCells::Slot(kStatusItem)] = statuses[i];
        // Every 13th row stops before its URL.
        row.count = i % 13 == 0 ? 0 : kSubItemCount;
        list.Rows().Append(row);
        cells.push_back(row.count == 0 ? std::nullopt : std::optional<std::string>(urls[i]));
    }
    list.RowsReplaced();
    for (const bool descending : {false, true}) {
        list.RowsReplaced();
        list.Sort({1, descending}, '.');
        std::vector<std::uint32_t> shown;
        for (std::size_t place = 0; place < list.size(); ++place)
            shown.push_back(std::uint32_t(list.StoreRow(place)));
        EXPECT_EQ(shown, SortCells(cells, descending)) << descending;
    }
    // From the order of another column: equal URLs keep the order of their statuses.
    list.RowsReplaced();
    list.Sort({5, false}, '.');
    std::vector<std::uint32_t> byStatus;
    for (std::size_t place = 0; place < list.size(); ++place)
        byStatus.push_back(std::uint32_t(list.StoreRow(place)));
    list.Sort({1, true}, '.');
    std::vector<std::optional<std::string>> inStatusOrder;
    for (const std::uint32_t row : byStatus) inStatusOrder.push_back(cells[row]);
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t place : SortCells(inStatusOrder, true)) expected.push_back(byStatus[place]);
    for (std::size_t place = 0; place < list.size(); ++place)
        ASSERT_EQ(list.StoreRow(place), expected[place]) << place;
    }
}

// The list's client-IP column sorts by address, through its distinct texts as row by row.
TEST(ListSort, ClientIpsSortByAddress) {
    const std::vector<std::string> ips = {"168.245.0.1", "168.3.0.1", "2001:db8::1", "10.0.0.2", "-"};
    ResultList list;
    for (std::size_t i = 0; i < 40000; ++i) {
        RowCells row;
        row.text[RowCells::Slot(kClientIpItem)] = ips[i % ips.size()];
        row.count = kSubItemCount;
        list.Rows().Append(row);
    }
    list.RowsReplaced();
    list.Sort({8, false}, '.');
    std::vector<std::string> seen;
    std::string scratch;
    for (std::size_t place = 0; place < list.size(); place += 8000)
        seen.emplace_back(list.CellText(place, 8, scratch));
    EXPECT_EQ(seen, (std::vector<std::string>{"10.0.0.2", "168.3.0.1", "168.245.0.1", "2001:db8::1", "-"}));
}

TEST(SortKeys, SurvivesRulesThatAreNotTransitive) {
    const char* const kinds[] = {"2", "10", "10,5", "", "9,9", "1", "10"};
    std::vector<std::optional<std::string>> cells;
    std::uint32_t seed = 7;
    for (int i = 0; i < 300000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t pick = (seed >> 16) % 8;
        cells.push_back(pick == 7 ? std::nullopt : std::optional<std::string>(kinds[pick]));
    }
    for (const bool descending : {false, true}) {
        std::vector<std::uint32_t> order = SortCells(cells, descending);
        ASSERT_EQ(order.size(), cells.size());
        for (std::size_t i = 1; i < order.size(); ++i) {
            if (cells[order[i - 1]] == cells[order[i]]) {
                ASSERT_LT(order[i - 1], order[i]);
            }
        }
        std::vector<std::uint32_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (std::uint32_t row = 0; row < sorted.size(); ++row) ASSERT_EQ(sorted[row], row);
    }
}

// Many long texts that agree in their first 16 bytes and more, so that the refining passes run
// side by side: the order must be plain text order, ties kept in their present order.
TEST(SortKeys, LongSharedPrefixesSortLikeText) {
    std::vector<std::optional<std::string>> cells;
    std::uint32_t seed = 99;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::uint32_t r = seed >> 8;
        std::string text = "/article/2024/p" + std::to_string(r % 5000);
        if (r % 3 == 0) text += "/index/" + std::to_string(r % 7) + ".html";
        cells.push_back(text);
    }
    for (const bool descending : {false, true}) {
        std::vector<std::uint32_t> expected(cells.size());
        for (std::uint32_t row = 0; row < expected.size(); ++row) expected[row] = row;
        std::stable_sort(expected.begin(), expected.end(), [&](std::uint32_t a, std::uint32_t b) {
            return descending ? *cells[b] < *cells[a] : *cells[a] < *cells[b];
        });
        EXPECT_EQ(SortCells(cells, descending), expected);
    }
}

struct NumberCase {
    const char* text;
    char separator;
    std::optional<double> number;
};

class LeadingNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(LeadingNumberTest, ReadsTheBeginning) {
    double number = -1;
    const bool found = LeadingNumber(GetParam().text, GetParam().separator, number);
    EXPECT_EQ(found, GetParam().number.has_value()) << GetParam().text;
    if (found && GetParam().number) {
        EXPECT_DOUBLE_EQ(number, *GetParam().number);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LeadingNumberTest,
    testing::Values(NumberCase{"404", '.', 404}, NumberCase{"2024-03-05", '.', 2024},
                    NumberCase{"12.5.7", '.', 12.5}, NumberCase{"12.", '.', 12},
                    NumberCase{"3,5kb", ',', 3.5}, NumberCase{"3,5kb", '.', std::nullopt},
                    NumberCase{".5", '.', 0.5}, NumberCase{"--", '.', std::nullopt},
                    NumberCase{"/a", '.', std::nullopt}, NumberCase{"", '.', std::nullopt},
                    NumberCase{"007", '.', 7}));

}  // namespace
}  // namespace botsift
