#pragma once

// The result list as every front end shows it: the rows of the last analysis in their shown
// order, the captions the user edited in place, the header-click order, the sort, the filters,
// the tips, the Ctrl+C text, the exports and the red-row rule. Front ends only draw what this
// gives them and pass the user's actions on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "botsift/base/progress.h"
#include "botsift/rows/rowstore.h"
#include "botsift/verify/crawlercheck.h"

namespace botsift {

// What an export writes: the list's CSV, or its rows as newline-delimited JSON.
// What an export writes: the list's rows (kCsv, kNdjson), or the report's page.
enum class ExportFormat { kCsv, kNdjson, kHtml };

// The running number's column shows the row's caption, not a sub-item.
inline constexpr int kCaptionColumn = -1;

// One column of the list: its caption, its width in pixels at 96 DPI, and what it shows.
struct ListColumn {
    std::string_view caption;
    int width;
    int subItem;  // a SubItem, or kCaptionColumn
};

inline constexpr std::array<ListColumn, kSubItemCount + 1> kListColumns = {{
    {"序号", 60, kCaptionColumn},
    {"URL", 180, kUrlItem},
    {"日期", 80, kDateItem},
    {"时间", 80, kTimeItem},
    {"蜘蛛类型", 80, kSpiderItem},
    {"访问状态", 80, kStatusItem},
    {"子状态", 50, kSubStatusItem},
    {"Win32状态", 80, kWin32Item},
    {"访问IP", 120, kClientIpItem},
}};
inline constexpr int kListColumnCount = int(kListColumns.size());
// The list column of the spider type, whose cell is marked for a fake crawler.
inline constexpr int kSpiderColumn = kSpiderItem + 1;
// The background of a fake crawler's spider-type cell, light orange, as 0xRRGGBB.
inline constexpr std::uint32_t kFakeCellColour = 0xFFD8A8;

class ResultList {
public:
    // The store an analysis appends to.
    RowStore& Rows() { return m_rows; }
    const RowStore& Rows() const { return m_rows; }

    // Removes every row and edited caption.
    void Clear();
    // Rows came or went: every row is shown in file order again, and the next header click
    // sorts ascending.
    void RowsReplaced();
    // Rows were added to the store from store row `from` on: those that pass the filter are
    // shown after the rows shown, which keep their places. A sorted list is then no longer
    // sorted (the next header click sorts ascending).
    void RowsAppended(std::size_t from);

    // How many rows are shown.
    std::size_t size() const { return m_filtered ? m_order.size() : m_rows.size(); }
    // The store row shown at a place.
    std::size_t StoreRow(std::size_t place) const {
        return m_order.empty() && !m_filtered ? place : m_order[place];
    }

    // Which rows are shown: those of one spider type, the red ones, those of crawlers found
    // fake, or those that are all of these at once; every row when none is asked. A filter
    // keeps each row's number and caption, and the shown rows keep the order of the last sort.
    struct Filter {
        std::optional<int> spider;  // only this spider table entry's rows; -1: the unknown type
        bool notOk = false;         // only the red rows
        bool fake = false;          // only the rows of crawlers found "假冒"
        bool ShowsAll() const { return !spider && !notOk && !fake; }
        bool operator==(const Filter&) const = default;
    };
    Filter filter() const { return m_filter; }
    // The spider table entry of the row shown at `place`, -1 for the unknown type.
    int SpiderOfRow(std::size_t place) const { return m_rows.SpiderOf(StoreRow(place)); }
    // A store row passes `filter`.
    bool Passes(const Filter& filter, std::size_t storeRow) const;

    // A filter worked out in full before anything changes, like a sort.
    struct PreparedFilter {
        Filter filter;
        bool filtered = false;
        std::vector<std::uint32_t> order;  // store rows shown, in order
        std::vector<std::uint32_t> all;    // every store row in the sort's order, when filtered
        int allColumn = -1;
        bool allDescending = false;
    };
    PreparedFilter PrepareFilter(Filter filter, char decimalSeparator,
                                 Progress* progress = nullptr) const;
    void CommitFilter(PreparedFilter&& prepared) noexcept;
    void SetFilter(Filter filter, char decimalSeparator) {
        CommitFilter(PrepareFilter(filter, decimalSeparator));
    }

