/*
 * Exercises a result list's shown order and a set of text rules for windows and file names. The
 * list tests fill the row store through Rows(), tell the list with RowsReplaced or RowsAppended,
 * then sort, filter or copy and read the outcome back. Reading goes by place in the shown order,
 * not by position in the store, so a row keeps its number in column 0 while its place changes. The
 * WindowRules tests at the end use no list: they pass strings to free functions and compare the
 * results, the last of them against a real temporary folder. No state is shared between tests, as
 * each builds its own list or folder.
 */
#include "botsift/app/windowtexts.h"
#include "botsift/list/resultlist.h"

#include <gtest/gtest.h>

#include <optional>

#include "test_support.h"

#include <string>
#include <vector>

namespace botsift {
namespace {

// A list of rows with the given URLs and statuses; a row without a status stopped early.
ResultList MakeList(const std::vector<std::pair<std::string, std::string>>& rows) {
    ResultList list;
    for (const auto& [url, status] : rows) {
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = url;
        cells.text[RowCells::Slot(kDateItem)] = "2024-03-05";
        cells.text[RowCells::Slot(kStatusItem)] = status;
        // An absent client IP is copied as "--", while cells left unset, such as the time, are
        // copied as empty text.
        cells.SetAbsent(kClientIpItem);
        // The count ends the row just before its status, so a copied line stops after the spider
        // type and the "--" set above does not appear in it.
        cells.count = status.empty() ? kStatusItem : kSubItemCount;
        list.Rows().Append(cells);
    }
    // Appending goes straight to the row store, so this call has to follow the last Append to make
    // the list show the new rows, unsorted and unfiltered.
    list.RowsReplaced();
    return list;
}

// The texts of one column from the first shown place to the last; rows hidden by a filter are left
// out because size() counts shown rows.
std::vector<std::string> Column(const ResultList& list, int column) {
    std::vector<std::string> texts;
    // One buffer is lent to each CellText call, so the text is copied into the vector before the
    // next call can reuse it.
    std::string scratch;
    for (std::size_t place = 0; place < list.size(); ++place)
        texts.emplace_back(list.CellText(place, column, scratch));
    return texts;
}

TEST(ResultList, HeaderClicksFlipTheSameColumnAndStartOthersAscending) {
    ResultList list = MakeList({{"/b", "200"}, {"/a", "404"}});
    using State = ResultList::SortState;
    // ClickedOrder only works out the order a click would give; the state it builds on changes
    // with Sort, so both calls are needed for the next click to flip.
    const auto click = [&](int column) {
        const State order = list.ClickedOrder(column);
        list.Sort(order, '.');
        return std::pair(order.column, order.descending);
    };
    EXPECT_EQ(click(1), std::pair(1, false));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_EQ(click(1), std::pair(1, true));
    EXPECT_EQ(click(1), std::pair(1, false));
    EXPECT_EQ(click(5), std::pair(5, false));
    // New rows come in file order, and the next click starts ascending again.
    list.RowsReplaced();
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/b", "/a"}));
    // Column 5 was last sorted ascending, so without the reset by RowsReplaced this click would
    // give descending.
    EXPECT_EQ(click(5), std::pair(5, false));
}

// Rows added at the end (a followed log grew): the rows shown keep their places, sorted or
// filtered, and the new ones that pass come after them, each time.
TEST(ResultList, RowsAddedComeAfterTheRowsShown) {
    const auto add = [](ResultList& list, const std::vector<std::pair<std::string, std::string>>& rows) {
        // Taken before the first Append, since RowsAppended needs the position where the new rows
        // begin.
        const std::size_t from = list.Rows().size();
        for (const auto& [url, status] : rows) {
            RowCells cells;
            cells.text[RowCells::Slot(kUrlItem)] = url;
            cells.text[RowCells::Slot(kStatusItem)] = status;
            cells.count = kSubItemCount;
            list.Rows().Append(cells);
        }
        list.RowsAppended(from);
    };
    // One starting view and what it shows after each of two additions; without a sort the rows
    // start in file order.
    struct Case {
        const char* name;
        std::optional<ResultList::SortState> sort;
        ResultList::Filter filter;
        std::vector<std::string> first, second;  // the URLs shown after each addition
    };
    // In the third case the sort gives /a /b /c and the filter hides /b with its 200. Adding /e
    // (200) and /d (404) then shows only /d, placed last, and /f (503) follows it.
    const std::vector<Case> cases = {
        {"file order", std::nullopt, {}, {"/c", "/a", "/b", "/e", "/d"}, {"/c", "/a", "/b", "/e", "/d", "/f"}},
        {"sorted by URL", ResultList::SortState{1, true}, {}, {"/c", "/b", "/a", "/e", "/d"},
         {"/c", "/b", "/a", "/e", "/d", "/f"}},
        {"not 200 only, sorted", ResultList::SortState{1, false}, {std::nullopt, true, false},
         {"/a", "/c", "/d"}, {"/a", "/c", "/d", "/f"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultList list = MakeList({{"/c", "500"}, {"/a", "404"}, {"/b", "200"}});
        if (c.sort) list.Sort(*c.sort, '.');
        if (!c.filter.ShowsAll()) list.SetFilter(c.filter, '.');
        add(list, {{"/e", "200"}, {"/d", "404"}});
        EXPECT_EQ(Column(list, 1), c.first);
        add(list, {{"/f", "503"}});
        EXPECT_EQ(Column(list, 1), c.second);
        // An addition ends the sorted state even though the earlier rows keep their sorted places,
        // because the rows at the end break the order.
        EXPECT_EQ(list.sortState().column, -1);  // no longer sorted
    }
}

TEST(ResultList, APreparedSortChangesNothingUntilCommitted) {
    ResultList list = MakeList({{"/c", "200"}, {"/a", "200"}, {"/b", "200"}});
    list.SetCaption(2, "x");  // the row of "/b"
    ResultList::PreparedSort sorted = list.PrepareSort({1, false}, '.');
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/c", "/a", "/b"}));
    // Indexed by the row and holding its new place: /c moves to 2, /a to 0 and /b to 1.
    EXPECT_EQ(sorted.placeOf, (std::vector<std::uint32_t>{2, 0, 1}));
    list.CommitSort(std::move(sorted));
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/a", "/b", "/c"}));
    // Captions belong to their rows, and sort with them.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"2", "x", "1"}));
    list.Sort({0, true}, '.');
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"x", "2", "1"}));
}

TEST(ResultList, CopiesTheSelectedRowOrEveryRowInTheShownOrder) {
    ResultList list = MakeList({{"/b", "200"}, {"/a", ""}});
    list.Sort({1, false}, '.');
    const std::string header =
        "序号\tURL\t日期\t时间\t蜘蛛类型\t访问状态\t子状态\tWin32状态\t访问IP\t\r\n";
    // The number is the row's position in the file, so /a still reads 2 although it is shown
    // first. The header ends with a tab before its line break, and the rows do not.
    const std::string rowA = "2\t/a\t2024-03-05\t\t未知类型\r\n";  // stopped before its status
    const std::string rowB = "1\t/b\t2024-03-05\t\t未知类型\t200\t\t\t--\r\n";
    EXPECT_EQ(list.CopyText(std::nullopt), header + rowA + rowB);
    // The argument is a shown place: place 1 holds /b after the sort, although /b is row 0 in the
    // store.
    EXPECT_EQ(list.CopyText(1), header + rowB);
    // The planned size has to match the copied text exactly, in bytes and not characters, as the
    // Chinese headings take several bytes each.
    EXPECT_EQ(list.PlanCopy(std::nullopt).size, (header + rowA + rowB).size());
    // A row without a status counts as red, like a failed one.
    EXPECT_TRUE(list.IsRed(0));
    EXPECT_FALSE(list.IsRed(1));
}

// Rows of the given spider entries (-1: unknown) and statuses, URLs "/1", "/2", ... in order.
ResultList MakeTypedList(const std::vector<std::pair<int, std::string>>& rows) {
    ResultList list;
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string url(1, '/');
        url += std::to_string(i + 1);
        urls.push_back(url);
    }
    // A second loop, so that the vector of URLs has stopped growing, and moving its strings,
    // before any cell is given one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RowCells cells;
        cells.text[RowCells::Slot(kUrlItem)] = urls[i];
        cells.text[RowCells::Slot(kStatusItem)] = rows[i].second;
        cells.spider = rows[i].first;
        cells.count = kSubItemCount;
        list.Rows().Append(cells);
    }
    // A row's spider entry is an index into these labels: 0 is the first and 1 the second.
    list.Rows().SetSpiderLabels({"百度", "谷歌"});
    list.RowsReplaced();
    return list;
}

