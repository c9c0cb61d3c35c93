#pragma once

// What the report's passes share: the counts each share of the rows keeps, how keys are made
// of URLs and client IPs, the groups rows are counted by, and the steps that take the shares'
// counts together. Only the report's own sources include it.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <unordered_map>

#include "botsift/base/numbering.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/base/radix.h"
#include "botsift/base/text.h"

#include "botsift/report/report.h"

namespace botsift::reporting {

using botsift::detail::Numbering;

// The report counts rows by group: each type of the spider table, and for the unknown type's
// rows, each crawler its agents name (see CrawlerName). Keys carry the group in kGroupBits
// bits.
constexpr int kGroupBits = 12;
constexpr std::size_t kMostGroups = (std::size_t(1) << kGroupBits) - 1;

// A three-digit status's class and whether it is 400 or more.
inline StatusClass ClassOf(std::string_view status, bool& failing) {
    failing = false;
    if (status.size() != 3 || status[0] < '1' || status[0] > '9' || status[1] < '0' ||
        status[1] > '9' || status[2] < '0' || status[2] > '9') {
        return kOtherStatus;
    }
    failing = status[0] >= '4';
    switch (status[0]) {
        case '2':
            return k2xx;
        case '3':
            return k3xx;
        case '4':
            return k4xx;
        case '5':
            return k5xx;
        default:
            return kOtherStatus;
    }
}

inline int HourOf(std::string_view time) {
    if (time.size() < 2 || time[0] < '0' || time[0] > '2' || time[1] < '0' || time[1] > '9') {
        return -1;
    }
    const int hour = (time[0] - '0') * 10 + (time[1] - '0');
    return hour < 24 && (time.size() == 2 || time[2] == ':') ? hour : -1;
}

// Two digits at `at` as a number; -1 when either is not a digit.
inline int TwoDigits(const char* at) {
    const unsigned tens = unsigned(at[0] - '0'), ones = unsigned(at[1] - '0');
    return tens <= 9 && ones <= 9 ? int(tens * 10 + ones) : -1;
}

// Times taken counted by value: exact, in pages of counts made as values come (a line's times
// are mostly small and close together), with the rare times of a minute and more listed.
class TimeHistogram {
public:
    void Add(std::uint32_t ms) {
        ++m_count;
        if (ms >= kPages * kPageSize) {
            m_above.push_back(ms);
            return;
        }
        std::unique_ptr<std::uint32_t[]>& page = m_pages[ms / kPageSize];
        if (!page) page = std::make_unique<std::uint32_t[]>(kPageSize);
        ++page[ms % kPageSize];
    }
    void Add(const TimeHistogram& other) {
        for (std::size_t p = 0; p < kPages; ++p) {
            if (!other.m_pages[p]) continue;
            if (!m_pages[p]) m_pages[p] = std::make_unique<std::uint32_t[]>(kPageSize);
            for (std::size_t i = 0; i < kPageSize; ++i) m_pages[p][i] += other.m_pages[p][i];
        }
        m_above.insert(m_above.end(), other.m_above.begin(), other.m_above.end());
        m_count += other.m_count;
    }
    // The time at rank ceil(percent / 100 * count) in order (the nearest rank); 0 when none.
    std::uint64_t Percentile(std::uint64_t percent) {
        if (m_count == 0) return 0;
        std::uint64_t rank = std::max<std::uint64_t>(1, (m_count * percent + 99) / 100);
        for (std::size_t p = 0; p < kPages; ++p) {
            if (!m_pages[p]) continue;
            for (std::size_t i = 0; i < kPageSize; ++i) {
                if (m_pages[p][i] >= rank) return p * kPageSize + i;
                rank -= m_pages[p][i];
            }
        }
        const auto at = m_above.begin() + std::ptrdiff_t(rank - 1);
        std::nth_element(m_above.begin(), at, m_above.end());
        return *at;
    }

private:
    static constexpr std::size_t kPageSize = 1024;
    static constexpr std::size_t kPages = 64;
    std::array<std::unique_ptr<std::uint32_t[]>, kPages> m_pages;
    std::vector<std::uint32_t> m_above;
    std::uint64_t m_count = 0;
};

// One line's figures that do not depend on texts.
struct Partial {
    std::uint64_t requests = 0;
    std::uint64_t timed = 0, timeSum = 0, sized = 0, bytesSum = 0;
    TimeHistogram times;
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::array<std::uint64_t, 24> byHour{};
    std::string_view firstDate, firstTime, lastDate, lastTime;
    std::uint64_t firstMoment = 0, lastMoment = 0;
    bool seen = false;
    // The earliest and latest rows of the usual form not yet seen (see SeeMoment).
    struct Usual {
        std::uint64_t moment;
        std::size_t row;
    };
    Usual earliest{UINT64_MAX, 0}, latest{0, 0};  // none: moments no row has