    // The text of a column at a place: the caption (the running number unless edited), or
    // the sub-item, empty when the row has none. `scratch` may hold the text.
    std::string_view CellText(std::size_t place, int column, std::string& scratch) const;
    // The row is drawn red: its status is not "200", or it has none.
    bool IsRed(std::size_t place) const { return !m_rows.StatusIsOk(StoreRow(place)); }
    // The user edited the caption in place.
    void SetCaption(std::size_t place, std::string text);

    // The crawler verdicts the rows show, kept by the caller for as long as the list uses
    // them; set again after the rows or the verdicts change. Null: none.
    void SetVerdicts(const VerdictStore* verdicts);
    // The verdict on a store row's client address and spider type; null when there is none.
    const VerdictEntry* VerdictOf(std::size_t storeRow) const;
    // The row's spider-type cell is marked: its address and type were found "假冒".
    bool IsFake(std::size_t place) const {
        const VerdictEntry* entry = VerdictOf(StoreRow(place));
        return entry != nullptr && entry->verdict == Verdict::kFake;
    }
    // The tip of the row's spider-type cell: "假冒：1.2.3.4 → scan.example.net", or the
    // verdict and the address alone when no host name was found; empty when not checked.
    std::string SpiderTip(std::size_t place) const;
    // The tip of a cell, empty when it has none: the spider type's (SpiderTip), or a URL
    // written with percent-escapes in its decoded form when that differs.
    std::string CellTip(std::size_t place, int column) const;

    struct SortState {
        int column = -1;  // -1: file order
        bool descending = false;
    };
    SortState sortState() const { return m_sort; }
    // What a click on a column's header asks for: the same column flips between ascending
    // and descending, another column starts ascending.
    SortState ClickedOrder(int column) const;

    // A sort worked out in full before anything changes, so a failure (out of memory) leaves
    // the list as it was and a front end can announce the change only once it cannot fail.
    struct PreparedSort {
        SortState state;
        std::vector<std::uint32_t> order;    // store row shown at each new place
        std::vector<std::uint32_t> placeOf;  // new place of the row shown at each old place
    };
    // `progress` counts the rows sorted (twice each: keys read, keys ordered) and may stop the
    // sort (Cancelled), which then changes nothing.
    PreparedSort PrepareSort(SortState state, char decimalSeparator,
                             Progress* progress = nullptr) const;
    void CommitSort(PreparedSort&& sorted) noexcept;
    // Both at once, for front ends with nothing to announce.
    void Sort(SortState state, char decimalSeparator) {
        CommitSort(PrepareSort(state, decimalSeparator));
    }

    // The shown rows as CSV (RFC 4180), UTF-8 with a byte-order mark: the column captions,
    // kVerdictCaption and kReasonCaption, then for each shown row its caption, its eight
    // sub-items (empty when the row has none), its crawler verdict and the verdict's reason
    // (empty when none), CR LF after every record. Written to `path` through a file of a temporary name
    // that is renamed once complete; throws ExportError, leaving no file, on failure.
    // `progress` counts the rows written and may stop the export (Cancelled): no file is left.
    void ExportCsv(const std::string& path, Progress* progress = nullptr) const;
    // The shown rows as newline-delimited JSON, for analytics engines: for each shown row one
    // object, its members n (the caption, a number when it is one), url, date, time, spider,
    // status, substatus, win32, ip, agent, verdict, verdict_reason (texts), time_taken, bytes (numbers) and
    // file (the log's name), null where the row has no value; then site when one is set;
    // UTF-8, LF after every object. Written and stopped as ExportCsv is.
    void ExportNdjson(const std::string& path, Progress* progress = nullptr) const;
    // The server or site the rows come from, for the JSON of many servers' rows in one table;
    // empty (the default): none is written.
    void SetSite(std::string site) { m_site = std::move(site); }
    // The records the exports write of store rows [from, to), whatever is shown, handed to
    // `write` a batch at a time; and the CSV's first line. For rows written as they come (a
    // followed log).
    void WriteRows(ExportFormat format, std::size_t from, std::size_t to,
                   const std::function<void(std::string_view)>& write) const;
    static std::string CsvHead();
    struct JsonNames;

