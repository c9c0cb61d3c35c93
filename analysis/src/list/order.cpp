#include "botsift/list/resultlist.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "botsift/base/numbering.h"
#include "botsift/base/parallel.h"
#include "botsift/base/text.h"
#include "botsift/list/sorting.h"

namespace botsift {

namespace {

// Whether ranking the distinct texts orders rows as comparing them does. It does while the
// rules form one order: blank texts all compare equal, whatever blanks they hold, so two
// kinds of them cannot be ranked; and a text with a leading number that does not begin with
// a digit, or one without a number that does, can fall between numbers by text and out of
// order by number.
bool Rankable(std::string_view text, char decimalSeparator, std::size_t& blanks) {
    if (TrimBlanks(text).empty()) return ++blanks <= 1;
    double number = 0;
    const bool digit = text.front() >= '0' && text.front() <= '9';
    return LeadingNumber(text, decimalSeparator, number) == digit;
}

}  // namespace

ResultList::SortState ResultList::ClickedOrder(int column) const {
    if (column == m_sort.column) return SortState{column, !m_sort.descending};
    return SortState{column, false};
}

namespace {

// A sort's order of old places made one of store rows (the places are those of `rows`, or
// store rows when it is null), and the new place of each old one in `placeOf` when given.
void ToStoreRows(std::vector<std::uint32_t>& order, const std::vector<std::uint32_t>* rows,
                 std::vector<std::uint32_t>* placeOf) {
    if (placeOf != nullptr) placeOf->resize(order.size());
    for (std::size_t place = 0; place < order.size(); ++place) {
        const std::uint32_t old = order[place];
        if (placeOf != nullptr) (*placeOf)[old] = std::uint32_t(place);
        if (rows != nullptr) order[place] = (*rows)[old];
    }
}

}  // namespace

std::vector<std::uint32_t> ResultList::SortByKeys(const std::vector<std::uint32_t>* rows,
                                                  SortState state, char decimalSeparator,
                                                  std::vector<std::uint32_t>& spare,
                                                  Progress* progress) const {
    // Places are those of `rows`, or store rows when every row is taken in file order.
    const std::size_t count = rows != nullptr ? rows->size() : m_rows.size();
    const auto storeRowAt = [&](std::size_t place) {
        return rows != nullptr ? std::size_t((*rows)[place]) : place;
    };
    const int subItem = kListColumns[std::size_t(state.column)].subItem;
    SortKeys keys(count, decimalSeparator, [&](std::uint32_t place) {
        thread_local std::string scratch;
        const std::size_t storeRow = storeRowAt(place);
        if (subItem != kCaptionColumn) return m_rows.SubItemText(storeRow, subItem);
        char digits[24];
        const std::string_view caption = Caption(storeRow, digits);
        if (caption.data() != digits) return caption;
        scratch.assign(caption);
        return std::string_view(scratch);
    }, [&](std::uint32_t place, int stage) {
        if (stage == 0 && subItem != kCaptionColumn) m_rows.Prefetch(storeRowAt(place), subItem);
    });
    keys.byAddress = subItem == kClientIpItem;
    const auto setKey = [&](std::size_t place, std::size_t storeRow) {
        char digits[24];
        if (subItem == kCaptionColumn) {
            keys.Set(place, Caption(storeRow, digits));
        } else if (m_rows.SubItemCount(storeRow) <= subItem) {
            keys.SetMissing(place);
        } else {
            keys.Set(place, m_rows.SubItemText(storeRow, subItem));
        }
    };
    // When every row is shown, keys are read in store order, which walks the store's memory
    // front to back; each goes to its own place, so the store can be read in shares side by
    // side.
    std::vector<std::uint32_t>& placeOfRow = spare;
    if (rows != nullptr && rows->size() == m_rows.size()) {
        placeOfRow.resize(count);
        for (std::size_t place = 0; place < count; ++place)
            placeOfRow[(*rows)[place]] = std::uint32_t(place);
    }
    const bool byStoreRow = rows == nullptr || !placeOfRow.empty();
    ForEachShare(count, SharesOf(count), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            if (!byStoreRow) {
                setKey(i, storeRowAt(i));
            } else {
                setKey(placeOfRow.empty() ? i : placeOfRow[i], i);
            }
        }
    });
    CheckProgress(progress);
    if (progress != nullptr) progress->Advance(count);
    return keys.Sort(state.descending, progress);  // old places
}