using Filter = ResultList::Filter;

TEST(ResultListFilter, ShowsTheRowsOfOneTypeTheRedOnesOrBothWithTheirNumbers) {
    // The first filter field picks a type, where -1 means rows of unknown type and nullopt means
    // every type; the second keeps only red rows. Both must hold: type 0 gives 1, 4, 6 and red
    // gives 2, 5, 6, so together they leave 6. Entry 2 matches no row and gives an empty list.
    const struct {
        Filter filter;
        std::vector<std::string> numbers;
    } cases[] = {
        {{}, {"1", "2", "3", "4", "5", "6"}},
        {{0}, {"1", "4", "6"}},
        {{-1}, {"3", "5"}},
        {{1}, {"2"}},
        {{std::nullopt, true}, {"2", "5", "6"}},
        {{0, true}, {"6"}},
        {{-1, true}, {"5"}},
        {{2, true}, {}},
    };
    for (const auto& c : cases) {
        ResultList list = MakeTypedList(
            {{0, "200"}, {1, "404"}, {-1, "200"}, {0, "200"}, {-1, ""}, {0, "500"}});
        list.SetFilter(c.filter, '.');
        EXPECT_EQ(Column(list, 0), c.numbers);
        EXPECT_EQ(list.filter(), c.filter);
    }
    // The type of a clicked row.
    ResultList list = MakeTypedList({{0, "200"}, {-1, "200"}});
    EXPECT_EQ(list.SpiderOfRow(1), -1);
}