    // The Ctrl+C text, UTF-8: every column caption followed by a tab, CR LF, then the row
    // shown at `selected`, or every shown row in the shown order when none is selected: its caption
    // and, for each sub-item the row has, a tab and its text, then CR LF. It is made in two
    // steps, so that a front end can have it written straight into a buffer of its own: the
    // plan measures it, then WriteCopy() writes exactly plan.size bytes. Rows are read in the
    // store's order, however they are sorted, so that millions of them are copied quickly.
    struct CopyPlan {
        std::optional<std::size_t> selected;
        std::size_t size = 0;
        std::vector<std::uint64_t> startOf;  // where each store row's line goes; kNotShown
                                             // for rows a filter hides
    };
    CopyPlan PlanCopy(std::optional<std::size_t> selected) const;
    void WriteCopy(const CopyPlan& plan, char* out) const;
    std::string CopyText(std::optional<std::size_t> selected) const;

    // Bytes the list keeps besides the row store.
    std::size_t ExtraBytes() const;

private:
    static constexpr std::uint64_t kNotShown = ~std::uint64_t(0);

    std::string_view Caption(std::size_t storeRow, char (&digits)[24]) const;
    // A store row's record in each export.
    void CsvRecord(std::size_t row, std::string& text) const;
    void JsonRecord(std::size_t row, const JsonNames& names, std::string& text) const;
    // Writes `head`, then the text `format` makes of each shown row (by its store row), to
    // `path` as the exports do.
    void WriteShownRows(const std::string& path, std::string_view head,
                        const std::function<void(std::size_t row, std::string& text)>& format,
                        Progress* progress) const;
    // The sort of a column with few distinct texts, by ranking them: the places of `rows`
    // (every store row when null) in their new order; nothing when the column has too many.
    std::optional<std::vector<std::uint32_t>> SortByDistinctTexts(
        const std::vector<std::uint32_t>* rows, SortState state, char decimalSeparator,
        Progress* progress) const;
    // The same for a text column of the store, whose texts it keeps each once; nothing when
    // ranking them would not order the rows as comparing them does. `byStoreRow`: every row
    // is taken, and read in store order.
    std::optional<std::vector<std::uint32_t>> SortByStoreTexts(
        const std::vector<std::uint32_t>* rows, int subItem, bool byStoreRow,
        char decimalSeparator, bool descending, Progress* progress) const;
    // A filter's first step: every store row in the order of the last sort (a new sort when
    // the hidden rows were never sorted that way, kept in `prepared`); null for file order.
    const std::vector<std::uint32_t>* OrderOfAll(PreparedFilter& prepared, char decimalSeparator,
                                                 Progress* progress) const;
    // Its second: the store rows that pass `filter`, in the order `all` gives (null: file
    // order), the passes counted in `counted` when given.
    std::vector<std::uint32_t> PassingRows(const Filter& filter,
                                           const std::vector<std::uint32_t>* all,
                                           Progress* counted) const;
    // The store rows shown, in order; null when every row is shown in file order.
    const std::vector<std::uint32_t>* ShownRows() const;
    // `rows` (store rows; null: every row in file order) sorted, as store rows; and the new
    // place of the row at each old place when `placeOf` is given.
    std::vector<std::uint32_t> SortedRows(const std::vector<std::uint32_t>* rows,
                                          SortState state, char decimalSeparator,
                                          std::vector<std::uint32_t>* placeOf,
                                          Progress* progress) const;
    // The sort of any column, by the keys of its texts: the old places of `rows` (every store
    // row when null) in their new order. `spare` is memory the caller may use after.
    std::vector<std::uint32_t> SortByKeys(const std::vector<std::uint32_t>* rows, SortState state,
                                          char decimalSeparator, std::vector<std::uint32_t>& spare,
                                          Progress* progress) const;
    // Writes the line of a store row to `out`, or only counts it when `out` is null.
    std::size_t CopyLine(std::size_t storeRow, char* out) const;

    RowStore m_rows;
    std::string m_site;
    // The store row shown at each place; empty and not filtered: every row in file order.
    std::vector<std::uint32_t> m_order;
    bool m_filtered = false;
    Filter m_filter;
    // While filtered: every store row in the order of the sort m_allColumn/m_allDescending
    // (empty: file order), so that showing more rows again needs no new sort.
    std::vector<std::uint32_t> m_all;
    int m_allColumn = -1;
    bool m_allDescending = false;
    std::unordered_map<std::uint32_t, std::string> m_captions;  // edited, by store row
    const VerdictStore* m_verdicts = nullptr;
    std::vector<int> m_verdictLabels;  // the store's number of each spider entry's label
    SortState m_sort;
};

// The caption of the verdict column that the CSV export adds after the list's columns.
inline constexpr std::string_view kVerdictCaption = "蜘蛛验证";
inline constexpr std::string_view kReasonCaption = "验证原因";

}  // namespace botsift