std::vector<std::uint32_t> ResultList::SortedRows(const std::vector<std::uint32_t>* rows,
                                                  SortState state, char decimalSeparator,
                                                  std::vector<std::uint32_t>* placeOf,
                                                  Progress* progress) const {
    std::optional<std::vector<std::uint32_t>> order =
        SortByDistinctTexts(rows, state, decimalSeparator, progress);
    if (!order) {
        std::vector<std::uint32_t> spare;  // its memory serves `placeOf` after the sort
        order = SortByKeys(rows, state, decimalSeparator, spare, progress);
        if (placeOf != nullptr) placeOf->swap(spare);
    }
    ToStoreRows(*order, rows, placeOf);
    return std::move(*order);
}

namespace {

constexpr std::uint32_t kMissingText = 0xFFFFFFFF;

// Unedited captions are the rows' numbers, which grow with the store row: their order is the
// store's, or its reverse, and no two are equal. The places of `rows` (every one of `stored`
// store rows when null) in that order.
std::vector<std::uint32_t> OrderByNumber(const std::vector<std::uint32_t>* rows, std::size_t stored,
                                         bool descending) {
    const std::size_t count = rows != nullptr ? rows->size() : stored;
    std::vector<std::uint32_t> order(count);
    if (rows == nullptr) {
        for (std::size_t place = 0; place < count; ++place) order[place] = std::uint32_t(place);
    } else {
        constexpr std::uint32_t kHidden = 0xFFFFFFFF;
        std::vector<std::uint32_t> placeOfRow(stored, kHidden);
        for (std::size_t place = 0; place < count; ++place) placeOfRow[(*rows)[place]] = std::uint32_t(place);
        std::size_t next = 0;
        for (const std::uint32_t place : placeOfRow) {
            if (place != kHidden) order[next++] = place;
        }
    }
    if (descending) std::reverse(order.begin(), order.end());
    return order;
}

// The places by the rank of their text, in their present order: `ids` holds each one's text
// (0 to distinct - 1, `textOf` gives it) by place, or by store row when `storeRows` gives the
// store row at each place, kMissingText for a missing cell, which goes last.
std::vector<std::uint32_t> PlaceByRank(std::size_t distinct,
                                       const std::function<std::string_view(std::uint32_t)>& textOf,
                                       std::vector<std::uint32_t>& ids, int subItem,
                                       char decimalSeparator, bool descending,
                                       const std::vector<std::uint32_t>* storeRows) {
    // The distinct texts in order; the missing cell, if any, is the last of them.
    SortKeys keys(distinct + 1, decimalSeparator, textOf);
    keys.byAddress = subItem == kClientIpItem;
    ForEachShare(distinct, SharesOf(distinct), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t id = begin; id < end; ++id) keys.Set(id, textOf(std::uint32_t(id)));
    });
    keys.SetMissing(distinct);
    const std::vector<std::uint32_t> ranked = keys.Sort(descending);
    std::vector<std::uint32_t> rankOf(distinct + 1);
    for (std::size_t rank = 0; rank < ranked.size(); ++rank) rankOf[ranked[rank]] = std::uint32_t(rank);
    std::vector<std::uint32_t> start(distinct + 2, 0);
    for (std::uint32_t& id : ids) {
        id = rankOf[id == kMissingText ? distinct : id];
        ++start[id + 1];
    }
    for (std::size_t rank = 1; rank < start.size(); ++rank) start[rank] += start[rank - 1];
    std::vector<std::uint32_t> order(ids.size());
    for (std::size_t place = 0; place < ids.size(); ++place) {
        const std::uint32_t rank = ids[storeRows != nullptr ? (*storeRows)[place] : place];
        order[start[rank]++] = std::uint32_t(place);
    }
    return order;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> ResultList::SortByDistinctTexts(
    const std::vector<std::uint32_t>* rows, SortState state, char decimalSeparator,
    Progress* progress) const {
    // Most columns hold few distinct texts (statuses, dates, URLs, client IPs): each text is
    // then ordered once, by the same rules, and the rows are placed by their text's rank, in
    // their present order, which keeps rows with equal texts as they were. The store keeps
    // each text of its columns once already; edited captions are numbered here.
    const std::size_t count = rows != nullptr ? rows->size() : m_rows.size();
    const std::size_t most = count / 8 + 1024;
    const int subItem = kListColumns[std::size_t(state.column)].subItem;
    if (subItem == kCaptionColumn && m_captions.empty()) {
        std::vector<std::uint32_t> order = OrderByNumber(rows, m_rows.size(), state.descending);
        if (progress != nullptr) progress->Advance(2 * std::uint64_t(count));
        return order;
    }
    // When every row is shown the store is read front to back, which is quicker than in a
    // sorted order; then `ids` go by store row.
    const bool byStoreRow = rows == nullptr || rows->size() == m_rows.size();
    if (subItem != kCaptionColumn)
        return SortByStoreTexts(rows, subItem, byStoreRow, decimalSeparator, state.descending, progress);
    // Each caption is numbered where it is first met.
    detail::Numbering texts;
    std::vector<std::uint32_t> ids(count);
    std::size_t blanks = 0;
    char digits[24];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t row = byStoreRow ? i : std::size_t((*rows)[i]);
        const std::string_view text = Caption(row, digits);
        const std::size_t before = texts.size();
        ids[i] = texts.Of(text);
        if (texts.size() != before) {
            if (texts.size() > most || !Rankable(text, decimalSeparator, blanks)) return std::nullopt;
        }
        if ((i & 0xFFFF) == 0) CheckProgress(progress);
    }
    if (progress != nullptr) progress->Advance(count);
    std::vector<std::uint32_t> order =
        PlaceByRank(texts.size(), [&](std::uint32_t id) { return texts.Text(id); }, ids, subItem,
                    decimalSeparator, state.descending, byStoreRow ? rows : nullptr);
    CheckProgress(progress);
    if (progress != nullptr) progress->Advance(count);
    return order;
}

