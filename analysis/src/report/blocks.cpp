/*
 * Finds, for each line of a finished report, the address blocks with the most requests and works
 * out their figures. AddressBlocks passes over the rows twice: the first pass reduces a row to a
 * sortable number of block and group, from which each line's top blocks are picked, and the second
 * gathers statuses, time spans and URLs for the picked blocks alone. SetAddressBlocks then moves
 * the result into the report by line index, so both calls need the same report with its types
 * unchanged in between.
 */
#include "botsift/report/report.h"

#include <algorithm>
#include <unordered_map>

#include "botsift/base/parallel.h"
#include "counting.h"

namespace botsift {

using namespace reporting;

namespace {

// A block as a number of 50 bits: 0 for a text that is no address, IPv4's /24 and IPv6's /48
// above it, so that blocks order by address, IPv4 first. With a group's kGroupBits below it,
// it fits in 64.
constexpr std::uint64_t kV4 = std::uint64_t(1) << 48;
constexpr std::uint64_t kV6 = std::uint64_t(2) << 48;

std::uint64_t BlockKey(std::string_view text) {
    const std::optional<IpAddress> ip = ParseIp(text);
    if (!ip) return 0;
    const std::array<std::uint8_t, 16>& b = ip->bytes;
    // "::ffff:1.2.3.4" is an IPv4 address.
    const bool mapped = ip->v6 && std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                        b[10] == 0xFF && b[11] == 0xFF;
    if (!ip->v6 || mapped) {
        const std::size_t at = mapped ? 12 : 0;
        return kV4 | std::uint64_t(b[at]) << 16 | std::uint64_t(b[at + 1]) << 8 | b[at + 2];
    }
    std::uint64_t key = 0;
    for (int i = 0; i < 6; ++i) key = key << 8 | b[std::size_t(i)];
    return kV6 | key;
}

// Undoes BlockKey. Key 0 must be caught first, as it carries neither family bit and would
// otherwise be written as an IPv4 block.
std::string BlockText(std::uint64_t key) {
    if (key == 0) return std::string(kNotAnAddress);
    IpAddress ip;
    if ((key & kV6) != 0) {
        ip.v6 = true;
        for (int i = 0; i < 6; ++i) ip.bytes[std::size_t(i)] = std::uint8_t(key >> (40 - 8 * i));
        return IpText(ip) + "/48";
    }
    for (int i = 0; i < 3; ++i) ip.bytes[std::size_t(i)] = std::uint8_t(key >> (16 - 8 * i));
    return IpText(ip) + "/24";
}

constexpr std::uint32_t kNone = 0xFFFFFFFF;
// Real keys stay below 2^50, so all ones cannot be mistaken for a block; 0 would not do, as it is
// the block of unreadable addresses.
constexpr std::uint64_t kNoBlock = ~std::uint64_t(0);  // a cell no text has

// What a share counts of the blocks kept, by slot: a block of one line.
struct Kept {
    std::vector<std::array<std::uint64_t, 4>> byStatus;
    std::vector<RowSpan> spans;
    // Holds the slot in the upper 32 bits and the cell in the lower, so sorting groups the URLs by
    // slot and puts repeats side by side.
    std::vector<std::uint64_t> urls;  // the slot above the URL's cell
    explicit Kept(std::size_t slots) : byStatus(slots), spans(slots) {}
};

}  // namespace

std::string AddressBlockOf(std::string_view ip) { return BlockText(BlockKey(ip)); }

// Returns one entry for each of the report's types plus one more for the totals, in the order of
// report.Line. Blocks are ranked within each line separately, so the same block may be kept for
// several lines, each time with its own slot and figures.
std::vector<LineBlocks> AddressBlocks(const RowStore& rows, const SpiderTable& spiders,
                                      const SpiderReport& report, Progress* progress) {
    const std::size_t lineCount = report.types.size() + 1;
    std::vector<LineBlocks> lines(lineCount);
    const Dictionary& ips = rows.TextsOf(kClientIpItem);
    const std::size_t ipCells = std::size_t(ips.Bound()) + RowStore::kFirstText;
    // Each address's block, worked out side by side.
    std::vector<std::uint64_t> keyOf(ipCells, kNoBlock);
    RunSideBySide(Dictionary::kShards, [&](std::size_t shard) {
        ips.ForEachOfShard(std::uint32_t(shard), [&](std::uint32_t id, std::string_view text) {
            keyOf[id + RowStore::kFirstText] = BlockKey(text);
        });
    });
    CheckProgress(progress);
    const GroupLines ofGroups(rows, spiders, report);
    const Groups& groups = ofGroups.groups();
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    // 1. Each row as its block above its group, in order: the requests of a block, and of
    // each of its groups, then lie together.
    std::vector<std::vector<std::uint64_t>> parts(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t>& mine = parts[k];
        mine.reserve(end - begin);
        std::uint32_t ip[kRowBatch], agent[kRowBatch];
        int spider[kRowBatch];
        ForEachBatch(begin, end, progress, [&](std::size_t first, std::size_t n) {
            rows.ReadCells(first, n, kClientIpItem, ip);
            rows.ReadSpiders(first, n, spider);
            rows.ReadAgents(first, n, agent);
            for (std::size_t i = 0; i < n; ++i) {
                // A row without a client IP text belongs to no block, while a text that is no
                // address is counted under block 0.
                if (ip[i] < RowStore::kFirstText) continue;
                mine.push_back(keyOf[ip[i]] << kGroupBits | groups.Of(spider[i], agent[i]));
            }
        });
    });
    std::vector<std::uint64_t> items = std::move(parts[0]);
    for (std::size_t k = 1; k < shares; ++k) {
        items.insert(items.end(), parts[k].begin(), parts[k].end());
        std::vector<std::uint64_t>().swap(parts[k]);
    }
    // Block keys take 50 bits and the group kGroupBits below them, so the sort has to cover their
    // sum; fewer bits could leave the requests of one block apart.
    RadixSort(items, 50 + kGroupBits, [](std::uint64_t item) { return item; });
    CheckProgress(progress);
    // 2. Each line's requests by block; the blocks of most requests kept as they come, the
    // least of them on top.
    struct Candidate {
        std::uint64_t requests;
        std::uint64_t block;
    };
    // Ties go to the lower block key, and a block comes up once per line, so no two candidates are
    // equal and the choice does not depend on how the rows were shared out.
    const auto before = [](const Candidate& a, const Candidate& b) {
        return a.requests != b.requests ? a.requests > b.requests : a.block < b.block;
    };
    std::vector<std::vector<Candidate>> best(lineCount);
    std::vector<std::uint64_t> ofLine(lineCount, 0);
    std::vector<std::uint32_t> touched;
    constexpr std::uint64_t kGroupMask = (std::uint64_t(1) << kGroupBits) - 1;
    // The outer loop takes one block at a time, the inner one a run of equal items, that is, one
    // group within the block. Runs of 5 and 3 requests from two groups with lines of their own add
    // 8 to the totals line and 5 and 3 to those lines.
    for (std::size_t at = 0; at < items.size();) {
        const std::uint64_t block = items[at] >> kGroupBits;
        for (; at < items.size() && items[at] >> kGroupBits == block;) {
            const std::uint64_t key = items[at];
            std::size_t end = at;
            while (end < items.size() && items[end] == key) ++end;
            for (const std::uint32_t line : ofGroups.Of(std::size_t(key & kGroupMask))) {
                if (line == GroupLines::kNone) continue;
                if (ofLine[line] == 0) touched.push_back(line);
                ofLine[line] += end - at;
            }
            at = end;
        }
        for (const std::uint32_t line : touched) {
            // Counts each block the line has, also those that the heap below turns away.
            ++lines[line].count;
            const Candidate candidate{std::exchange(ofLine[line], 0), block};
            std::vector<Candidate>& mine = best[line];
            if (mine.size() < kMostBlocks) {
                mine.push_back(candidate);
                std::push_heap(mine.begin(), mine.end(), before);
            } else if (before(candidate, mine.front())) {
                std::pop_heap(mine.begin(), mine.end(), before);
                mine.back() = candidate;
                std::push_heap(mine.begin(), mine.end(), before);
            }
        }
        touched.clear();
    }
    std::vector<std::uint64_t>().swap(items);
    // 3. The blocks kept: each a slot, chained from its block, and so from each address in it.
    std::unordered_map<std::uint64_t, std::uint32_t> keptHead;
    std::vector<std::uint32_t> keptNext, slotLine;
    std::vector<std::uint64_t> slotBlock, slotRequests;
    std::vector<std::vector<std::uint32_t>> slotsOf(lineCount);
    for (std::size_t line = 0; line < lineCount; ++line) {
        std::vector<Candidate>& mine = best[line];
        // sort_heap with the same order puts most requests first, so slots are numbered, and
        // slotsOf later read, in the order of the table.
        std::sort_heap(mine.begin(), mine.end(), before);
        for (const Candidate& candidate : mine) {
            const auto slot = std::uint32_t(slotLine.size());
            slotsOf[line].push_back(slot);
            slotLine.push_back(std::uint32_t(line));
            slotBlock.push_back(candidate.block);
            slotRequests.push_back(candidate.requests);
            // A new slot goes to the head of its block's chain. If a block is kept as slot 2 and
            // later as slot 9, the head becomes 9, keptNext[9] is 2 and keptNext[2] is kNone.
            const auto [head, added] = keptHead.try_emplace(candidate.block, kNone);
            keptNext.push_back(head->second);
            head->second = slot;
        }
    }
    // Resolves the block once per address cell, so the pass over the rows needs an array read
    // instead of a hash lookup. Cells below kFirstText keep kNone and drop out by the same test.
    std::vector<std::uint32_t> keptOf(ipCells, kNone);
    if (!keptHead.empty()) {
        for (std::size_t cell = RowStore::kFirstText; cell < ipCells; ++cell) {
            if (keyOf[cell] == kNoBlock) continue;
            if (const auto head = keptHead.find(keyOf[cell]); head != keptHead.end()) keptOf[cell] = head->second;
        }
    }
    std::vector<std::uint64_t>().swap(keyOf);
    const std::size_t slots = slotLine.size();
    // 4. The rows of the blocks kept: their status classes, first and last moments and URLs.
    const CellFacts facts(rows, false);
    const RowMoments moments(rows, facts);
    std::vector<Kept> kept(shares, Kept(slots));
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        Kept& mine = kept[k];
        std::uint32_t ip[kRowBatch], url[kRowBatch], agent[kRowBatch], status[kRowBatch], date[kRowBatch],
            time[kRowBatch];
        int spider[kRowBatch];
        ForEachBatch(begin, end, progress, [&](std::size_t first, std::size_t n) {
            rows.ReadCells(first, n, kClientIpItem, ip);
            bool any = false;
            for (std::size_t i = 0; i < n && !any; ++i)
                any = keptOf[ip[i]] != kNone;
            if (!any) return;
            rows.ReadCells(first, n, kUrlItem, url);
            rows.ReadCells(first, n, kStatusItem, status);
            rows.ReadCells(first, n, kDateItem, date);
            rows.ReadCells(first, n, kTimeItem, time);
            rows.ReadSpiders(first, n, spider);
            rows.ReadAgents(first, n, agent);
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t slot = keptOf[ip[i]];
                if (slot == kNone) continue;
                const std::array<std::uint32_t, 3> of = ofGroups.Of(groups.Of(spider[i], agent[i]));
                const int statusClass = facts.status[status[i]] & ~CellFacts::kFailing;
                const bool dated = date[i] >= RowStore::kFirstText;
                const std::uint64_t moment =
                    dated && time[i] >= RowStore::kFirstText ? MomentOf(facts.day[date[i]], facts.clock[time[i]]) : 0;
                for (; slot != kNone; slot = keptNext[slot]) {
                    // The chain lists the block's slots for whichever lines kept it; a row counts
                    // only in those whose line its own group feeds.
                    if (slotLine[slot] != of[0] && slotLine[slot] != of[1] && slotLine[slot] != of[2]) continue;
                    // Classes past k5xx have no column, so the four figures can sum to less than
                    // the block's requests.
                    if (statusClass <= k5xx) ++mine.byStatus[slot][std::size_t(statusClass)];
                    if (dated) mine.spans[slot].See(moments, moment, first + i);
                    if (url[i] >= RowStore::kFirstText) mine.urls.push_back(std::uint64_t(slot) << 32 | url[i]);
                }
            }
        });
        std::sort(mine.urls.begin(), mine.urls.end());
        mine.urls.erase(std::unique(mine.urls.begin(), mine.urls.end()), mine.urls.end());
        CheckProgress(progress);
    });
    Kept& all = kept[0];
    for (std::size_t k = 1; k < shares; ++k) {
        for (std::size_t slot = 0; slot < slots; ++slot) {
            for (std::size_t s = 0; s < 4; ++s) all.byStatus[slot][s] += kept[k].byStatus[slot][s];
            all.spans[slot].Take(moments, kept[k].spans[slot]);
        }
        all.urls.insert(all.urls.end(), kept[k].urls.begin(), kept[k].urls.end());
    }
    if (shares > 1) {
        std::sort(all.urls.begin(), all.urls.end());
        all.urls.erase(std::unique(all.urls.begin(), all.urls.end()), all.urls.end());
    }
    std::vector<std::uint64_t> distinct(slots, 0);
    // Each item left is one pair of slot and URL, so (2, 7), (2, 9) and (5, 7) give slot 2 two
    // URLs and slot 5 one.
    for (const std::uint64_t item : all.urls) ++distinct[item >> 32];
    // 5. The verdicts of the claims from the blocks kept.
    std::vector<std::array<std::uint64_t, 3>> verdicts(slots);
    // A claim adds its requests to the totals line and to the line of its type, where these kept
    // the block; claims whose verdict has no column or whose block was not kept are passed over.
    for (const ClaimLine& claim : report.claims) {
        const int column = VerdictColumn(claim.verdict);
        if (column < 0) continue;
        const auto head = keptHead.find(BlockKey(claim.ip));
        if (head == keptHead.end()) continue;
        for (std::uint32_t slot = head->second; slot != kNone; slot = keptNext[slot]) {
            if (slotLine[slot] == ofGroups.Totals() || slotLine[slot] == claim.type)
                verdicts[slot][std::size_t(column)] += claim.requests;
        }
    }
    // 6. The lines' tables.
    for (std::size_t line = 0; line < lineCount; ++line) {
        const std::uint64_t requests = report.Line(line).requests;
        for (const std::uint32_t slot : slotsOf[line]) {
            AddressBlock& block = lines[line].blocks.emplace_back();
            block.block = BlockText(slotBlock[slot]);
            block.requests = slotRequests[slot];
            block.share = requests == 0 ? 0.0 : double(block.requests) / double(requests);
            block.byVerdict = verdicts[slot];
            block.byStatusClass = all.byStatus[slot];
            block.distinctUrls = distinct[slot];
            if (const RowSpan& span = all.spans[slot]; !span.Empty()) {
                block.firstSeen = moments.Text(span.first);
                block.lastSeen = moments.Text(span.last);
            }
        }
    }
    return lines;
}

// Index types.size() is the totals line, hence the <=; entries beyond it are ignored.
// blocksCounted is set even where the list is empty, which tells a line without blocks from one
// not counted.
void SetAddressBlocks(SpiderReport& report, std::vector<LineBlocks> blocks) {
    for (std::size_t line = 0; line < blocks.size() && line <= report.types.size(); ++line) {
        TypeFigures& figures = report.Line(line);
        figures.blocks = std::move(blocks[line]);
        figures.blocksCounted = true;
    }
}

}  // namespace botsift
