/*
 * Maps the places shown in a list to rows of a row store and answers what each cell, caption and
 * tip says. An empty m_order with m_filtered false stands for file order; otherwise m_order holds
 * store rows in the order shown. Replacing the rows drops order, filter and sort together, while
 * appending keeps the filter and the rows already shown. Edited captions and verdict lookups go by
 * store row, so sorting or filtering does not detach them.
 */
#include "botsift/list/resultlist.h"

#include <charconv>

#include "botsift/base/text.h"

namespace botsift {

void ResultList::Clear() {
    m_rows.Clear();
    m_captions.clear();
    RowsReplaced();
}

void ResultList::RowsReplaced() {
    // clear() alone keeps the capacity; shrink_to_fit asks for the memory back as well.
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

void ResultList::RowsAppended(std::size_t from) {
    // Every row shown in file order needs nothing; otherwise the rows shown stay where they
    // are and the new ones that pass come after them.
    if (m_filtered || !m_order.empty()) {
        // A filter that no row passes leaves m_order empty too, so m_filtered has to tell that
        // case from file order.
        for (std::size_t row = from; row < m_rows.size(); ++row)
            if (!m_filtered || Passes(m_filter, row)) m_order.push_back(std::uint32_t(row));
    }
    // The order kept for showing hidden rows again is that of a sort the list no longer has.
    m_sort = SortState{};
    m_all.clear();
    m_all.shrink_to_fit();
    m_allColumn = -1;
    m_allDescending = false;
}

// The view points either into m_captions or into the caller's digits, so it lasts no longer than
// the one it came from. 24 characters hold any 64-bit number, which needs 20 at most.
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
    // A view that starts at digits is a generated number and would dangle after the return, so it
    // is copied to scratch; an edited caption lives in m_captions and needs no copy.
    if (caption.data() != digits) return caption;
    scratch.assign(caption);
    return scratch;
}

void ResultList::SetCaption(std::size_t place, std::string text) {
    m_captions[std::uint32_t(StoreRow(place))] = std::move(text);
}

namespace {

}  // namespace

void ResultList::SetVerdicts(const VerdictStore* verdicts) {
    m_verdicts = verdicts;
    m_verdictLabels.clear();
    if (verdicts == nullptr) return;
    // Label ids are stored by spider index, so VerdictOf can look them up without comparing names.
    // The table covers the spiders known at this call; VerdictOf gives null for an index beyond
    // it.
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
    // The address is parsed last, after the cheaper checks have ruled out rows without a usable
    // label.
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

namespace {

}  // namespace

std::size_t ResultList::ExtraBytes() const {
    // Capacity counts here, not size, because reserved room takes memory too.
    std::size_t bytes = (m_order.capacity() + m_all.capacity()) * sizeof(std::uint32_t);
    for (const auto& [row, caption] : m_captions)
        bytes += sizeof row + sizeof caption + caption.capacity();
    return bytes;
}

}  // namespace botsift