TEST(ResultListFilter, SortsCopiesAndColoursTheShownRowsAndShowsAllAgainInOrder) {
    ResultList list = MakeTypedList({{0, "200"}, {1, "404"}, {0, "500"}, {0, "301"}, {1, "200"}});
    list.SetCaption(3, "x");  // the fourth row
    // Rows 1 and 5 tie on 200, and 1 stays ahead of 5 in this direction as well as in the
    // ascending sort below.
    list.Sort({5, true}, '.');  // by status, descending: 3 2 4 1 5
    list.SetFilter({0}, '.');
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"3", "x", "1"}));
    EXPECT_EQ(list.sortState().column, 5);
    EXPECT_TRUE(list.IsRed(0));
    EXPECT_FALSE(list.IsRed(2));
    // Ctrl+C without a selection copies the shown rows.
    const std::string copied = list.CopyText(std::nullopt);
    // The leading line break ties the match to the start of a line, so a 2 inside a date or status
    // cannot be mistaken for row 2.
    EXPECT_NE(copied.find("\r\n3\t/3\t"), std::string::npos);
    EXPECT_NE(copied.find("\r\n1\t/1\t"), std::string::npos);
    EXPECT_EQ(copied.find("\r\n2\t"), std::string::npos);
    EXPECT_EQ(list.PlanCopy(std::nullopt).size, copied.size());
    // Showing every row again keeps the sort's order, for the rows that were hidden too.
    list.SetFilter({}, '.');
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"3", "2", "x", "1", "5"}));
    // A sort made while filtered orders the hidden rows the same way when they come back.
    list.SetFilter({std::nullopt, true}, '.');
    // The row with 301 is here too, so red is not limited to statuses of 400 and above.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"3", "2", "x"}));
    // The filter changes left the sort state at column 5 descending, which is why this click gives
    // ascending.
    list.Sort(list.ClickedOrder(5), '.');  // ascending
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"x", "2", "3"}));
    list.SetFilter({}, '.');
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"1", "5", "x", "2", "3"}));
    // New rows show every row in file order.
    list.SetFilter({1}, '.');
    list.RowsReplaced();
    EXPECT_EQ(list.size(), 5u);
    EXPECT_EQ(list.filter(), Filter{});
    // The caption set on the fourth row outlives RowsReplaced, while the sort and the filter do
    // not.
    EXPECT_EQ(Column(list, 0), (std::vector<std::string>{"1", "2", "3", "x", "5"}));
}

