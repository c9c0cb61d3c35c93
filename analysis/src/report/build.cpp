/*
 * Counts the rows of the store into report lines for the spider types, the unknown crawlers and
 * the totals. Shares of the rows are counted side by side, each through KeyBatch and CountBatch
 * into its own Sums and ShareCounts, with CellFacts as a shared table of what each distinct text
 * means. BuildReport then derives the URL and IP figures from the shares' counts, folds the sums
 * into the first share's, and has AddLines write the lines. That order matters: lines need merged
 * sums, and the verdicts added last need the line numbers AddLines returns.
 */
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

// A batch of rows a share counts: the keys of a batch are worked out and their table slots
// asked for first, so that the cache misses of a batch overlap.
struct Batch {
    static constexpr std::size_t kRows = 16;
    std::size_t begin = 0, n = 0;
    std::uint32_t url[kRows], ip[kRows], date[kRows], time[kRows];
    // The group shifted left by one with the failing flag in the lowest bit: group 5 gives 11 for
    // a failing request and 10 otherwise; >> 1 gives the group back.
    std::uint32_t tfOf[kRows];
    StatusClass statusOf[kRows];
};

// Step 1a: the batch's cells, groups, status classes and keys; its requests and claims counted.
void KeyBatch(const RowStore& rows, const Groups& groups, const CellFacts& facts, Batch& batch,
              Sums& mine, ShareCounts& seen) {
    const std::size_t first = batch.begin, n = batch.n;
    std::uint32_t status[Batch::kRows], agent[Batch::kRows], cost[Batch::kRows];
    int spider[Batch::kRows];
    rows.ReadSpiders(first, n, spider);
    rows.ReadAgents(first, n, agent);
    rows.ReadCostIds(first, n, cost);
    rows.ReadCells(first, n, kStatusItem, status);
    rows.ReadCells(first, n, kUrlItem, batch.url);
    rows.ReadCells(first, n, kClientIpItem, batch.ip);
    rows.ReadCells(first, n, kDateItem, batch.date);
    rows.ReadCells(first, n, kTimeItem, batch.time);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t group = groups.Of(spider[i], agent[i]);
        // One byte carries both the class and the kFailing flag, so the flag has to be masked off
        // before the value can index byStatusClass.
        const std::uint8_t of = facts.status[status[i]];
        const bool failing = (of & CellFacts::kFailing) != 0;
        const auto statusClass = StatusClass(of & ~CellFacts::kFailing);
        Partial& partial = mine.partials[group];
        ++partial.requests;
        ++partial.byStatusClass[std::size_t(statusClass)];
        batch.tfOf[i] = std::uint32_t(group << 1 | (failing ? 1 : 0));
        batch.statusOf[i] = statusClass;
        seen.Prefetch(batch.url[i], batch.tfOf[i], batch.ip[i]);
        if (mine.claims && spider[i] >= 0 && batch.ip[i] >= RowStore::kFirstText)
            mine.claims->Add(batch.ip[i], spider[i], first + i);
        const RequestCost& costOf = facts.cost[cost[i]];
        if (!costOf.Empty()) {
            partial.AddCost(costOf);
            mine.timed |= costOf.HasTime();
            mine.sized |= costOf.HasBytes();
        }
    }
}

// The number of a date in the share's counts, its text numbered once.
std::uint32_t DateNumber(const RowStore& rows, std::uint32_t cell, Sums& mine) {
    constexpr std::uint32_t kNone = 0xFFFFFFFF;
    if (cell >= mine.dateNumbers.size()) mine.dateNumbers.resize(std::size_t(cell) + 1, kNone);
    std::uint32_t& number = mine.dateNumbers[cell];
    if (number == kNone) number = mine.dates.names.Of(rows.CellText(kDateItem, cell));
    return number;
}