    // A row whose date and time have the usual form (MomentOf is not 0): only its moment is
    // kept, and its texts are seen once all rows are (SeeUsual), as most rows are of this form.
    void SeeMoment(std::uint64_t moment, std::size_t row) {
        if (moment < earliest.moment) earliest = {moment, row};
        if (moment > latest.moment) latest = {moment, row};
    }
    // Sees the earliest and latest of them, by their texts in the store.
    void SeeUsual(const RowStore& rows) {
        if (latest.moment == 0) return;  // none
        for (const Usual& usual : {earliest, latest})
            See(rows.SubItemText(usual.row, kDateItem), rows.SubItemText(usual.row, kTimeItem),
                usual.moment);
        earliest = Usual{UINT64_MAX, 0};
        latest = Usual{0, 0};
    }
    // A row whose date or time has another form, or the first and last of another share.
    void See(std::string_view date, std::string_view time, std::uint64_t moment) {
        // Moments compare as numbers when both have the usual form, as texts otherwise.
        const auto before = [&](std::uint64_t otherMoment, std::string_view otherDate,
                                std::string_view otherTime) {
            if (moment != 0 && otherMoment != 0) return moment < otherMoment;
            return std::pair(date, time) < std::pair(otherDate, otherTime);
        };
        const auto after = [&](std::uint64_t otherMoment, std::string_view otherDate,
                               std::string_view otherTime) {
            if (moment != 0 && otherMoment != 0) return moment > otherMoment;
            return std::pair(date, time) > std::pair(otherDate, otherTime);
        };
        if (!seen || before(firstMoment, firstDate, firstTime)) {
            firstDate = date;
            firstTime = time;
            firstMoment = moment;
        }
        if (!seen || after(lastMoment, lastDate, lastTime)) {
            lastDate = date;
            lastTime = time;
            lastMoment = moment;
        }
        seen = true;
    }
    void AddCost(RequestCost cost) {
        if (cost.HasTime()) {
            ++timed;
            timeSum += cost.TimeMs();
            times.Add(cost.TimeMs());
        }
        if (cost.HasBytes()) {
            ++sized;
            bytesSum += cost.Bytes();
        }
    }
    void Add(const Partial& other) {
        requests += other.requests;
        timed += other.timed;
        timeSum += other.timeSum;
        sized += other.sized;
        bytesSum += other.bytesSum;
        times.Add(other.times);
        for (std::size_t i = 0; i < byStatusClass.size(); ++i)
            byStatusClass[i] += other.byStatusClass[i];
        for (std::size_t i = 0; i < byHour.size(); ++i) byHour[i] += other.byHour[i];
        if (other.seen) {
            See(other.firstDate, other.firstTime, other.firstMoment);
            See(other.lastDate, other.lastTime, other.lastMoment);
        }
    }
};

// Texts numbered, with `width` counts kept for each, counts[number * width + column]: the
// dates (by type and status class) and the directories (by type, and failing or not). A log
// has few of either, so the counts are dense.
struct KeyedCounts {
    KeyedCounts(std::size_t columns, bool runs) : names(runs), width(columns) {}

