#include "botsift/list/resultlist.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "botsift/ingest/loading.h"
#include "botsift/base/csv.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/list/sorting.h"
#include "botsift/base/text.h"
#include "botsift/base/numbering.h"

namespace botsift {
namespace {

constexpr std::string_view kTab = "\t";
constexpr std::string_view kLineBreak = "\r\n";

// Appends to a buffer of known size, or only counts when there is none.
class Output {
public:
    explicit Output(char* out) : m_out(out) {}
    void Put(std::string_view text) {
        if (m_out != nullptr) {
            if (!text.empty()) std::memcpy(m_out + m_size, text.data(), text.size());
        }
        m_size += text.size();
    }
    std::size_t size() const { return m_size; }

private:
    char* m_out;
    std::size_t m_size = 0;
};

}  // namespace

void ResultList::Clear() {
    m_rows.Clear();
    m_captions.clear();
    RowsReplaced();
}

void ResultList::RowsReplaced() {
    m_order.clear();
    m_order.shrink_to_fit();
    m_all.clear();
    m_all.shrink_to_fit();
    m_filtered = false;
    m_filter = Filter{};
    m_sort = SortState{};
    m_allColumn = -1;
    m_allDescending = false;
}

std::string_view ResultList::Caption(std::size_t storeRow, char (&digits)[24]) const {
    if (!m_captions.empty()) {
        const auto edited = m_captions.find(std::uint32_t(storeRow));
        if (edited != m_captions.end()) return edited->second;
    }
    const char* end = std::to_chars(digits, digits + sizeof digits, RowStore::Number(storeRow)).ptr;
    return std::string_view(digits, std::size_t(end - digits));
}

std::string_view ResultList::CellText(std::size_t place, int column, std::string& scratch) const {
    const std::size_t storeRow = StoreRow(place);
    const int subItem = kListColumns[std::size_t(column)].subItem;
    if (subItem != kCaptionColumn) return m_rows.SubItemText(storeRow, subItem);
    char digits[24];
    const std::string_view caption = Caption(storeRow, digits);
    if (caption.data() != digits) return caption;
    scratch.assign(caption);
    return scratch;
}

void ResultList::SetCaption(std::size_t place, std::string text) {
    m_captions[std::uint32_t(StoreRow(place))] = std::move(text);
}

ResultList::SortState ResultList::ClickedOrder(int column) const {
    if (column == m_sort.column) return SortState{column, !m_sort.descending};
    return SortState{column, false};
}

std::vector<std::uint32_t> ResultList::SortedRows(const std::vector<std::uint32_t>* rows,
                                                  SortState state, char decimalSeparator,
                                                  std::vector<std::uint32_t>* placeOf,
                                                  Progress* progress) const {
    // Places are those of `rows`, or store rows when every row is taken in file order.
    const std::size_t count = rows != nullptr ? rows->size() : m_rows.size();
    const auto storeRowAt = [&](std::size_t place) {
        return rows != nullptr ? std::size_t((*rows)[place]) : place;
    };
    const int subItem = kListColumns[std::size_t(state.column)].subItem;
    if (std::optional<std::vector<std::uint32_t>> order = SortByDistinctTexts(
            rows, state, decimalSeparator, progress)) {
        if (placeOf != nullptr) placeOf->resize(count);
        for (std::size_t place = 0; place < count; ++place) {
            const std::uint32_t old = (*order)[place];
            if (placeOf != nullptr) (*placeOf)[old] = std::uint32_t(place);
            (*order)[place] = std::uint32_t(storeRowAt(old));
        }
        return std::move(*order);
    }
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
        if (stage == 0) {
            m_rows.PrefetchIndex(storeRowAt(place));
        } else {
            m_rows.PrefetchRecord(storeRowAt(place));
        }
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
    std::vector<std::uint32_t> placeOfRow;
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
    std::vector<std::uint32_t> order = keys.Sort(state.descending, progress);  // old places
    if (placeOf != nullptr) {
        placeOf->swap(placeOfRow);
        placeOf->resize(count);
    }
    for (std::size_t place = 0; place < count; ++place) {
        const std::uint32_t old = order[place];
        if (placeOf != nullptr) (*placeOf)[old] = std::uint32_t(place);
        order[place] = std::uint32_t(storeRowAt(old));
    }
    return order;
}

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

std::optional<std::vector<std::uint32_t>> ResultList::SortByDistinctTexts(
    const std::vector<std::uint32_t>* rows, SortState state, char decimalSeparator,
    Progress* progress) const {
    // Most columns hold few distinct texts (statuses, dates, URLs, client IPs): each text is
    // then ordered once, by the same rules, and the rows are placed by their text's rank, in
    // their present order, which keeps rows with equal texts as they were.
    const std::size_t count = rows != nullptr ? rows->size() : m_rows.size();
    const std::size_t most = count / 8 + 1024;
    const int subItem = kListColumns[std::size_t(state.column)].subItem;
    constexpr std::uint32_t kMissing = 0xFFFFFFFF;
    if (subItem == kCaptionColumn && m_captions.empty()) {
        // Unedited captions are the rows' numbers, which grow with the store row: their order
        // is the store's, or its reverse, and no two are equal.
        std::vector<std::uint32_t> order(count);
        if (rows == nullptr) {
            for (std::size_t place = 0; place < count; ++place) order[place] = std::uint32_t(place);
        } else {
            constexpr std::uint32_t kHidden = 0xFFFFFFFF;
            std::vector<std::uint32_t> placeOfRow(m_rows.size(), kHidden);
            for (std::size_t place = 0; place < count; ++place) placeOfRow[(*rows)[place]] = std::uint32_t(place);
            std::size_t next = 0;
            for (const std::uint32_t place : placeOfRow) {
                if (place != kHidden) order[next++] = place;
            }
        }
        if (state.descending) std::reverse(order.begin(), order.end());
        if (progress != nullptr) progress->Advance(2 * std::uint64_t(count));
        return order;
    }
    // Each text is numbered where it is first met. When every row is shown the store is read
    // front to back, which is quicker than in a sorted order; then `ids` go by store row.
    const bool byStoreRow = rows == nullptr || rows->size() == m_rows.size();
    const auto storeRowAt = [&](std::size_t at) {
        return rows != nullptr ? std::size_t((*rows)[at]) : at;
    };
    detail::Numbering texts;
    std::vector<std::uint32_t> ids(count);
    std::size_t blanks = 0;
    char digits[24];
    for (std::size_t i = 0; i < count; ++i) {
        if (!byStoreRow) {
            // Rows in a sorted order lie all over the store: each is asked for ahead.
            if (i + 32 < count) m_rows.PrefetchIndex(storeRowAt(i + 32));
            if (i + 16 < count) m_rows.PrefetchRecord(storeRowAt(i + 16));
        }
        const std::size_t row = byStoreRow ? i : storeRowAt(i);
        if (subItem != kCaptionColumn && m_rows.SubItemCount(row) <= subItem) {
            ids[i] = kMissing;
            continue;
        }
        const std::string_view text =
            subItem == kCaptionColumn ? Caption(row, digits) : m_rows.SubItemText(row, subItem);
        const std::size_t before = texts.size();
        ids[i] = texts.Of(text);
        if (texts.size() != before) {
            if (texts.size() > most || !Rankable(text, decimalSeparator, blanks)) return std::nullopt;
        }
        if ((i & 0xFFFF) == 0) CheckProgress(progress);
    }
    if (progress != nullptr) progress->Advance(count);

    // The distinct texts in order; the missing cell, if any, is the last of them.
    const std::size_t distinct = texts.size();
    SortKeys keys(distinct + 1, decimalSeparator,
                  [&](std::uint32_t id) { return texts.Text(id); });
    keys.byAddress = subItem == kClientIpItem;
    for (std::uint32_t id = 0; id < distinct; ++id) keys.Set(id, texts.Text(id));
    keys.SetMissing(distinct);
    const std::vector<std::uint32_t> ranked = keys.Sort(state.descending);
    std::vector<std::uint32_t> rankOf(distinct + 1);
    for (std::size_t rank = 0; rank < ranked.size(); ++rank) rankOf[ranked[rank]] = std::uint32_t(rank);

    // Rows by the rank of their text, in their present order.
    std::vector<std::uint32_t> start(distinct + 2, 0);
    for (std::uint32_t& id : ids) {
        id = rankOf[id == kMissing ? distinct : id];
        ++start[id + 1];
    }
    for (std::size_t rank = 1; rank < start.size(); ++rank) start[rank] += start[rank - 1];
    std::vector<std::uint32_t> order(count);
    for (std::size_t place = 0; place < count; ++place) {
        const std::uint32_t rank = ids[byStoreRow ? storeRowAt(place) : place];
        order[start[rank]++] = std::uint32_t(place);
    }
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

void ResultList::SetVerdicts(const VerdictStore* verdicts) {
    m_verdicts = verdicts;
    m_verdictLabels.clear();
    if (verdicts == nullptr) return;
    for (std::size_t spider = 0; spider < m_rows.SpiderLabelCount(); ++spider) {
        m_verdictLabels.push_back(verdicts->LabelId(m_rows.SpiderLabel(spider)));
    }
}

const VerdictEntry* ResultList::VerdictOf(std::size_t storeRow) const {
    if (m_verdicts == nullptr || m_verdicts->empty()) return nullptr;
    const int spider = m_rows.SpiderOf(storeRow);
    if (spider < 0 || std::size_t(spider) >= m_verdictLabels.size()) return nullptr;
    const int label = m_verdictLabels[std::size_t(spider)];
    if (label < 0) return nullptr;
    const std::optional<IpAddress> ip = ParseIp(m_rows.SubItemText(storeRow, kClientIpItem));
    return ip ? m_verdicts->Find(*ip, label) : nullptr;
}

std::string ResultList::SpiderTip(std::size_t place) const {
    const std::size_t row = StoreRow(place);
    const VerdictEntry* entry = VerdictOf(row);
    if (entry == nullptr || entry->verdict == Verdict::kNone) return {};
    std::string tip(VerdictText(entry->verdict));
    tip += "：";
    tip += m_rows.SubItemText(row, kClientIpItem);
    if (!entry->host.empty()) {
        tip += " → ";
        tip += entry->host;
    }
    if (const std::string_view why = ReasonText(entry->reason); !why.empty()) {
        tip += "（";
        tip += why;
        tip += "）";
    }
    return tip;
}

std::string ResultList::CellTip(std::size_t place, int column) const {
    if (place >= size()) return {};
    if (column == kSpiderColumn) return SpiderTip(place);
    if (column == kUrlItem + 1) {
        return DecodedUrl(m_rows.SubItemText(StoreRow(place), kUrlItem)).value_or(std::string());
    }
    return {};
}

ResultList::PreparedFilter ResultList::PrepareFilter(Filter filter, char decimalSeparator,
                                                     Progress* progress) const {
    PreparedFilter prepared;
    prepared.filter = filter;
    prepared.allColumn = m_sort.column;
    prepared.allDescending = m_sort.descending;
    // Every row in the order of the last sort: the shown order when nothing is hidden, the
    // order kept from then, or a new sort of every row when the hidden rows were never sorted
    // that way.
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
    if (all != nullptr && all->empty()) all = nullptr;  // no rows, or file order

    if (filter.ShowsAll()) {
        if (all != nullptr) prepared.order = *all;
        prepared.all.clear();
        prepared.all.shrink_to_fit();
        return prepared;
    }
    prepared.filtered = true;
    const std::size_t count = m_rows.size();
    const std::size_t shares = SharesOf(count);
    // The passes over the rows are counted unless a sort of them all came first.
    Progress* const counted = prepared.all.empty() ? progress : nullptr;
    if (counted != nullptr) counted->Start(std::uint64_t(count) * (all != nullptr ? 2 : 1));
    constexpr std::size_t kCountEvery = 65536;
    const auto tick = [&](std::size_t row) {
        if (counted != nullptr && (row + 1) % kCountEvery == 0) {
            counted->Advance(kCountEvery);
            counted->Check();
        }
    };
    // Which rows pass is read in store order, which walks the store's memory front to back;
    // the sort's order then only looks up a byte per row.
    std::vector<std::uint8_t> passes;
    if (all != nullptr) {
        passes.resize(count);
        ForEachShare(count, shares, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t row = begin; row < end; ++row) {
                passes[row] = Passes(filter, row);
                tick(row);
            }
        });
    }
    std::vector<std::vector<std::uint32_t>> passed(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t>& mine = passed[k];
        for (std::size_t i = begin; i < end; ++i) {
            if (all != nullptr) {
                if (passes[(*all)[i]]) mine.push_back((*all)[i]);
            } else if (Passes(filter, i)) {
                mine.push_back(std::uint32_t(i));
            }
            tick(i);
        }
    });
    std::size_t shown = 0;
    for (const auto& part : passed) shown += part.size();
    prepared.order.reserve(shown);
    for (const auto& part : passed) prepared.order.insert(prepared.order.end(), part.begin(), part.end());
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

