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
#include <atomic>

#include "botsift/base/parallel.h"
#include "counting.h"

namespace botsift {

using namespace reporting;

namespace {

// The times of a share's timed rows of the line, with their URLs' cells above them, in the
// order of the cells, so that the times of a URL lie together.
constexpr std::uint64_t kTimeBits = 0xFFFFFF;
using Found = std::vector<std::uint64_t>;  // the URL's cell, and the time in kTimeBits

// `timeOf`: the time taken of each cost id, RequestCost::kNoTime for none. `wanted`: for each
// line of the report, where its times go in `mine`, or kNone.
void FindTimed(const RowStore& rows, const GroupLines& lines, const std::vector<std::uint32_t>& wanted,
               const std::vector<std::uint32_t>& timeOf, std::size_t begin, std::size_t end,
               std::vector<Found>& mine, Progress* progress) {
    std::uint32_t cost[kRowBatch], url[kRowBatch], agent[kRowBatch];
    int spider[kRowBatch];
    ForEachBatch(begin, end, progress, [&](std::size_t first, std::size_t n) {
        rows.ReadCostIds(first, n, cost);
        rows.ReadCells(first, n, kUrlItem, url);
        rows.ReadSpiders(first, n, spider);
        rows.ReadAgents(first, n, agent);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t time = timeOf[cost[i]];
            if (time == RequestCost::kNoTime || url[i] < RowStore::kFirstText) continue;
            for (const std::uint32_t line : lines.Of(lines.groups().Of(spider[i], agent[i]))) {
                if (line == GroupLines::kNone || wanted[line] == GroupLines::kNone) continue;
                mine[wanted[line]].push_back(std::uint64_t(url[i]) << 24 | time);
            }
        }
    });
    const int bits = BitsBelow(std::uint64_t(rows.TextsOf(kUrlItem).Bound()) + RowStore::kFirstText);
    for (Found& found : mine) RadixSort(found, bits, [](std::uint64_t item) { return item >> 24; });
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
        for (std::size_t k = 0; k < found.size(); ++k) {
            if (at[k] == found[k].size()) continue;
            const std::uint64_t next = found[k][at[k]] & ~kTimeBits;
            if (!any || next < url) url = next;
            any = true;
        }
        if (!any) break;
        times.clear();
        for (std::size_t k = 0; k < found.size(); ++k) {
            const Found& items = found[k];
            for (; at[k] < items.size() && (items[at[k]] & ~kTimeBits) == url; ++at[k])
                times.push_back(std::uint32_t(items[at[k]] & kTimeBits));
        }
        if (times.size() < kSlowUrlLeast) continue;
        const std::size_t requests = times.size();
        const std::uint64_t median = MedianOf(times);
        // The URL's text is looked up only for those that may be kept.
        if (!slow.MayTake(median, requests)) continue;
        slow.Offer({median, requests, rows.CellText(kUrlItem, std::uint32_t(url >> 24))});
    }
    return slow.Listed();
}

}  // namespace

std::vector<std::vector<SlowUrl>> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                              const SpiderReport& report, const std::vector<std::size_t>& lines,
                                              Progress* progress) {
    const GroupLines ofGroups(rows, spiders, report);
    std::vector<std::uint32_t> wanted(report.types.size() + 1, GroupLines::kNone);
    for (std::size_t at = 0; at < lines.size(); ++at) {
        std::uint32_t& place = wanted[std::min(lines[at], report.types.size())];
        if (place == GroupLines::kNone) place = std::uint32_t(at);
    }
    const std::size_t count = rows.size();
    std::vector<std::uint32_t> timeOf(rows.CostBound());
    for (std::uint32_t id = 0; id < timeOf.size(); ++id) timeOf[id] = rows.CostNamed(id).TimeMs();
    // Each share's times by line.
    std::vector<std::vector<Found>> found(SharesOf(count), std::vector<Found>(lines.size()));
    ForEachShare(count, found.size(), [&](std::size_t k, std::size_t begin, std::size_t end) {
        FindTimed(rows, ofGroups, wanted, timeOf, begin, end, found[k], progress);
    });
    // The lines merged side by side, each worker taking the next line left, the most timed
    // first.
    std::vector<std::vector<SlowUrl>> slowest(lines.size());
    std::vector<std::size_t> order;
    for (std::size_t at = 0; at < lines.size(); ++at)
        if (wanted[std::min(lines[at], report.types.size())] == at) order.push_back(at);
    const auto timed = [&](std::size_t at) {
        std::size_t n = 0;
        for (const std::vector<Found>& share : found) n += share[at].size();
        return n;
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return timed(a) > timed(b); });
    std::atomic<std::size_t> next{0};
    RunSideBySide(std::min<std::size_t>(order.size(), WorkerCount()), [&](std::size_t) {
        std::vector<Found> ofLine(found.size());
        for (std::size_t taken = next++; taken < order.size(); taken = next++) {
            const std::size_t at = order[taken];
            for (std::size_t k = 0; k < found.size(); ++k) ofLine[k] = std::move(found[k][at]);
            slowest[at] = MergeSlowest(rows, ofLine);
            CheckProgress(progress);
        }
    });
    // A line asked for twice has its times only where it was first asked for.
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::size_t first = wanted[std::min(lines[at], report.types.size())];
        if (first != at) slowest[at] = slowest[first];
    }
    return slowest;
}

std::vector<SlowUrl> SlowestUrls(const RowStore& rows, const SpiderTable& spiders,
                                 const SpiderReport& report, std::size_t line, Progress* progress) {
    return std::move(SlowestUrls(rows, spiders, report, std::vector<std::size_t>{line}, progress).front());
}

}  // namespace botsift