    std::uint32_t& At(std::uint32_t id, std::size_t column) {
        const std::size_t at = std::size_t(id) * width + column;
        if (at >= counts.size()) counts.resize(std::max(at + width, counts.size() * 2), 0);
        return counts[at];
    }
    std::uint32_t Count(std::uint32_t id, std::size_t column) const {
        const std::size_t at = std::size_t(id) * width + column;
        return at < counts.size() ? counts[at] : 0;
    }
    void Add(const KeyedCounts& from) {
        for (std::uint32_t id = 0; id < from.names.size(); ++id) {
            const std::uint32_t mine = names.Of(from.names.Text(id));
            for (std::size_t column = 0; column < width; ++column)
                At(mine, column) += from.Count(id, column);
        }
    }

    Numbering names;
    std::size_t width;
    std::vector<std::uint32_t> counts;  // a list has at most 2,147,483,647 rows
};

// What one share of the rows adds up besides the URLs and client IPs, by group (see Groups).
struct Sums {
    explicit Sums(std::size_t groups) : partials(groups), dates(groups * kStatusClassCount, true) {}

    std::vector<Partial> partials;
    KeyedCounts dates;        // column group * kStatusClassCount + status class
    std::array<bool, 4> has{};  // a row had a date, a time, a URL, a client IP
    bool timed = false, sized = false;  // a row had a time taken, its bytes sent
    std::vector<std::uint32_t> dateNumbers;  // by date cell: its number in `dates`, or none
    std::optional<ClaimCounter> claims;      // when verdicts are known
};

inline bool MostFirst(const std::pair<std::string, std::uint64_t>& a,
               const std::pair<std::string, std::uint64_t>& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
}

// What the report needs of each distinct text, worked out once per text instead of once per
// row: each status's class, each time's hour and clock, each date's day, each cost. By cell
// (RowStore::Cell), or by cost id.
struct CellFacts {
    static constexpr std::uint32_t kNoClock = 0xFFFFFFFF;

    // `costs`: the costs too (the passes that take no time taken or bytes sent go without).
    explicit CellFacts(const RowStore& rows, bool costs = true);