std::size_t ResultList::CopyLine(std::size_t storeRow, char* out) const {
    Output output(out);
    char digits[24];
    const std::string_view caption = Caption(storeRow, digits);
    if (RunsAsFormula(caption)) output.Put(kFormulaGuard);
    output.Put(caption);
    std::array<std::string_view, kSubItemCount> texts;
    const int count = m_rows.SubItemTexts(storeRow, texts);
    for (int k = 0; k < count; ++k) {
        output.Put(kTab);
        if (RunsAsFormula(texts[std::size_t(k)])) output.Put(kFormulaGuard);
        output.Put(texts[std::size_t(k)]);
    }
    output.Put(kLineBreak);
    return output.size();
}

namespace {

std::size_t CopyHeader(char* out) {
    Output output(out);
    for (const ListColumn& column : kListColumns) {
        output.Put(column.caption);
        output.Put(kTab);
    }
    output.Put(kLineBreak);
    return output.size();
}

}  // namespace

ResultList::CopyPlan ResultList::PlanCopy(std::optional<std::size_t> selected) const {
    CopyPlan plan;
    plan.selected = selected;
    plan.size = CopyHeader(nullptr);
    if (selected) {
        plan.size += CopyLine(StoreRow(*selected), nullptr);
        return plan;
    }
    // Each shown row's length, read in store order; then where each line goes, in shown order.
    const std::size_t count = m_rows.size();
    const std::size_t shown = size();
    if (m_filtered) {
        plan.startOf.assign(count, kNotShown);
        for (std::size_t place = 0; place < shown; ++place) plan.startOf[StoreRow(place)] = 0;
    } else {
        plan.startOf.resize(count);
    }
    ForEachShare(count, SharesOf(count), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            if (plan.startOf[row] != kNotShown) plan.startOf[row] = CopyLine(row, nullptr);
        }
    });
    std::uint64_t at = plan.size;
    for (std::size_t place = 0; place < shown; ++place) {
        std::uint64_t& start = plan.startOf[StoreRow(place)];
        const std::uint64_t length = start;
        start = at;
        at += length;
    }
    plan.size = std::size_t(at);
    return plan;
}