// Step 1b: the batch's hours, dates, moments, URLs and client IPs counted.
void CountBatch(const RowStore& rows, const CellFacts& facts, const Batch& batch, Sums& mine,
                ShareCounts& seen) {
    for (std::size_t i = 0; i < batch.n; ++i) {
        const std::size_t group = batch.tfOf[i] >> 1;
        Partial& partial = mine.partials[group];
        const bool hasDate = batch.date[i] >= RowStore::kFirstText;
        const bool hasTime = batch.time[i] >= RowStore::kFirstText;
        mine.has[0] |= hasDate;
        mine.has[1] |= hasTime;
        if (hasTime && facts.hour[batch.time[i]] >= 0) ++partial.byHour[std::size_t(facts.hour[batch.time[i]])];
        if (hasDate) {
            // Each date has a flat row of counters, kStatusClassCount for each group: if there
            // were 5 classes, group 3 and class 2 would use index 17.
            ++mine.dates.At(DateNumber(rows, batch.date[i], mine),
                            group * kStatusClassCount + std::size_t(batch.statusOf[i]));
            const std::uint64_t moment =
                hasTime ? MomentOf(facts.day[batch.date[i]], facts.clock[batch.time[i]]) : 0;
            if (moment != 0) {
                partial.SeeMoment(moment, batch.begin + i);
            } else {
                partial.See(rows.CellText(kDateItem, batch.date[i]),
                            hasTime ? rows.CellText(kTimeItem, batch.time[i]) : std::string_view(),
                            moment);
            }
        }
        if (batch.url[i] >= RowStore::kFirstText) {
            mine.has[2] = true;
            seen.AddUrl(batch.url[i], batch.begin + i, batch.tfOf[i]);
        }
        if (batch.ip[i] >= RowStore::kFirstText) {
            mine.has[3] = true;
            // IP counts are kept by group alone, so the failing bit is shifted out; the URL counts
            // above keep it.
            seen.AddIp(batch.ip[i], batch.tfOf[i] >> 1);
        }
    }
}

// Step 1: one share's rows [first, end) counted into its sums and its URL and IP counts.
void CountShare(const RowStore& rows, const Groups& groups, const CellFacts& facts,
                std::size_t first, std::size_t end, Sums& mine, ShareCounts& seen,
                Progress* progress) {
    Batch batch;
    std::size_t counted = 0;  // rows since the last look at `progress`
    for (batch.begin = first; batch.begin < end; batch.begin += Batch::kRows) {
        batch.n = std::min(Batch::kRows, end - batch.begin);
        counted += batch.n;
        if (counted >= 4096) {
            CheckProgress(progress);
            if (progress != nullptr) progress->Advance(counted);
            counted = 0;
        }
        KeyBatch(rows, groups, facts, batch, mine, seen);
        CountBatch(rows, facts, batch, mine, seen);
    }
    for (Partial& partial : mine.partials) partial.SeeUsual(rows);
    CheckProgress(progress);
    // The key widths come from the dictionaries' bounds, which are the same for every share,
    // rather than from the cells a share has met. An IP key also carries the group, hence the
    // extra kGroupBits.
    const auto cells = [&](int k) { return std::uint64_t(rows.TextsOf(k).Bound()) + RowStore::kFirstText; };
    seen.Finish(BitsBelow(cells(kUrlItem)), BitsBelow(cells(kClientIpItem)) + kGroupBits);
}

}  // namespace

// Works out each distinct text once, so the row loops only index by cell. Tables are filled first
// with the value for nothing usable: kOtherStatus, -1, kNoClock or 0, which also serves the cells
// below kFirstText that stand for no text.
CellFacts::CellFacts(const RowStore& rows, bool costs) {
    const auto cells = [&](int k) { return std::size_t(rows.TextsOf(k).Bound()) + RowStore::kFirstText; };
    status.assign(cells(kStatusItem), std::uint8_t(kOtherStatus));
    rows.TextsOf(kStatusItem).ForEach([&](std::uint32_t id, std::string_view text) {
        bool failing = false;
        const StatusClass of = ClassOf(text, failing);
        status[id + RowStore::kFirstText] = std::uint8_t(of) | (failing ? kFailing : 0);
    });
    hour.assign(cells(kTimeItem), -1);
    clock.assign(cells(kTimeItem), kNoClock);
    rows.TextsOf(kTimeItem).ForEach([&](std::uint32_t id, std::string_view text) {
        // The hour is set before the format test, so a time that is not HH:MM:SS can still have an
        // hour while its clock stays kNoClock.
        hour[id + RowStore::kFirstText] = std::int8_t(HourOf(text));
        if (text.size() != 8 || text[2] != ':' || text[5] != ':') return;
        const int h = TwoDigits(text.data()), m = TwoDigits(text.data() + 3), sec = TwoDigits(text.data() + 6);
        if (h >= 0 && m >= 0 && sec >= 0) clock[id + RowStore::kFirstText] = std::uint32_t(h * 10000 + m * 100 + sec);
    });
    day.assign(cells(kDateItem), 0);
    rows.TextsOf(kDateItem).ForEach([&](std::uint32_t id, std::string_view text) {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-') return;
        // The year is read as two pairs: 2024-03-09 gives c = 20 and y = 24, then 2024, 202403 and
        // 20240309, a number that sorts by date. A text of another shape leaves 0.
        const int c = TwoDigits(text.data()), y = TwoDigits(text.data() + 2);
        const int m = TwoDigits(text.data() + 5), d = TwoDigits(text.data() + 8);
        if (c >= 0 && y >= 0 && m >= 0 && d >= 0)
            day[id + RowStore::kFirstText] = std::uint32_t(((c * 100 + y) * 100 + m) * 100 + d);
    });
    // Without costs the table stays empty and must not be indexed; AddressBlocks asks for this,
    // while KeyBatch reads cost for each row.
    if (!costs) return;
    cost.resize(rows.CostBound());
    for (std::uint32_t id = 0; id < cost.size(); ++id) cost[id] = rows.CostNamed(id);
}

