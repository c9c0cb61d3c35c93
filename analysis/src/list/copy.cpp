/*
 * Makes tab-separated text of the list: a line of captions, then the rows shown or a single
 * selected one. The same formatting code runs twice: PlanCopy calls it without a buffer to learn
 * each line's length and place, and WriteCopy then fills a buffer of the planned size. The rows
 * and captions must not change in between, or lines would overlap or run past the buffer.
 */
#include "botsift/list/resultlist.h"

#include <cstring>

#include "botsift/base/csv.h"
#include "botsift/base/parallel.h"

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
            // An empty view may hold a null pointer, which memcpy must not be given even for zero
            // bytes.
            if (!text.empty()) std::memcpy(m_out + m_size, text.data(), text.size());
        }
        m_size += text.size();
    }
    std::size_t size() const { return m_size; }

private:
    char* m_out;
    std::size_t m_size = 0;
};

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

// Returns the line's length whether or not it is written; guards count too. The caption may point
// into `digits`, which therefore has to live until the caption is put.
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
    // startOf first holds marks, kNotShown for hidden rows and 0 for shown ones; the measuring
    // pass then replaces the zeros with lengths.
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
    // Lengths become offsets in place: after a header of 100 bytes, shown lines of 30 and 50 start
    // at 100 and 130, and the total is 180.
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
    // Rows are visited in store order, yet the offsets put them in shown order; no two lines share
    // bytes, so the shares need no lock.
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

}  // namespace botsift
