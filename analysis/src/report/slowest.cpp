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

// Puts `items` (with `rowOf`) in the order of their URL bits, by their digits from the lowest.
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

std::vector<SlowUrl> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                 const SpiderReport& report, std::size_t line, Progress* progress) {
    const TypeFigures* figures = line < report.types.size() ? &report.types[line] : nullptr;
    // Which rows are the line's.
    Groups groups;
    std::size_t crawler = 0;
    if (figures != nullptr && figures->kind == LineKind::kCrawler) {
        groups = GroupsOf(rows, spiders.size());
        crawler = groups.Named(figures->name);
    }
    const auto ofLine = [&](std::size_t row) {
        if (figures == nullptr) return true;
        const int spider = rows.SpiderOf(row);
        switch (figures->kind) {
            case LineKind::kSpider:
                return spider == figures->spider;
            case LineKind::kUnknown:
                return spider < 0;
            case LineKind::kCrawler:
                return spider < 0 && groups.Of(rows, row) == crawler;
        }
        return false;
    };
    // Each share lists its rows' times with the top bits of their URLs' keys, and puts them
    // in order, so that the times of a URL lie together; the shares are then read side by side.
    constexpr std::uint64_t kTimeBits = 0xFFFFFF;
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    struct Found {
        std::vector<std::uint64_t> items;  // the URL's bits, and the time in kTimeBits
        std::vector<std::uint32_t> rowOf;
    };
    std::vector<Found> found(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        Found& mine = found[k];
        std::array<std::string_view, kSubItemCount> texts;
        std::size_t counted = 0;
        for (std::size_t row = begin; row < end; ++row) {
            if (++counted == 4096) {
                CheckProgress(progress);
                if (progress != nullptr) progress->Advance(counted);
                counted = 0;
            }
            const RequestCost cost = rows.CostOf(row);
            if (!cost.HasTime() || !ofLine(row)) continue;
            unsigned missing = 0;
            if (rows.SubItemTexts(row, texts, &missing) <= kUrlItem || (missing >> kUrlItem & 1) != 0)
                continue;
            mine.items.push_back((KeyOf(texts[kUrlItem]) & ~kTimeBits) | cost.TimeMs());
            mine.rowOf.push_back(std::uint32_t(row));
        }
        SortByUrl(mine.items, mine.rowOf);
        CheckProgress(progress);
    });
    SlowUrls slow;
    std::vector<std::size_t> at(shares, 0);
    std::vector<std::uint32_t> times;
    for (;;) {
        bool any = false;
        std::uint64_t url = 0;
        std::uint32_t row = 0;
        for (std::size_t k = 0; k < shares; ++k) {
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
        for (std::size_t k = 0; k < shares; ++k) {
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

}  // namespace botsift