std::optional<std::vector<std::uint32_t>> ResultList::SortByStoreTexts(
    const std::vector<std::uint32_t>* rows, int subItem, bool byStoreRow, char decimalSeparator,
    bool descending, Progress* progress) const {
    // The store keeps each text of the column once: the texts are ranked, the rows placed by
    // their text's rank. The column's cells are numbered densely: for a text column the
    // absent column's "--" first, then the dictionary's texts; for the spider type's, the
    // unknown type, then the table's labels.
    const bool spiders = subItem == kSpiderItem;
    std::vector<std::uint32_t> cellOf;
    std::vector<std::uint32_t> numberOf;
    std::size_t blanks = 0;
    bool rankable = true;
    const auto number = [&](std::uint32_t cell, std::string_view text) {
        rankable = rankable && Rankable(text, decimalSeparator, blanks);
        numberOf[cell] = std::uint32_t(cellOf.size());
        cellOf.push_back(cell);
    };
    const auto textOf = [&](std::uint32_t cell) {
        if (!spiders) return m_rows.CellText(subItem, cell);
        return cell >= 2 && cell - 2 < m_rows.SpiderLabelCount() ? m_rows.SpiderLabel(cell - 2)
                                                                 : kUnknownSpider;
    };
    if (spiders) {
        numberOf.assign(m_rows.SpiderLabelCount() + 2, kMissingText);
        for (std::uint32_t cell = 1; cell < numberOf.size(); ++cell) number(cell, textOf(cell));
    } else {
        const Dictionary& dictionary = m_rows.TextsOf(subItem);
        numberOf.assign(std::size_t(dictionary.Bound()) + RowStore::kFirstText, kMissingText);
        number(RowStore::kAbsentCell, kMissingField);
        dictionary.ForEach([&](std::uint32_t id, std::string_view) {
            number(id + RowStore::kFirstText, textOf(id + RowStore::kFirstText));
        });
    }
    if (!rankable) return std::nullopt;
    CheckProgress(progress);
    const std::size_t count = rows != nullptr ? rows->size() : m_rows.size();
    std::vector<std::uint32_t> ids(count);
    ForEachShare(count, SharesOf(count), [&](std::size_t, std::size_t begin, std::size_t end) {
        constexpr std::size_t kBatch = 64;
        std::uint32_t cells[kBatch];
        for (std::size_t first = begin; first < end; first += kBatch) {
            const std::size_t n = std::min(kBatch, end - first);
            if (byStoreRow) {
                if (spiders) {
                    m_rows.ReadSpiderCells(first, n, cells);
                } else {
                    m_rows.ReadCells(first, n, subItem, cells);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t row = (*rows)[first + i];
                    cells[i] = spiders ? m_rows.SpiderCell(row) : m_rows.Cell(row, subItem);
                }
            }
            // A row that stopped before the cell is missing; a spider entry the labels do not
            // name shows the unknown type.
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t cell = spiders && cells[i] >= numberOf.size() ? 1 : cells[i];
                ids[first + i] = spiders && cell == 0 ? kMissingText : numberOf[cell];
            }
        }
    });
    CheckProgress(progress);
    if (progress != nullptr) progress->Advance(count);
    std::vector<std::uint32_t> order = PlaceByRank(
        cellOf.size(), [&](std::uint32_t at) { return textOf(cellOf[at]); }, ids, subItem,
        decimalSeparator, descending, byStoreRow ? rows : nullptr);
    CheckProgress(progress);
    if (progress != nullptr) progress->Advance(count);
    return order;
}