void ResultList::WriteCopy(const CopyPlan& plan, char* out) const {
    const std::size_t header = CopyHeader(out);
    if (plan.selected) {
        CopyLine(StoreRow(*plan.selected), out + header);
        return;
    }
    const std::size_t count = plan.startOf.size();
    ForEachShare(count, SharesOf(count), [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            if (plan.startOf[row] != kNotShown) CopyLine(row, out + plan.startOf[row]);
        }
    });
}

std::string ResultList::CopyText(std::optional<std::size_t> selected) const {
    const CopyPlan plan = PlanCopy(selected);
    std::string text(plan.size, '\0');
    WriteCopy(plan, text.data());
    return text;
}

void ResultList::ExportCsv(const std::string& path, Progress* progress) const {
    std::string head(kUtf8Mark);
    for (const ListColumn& column : kListColumns) {
        if (column.subItem != kCaptionColumn) head += ',';
        AppendCsvField(head, column.caption);
    }
    head += ',';
    AppendCsvField(head, kVerdictCaption);
    head += ',';
    AppendCsvField(head, kReasonCaption);
    head += "\r\n";
    WriteShownRows(path, head, [this](std::size_t row, std::string& text) {
        char digits[24];
        std::array<std::string_view, kSubItemCount> items;
        AppendCsvField(text, Caption(row, digits));
        const int have = m_rows.SubItemTexts(row, items);
        for (int item = 0; item < kSubItemCount; ++item) {
            text += ',';
            if (item < have) AppendCsvField(text, items[std::size_t(item)]);
        }
        text += ',';
        const VerdictEntry* entry = VerdictOf(row);
        if (entry != nullptr) AppendCsvField(text, VerdictText(entry->verdict));
        text += ',';
        if (entry != nullptr) AppendCsvField(text, ReasonText(entry->reason));
        text += "\r\n";
    }, progress);
}