    std::vector<std::uint8_t> status;   // the class, plus kFailing when 400 or more
    std::vector<std::int8_t> hour;      // -1: none
    std::vector<std::uint32_t> clock;   // hhmmss, or kNoClock when not of the usual form
    std::vector<std::uint32_t> day;     // YYYYMMDD, or 0 when not of the usual form
    std::vector<RequestCost> cost;
    static constexpr std::uint8_t kFailing = 0x80;
};

// The moment of a request as one number, YYYYMMDDhhmmss, from its date's day and its time's
// clock when both have the usual form; 0 otherwise. Such numbers order as the texts do.
inline std::uint64_t MomentOf(std::uint32_t day, std::uint32_t clock) {
    if (day == 0 || clock == CellFacts::kNoClock) return 0;
    return std::uint64_t(day) * 1000000 + clock;
}

// The moments of rows compared: as numbers when both have the usual form, as their texts
// otherwise.
class RowMoments {
public:
    RowMoments(const RowStore& rows, const CellFacts& facts) : m_rows(rows), m_facts(facts) {}
    // The row's moment, 0 when not of the usual form; false when it has no date.
    bool Of(std::size_t row, std::uint64_t& moment) const {
        const std::uint32_t date = m_rows.Cell(row, kDateItem);
        if (date < RowStore::kFirstText) return false;
        const std::uint32_t time = m_rows.Cell(row, kTimeItem);
        moment = time >= RowStore::kFirstText ? MomentOf(m_facts.day[date], m_facts.clock[time]) : 0;
        return true;
    }
    std::string Text(std::size_t row) const {
        std::string text(m_rows.CellText(kDateItem, m_rows.Cell(row, kDateItem)));
        const std::uint32_t time = m_rows.Cell(row, kTimeItem);
        if (time >= RowStore::kFirstText) text.append(" ").append(m_rows.CellText(kTimeItem, time));
        return text;
    }
    bool Before(std::uint64_t moment, std::size_t row, std::uint64_t otherMoment, std::size_t other) const {
        if (moment != 0 && otherMoment != 0) return moment < otherMoment;
        return Text(row) < Text(other);
    }

private:
    const RowStore& m_rows;
    const CellFacts& m_facts;
};

// The earliest and the latest of the rows seen, by their moments (RowMoments).
struct RowSpan {
    static constexpr std::size_t kNoRow = SIZE_MAX;
    std::size_t first = kNoRow, last = kNoRow;
    std::uint64_t firstMoment = 0, lastMoment = 0;
    bool Empty() const { return first == kNoRow; }
    void See(const RowMoments& moments, std::uint64_t moment, std::size_t row) {
        if (Empty() || moments.Before(moment, row, firstMoment, first)) {
            first = row;
            firstMoment = moment;
        }
        if (last == kNoRow || moments.Before(lastMoment, last, moment, row)) {
            last = row;
            lastMoment = moment;
        }
    }
    void Take(const RowMoments& moments, const RowSpan& other) {
        if (other.Empty()) return;
        See(moments, other.firstMoment, other.first);
        See(moments, other.lastMoment, other.last);
    }
};

// The column of TypeFigures::byVerdict a verdict counts in: 0 "真实", 1 "假冒", 2 "未能验证";
// -1 for the others.
inline int VerdictColumn(Verdict verdict) {
    return verdict == Verdict::kGenuine      ? 0
           : verdict == Verdict::kFake       ? 1
           : verdict == Verdict::kUnverified ? 2
                                             : -1;
}

// Calls batch(first, n) for the rows [begin, end), kRowBatch at a time (the last batch may be
// shorter), telling `progress` of them every few thousand rows; it may stop the work
// (Cancelled).
constexpr std::size_t kRowBatch = 64;
template <class Batch>
void ForEachBatch(std::size_t begin, std::size_t end, Progress* progress, const Batch& batch) {
    std::size_t counted = 0;
    for (std::size_t first = begin; first < end; first += kRowBatch) {
        const std::size_t n = std::min(kRowBatch, end - first);
        if ((counted += n) >= 4096) {
            CheckProgress(progress);
            if (progress != nullptr) progress->Advance(counted);
            counted = 0;
        }
        batch(first, n);
    }
}

// A client IP's key: its cell, with its group in the low kGroupBits bits.
inline std::uint64_t IpKeyOf(std::uint32_t cell, std::size_t group) {
    return std::uint64_t(cell) << kGroupBits | group;
}

// The `kMostUrls` URLs requested most, ties by name: the best so far, kept in order.
class TopUrls {
public:
    struct Entry {
        std::uint64_t count;
        std::string_view name;
    };
    // `name` gives the URL's text; it is asked for only when the URL may take a place.
    template <class Name>
    void Offer(std::uint64_t count, const Name& name) {
        if (count == 0) return;
        if (m_best.size() == kMostUrls) {
            const Entry& worst = m_best.back();
            if (count < worst.count) return;
            if (count == worst.count && !(name() < worst.name)) return;
        }
        Insert({count, name()});
    }
    void Merge(const TopUrls& other) {
        for (const Entry& entry : other.m_best) Offer(entry.count, [&] { return entry.name; });
    }
    NamedCounts Named() const {
        NamedCounts named;
        for (const Entry& entry : m_best) named.emplace_back(std::string(entry.name), entry.count);
        return named;
    }

private:
    void Insert(const Entry& entry) {
        const auto at = std::find_if(m_best.begin(), m_best.end(), [&](const Entry& e) {
            return entry.count != e.count ? entry.count > e.count : entry.name < e.name;
        });
        m_best.insert(at, entry);
        if (m_best.size() > kMostUrls) m_best.pop_back();
    }
    std::vector<Entry> m_best;
};

// The `kMostUrls` URLs of the slowest median time, kept in order.
class SlowUrls {
public:
    struct Entry {
        std::uint64_t median;
        std::uint64_t requests;
        std::string_view name;
    };
    void Offer(const Entry& entry) {
        if (m_best.size() == kMostUrls && !Before(entry, m_best.back())) return;
        Insert(entry);
    }
    // Whether an entry of these figures could be kept, whatever its name.
    bool MayTake(std::uint64_t median, std::uint64_t requests) const {
        if (m_best.size() < kMostUrls) return true;
        const Entry& last = m_best.back();
        return median != last.median ? median > last.median : requests >= last.requests;
    }
    std::vector<SlowUrl> Listed() const {
        std::vector<SlowUrl> listed;
        for (const Entry& entry : m_best)
            listed.push_back({std::string(entry.name), entry.requests, entry.median});
        return listed;
    }

private:
    static bool Before(const Entry& a, const Entry& b) {
        if (a.median != b.median) return a.median > b.median;
        if (a.requests != b.requests) return a.requests > b.requests;
        return a.name < b.name;
    }
    void Insert(const Entry& entry) {
        m_best.insert(std::find_if(m_best.begin(), m_best.end(),
                                   [&](const Entry& e) { return Before(entry, e); }),
                      entry);
        if (m_best.size() > kMostUrls) m_best.pop_back();
    }
    std::vector<Entry> m_best;
};

// The median of `times` (reordered), the mean of the middle two for an even number, rounded.
inline std::uint64_t MedianOf(std::vector<std::uint32_t>& times) {
    const std::size_t half = times.size() / 2;
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(half), times.end());
    const std::uint64_t upper = times[half];
    if (times.size() % 2 != 0) return upper;
    const std::uint64_t lower = *std::max_element(times.begin(), times.begin() + std::ptrdiff_t(half));
    return (lower + upper + 1) / 2;
}

