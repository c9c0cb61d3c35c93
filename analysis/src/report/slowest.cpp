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

// Puts `items` (with `rowOf`) in the order of their URL cells, which have at most `bits` bits,
// by their digits from the lowest.
void SortByUrl(std::vector<std::uint64_t>& items, std::vector<std::uint32_t>& rowOf, int bits) {
    constexpr int kDigitBits = 14;
    std::vector<std::size_t> starts(std::size_t(1) << kDigitBits);
    std::vector<std::uint64_t> itemsTo(items.size());
    std::vector<std::uint32_t> rowsTo(rowOf.size());
    for (int shift = 24; shift < 24 + bits; shift += kDigitBits) {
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

// `timeOf`: the time taken of each cost id, RequestCost::kNoTime for none.
void FindTimed(const RowStore& rows, const LineRows& line, const std::vector<std::uint32_t>& timeOf,
               std::size_t begin, std::size_t end, Found& mine, Progress* progress) {
    constexpr std::size_t kBatch = 64;
    std::uint32_t cost[kBatch], url[kBatch];
    std::size_t counted = 0;
    for (std::size_t first = begin; first < end; first += kBatch) {
        const std::size_t n = std::min(kBatch, end - first);
        if ((counted += n) >= 4096) {
            CheckProgress(progress);
            if (progress != nullptr) progress->Advance(counted);
            counted = 0;
        }
        rows.ReadCostIds(first, n, cost);
        rows.ReadCells(first, n, kUrlItem, url);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t time = timeOf[cost[i]];
            if (time == RequestCost::kNoTime || url[i] < RowStore::kFirstText) continue;
            if (!line.Has(rows, first + i)) continue;
            mine.items.push_back(std::uint64_t(url[i]) << 24 | time);
            mine.rowOf.push_back(std::uint32_t(first + i));
        }
    }
    SortByUrl(mine.items, mine.rowOf,
              BitsBelow(std::uint64_t(rows.TextsOf(kUrlItem).Bound()) + RowStore::kFirstText));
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
    std::vector<std::uint32_t> timeOf(rows.CostBound());
    for (std::uint32_t id = 0; id < timeOf.size(); ++id) timeOf[id] = rows.CostNamed(id).TimeMs();
    std::vector<Found> found(SharesOf(count));
    ForEachShare(count, found.size(), [&](std::size_t k, std::size_t begin, std::size_t end) {
        FindTimed(rows, ofLine, timeOf, begin, end, found[k], progress);
    });
    return MergeSlowest(rows, found);
}

}  // namespace botsift
