#include "botsift/report/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <unordered_map>

#include "botsift/base/parallel.h"
#include "counting.h"

namespace botsift {

using namespace reporting;

namespace {

// Puts `items` (with `rowOf`) in the order of their URL cells, by their digits from the lowest.
void SortByUrl(std::vector<std::uint64_t>& items, std::vector<std::uint32_t>& rowOf) {
    constexpr int kDigitBits = 14;
    std::vector<std::size_t> starts(std::size_t(1) << kDigitBits);
    std::vector<std::uint64_t> itemsTo(items.size());
    std::vector<std::uint32_t> rowsTo(rowOf.size());
    for (const int shift : {24, 24 + kDigitBits, 24 + 2 * kDigitBits}) {
        const auto digit = [shift](std::uint64_t item) {
            return std::size_t(item >> shift) & ((std::size_t(1) << kDigitBits) - 1);
        };
        std::fill(starts.begin(), starts.end(), 0);
        for (const std::uint64_t item : items) ++starts[digit(item)];
        std::size_t at = 0;
        for (std::size_t& start : starts) at += std::exchange(start, at);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::size_t to = starts[digit(items[i])]++;
            itemsTo[to] = items[i];
            rowsTo[to] = rowOf[i];
        }
        items.swap(itemsTo);
        rowOf.swap(rowsTo);
    }
}

}  // namespace

namespace {

// The times of a share's timed rows of the line, with their URLs' cells above them, in the
// order of the cells, so that the times of a URL lie together.
constexpr std::uint64_t kTimeBits = 0xFFFFFF;
struct Found {
    std::vector<std::uint64_t> items;  // the URL's cell, and the time in kTimeBits
    std::vector<std::uint32_t> rowOf;
};

// Which rows are those of a line of the report (all of them for the totals).
class LineRows {
public:
    LineRows(const RowStore& rows, const SpiderTable& spiders, const TypeFigures* figures)
        : m_figures(figures) {
        if (figures != nullptr && figures->kind == LineKind::kCrawler) {
            m_groups = GroupsOf(rows, spiders.size());
            m_crawler = m_groups.Named(figures->name);
        }
    }
    bool Has(const RowStore& rows, std::size_t row) const {
        if (m_figures == nullptr) return true;
        const int spider = rows.SpiderOf(row);
        switch (m_figures->kind) {
            case LineKind::kSpider:
                return spider == m_figures->spider;
            case LineKind::kUnknown:
                return spider < 0;
            case LineKind::kCrawler:
                return spider < 0 && m_groups.Of(rows, row) == m_crawler;
        }
        return false;
    }

private:
    const TypeFigures* m_figures;
    Groups m_groups;
    std::size_t m_crawler = 0;
};

void FindTimed(const RowStore& rows, const LineRows& line, std::size_t begin, std::size_t end,
               Found& mine, Progress* progress) {
    std::size_t counted = 0;
    for (std::size_t row = begin; row < end; ++row) {
        if (++counted == 4096) {
            CheckProgress(progress);
            if (progress != nullptr) progress->Advance(counted);
            counted = 0;
        }
        const RequestCost cost = rows.CostOf(row);
        if (!cost.HasTime() || !line.Has(rows, row)) continue;
        const std::uint32_t url = rows.Cell(row, kUrlItem);
        if (url < RowStore::kFirstText) continue;
        mine.items.push_back(std::uint64_t(url) << 24 | cost.TimeMs());
        mine.rowOf.push_back(std::uint32_t(row));
    }
    SortByUrl(mine.items, mine.rowOf);
    CheckProgress(progress);
}

// The shares' times read side by side, a URL at a time: the slowest URLs of those asked often
// enough.
std::vector<SlowUrl> MergeSlowest(const RowStore& rows, const std::vector<Found>& found) {
    SlowUrls slow;
    std::vector<std::size_t> at(found.size(), 0);
    std::vector<std::uint32_t> times;
    for (;;) {
        bool any = false;
        std::uint64_t url = 0;
        std::uint32_t row = 0;
        for (std::size_t k = 0; k < found.size(); ++k) {
            if (at[k] == found[k].items.size()) continue;
            const std::uint64_t next = found[k].items[at[k]] & ~kTimeBits;
            if (!any || next < url) {
                url = next;
                row = found[k].rowOf[at[k]];
            }
            any = true;
        }
        if (!any) break;
        times.clear();
        for (std::size_t k = 0; k < found.size(); ++k) {
            const std::vector<std::uint64_t>& items = found[k].items;
            for (; at[k] < items.size() && (items[at[k]] & ~kTimeBits) == url; ++at[k])
                times.push_back(std::uint32_t(items[at[k]] & kTimeBits));
        }
        if (times.size() < kSlowUrlLeast) continue;
        const std::size_t requests = times.size();
        slow.Offer({MedianOf(times), requests, rows.SubItemText(row, kUrlItem)});
    }
    return slow.Listed();
}

}  // namespace

std::vector<SlowUrl> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                 const SpiderReport& report, std::size_t line, Progress* progress) {
    const LineRows ofLine(rows, spiders, line < report.types.size() ? &report.types[line] : nullptr);
    const std::size_t count = rows.size();
    std::vector<Found> found(SharesOf(count));
    ForEachShare(count, found.size(), [&](std::size_t k, std::size_t begin, std::size_t end) {
        FindTimed(rows, ofLine, begin, end, found[k], progress);
    });
    return MergeSlowest(rows, found);
}

}  // namespace botsift