// The URL figures of each line: each group, then the unknown type's groups together, then
// all groups together (the last).
struct UrlFigures {
    explicit UrlFigures(std::size_t groups)
        : distinct(groups + 2, 0),
          top(groups + 2),
          failing(groups + 2),
          directories(groups * 2, false) {}
    void Merge(const UrlFigures& other) {
        for (std::size_t t = 0; t < distinct.size(); ++t) {
            distinct[t] += other.distinct[t];
            top[t].Merge(other.top[t]);
            failing[t].Merge(other.failing[t]);
        }
        directories.Add(other.directories);
    }
    std::vector<std::uint64_t> distinct;
    std::vector<TopUrls> top, failing;
    // Requests by directory, column group * 2, and + 1 for the failing ones.
    KeyedCounts directories;
};

// A table of zeroed slots in memory of its own, in large pages where the system has them: the
// tables are probed at random, and with small pages nearly every probe would miss the TLB.
template <class Slot>
class SlotTable {
public:
    explicit SlotTable(std::size_t count)
        : m_bytes(count * sizeof(Slot)),
          m_slots(static_cast<Slot*>(platform::AllocateLarge(m_bytes))),
          m_count(count) {}  // fresh pages read as zeros
    ~SlotTable() { Release(); }
    SlotTable(const SlotTable&) = delete;
    SlotTable& operator=(const SlotTable&) = delete;
    SlotTable(SlotTable&& other) noexcept
        : m_bytes(std::exchange(other.m_bytes, 0)),
          m_slots(std::exchange(other.m_slots, nullptr)),
          m_count(std::exchange(other.m_count, 0)) {}

    Slot& operator[](std::size_t i) { return m_slots[i]; }
    const Slot& operator[](std::size_t i) const { return m_slots[i]; }
    const Slot* begin() const { return m_slots; }
    const Slot* end() const { return m_slots + m_count; }
    void Release() {
        platform::FreeLarge(m_slots, m_bytes);
        m_slots = nullptr;
        m_bytes = m_count = 0;
    }

private:
    std::size_t m_bytes;
    Slot* m_slots;
    std::size_t m_count;
};

// How often a URL came with one group and status class (failing or not) in a run of rows: the
// URL's key, a row that has it, and the group times 2 plus 1 when failing (`tf`, 13 bits)
// with the count (19 bits) in one word. Twelve bytes: a list of distinct URLs keeps one a row.
struct UrlCount {
    static constexpr std::uint32_t kCountBits = 32 - (kGroupBits + 1);
    static constexpr std::uint32_t kMostCount = (1u << kCountBits) - 1;

    std::uint32_t key = 0;  // the URL's cell
    std::uint32_t row = 0;
    std::uint32_t tfCount = 0;  // empty: 0

    std::uint32_t Count() const { return tfCount & kMostCount; }
    std::uint32_t Tf() const { return tfCount >> kCountBits; }
};