void ResultList::ExportNdjson(const std::string& path, Progress* progress) const {
    // Each member's name with the comma before it and the colon after it.
    static constexpr std::string_view kNames[kSubItemCount] = {
        ",\"url\":",    ",\"date\":",      ",\"time\":",  ",\"spider\":",
        ",\"status\":", ",\"substatus\":", ",\"win32\":", ",\"ip\":"};
    using namespace std::string_view_literals;
    // A log has few distinct agents, and they are long: each is made JSON once. So is each
    // type's name, the last one the unknown type's.
    std::vector<std::string> agents(m_rows.AgentCount());
    for (std::uint32_t agent = 0; agent < agents.size(); ++agent) {
        AppendJsonString(agents[agent], m_rows.Agent(agent));
        CheckProgress(progress);
    }
    std::vector<std::string> spiders(m_rows.SpiderLabelCount() + 1);
    for (std::size_t spider = 0; spider + 1 < spiders.size(); ++spider)
        AppendJsonString(spiders[spider], m_rows.SpiderLabel(spider));
    AppendJsonString(spiders.back(), kUnknownSpider);
    WriteShownRows(path, {}, [this, &agents, &spiders](std::size_t row, std::string& text) {
        char digits[24];
        std::array<std::string_view, kSubItemCount> items;
        const std::string_view caption = Caption(row, digits);
        const bool number = !caption.empty() && caption.size() <= 18 &&
                            std::all_of(caption.begin(), caption.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                            (caption.size() == 1 || caption[0] != '0');
        text += "{\"n\":"sv;
        if (number) {
            text += caption;
        } else {
            AppendJsonString(text, caption);
        }
        unsigned missing = 0;
        RequestCost cost;
        const int have = m_rows.SubItemTexts(row, items, &missing, &cost);
        for (int item = 0; item < kSubItemCount; ++item) {
            text += kNames[item];
            if (item < have && (missing >> item & 1) == 0) {
                if (item == kSpiderItem) {
                    const int spider = m_rows.SpiderOf(row);
                    text += spiders[spider < 0 ? spiders.size() - 1
                                               : std::min(std::size_t(spider), spiders.size() - 1)];
                } else {
                    AppendJsonString(text, items[std::size_t(item)]);
                }
            } else {
                text += "null"sv;
            }
        }
        text += ",\"agent\":"sv;
        const std::uint32_t agent = m_rows.AgentOf(row);
        text += agent != RowStore::kNoAgent ? std::string_view(agents[agent]) : "null"sv;
        text += ",\"verdict\":"sv;
        const VerdictEntry* entry = VerdictOf(row);
        if (entry != nullptr) {
            AppendJsonString(text, VerdictText(entry->verdict));
        } else {
            text += "null"sv;
        }
        text += ",\"verdict_reason\":"sv;
        if (entry != nullptr && entry->reason != VerdictReason::kNone) {
            AppendJsonString(text, ReasonText(entry->reason));
        } else {
            text += "null"sv;
        }
        const auto appendNumber = [&](bool has, std::uint64_t value) {
            if (!has) {
                text += "null"sv;
                return;
            }
            char figures[24];
            text.append(figures, std::size_t(std::to_chars(figures, figures + sizeof figures, value).ptr - figures));
        };
        text += ",\"time_taken\":"sv;
        appendNumber(cost.HasTime(), cost.HasTime() ? cost.TimeMs() : 0);
        text += ",\"bytes\":"sv;
        appendNumber(cost.HasBytes(), cost.HasBytes() ? cost.Bytes() : 0);
        text += ",\"file\":"sv;
        const std::string_view source = m_rows.SourceOf(row);
        if (!source.empty()) {
            AppendJsonString(text, source);
        } else {
            text += "null"sv;
        }
        text += "}\n"sv;
    }, progress);
}

void ResultList::WriteShownRows(const std::string& path, std::string_view head,
                                const std::function<void(std::size_t, std::string&)>& formatRow,
                                Progress* progress) const {
    platform::OutputFile file(path);
    file.Write(head);
    // Batches of rows are made into text side by side while the batch before is written:
    // two sets of texts take turns. The first batches are small, so that the disk starts
    // early (a set's texts are new memory then, which costs more to fill).
    const std::size_t count = size();
    constexpr std::size_t kBatch = 1 << 15;
    const std::size_t shares = SharesOf(count);
    std::vector<std::size_t> starts{0};
    for (std::size_t rows = kBatch / 16; starts.back() < count; rows = std::min(kBatch, rows * 2))
        starts.push_back(std::min(count, starts.back() + rows * shares));
    const std::size_t batches = starts.size() - 1;
    std::vector<std::string> texts[2] = {std::vector<std::string>(shares),
                                         std::vector<std::string>(shares)};
    const auto format = [&](std::size_t batch, std::size_t k) {
        std::string& text = texts[batch % 2][k];
        text.clear();
        const std::size_t begin = starts[batch];
        const std::size_t n = starts[batch + 1] - begin;
        const std::size_t last = begin + n * (k + 1) / shares;
        for (std::size_t place = begin + n * k / shares; place < last; ++place) {
            if (ShownRows() != nullptr) {
                if (place + 32 < last) m_rows.PrefetchIndex(StoreRow(place + 32));
                if (place + 16 < last) m_rows.PrefetchRecord(StoreRow(place + 16));
            }
            formatRow(StoreRow(place), text);
        }
    };
    if (progress != nullptr) progress->Start(count);
    for (std::size_t batch = 0; batch <= batches; ++batch) {
        CheckProgress(progress);
        if (progress != nullptr && batch > 0) {
            const std::size_t written = starts[batch] - starts[batch - 1];
            progress->Advance(written);
            progress->AddRows(written);
        }
        RunSideBySide(shares + 1, [&](std::size_t k) {
            if (k < shares) {
                if (batch < batches) format(batch, k);
            } else if (batch > 0) {
                for (const std::string& text : texts[(batch - 1) % 2]) file.Write(text);
            }
        });
    }
    file.Commit();
}

std::size_t ResultList::ExtraBytes() const {
    std::size_t bytes = (m_order.capacity() + m_all.capacity()) * sizeof(std::uint32_t);
    for (const auto& [row, caption] : m_captions)
        bytes += sizeof row + sizeof caption + caption.capacity();
    return bytes;
}

std::string ApplicationTitle(std::string_view programPath) {
    std::string_view name = platform::FileNameOf(programPath);
    name = name.substr(0, name.find('.'));
    std::string title(name);
    // Past the first character, which may take several bytes.
    std::size_t i = title.empty() ? 0 : 1;
    while (i < title.size() && (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) ++i;
    for (; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z') title[i] = char(title[i] - 'A' + 'a');
    }
    return title;
}

std::string SuggestedCsvName(std::string_view logPath) {
    return SuggestedExportName(logPath, ExportFormat::kCsv);
}

std::string SuggestedExportName(std::string_view logPath, ExportFormat format) {
    std::string_view name = platform::FileNameOf(logPath);
    name = name.substr(0, name.find_last_of('.'));
    std::string suggested(name.empty() ? std::string_view("botsift") : name);
    suggested += '.';
    suggested += ExportKindOf(format).extension;
    return suggested;
}

std::string SuggestedSpanName(std::string_view folder, const RowStore& rows, ExportFormat format) {
    const auto trimmed = [](std::string_view path) {
        while (path.size() > 1 && std::strchr(platform::kFolderSeparators, path.back()) != nullptr)
            path.remove_suffix(1);
        return path;
    };
    folder = trimmed(folder);
    std::string_view name = platform::FileNameOf(folder);
    const std::size_t dot = name.find_last_of('.');
    const bool zip = dot != std::string_view::npos && AsciiEqualNoCase(name.substr(dot), ".zip");
    if (zip) {
        name = name.substr(0, dot);  // the logs of a zip: the zip's name
    } else if (!platform::IsFolder(std::string(folder))) {
        const std::size_t slash = folder.find_last_of(platform::kFolderSeparators);
        name = slash == std::string_view::npos ? std::string_view()
                                               : platform::FileNameOf(trimmed(folder.substr(0, slash)));
    }
    // A drive ("C:") names no folder.
    if (!name.empty() && name.back() == ':') name = {};
    std::string suggested(name.empty() ? std::string_view("botsift") : name);
    // Only dates as IIS writes them go into the name: a log's text never makes it a path.
    const auto isDate = [](std::string_view text) {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
        for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
            if (text[at] < '0' || text[at] > '9') return false;
        }
        return true;
    };
    std::string_view first;
    std::string_view last;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::string_view date = rows.SubItemText(row, kDateItem);
        if (!isDate(date)) continue;
        if (first.empty() || date < first) first = date;
        if (last.empty() || date > last) last = date;
    }
    if (!first.empty()) {
        suggested += '_';
        suggested += first;
        if (last != first) {
            suggested += '_';
            suggested += last;
        }
    }
    suggested += '.';
    suggested += ExportKindOf(format).extension;
    return suggested;
}