namespace {

// Step 3: the shares' sums taken together, in the first.
Sums& MergeSums(std::vector<Sums>& sums) {
    Sums& sum = sums[0];
    for (std::size_t k = 1; k < sums.size(); ++k) {
        for (std::size_t group = 0; group < sum.partials.size(); ++group)
            sum.partials[group].Add(sums[k].partials[group]);
        sum.dates.Add(sums[k].dates);
        for (std::size_t c = 0; c < sum.has.size(); ++c) sum.has[c] |= sums[k].has[c];
        sum.timed |= sums[k].timed;
        sum.sized |= sums[k].sized;
        if (sum.claims) sum.claims->Merge(*sums[k].claims);
    }
    return sum;
}

// The report's lines as they are added, from the merged sums.
struct Lines {
    SpiderReport& report;
    Sums& sum;
    const UrlFigures& urls;
    const std::vector<std::uint64_t>& ips;
    std::uint64_t allRequests;

    // The line argument picks the entry in the URL and IP figures and is not the position in
    // report.types: groups use their own number, the unknown type groupCount and the totals
    // groupCount + 1. The range is half open and names the groups the line covers.
    void Add(std::string_view name, LineKind kind, Partial& partial, std::size_t line,
             GroupRange range) {
        TypeFigures& figures = report.types.emplace_back();
        figures.name = name;
        figures.kind = kind;
        if (kind == LineKind::kSpider) figures.spider = int(range.from);
        Fill(figures, partial, sum, urls, ips, line, range, allRequests);
    }
};

// Step 4b: the unknown type's crawlers, a line each, most requests first; the names that stand
// for many crawlers last.
void AddCrawlerLines(Lines& lines, const Groups& groups, std::size_t spiderCount) {
    const std::size_t groupCount = groups.size();
    std::vector<Partial>& partials = lines.sum.partials;
    std::vector<std::size_t> crawlers;
    for (std::size_t group = spiderCount; group < groupCount; ++group)
        if (partials[group].requests != 0) crawlers.push_back(group);
    // Ranks the collective names behind the others whatever their counts: with A at 5, B at 9 and
    // kOtherCrawlers at 50, the lines come out as B, A, kOtherCrawlers.
    const auto lastness = [&](std::size_t group) {
        const std::string_view name = groups.Name(group);
        return name == kOtherCrawlers ? 1 : name == kBrowsersAndOthers ? 2 : name == kEmptyAgent ? 3 : 0;
    };
    std::sort(crawlers.begin(), crawlers.end(), [&](std::size_t a, std::size_t b) {
        if (lastness(a) != lastness(b)) return lastness(a) < lastness(b);
        if (partials[a].requests != partials[b].requests)
            return partials[a].requests > partials[b].requests;
        return groups.Name(a) < groups.Name(b);
    });
    SpiderReport& report = lines.report;
    for (const std::size_t group : crawlers) {
        lines.Add(groups.Name(group), LineKind::kCrawler, partials[group], group, {group, group + 1});
        report.unknownByCrawler.emplace_back(groups.Name(group), partials[group].requests);
    }
    // This list is ordered by MostFirst alone, so it can differ from the order of the lines.
    std::sort(report.unknownByCrawler.begin(), report.unknownByCrawler.end(), MostFirst);
}

// Step 4: a line for each type with requests, the unknown type's and its crawlers', and the
// totals. Returns the line of each spider table entry (SIZE_MAX for those without requests).
std::vector<std::size_t> AddLines(Lines& lines, const SpiderTable& spiders, const Groups& groups) {
    SpiderReport& report = lines.report;
    std::vector<Partial>& partials = lines.sum.partials;
    const std::size_t spiderCount = spiders.size(), groupCount = groups.size();
    Partial all, unknown;
    // Groups below spiderCount are the spider table's entries and those from it upward are the
    // unknown crawlers, so the totals take in both and unknown only the latter.
    for (std::size_t group = 0; group < groupCount; ++group) {
        all.Add(partials[group]);
        if (group >= spiderCount) unknown.Add(partials[group]);
    }
    // Has to be set before the first Add, which hands it to Fill; BuildReport starts it at 0.
    lines.allRequests = all.requests;
    std::vector<std::size_t> lineOf(spiderCount, SIZE_MAX);
    for (std::size_t entry = 0; entry < spiderCount; ++entry) {
        const std::string_view label = spiders.Label(int(entry));
        // An entry without requests gets no line and keeps SIZE_MAX; one with an empty label is
        // not listed as absent either.
        if (partials[entry].requests == 0) {
            if (!label.empty()) report.absentTypes.emplace_back(label);
            continue;
        }
        lineOf[entry] = report.types.size();
        lines.Add(label, LineKind::kSpider, partials[entry], entry, {entry, entry + 1});
    }
    if (unknown.requests == 0) {
        report.absentTypes.emplace_back(kUnknownSpider);
    } else {
        lines.Add(kUnknownSpider, LineKind::kUnknown, unknown, groupCount, {spiderCount, groupCount});
        AddCrawlerLines(lines, groups, spiderCount);
    }
    report.total.name = "合计";
    Fill(report.total, all, lines.sum, lines.urls, lines.ips, groupCount + 1, {0, groupCount},
         all.requests);
    return lineOf;
}

}  // namespace

SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders, Progress* progress,
                         const VerdictStore* verdicts) {
    const std::size_t spiderCount = spiders.size();
    const Groups groups = GroupsOf(rows, spiderCount);
    const std::size_t groupCount = groups.size();
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    // 1. Each share counts its rows and their URLs and client IPs by key, in key order; the
    // shares' counts are then taken together, so that what the report keeps grows with the
    // distinct texts (at most the rows), not with the distinct texts times the groups.
    const CellFacts facts(rows);
    // Claims are gathered only when there are verdicts to match them with; an empty store counts
    // as none.
    const bool claims = verdicts != nullptr && !verdicts->empty();
    std::vector<Sums> sums;
    sums.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) {
        sums.emplace_back(groupCount);
        if (claims) sums.back().claims.emplace();
    }
    std::vector<ShareCounts> counts;
    counts.reserve(shares);
    const std::size_t ipCells = std::size_t(rows.TextsOf(kClientIpItem).Bound()) + RowStore::kFirstText;
    for (std::size_t k = 0; k < shares; ++k) counts.emplace_back(count / shares + 1, ipCells);
    // Each share writes only to its own sums[k] and counts[k] and shares the rest for reading, so
    // the counting needs no lock around them.
    ForEachShare(count, shares, [&](std::size_t k, std::size_t first, std::size_t end) {
        CountShare(rows, groups, facts, first, end, sums[k], counts[k], progress);
    });
    CheckProgress(progress);
    // 2. The URL and IP figures of every line, from the shares' counts.
    const UrlFigures urls = CountUrls(rows, counts, groupCount, spiderCount, progress);
    const std::vector<std::uint64_t> ips = CountIps(counts, groupCount, spiderCount, ipCells);
    counts.clear();
    // 3. The rest of the shares' sums.
    Sums& sum = MergeSums(sums);
    // 4. The lines.
    SpiderReport report;
    report.timed = sum.timed;
    report.sized = sum.sized;
    Lines lines{report, sum, urls, ips, 0};
    const std::vector<std::size_t> lineOf = AddLines(lines, spiders, groups);
    // 5. The columns the logs lack, and the verdicts known.
    if (count > 0) {
        // The order has to match the flags CountBatch sets in has: date, time, URL, client IP. A
        // store without rows reports no column as missing.
        const char* const names[] = {"date", "time", "cs-uri-stem", "c-ip"};
        for (std::size_t c = 0; c < sum.has.size(); ++c)
            if (!sum.has[c]) report.missingColumns.emplace_back(names[c]);
    }
    if (claims) AddVerdicts(report, rows, verdicts, lineOf, *sum.claims);
    return report;
}

}  // namespace botsift
