#include "botsift/report/report.h"

#include <algorithm>
#include <unordered_map>

#include "botsift/base/parallel.h"
#include "counting.h"

namespace botsift {

using namespace reporting;

namespace {

// A block as a number: 0 for a text that is no address, IPv4's /24 and IPv6's /48 above it,
// so that blocks order by address, IPv4 first.
constexpr std::uint64_t kV4 = std::uint64_t(1) << 56;
constexpr std::uint64_t kV6 = std::uint64_t(2) << 56;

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

// The requests of a block in one group or line: the slots of a block are chained.
struct Counts {
    std::uint32_t block = 0;
    std::uint32_t of = 0;  // the group, or the line
    std::uint32_t next = kNone;
    std::uint32_t requests = 0;
    std::array<std::uint32_t, 4> byStatus{};
    std::uint32_t firstRow = kNone, lastRow = kNone;
    std::uint64_t firstMoment = 0, lastMoment = 0;
};

// `from`'s first and last moments into `to`'s.
void TakeMoments(const RowMoments& moments, Counts& to, const Counts& from) {
    if (from.firstRow == kNone) return;
    if (to.firstRow == kNone || moments.Before(from.firstMoment, from.firstRow, to.firstMoment, to.firstRow)) {
        to.firstRow = from.firstRow;
        to.firstMoment = from.firstMoment;
    }
    if (to.lastRow == kNone || moments.Before(to.lastMoment, to.lastRow, from.lastMoment, from.lastRow)) {
        to.lastRow = from.lastRow;
        to.lastMoment = from.lastMoment;
    }
}

// Counts by block and group (or line), a chain of slots for each block.
class BlockTable {
public:
    explicit BlockTable(std::size_t blocks) : m_head(blocks, kNone) {}
    Counts& At(std::uint32_t block, std::uint32_t of) {
        for (std::uint32_t at = m_head[block]; at != kNone; at = slots[at].next) {
            if (slots[at].of == of) return slots[at];
        }
        Counts& added = slots.emplace_back();
        added.block = block;
        added.of = of;
        added.next = m_head[block];
        m_head[block] = std::uint32_t(slots.size() - 1);
        return added;
    }
    void Add(const Counts& from, std::uint32_t of, const RowMoments& moments) {
        Counts& to = At(from.block, of);
        to.requests += from.requests;
        for (std::size_t s = 0; s < 4; ++s) to.byStatus[s] += from.byStatus[s];
        TakeMoments(moments, to, from);
    }
    std::vector<Counts> slots;

private:
    std::vector<std::uint32_t> m_head;
};

}  // namespace

std::string AddressBlockOf(std::string_view ip) { return BlockText(BlockKey(ip)); }

std::vector<LineBlocks> AddressBlocks(const RowStore& rows, const SpiderTable& spiders,
                                      const SpiderReport& report, Progress* progress) {
    const std::size_t lineCount = report.types.size() + 1;
    const std::size_t totals = report.types.size();
    std::vector<LineBlocks> lines(lineCount);
    // Each address's block, numbered.
    const std::size_t ipCells = std::size_t(rows.TextsOf(kClientIpItem).Bound()) + RowStore::kFirstText;
    std::vector<std::uint32_t> blockOf(ipCells, kNone);
    std::vector<std::uint64_t> keys;
    std::unordered_map<std::uint64_t, std::uint32_t> numbers;
    const auto numberOf = [&](std::uint64_t key) {
        const auto [at, added] = numbers.try_emplace(key, std::uint32_t(keys.size()));
        if (added) keys.push_back(key);
        return at->second;
    };
    rows.TextsOf(kClientIpItem).ForEach([&](std::uint32_t id, std::string_view text) {
        blockOf[id + RowStore::kFirstText] = numberOf(BlockKey(text));
    });
    CheckProgress(progress);
    // Each group's line, and the unknown type's for its crawlers' groups.
    const Groups groups = GroupsOf(rows, spiders.size());
    std::vector<std::uint32_t> lineOf(groups.size(), kNone), unknownOf(groups.size(), kNone);
    for (std::size_t line = 0; line < report.types.size(); ++line) {
        const TypeFigures& figures = report.types[line];
        if (figures.kind == LineKind::kSpider && std::size_t(figures.spider) < groups.size()) {
            lineOf[std::size_t(figures.spider)] = std::uint32_t(line);
        } else if (figures.kind == LineKind::kUnknown) {
            for (std::size_t group = spiders.size(); group < groups.size(); ++group)
                unknownOf[group] = std::uint32_t(line);
        } else if (figures.kind == LineKind::kCrawler) {
            if (const std::size_t group = groups.Named(figures.name); group < groups.size())
                lineOf[group] = std::uint32_t(line);
        }
    }
    const CellFacts facts(rows);
    const RowMoments moments(rows, facts);
    // 1. Each share counts its rows by block and group.
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    std::vector<BlockTable> tables(shares, BlockTable(keys.size()));
    constexpr std::size_t kBatch = 64;
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        BlockTable& mine = tables[k];
        std::uint32_t ip[kBatch], status[kBatch], agent[kBatch];
        int spider[kBatch];
        std::size_t counted = 0;
        for (std::size_t first = begin; first < end; first += kBatch) {
            const std::size_t n = std::min(kBatch, end - first);
            if ((counted += n) >= 4096) {
                CheckProgress(progress);
                if (progress != nullptr) progress->Advance(counted);
                counted = 0;
            }
            rows.ReadCells(first, n, kClientIpItem, ip);
            rows.ReadCells(first, n, kStatusItem, status);
            rows.ReadSpiders(first, n, spider);
            rows.ReadAgents(first, n, agent);
            for (std::size_t i = 0; i < n; ++i) {
                if (ip[i] < RowStore::kFirstText) continue;
                const std::size_t row = first + i;
                Counts& counts = mine.At(blockOf[ip[i]], std::uint32_t(groups.Of(spider[i], agent[i])));
                ++counts.requests;
                const int statusClass = facts.status[status[i]] & ~CellFacts::kFailing;
                if (statusClass <= k5xx) ++counts.byStatus[std::size_t(statusClass)];
                Counts seen;
                if (moments.Of(row, seen.firstMoment)) {
                    seen.lastMoment = seen.firstMoment;
                    seen.firstRow = seen.lastRow = std::uint32_t(row);
                    TakeMoments(moments, counts, seen);
                }
            }
        }
        CheckProgress(progress);
    });
    // 2. The groups' counts taken together into their lines'.
    BlockTable byLine(keys.size());
    for (const BlockTable& table : tables) {
        for (const Counts& counts : table.slots) {
            for (const std::uint32_t line : {lineOf[counts.of], unknownOf[counts.of], std::uint32_t(totals)}) {
                if (line != kNone) byLine.Add(counts, line, moments);
            }
        }
    }
    tables.clear();
    // 3. Each line's blocks of most requests.
    std::vector<std::vector<std::uint32_t>> slotsOf(lineCount);
    for (std::uint32_t slot = 0; slot < byLine.slots.size(); ++slot) slotsOf[byLine.slots[slot].of].push_back(slot);
    // The blocks kept, and for each block the slots kept of it.
    std::vector<std::uint32_t> keptHead(keys.size(), kNone), keptNext(byLine.slots.size(), kNone);
    for (std::size_t line = 0; line < lineCount; ++line) {
        std::vector<std::uint32_t>& slots = slotsOf[line];
        lines[line].count = slots.size();
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            const Counts& x = byLine.slots[a];
            const Counts& y = byLine.slots[b];
            return x.requests != y.requests ? x.requests > y.requests : keys[x.block] < keys[y.block];
        };
        const std::size_t kept = std::min(slots.size(), kMostBlocks);
        std::partial_sort(slots.begin(), slots.begin() + std::ptrdiff_t(kept), slots.end(), before);
        slots.resize(kept);
        for (const std::uint32_t slot : slots) {
            const std::uint32_t block = byLine.slots[slot].block;
            keptNext[slot] = keptHead[block];
            keptHead[block] = slot;
        }
    }
    // 4. The distinct URLs of the blocks kept: a pass over their rows, each row's URL under
    // every kept slot of its block that is of its lines.
    std::vector<std::vector<std::uint64_t>> found(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t>& mine = found[k];
        std::uint32_t ip[kBatch], url[kBatch], agent[kBatch];
        int spider[kBatch];
        std::size_t counted = 0;
        for (std::size_t first = begin; first < end; first += kBatch) {
            const std::size_t n = std::min(kBatch, end - first);
            if ((counted += n) >= 4096) {
                CheckProgress(progress);
                if (progress != nullptr) progress->Advance(counted);
                counted = 0;
            }
            rows.ReadCells(first, n, kClientIpItem, ip);
            rows.ReadCells(first, n, kUrlItem, url);
            rows.ReadSpiders(first, n, spider);
            rows.ReadAgents(first, n, agent);
            for (std::size_t i = 0; i < n; ++i) {
                if (ip[i] < RowStore::kFirstText || url[i] < RowStore::kFirstText) continue;
                std::uint32_t slot = keptHead[blockOf[ip[i]]];
                if (slot == kNone) continue;
                const std::size_t group = groups.Of(spider[i], agent[i]);
                for (; slot != kNone; slot = keptNext[slot]) {
                    const std::uint32_t line = byLine.slots[slot].of;
                    if (line == totals || line == lineOf[group] || line == unknownOf[group])
                        mine.push_back(std::uint64_t(slot) << 32 | url[i]);
                }
            }
        }
        std::sort(mine.begin(), mine.end());
        mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
        CheckProgress(progress);
    });
    std::vector<std::uint64_t> distinct(byLine.slots.size(), 0);
    {
        std::vector<std::uint64_t> all;
        for (std::vector<std::uint64_t>& part : found) {
            all.insert(all.end(), part.begin(), part.end());
            std::vector<std::uint64_t>().swap(part);
        }
        if (shares > 1) {
            std::sort(all.begin(), all.end());
            all.erase(std::unique(all.begin(), all.end()), all.end());
        }
        for (const std::uint64_t item : all) ++distinct[item >> 32];
    }
    // 5. The verdicts of the claims from the blocks kept.
    std::vector<std::array<std::uint64_t, 3>> verdicts(byLine.slots.size());
    for (const ClaimLine& claim : report.claims) {
        const int column = claim.verdict == Verdict::kGenuine      ? 0
                           : claim.verdict == Verdict::kFake       ? 1
                           : claim.verdict == Verdict::kUnverified ? 2
                                                                   : -1;
        if (column < 0) continue;
        const auto number = numbers.find(BlockKey(claim.ip));
        if (number == numbers.end()) continue;
        for (std::uint32_t slot = keptHead[number->second]; slot != kNone; slot = keptNext[slot]) {
            const std::uint32_t line = byLine.slots[slot].of;
            if (line == totals || line == claim.type) verdicts[slot][std::size_t(column)] += claim.requests;
        }
    }
    // 6. The lines' tables.
    for (std::size_t line = 0; line < lineCount; ++line) {
        const std::uint64_t all = report.Line(line).requests;
        for (const std::uint32_t slot : slotsOf[line]) {
            const Counts& counts = byLine.slots[slot];
            AddressBlock& block = lines[line].blocks.emplace_back();
            block.block = BlockText(keys[counts.block]);
            block.requests = counts.requests;
            block.share = all == 0 ? 0.0 : double(counts.requests) / double(all);
            block.byVerdict = verdicts[slot];
            for (std::size_t s = 0; s < 4; ++s) block.byStatusClass[s] = counts.byStatus[s];
            block.distinctUrls = distinct[slot];
            if (counts.firstRow != kNone) {
                block.firstSeen = moments.Text(counts.firstRow);
                block.lastSeen = moments.Text(counts.lastRow);
            }
        }
    }
    return lines;
}

void SetAddressBlocks(SpiderReport& report, std::vector<LineBlocks> blocks) {
    for (std::size_t line = 0; line < blocks.size() && line <= report.types.size(); ++line) {
        TypeFigures& figures = report.Line(line);
        figures.blocks = std::move(blocks[line]);
        figures.blocksCounted = true;
    }
}

}  // namespace botsift