const std::vector<std::uint32_t>* ResultList::ShownRows() const {
    return m_order.empty() && !m_filtered ? nullptr : &m_order;
}

ResultList::PreparedSort ResultList::PrepareSort(SortState state, char decimalSeparator,
                                                Progress* progress) const {
    PreparedSort sorted;
    sorted.state = state;
    if (progress != nullptr) progress->Start(std::uint64_t(size()) * 2);
    sorted.order = SortedRows(ShownRows(), state, decimalSeparator, &sorted.placeOf, progress);
    return sorted;
}

void ResultList::CommitSort(PreparedSort&& sorted) noexcept {
    m_order = std::move(sorted.order);
    m_sort = sorted.state;
}

bool ResultList::Passes(const Filter& filter, std::size_t storeRow) const {
    if (filter.spider && m_rows.SpiderOf(storeRow) != *filter.spider) return false;
    if (filter.notOk && m_rows.StatusIsOk(storeRow)) return false;
    if (filter.fake) {
        const VerdictEntry* entry = VerdictOf(storeRow);
        if (entry == nullptr || entry->verdict != Verdict::kFake) return false;
    }
    return true;
}

const std::vector<std::uint32_t>* ResultList::OrderOfAll(PreparedFilter& prepared,
                                                         char decimalSeparator,
                                                         Progress* progress) const {
    // The shown order when nothing is hidden, the order kept from then, or a new sort of every
    // row when the hidden rows were never sorted that way.
    const std::vector<std::uint32_t>* all = nullptr;
    if (m_sort.column < 0) {
        prepared.allColumn = -1;
    } else if (!m_filtered) {
        all = &m_order;
    } else if (m_allColumn == m_sort.column && m_allDescending == m_sort.descending) {
        all = &m_all;
    } else {
        if (progress != nullptr) progress->Start(std::uint64_t(m_rows.size()) * 2);
        prepared.all = SortedRows(nullptr, m_sort, decimalSeparator, nullptr, progress);
        all = &prepared.all;
    }
    return all != nullptr && all->empty() ? nullptr : all;  // no rows, or file order
}