ExportKind ExportKindOf(ExportFormat format) {
    if (format == ExportFormat::kNdjson) return {kExportJsonTitle, kNdjsonFileFilters, "ndjson"};
    return {kExportTitle, kCsvFileFilters, "csv"};
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // In UTF-8 a last byte above 0x7F ends a character above U+007F, which comes after ".".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

std::string_view CutAtLineBreak(std::string_view text) {
    return text.substr(0, text.find_first_of("\r\n"));
}

std::string StartFolder(std::string_view fileNameBoxText) {
    std::string path = UnquotedPath(fileNameBoxText);
    if (path.empty() || platform::IsFolder(path)) return path;
    const std::size_t slash = path.find_last_of(platform::kFolderSeparators);
    if (slash == std::string::npos) return {};
    // A file's folder (or the folder a mistyped name was typed in); a drive's root is "C:\\".
    path.resize(slash == 0 || (slash == 2 && path[1] == ':') ? slash + 1 : slash);
    return platform::IsFolder(path) ? path : std::string();
}

bool IsValidFileName(std::string_view text) {
#if defined(_WIN32)
    constexpr std::string_view kNever = "/<>\"?*|";
#else
    // '/' separates folders here, as '\' does on Windows.
    constexpr std::string_view kNever = "<>\"?*|";
#endif
    return !text.empty() && text.find_first_of(kNever) == std::string_view::npos;
}

}  // namespace botsift