TEST(ResultListFilter, APreparedFilterChangesNothingUntilCommittedAndMayShowNone) {
    ResultList list = MakeTypedList({{0, "200"}, {0, "200"}});
    ResultList::PreparedFilter prepared = list.PrepareFilter({std::nullopt, true}, '.');
    EXPECT_EQ(list.size(), 2u);
    list.CommitFilter(std::move(prepared));
    EXPECT_EQ(list.size(), 0u);
    // With no row shown, the copy still holds the header line.
    EXPECT_EQ(list.CopyText(std::nullopt),
              "序号\tURL\t日期\t时间\t蜘蛛类型\t访问状态\t子状态\tWin32状态\t访问IP\t\r\n");
    // Sorting an empty view is allowed and must not bring hidden rows back.
    list.Sort({1, false}, '.');
    EXPECT_EQ(list.size(), 0u);
    list.SetFilter({}, '.');
    EXPECT_EQ(Column(list, 1), (std::vector<std::string>{"/1", "/2"}));
}

TEST(WindowRules, ErrorBoxCaptionAndText) {
    // The folder is dropped, the name is cut at its first dot, and letters after the first become
    // lower case. The first keeps its case, so "tst_MainWindow" does not gain a capital.
    EXPECT_EQ(ApplicationTitle("/opt/botsift/BotSift.exe"), "Botsift");
    EXPECT_EQ(ApplicationTitle("tst_MainWindow"), "tst_mainwindow");
    EXPECT_EQ(ApplicationTitle("/x/云雀ABC.v2.exe"), "云雀abc");
    // A full stop is added after a letter and also after the Chinese one, but not after a closing
    // bracket or an existing full stop. Empty text stays empty.
    EXPECT_EQ(ErrorBoxText("List index out of bounds (3)"), "List index out of bounds (3)");
    EXPECT_EQ(ErrorBoxText("Out of memory"), "Out of memory.");
    EXPECT_EQ(ErrorBoxText("完成。"), "完成。.");
    EXPECT_EQ(ErrorBoxText("a."), "a.");
    EXPECT_EQ(ErrorBoxText(""), "");
}

TEST(WindowRules, TheExportSuggestsTheLogsNameWithCsv) {
    // Only the last extension is replaced, so "site.a.log" keeps its inner dot, unlike the title
    // rule above. When nothing is left before the extension, as with ".log" or an empty path, the
    // name falls back to "botsift.csv".
    const std::pair<const char*, const char*> cases[] = {
        {"/var/log/u_ex261214.log", "u_ex261214.csv"},
        {"u_ex261214.log", "u_ex261214.csv"},
        {"/logs/site.a.log", "site.a.csv"},
        {"/logs/noext", "noext.csv"},
        {"/logs/.log", "botsift.csv"},
        {"", "botsift.csv"},
        {"/logs/日志.log", "日志.csv"},
    };
    for (const auto& [log, name] : cases) EXPECT_EQ(SuggestedCsvName(log), name) << log;
#if defined(_WIN32)
    // Checked on Windows alone, where the backslash separates folders.
    EXPECT_EQ(SuggestedCsvName("C:\\logs\\u_ex1.log"), "u_ex1.csv");
#endif
}

TEST(WindowRules, FileNameBoxInputAndBrowsePrefill) {
    // The text ends at the first carriage return or line feed, whichever comes first, so only the
    // first of several pasted paths is kept.
    EXPECT_EQ(CutAtLineBreak("C:\\logs\\a.log\r\nC:\\b.log"), "C:\\logs\\a.log");
    EXPECT_EQ(CutAtLineBreak("a\nb"), "a");
    EXPECT_EQ(CutAtLineBreak("plain"), "plain");
    EXPECT_TRUE(IsValidFileName("u_ex261214.log"));
    EXPECT_FALSE(IsValidFileName(""));
    for (const char* bad : {"a<b", "a>b", "\"a\"", "a?", "*.log", "a|b"}) {
        EXPECT_FALSE(IsValidFileName(bad)) << bad;
    }
}

// The append dialogs open at the box's folder, or its file's.
TEST(WindowRules, TheAppendDialogsStartAtTheBoxsFolder) {
    const test::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string log = dir.Write("u_ex01.log", "");
    // Quotes around the path are ignored, and the file itself may be missing as long as its folder
    // exists. A missing folder, a bare file name or an empty box gives an empty start folder.
    const std::pair<std::string, std::string> cases[] = {
        {log, folder},
        {"\"" + log + "\"", folder},
        {folder, folder},
        {dir.Path("mistyped.log"), folder},
        {dir.Path("none/u_ex01.log"), ""},
        {"u_ex01.log", ""},
        {"", ""},
    };
    for (const auto& [box, start] : cases) EXPECT_EQ(StartFolder(box), start) << box;
}

}  // namespace
}  // namespace botsift