std::vector<std::uint32_t> ResultList::PassingRows(const Filter& filter,
                                                   const std::vector<std::uint32_t>* all,
                                                   Progress* counted) const {
    const std::size_t count = m_rows.size();
    const std::size_t shares = SharesOf(count);
    if (counted != nullptr) counted->Start(std::uint64_t(count) * (all != nullptr ? 2 : 1));
    constexpr std::size_t kCountEvery = 65536;
    const auto tick = [&](std::size_t row) {
        if (counted != nullptr && (row + 1) % kCountEvery == 0) {
            counted->Advance(kCountEvery);
            counted->Check();
        }
    };
    // As Passes, with what it asks of the texts worked out once per distinct text: which
    // statuses are "200", and (kept by each share) whether a client IP of a type was found
    // "假冒".
    std::vector<std::uint8_t> okStatus;
    if (filter.notOk) {
        okStatus.assign(std::size_t(m_rows.TextsOf(kStatusItem).Bound()) + RowStore::kFirstText, 0);
        m_rows.TextsOf(kStatusItem).ForEach([&](std::uint32_t id, std::string_view text) {
            okStatus[id + RowStore::kFirstText] = AsciiEqualNoCase(text, "200");
        });
    }
    using FakeOf = std::unordered_map<std::uint64_t, bool>;  // by client IP cell and type
    const auto test = [&](std::size_t row, FakeOf& fakeOf) {
        const int spider = m_rows.SpiderOf(row);
        if (filter.spider && spider != *filter.spider) return false;
        if (filter.notOk && okStatus[m_rows.Cell(row, kStatusItem)] != 0) return false;
        if (filter.fake) {
            if (spider < 0) return false;
            const std::uint64_t key =
                std::uint64_t(m_rows.Cell(row, kClientIpItem)) << 32 | std::uint32_t(spider);
            const auto [known, added] = fakeOf.try_emplace(key, false);
            if (added) {
                const VerdictEntry* entry = VerdictOf(row);
                known->second = entry != nullptr && entry->verdict == Verdict::kFake;
            }
            if (!known->second) return false;
        }
        return true;
    };
    // Which rows pass is read in store order, which walks the store's memory front to back;
    // the sort's order then only looks up a byte per row.
    std::vector<std::uint8_t> passes;
    if (all != nullptr) {
        passes.resize(count);
        ForEachShare(count, shares, [&](std::size_t, std::size_t begin, std::size_t end) {
            FakeOf fakeOf;
            for (std::size_t row = begin; row < end; ++row) {
                passes[row] = test(row, fakeOf);
                tick(row);
            }
        });
    }
    std::vector<std::vector<std::uint32_t>> passed(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t>& mine = passed[k];
        FakeOf fakeOf;
        for (std::size_t i = begin; i < end; ++i) {
            if (all != nullptr) {
                if (passes[(*all)[i]]) mine.push_back((*all)[i]);
            } else if (test(i, fakeOf)) {
                mine.push_back(std::uint32_t(i));
            }
            tick(i);
        }
    });
    std::size_t shown = 0;
    for (const auto& part : passed) shown += part.size();
    std::vector<std::uint32_t> order;
    order.reserve(shown);
    for (const auto& part : passed) order.insert(order.end(), part.begin(), part.end());
    return order;
}

ResultList::PreparedFilter ResultList::PrepareFilter(Filter filter, char decimalSeparator,
                                                     Progress* progress) const {
    PreparedFilter prepared;
    prepared.filter = filter;
    prepared.allColumn = m_sort.column;
    prepared.allDescending = m_sort.descending;
    // Every row in the order of the last sort.
    const std::vector<std::uint32_t>* all = OrderOfAll(prepared, decimalSeparator, progress);
    if (filter.ShowsAll()) {
        if (all != nullptr) prepared.order = *all;
        prepared.all.clear();
        prepared.all.shrink_to_fit();
        return prepared;
    }
    prepared.filtered = true;
    // The passes over the rows are counted unless a sort of them all came first.
    prepared.order = PassingRows(filter, all, prepared.all.empty() ? progress : nullptr);
    if (all != nullptr && all != &prepared.all) prepared.all = *all;
    if (all == nullptr) prepared.allColumn = -1;
    return prepared;
}

void ResultList::CommitFilter(PreparedFilter&& prepared) noexcept {
    m_filter = prepared.filter;
    m_filtered = prepared.filtered;
    m_order = std::move(prepared.order);
    m_all = std::move(prepared.all);
    m_allColumn = prepared.allColumn;
    m_allDescending = prepared.allDescending;
}

}  // namespace botsift