// A share's counts: equal (URL, type, class) in nearby rows add up in a small table, and only
// what leaves the table (another text took its place) or stays at the end is kept, so that a
// log of repeated URLs keeps few counts and one of distinct URLs one per row. The client IPs
// are only told apart: the first group each cell came with, by cell, and the keys (IpKeyOf)
// of the rare others.
struct ShareCounts {
    static constexpr std::size_t kWays = 4;  // slots a text may take, in one or two cache lines

    // A URL table as large as the share's rows need, up to 2^18 slots (3 MB: a busy site's
    // day has some hundred thousand URLs per type); `ipCells`: the client IP cells there are.
    ShareCounts(std::size_t rows, std::size_t ipCells)
        : urlBits(BitsFor(rows, 18)), urlTable(std::size_t(1) << urlBits), ipFirst(ipCells) {
        // Room for a count per row, so that the list never moves while it grows; only the
        // pages it fills take memory.
        urls.reserve(rows);
    }
    static int BitsFor(std::size_t rows, int most) {
        int bits = 4;
        while (bits < most && (std::size_t(1) << bits) < rows * 2) ++bits;
        return bits;
    }

    std::size_t UrlSlot(std::uint32_t key, std::uint32_t tf) const {
        return std::size_t(((std::uint64_t(key) << 13 | tf) * 0x9E3779B97F4A7C15ull) >> (64 - urlBits));
    }
    // Asks for the slots ahead of the Add that needs them.
    void Prefetch(std::uint32_t urlKey, std::uint32_t tf, std::uint32_t ipCell) const {
        __builtin_prefetch(&urlTable[UrlSlot(urlKey, tf)]);
        __builtin_prefetch(&ipFirst[ipCell]);
    }
    void AddUrl(std::uint32_t key, std::size_t row, std::uint32_t tf) {
        // The text's place and the next ones of its cache line; when all are taken by other
        // texts, the first is counted out to make room.
        const std::size_t first = UrlSlot(key, tf);
        UrlCount* free = nullptr;
        for (std::size_t i = 0; i < kWays; ++i) {
            UrlCount& slot = urlTable[(first & ~(kWays - 1)) | ((first + i) & (kWays - 1))];
            if (slot.Count() == 0) {
                if (free == nullptr) free = &slot;
                continue;
            }
            if (slot.key == key && slot.Tf() == tf) {
                if (slot.Count() < UrlCount::kMostCount) {
                    ++slot.tfCount;
                    return;
                }
                urls.push_back(slot);
                slot = UrlCount{key, std::uint32_t(row), tf << UrlCount::kCountBits | 1};
                return;
            }
        }
        if (free == nullptr) {
            free = &urlTable[first];
            urls.push_back(*free);
        }
        *free = UrlCount{key, std::uint32_t(row), tf << UrlCount::kCountBits | 1};
    }
    void AddIp(std::uint32_t cell, std::size_t group) {
        std::uint16_t& first = ipFirst[cell];
        const auto mine = std::uint16_t(group + 1);
        if (first == 0) first = mine;
        if (first == mine) return;
        // Another group's: kept once, mostly, as a small table drops repeats.
        const std::uint64_t key = IpKeyOf(cell, group);
        std::uint64_t& recent = ipRecent[std::size_t((key * 0x9E3779B97F4A7C15ull) >> 54)];
        if (recent == key + 1) return;
        recent = key + 1;
        ipMore.push_back(key);
    }
    // The table's counts join the rest; then both are put in key order. The keys have at
    // most so many bits.
    void Finish(int urlKeyBits, int ipKeyBits) {
        for (const UrlCount& slot : urlTable)
            if (slot.Count() != 0) urls.push_back(slot);
        urlTable.Release();
        RadixSort(urls, urlKeyBits, [](const UrlCount& count) { return count.key; });
        RadixSort(ipMore, ipKeyBits, [](std::uint64_t key) { return key; });
        ipMore.erase(std::unique(ipMore.begin(), ipMore.end()), ipMore.end());
    }
    int urlBits;
    SlotTable<UrlCount> urlTable;
    std::vector<UrlCount> urls;
    SlotTable<std::uint16_t> ipFirst;  // by cell: the group plus 1, 0 for none
    std::array<std::uint64_t, 1024> ipRecent{};  // keys plus 1 lately kept in ipMore
    std::vector<std::uint64_t> ipMore;            // in key order once finished
};

// The groups [from, to) of the sums: one group's line, the unknown type's or the totals.
struct GroupRange {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The groups the report counts rows by: the spider table's entries, then the crawlers that
// the agents of the unknown type's rows name, in the order first named. Past kMostGroups, the
// crawlers left share one group, kOtherCrawlers.
class Groups {
public:
    std::size_t size() const { return m_firstCrawler + m_crawlers.size(); }
    std::string_view Name(std::size_t group) const { return m_crawlers[group - m_firstCrawler]; }
    // The group of the crawler named `name`; size() when there is none.
    std::size_t Named(std::string_view name) const {
        const auto found = std::find(m_crawlers.begin(), m_crawlers.end(), name);
        return m_firstCrawler + std::size_t(found - m_crawlers.begin());
    }
    std::size_t Of(const RowStore& rows, std::size_t row) const {
        return Of(rows.SpiderOf(row), rows.AgentOf(row));
    }
    // Of a row of this spider entry (SpiderOf) and agent (AgentOf).
    std::size_t Of(int entry, std::uint32_t agent) const {
        if (entry >= 0) return std::size_t(entry);
        return m_ofAgent[agent == RowStore::kNoAgent ? m_ofAgent.size() - 1 : agent];
    }
    friend Groups GroupsOf(const RowStore& rows, std::size_t spiders);

private:
    std::size_t m_firstCrawler = 0;
    std::vector<std::string_view> m_crawlers;
    std::vector<std::size_t> m_ofAgent;  // by agent number; the last for rows without one
};

// The groups of `rows`, whose spider table has `spiders` entries.
Groups GroupsOf(const RowStore& rows, std::size_t spiders);

// The lines of a report (report.Line's numbering) a row of each group counts in: its own, the
// unknown type's for a crawler's, and the totals.
class GroupLines {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    GroupLines(const RowStore& rows, const SpiderTable& spiders, const SpiderReport& report);
    const Groups& groups() const { return m_groups; }
    std::uint32_t Own(std::size_t group) const { return m_own[group]; }
    std::uint32_t Unknown(std::size_t group) const { return m_unknown[group]; }
    std::uint32_t Totals() const { return m_totals; }
    // The three, kNone for those it has not.
    std::array<std::uint32_t, 3> Of(std::size_t group) const { return {m_own[group], m_unknown[group], m_totals}; }

private:
    Groups m_groups;
    std::vector<std::uint32_t> m_own, m_unknown;
    std::uint32_t m_totals;
};

// The URL figures of each line (see UrlFigures), from the shares' counts, each in key order:
// equal keys from every share are taken together. The groups from `firstCrawler` on are the
// unknown type's. The keys are split in ranges counted side by side.
UrlFigures CountUrls(const RowStore& rows, const std::vector<ShareCounts>& shares,
                     std::size_t groups, std::size_t firstCrawler, Progress* progress);

// The distinct client IPs of each line (as UrlFigures numbers them), from the shares' groups
// of each of `ipCells` cells.
std::vector<std::uint64_t> CountIps(const std::vector<ShareCounts>& shares, std::size_t groups,
                                    std::size_t firstCrawler, std::size_t ipCells);

// The figures of a line, numbered as UrlFigures numbers them, whose rows are those of
// `range`; `partial` is theirs.
void Fill(TypeFigures& figures, Partial& partial, const Sums& sums, const UrlFigures& urls,
          const std::vector<std::uint64_t>& ips, std::size_t line, GroupRange range,
          std::uint64_t all);

// The checked crawlers of the rows, with their verdicts, and the requests of each verdict.
// `lineOf` gives the line of each spider table entry.
// `counted`: the claims of the rows, counted with the rest.
void AddVerdicts(SpiderReport& report, const RowStore& rows, const VerdictStore* verdicts,
                 const std::vector<std::size_t>& lineOf, const ClaimCounter& counted);

}  // namespace botsift::reporting
