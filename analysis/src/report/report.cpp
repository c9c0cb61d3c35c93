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
#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "botsift/base/numbering.h"

namespace botsift {
namespace {

using detail::Numbering;

// The report counts rows by group: each type of the spider table, and for the unknown type's
// rows, each crawler its agents name (see CrawlerName). Keys carry the group in kGroupBits
// bits.
constexpr int kGroupBits = 12;
constexpr std::size_t kMostGroups = (std::size_t(1) << kGroupBits) - 1;

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool NamesACrawler(std::string_view token) {
    for (const std::string_view word : {"bot", "spider", "crawl", "slurp"}) {
        for (std::size_t at = 0; at + word.size() <= token.size(); ++at) {
            if (AsciiEqualNoCase(token.substr(at, word.size()), word)) return true;
        }
    }
    return false;
}

// A three-digit status's class and whether it is 400 or more.
StatusClass ClassOf(std::string_view status, bool& failing) {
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

int HourOf(std::string_view time) {
    if (time.size() < 2 || time[0] < '0' || time[0] > '2' || time[1] < '0' || time[1] > '9') {
        return -1;
    }
    const int hour = (time[0] - '0') * 10 + (time[1] - '0');
    return hour < 24 && (time.size() == 2 || time[2] == ':') ? hour : -1;
}

// Two digits at `at` as a number; -1 when either is not a digit.
int TwoDigits(const char* at) {
    const unsigned tens = unsigned(at[0] - '0'), ones = unsigned(at[1] - '0');
    return tens <= 9 && ones <= 9 ? int(tens * 10 + ones) : -1;
}

// The moment of a request as one number, YYYYMMDDhhmmss, when its date and time have the
// usual form; 0 otherwise. Such numbers order as the texts do.
std::uint64_t MomentOf(std::string_view date, std::string_view time) {
    if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' ||
        time[2] != ':' || time[5] != ':') {
        return 0;
    }
    const char* const d = date.data();
    const char* const t = time.data();
    std::uint64_t moment = 0;
    for (const int pair : {TwoDigits(d), TwoDigits(d + 2), TwoDigits(d + 5), TwoDigits(d + 8),
                           TwoDigits(t), TwoDigits(t + 3), TwoDigits(t + 6)}) {
        if (pair < 0) return 0;
        moment = moment * 100 + std::uint64_t(pair);
    }
    return moment;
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
};

bool MostFirst(const std::pair<std::string, std::uint64_t>& a,
               const std::pair<std::string, std::uint64_t>& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
}

// A text's key for grouping equal texts: 64 well-mixed bits, so that two different texts of
// a log share one with a chance of about n * n / 2^65 (one in two million for four million
// distinct texts).
std::uint64_t KeyOf(std::string_view text) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ (text.size() * 0xC2B2AE3D27D4EB4Full);
    const auto mix = [&](std::uint64_t word) {
        hash ^= word * 0x87C37B91114253D5ull;
        hash = (hash << 31 | hash >> 33) * 0x4CF5AD432745937Full;
    };
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        mix(word);
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < text.size(); ++k)
        tail |= std::uint64_t(static_cast<unsigned char>(text[i + k])) << (8 * k);
    mix(tail);
    // The finalizer of SplitMix64.
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9ull;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBull;
    return hash ^ (hash >> 31);
}

// A client IP's key with its group in the low kGroupBits bits: a usual IPv4 address
// ("a.b.c.d", no leading zeros) as its exact 32 bits with the top bit set; any other text by
// 51 bits of its key.
std::uint64_t IpKeyOf(std::string_view ip, std::size_t type) {
    std::uint64_t address = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4 && i < ip.size()) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < ip.size() && ip[i] >= '0' && ip[i] <= '9' && i - start < 3)
            value = value * 10 + unsigned(ip[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && ip[start] == '0')) break;
        address = address << 8 | value;
        ++parts;
        if (parts < 4) {
            if (i >= ip.size() || ip[i] != '.') break;
            ++i;
        }
    }
    const std::uint64_t key = parts == 4 && i == ip.size()
                                  ? (std::uint64_t(1) << 63) | address << kGroupBits
                                  : (KeyOf(ip) << kGroupBits) & ~(std::uint64_t(1) << 63);
    return key | type;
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
std::uint64_t MedianOf(std::vector<std::uint32_t>& times) {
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
// with the count (19 bits) in one word. Sixteen bytes.
struct UrlCount {
    static constexpr std::uint32_t kCountBits = 32 - (kGroupBits + 1);
    static constexpr std::uint32_t kMostCount = (1u << kCountBits) - 1;

    std::uint64_t key = 0;
    std::uint32_t row = 0;
    std::uint32_t tfCount = 0;  // empty: 0

    std::uint32_t Count() const { return tfCount & kMostCount; }
    std::uint32_t Tf() const { return tfCount >> kCountBits; }
};

// A share's counts: equal (URL, type, class) in nearby rows add up in a small table, and only
// what leaves the table (another text took its place) or stays at the end is kept, so that a
// log of repeated URLs keeps few counts and one of distinct URLs one per row. The same for
// client IPs, whose keys hold their type and are only told apart.
struct ShareCounts {
    static constexpr std::size_t kWays = 4;  // slots a text may take, in one cache line

    // Tables as large as the share's rows need, up to 2^18 URL and 2^19 IP slots (4 MB each:
    // a busy site's day has some hundred thousand of each per type).
    explicit ShareCounts(std::size_t rows)
        : urlBits(BitsFor(rows, 18)),
          ipBits(BitsFor(rows, 19)),
          urlTable(std::size_t(1) << urlBits),
          ipTable(std::size_t(1) << ipBits) {
        // Room for a count per row, so that the lists never move while they grow; only the
        // pages they fill take memory.
        urls.reserve(rows);
        ips.reserve(rows);
    }
    static int BitsFor(std::size_t rows, int most) {
        int bits = 4;
        while (bits < most && (std::size_t(1) << bits) < rows * 2) ++bits;
        return bits;
    }

    std::size_t UrlSlot(std::uint64_t key, std::uint32_t tf) const {
        return std::size_t((key ^ tf * 0x9E3779B97F4A7C15ull) >> (64 - urlBits));
    }
    std::size_t IpSlot(std::uint64_t key) const {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - ipBits));
    }
    // Asks for the slots ahead of the Add that needs them.
    void Prefetch(std::uint64_t urlKey, std::uint32_t tf, std::uint64_t ipKey) const {
        __builtin_prefetch(&urlTable[UrlSlot(urlKey, tf)]);
        __builtin_prefetch(&ipTable[IpSlot(ipKey)]);
    }
    void AddUrl(std::uint64_t key, std::size_t row, std::uint32_t tf) {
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
    void AddIp(std::uint64_t key) {
        // A slot holds its key plus 1, so that 0 marks an empty one (no key is all ones).
        const std::uint64_t stored = key + 1;
        const std::size_t first = IpSlot(key);
        std::uint64_t* free = nullptr;
        for (std::size_t i = 0; i < kWays; ++i) {
            std::uint64_t& slot = ipTable[(first & ~(kWays - 1)) | ((first + i) & (kWays - 1))];
            if (slot == stored) return;
            if (slot == 0 && free == nullptr) free = &slot;
        }
        if (free == nullptr) {
            free = &ipTable[first];
            ips.push_back(*free - 1);
        }
        *free = stored;
    }
    // The table's counts join the rest; then both are put in key order.
    void Finish() {
        for (const UrlCount& slot : urlTable)
            if (slot.Count() != 0) urls.push_back(slot);
        for (const std::uint64_t slot : ipTable)
            if (slot != 0) ips.push_back(slot - 1);
        urlTable.Release();
        ipTable.Release();
        std::sort(urls.begin(), urls.end(),
                  [](const UrlCount& a, const UrlCount& b) { return a.key < b.key; });
        std::sort(ips.begin(), ips.end());
    }
    int urlBits, ipBits;
    SlotTable<UrlCount> urlTable;
    SlotTable<std::uint64_t> ipTable;
    std::vector<UrlCount> urls;
    std::vector<std::uint64_t> ips;
};

// The URL figures of each line (see UrlFigures), from the shares' counts, each in key order:
// equal keys from every share are taken together. The groups from `firstCrawler` on are the
// unknown type's. The keys are split in ranges counted side by side.
UrlFigures CountUrls(const RowStore& rows, const std::vector<ShareCounts>& shares,
                     std::size_t groups, std::size_t firstCrawler, Progress* progress) {
    std::size_t records = 0;
    for (const ShareCounts& share : shares) records += share.urls.size();
    const std::size_t parts = SharesOf(records);
    // Where each part begins in each share's counts.
    const auto startOf = [&](std::size_t part, std::size_t share) {
        const std::vector<UrlCount>& urls = shares[share].urls;
        if (part == 0) return std::size_t(0);
        if (part == parts) return urls.size();
        const std::uint64_t from = ~std::uint64_t(0) / parts * part;
        return std::size_t(
            std::lower_bound(urls.begin(), urls.end(), from,
                             [](const UrlCount& c, std::uint64_t key) { return c.key < key; }) -
            urls.begin());
    };
    const std::size_t unknownLine = groups, allLine = groups + 1;
    std::vector<UrlFigures> figures(parts, UrlFigures(groups));
    RunSideBySide(parts, [&](std::size_t part) {
        UrlFigures& mine = figures[part];
        std::vector<std::size_t> at(shares.size()), end(shares.size());
        for (std::size_t k = 0; k < shares.size(); ++k) {
            at[k] = startOf(part, k);
            end[k] = startOf(part + 1, k);
        }
        std::vector<std::uint64_t> requests(groups, 0), failed(groups, 0);
        std::vector<std::size_t> touched;
        std::size_t sinceCheck = 0;
        constexpr std::size_t kAhead = 16;
        for (;;) {
            // The smallest key left.
            bool any = false;
            std::uint64_t key = 0;
            std::uint32_t row = 0;
            for (std::size_t k = 0; k < shares.size(); ++k) {
                if (at[k] == end[k]) continue;
                // The text of a URL further on may be needed: its row is asked for ahead.
                if (at[k] + kAhead < end[k])
                    rows.PrefetchRecord(shares[k].urls[at[k] + kAhead].row);
                const UrlCount& next = shares[k].urls[at[k]];
                if (!any || next.key < key) {
                    key = next.key;
                    row = next.row;
                }
                any = true;
            }
            if (!any) break;
            for (std::size_t k = 0; k < shares.size(); ++k) {
                const std::vector<UrlCount>& urls = shares[k].urls;
                for (; at[k] < end[k] && urls[at[k]].key == key; ++at[k]) {
                    const std::uint32_t tf = urls[at[k]].Tf();
                    const std::size_t group = tf >> 1;
                    if (requests[group] == 0 && failed[group] == 0) touched.push_back(group);
                    requests[group] += urls[at[k]].Count();
                    if ((tf & 1) != 0) failed[group] += urls[at[k]].Count();
                    ++sinceCheck;
                }
            }
            // The URL's text, read once and only when a list needs it.
            std::string_view name;
            bool named = false;
            const auto nameOf = [&] {
                if (!named) name = rows.SubItemText(row, kUrlItem);
                named = true;
                return name;
            };
            // Its directory's counts, by group. The row was asked for ahead, so its text is near.
            const std::uint32_t directory =
                mine.directories.names.Of(DirectoryOf(nameOf()));
            std::uint64_t all = 0, allFailed = 0, unknown = 0, unknownFailed = 0;
            bool ofUnknown = false;
            for (const std::size_t group : touched) {
                mine.directories.At(directory, group * 2) += std::uint32_t(requests[group] - failed[group]);
                mine.directories.At(directory, group * 2 + 1) += std::uint32_t(failed[group]);
                ++mine.distinct[group];
                mine.top[group].Offer(requests[group], nameOf);
                mine.failing[group].Offer(failed[group], nameOf);
                all += requests[group];
                allFailed += failed[group];
                if (group >= firstCrawler) {
                    ofUnknown = true;
                    unknown += requests[group];
                    unknownFailed += failed[group];
                }
                requests[group] = failed[group] = 0;
            }
            touched.clear();
            if (ofUnknown) {
                ++mine.distinct[unknownLine];
                mine.top[unknownLine].Offer(unknown, nameOf);
                mine.failing[unknownLine].Offer(unknownFailed, nameOf);
            }
            ++mine.distinct[allLine];
            mine.top[allLine].Offer(all, nameOf);
            mine.failing[allLine].Offer(allFailed, nameOf);
            if (sinceCheck >= 65536) {
                CheckProgress(progress);
                sinceCheck = 0;
            }
        }
    });
    for (std::size_t part = 1; part < parts; ++part) figures[0].Merge(figures[part]);
    return std::move(figures[0]);
}

// The distinct client IPs of each line (as UrlFigures numbers them), from the shares' keys,
// each in order.
std::vector<std::uint64_t> CountIps(const std::vector<ShareCounts>& shares, std::size_t groups,
                                    std::size_t firstCrawler) {
    constexpr std::uint64_t kGroupMask = (std::uint64_t(1) << kGroupBits) - 1;
    std::vector<std::uint64_t> distinct(groups + 2, 0);
    std::vector<std::size_t> at(shares.size(), 0);
    bool first = true, firstUnknown = true;
    std::uint64_t last = 0, lastUnknown = 0;
    for (;;) {
        bool any = false;
        std::uint64_t key = 0;
        std::size_t from = 0;
        for (std::size_t k = 0; k < shares.size(); ++k) {
            if (at[k] == shares[k].ips.size()) continue;
            if (!any || shares[k].ips[at[k]] < key) {
                key = shares[k].ips[at[k]];
                from = k;
            }
            any = true;
        }
        if (!any) break;
        ++at[from];
        // Equal addresses lie together, by group within.
        if (!first && key == last) continue;
        const std::size_t group = std::size_t(key & kGroupMask);
        const std::uint64_t address = key & ~kGroupMask;
        ++distinct[group];
        if (first || address != (last & ~kGroupMask)) ++distinct[groups + 1];
        if (group >= firstCrawler && (firstUnknown || address != lastUnknown)) {
            ++distinct[groups];
            firstUnknown = false;
            lastUnknown = address;
        }
        first = false;
        last = key;
    }
    return distinct;
}

// The groups [from, to) of the sums: one group's line, the unknown type's or the totals.
struct GroupRange {
    std::size_t from = 0;
    std::size_t to = 0;
};

// The figures of a line, numbered as UrlFigures numbers them, whose rows are those of
// `range`; `partial` is theirs.
void Fill(TypeFigures& figures, Partial& partial, const Sums& sums, const UrlFigures& urls,
          const std::vector<std::uint64_t>& ips, std::size_t line, GroupRange range,
          std::uint64_t all) {
    figures.requests = partial.requests;
    figures.share = all == 0 ? 0.0 : double(partial.requests) / double(all);
    figures.byStatusClass = partial.byStatusClass;
    figures.byHour = partial.byHour;
    figures.distinctClientIps = ips[line];
    figures.distinctUrls = urls.distinct[line];
    const auto mean = [](std::uint64_t sum, std::uint64_t count) {
        return count == 0 ? 0 : (sum + count / 2) / count;
    };
    figures.timed = partial.timed;
    figures.averageMs = mean(partial.timeSum, partial.timed);
    figures.p95Ms = partial.times.Percentile(95);
    figures.sized = partial.sized;
    figures.bytesSent = partial.bytesSum;
    figures.averageBytes = mean(partial.bytesSum, partial.sized);
    if (partial.seen) {
        const auto moment = [](std::string_view date, std::string_view time) {
            std::string text(date);
            if (!date.empty() && !time.empty()) text += ' ';
            return text.append(time);
        };
        figures.firstSeen = moment(partial.firstDate, partial.firstTime);
        figures.lastSeen = moment(partial.lastDate, partial.lastTime);
    }
    std::vector<std::pair<std::string, std::array<std::uint64_t, kStatusClassCount>>> days;
    for (std::uint32_t id = 0; id < sums.dates.names.size(); ++id) {
        std::array<std::uint64_t, kStatusClassCount> byStatus{};
        for (std::size_t g = range.from; g < range.to; ++g) {
            for (int status = 0; status < kStatusClassCount; ++status)
                byStatus[std::size_t(status)] += sums.dates.Count(id, g * kStatusClassCount + std::size_t(status));
        }
        if (std::accumulate(byStatus.begin(), byStatus.end(), std::uint64_t(0)) != 0)
            days.emplace_back(sums.dates.names.Text(id), byStatus);
    }
    std::sort(days.begin(), days.end());
    for (const auto& [date, byStatus] : days) {
        figures.byDate.emplace_back(date, std::accumulate(byStatus.begin(), byStatus.end(),
                                                          std::uint64_t(0)));
        figures.byDateStatus.push_back(byStatus);
    }
    figures.topUrls = urls.top[line].Named();
    figures.topFailingUrls = urls.failing[line].Named();
    const KeyedCounts& directories = urls.directories;
    for (std::uint32_t id = 0; id < directories.names.size(); ++id) {
        DirectoryFigures directory{std::string(directories.names.Text(id)), 0, 0};
        for (std::size_t g = range.from; g < range.to; ++g) {
            directory.requests += directories.Count(id, g * 2) + directories.Count(id, g * 2 + 1);
            directory.failing += directories.Count(id, g * 2 + 1);
        }
        if (directory.requests != 0) figures.byDirectory.push_back(std::move(directory));
    }
    std::sort(figures.byDirectory.begin(), figures.byDirectory.end(),
              [](const DirectoryFigures& a, const DirectoryFigures& b) {
                  return a.requests != b.requests ? a.requests > b.requests
                                                  : a.directory < b.directory;
              });
}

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
        const int entry = rows.SpiderOf(row);
        if (entry >= 0) return std::size_t(entry);
        const std::uint32_t agent = rows.AgentOf(row);
        return m_ofAgent[agent == RowStore::kNoAgent ? m_ofAgent.size() - 1 : agent];
    }
    friend Groups GroupsOf(const RowStore& rows, std::size_t spiders);

private:
    std::size_t m_firstCrawler = 0;
    std::vector<std::string_view> m_crawlers;
    std::vector<std::size_t> m_ofAgent;  // by agent number; the last for rows without one
};

Groups GroupsOf(const RowStore& rows, std::size_t spiders) {
    Groups groups;
    groups.m_firstCrawler = spiders;
    std::unordered_map<std::string_view, std::size_t> byName;
    const auto groupOf = [&](std::string_view name) {
        if (const auto found = byName.find(name); found != byName.end()) return found->second;
        // The last place is kept for the crawlers that find no room.
        if (groups.size() + 1 >= kMostGroups) {
            name = kOtherCrawlers;
            if (const auto found = byName.find(name); found != byName.end()) return found->second;
        }
        const std::size_t group = groups.size();
        groups.m_crawlers.push_back(name);
        byName.emplace(name, group);
        return group;
    };
    groups.m_ofAgent.reserve(rows.AgentCount() + 1);
    for (std::uint32_t agent = 0; agent < rows.AgentCount(); ++agent)
        groups.m_ofAgent.push_back(groupOf(CrawlerName(rows.Agent(agent))));
    groups.m_ofAgent.push_back(groupOf(kEmptyAgent));
    return groups;
}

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

namespace {

// The checked crawlers of the rows, with their verdicts, and the requests of each verdict.
// `lineOf` gives the line of each spider table entry.
void AddVerdicts(SpiderReport& report, const RowStore& rows, const VerdictStore* verdicts,
                 const std::vector<std::size_t>& lineOf, Progress* progress) {
    if (verdicts == nullptr || verdicts->empty()) return;
    report.verified = true;
    for (const Claim& claim : CollectClaims(rows, progress)) {
        const VerdictEntry* entry =
            verdicts->Find(claim.ip, rows.SpiderLabel(std::size_t(claim.spider)));
        if (entry == nullptr || entry->verdict == Verdict::kNone) continue;  // not checked
        if (std::size_t(claim.spider) >= lineOf.size()) continue;
        const std::size_t type = lineOf[std::size_t(claim.spider)];
        if (type >= report.types.size()) continue;
        const int column = entry->verdict == Verdict::kGenuine      ? 0
                           : entry->verdict == Verdict::kFake       ? 1
                           : entry->verdict == Verdict::kUnverified ? 2
                                                                    : -1;
        if (column >= 0) {
            report.types[type].byVerdict[std::size_t(column)] += claim.requests;
            report.total.byVerdict[std::size_t(column)] += claim.requests;
        } else if (entry->verdict == Verdict::kNoMethod) {
            report.types[type].uncheckable += claim.requests;
            report.total.uncheckable += claim.requests;
        }
        report.claims.push_back(
            ClaimLine{IpText(claim.ip), type, entry->verdict, entry->reason, entry->host,
                      claim.requests, entry->checked});
    }
    std::stable_sort(report.claims.begin(), report.claims.end(),
                     [](const ClaimLine& a, const ClaimLine& b) { return a.requests > b.requests; });
}

}  // namespace

std::string_view DirectoryOf(std::string_view url) {
    if (url.size() < 2 || url[0] != '/') return "/";
    const std::size_t slash = url.find('/', 1);
    return slash == std::string_view::npos ? std::string_view("/") : url.substr(0, slash + 1);
}

std::string_view CrawlerName(std::string_view agent) {
    if (agent.empty() || agent == "-") return kEmptyAgent;
    std::size_t i = 0;
    while (i < agent.size()) {
        while (i < agent.size() && !IsTokenChar(agent[i])) ++i;  // "+" and the rest part tokens
        const std::size_t start = i;
        while (i < agent.size() && IsTokenChar(agent[i])) ++i;
        if (i > start && NamesACrawler(agent.substr(start, i - start))) {
            return agent.substr(start, i - start);
        }
    }
    return kBrowsersAndOthers;
}

SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders, Progress* progress,
                         const VerdictStore* verdicts) {
    const std::size_t spiderCount = spiders.size();
    const Groups groups = GroupsOf(rows, spiderCount);
    const std::size_t groupCount = groups.size();
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    // Each share counts its rows and their URLs and client IPs by key, in key order; the
    // shares' counts are then taken together, so that what the report keeps grows with the
    // distinct texts (at most the rows), not with the distinct texts times the groups.
    std::vector<Sums> sums;
    sums.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) sums.emplace_back(groupCount);
    std::vector<ShareCounts> counts;
    counts.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) counts.emplace_back(count / shares + 1);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t first, std::size_t end) {
        Sums& mine = sums[k];
        ShareCounts& seen = counts[k];
        // Rows go in batches: the keys of a batch are worked out and their table slots asked
        // for first, so that the cache misses of a batch overlap.
        constexpr std::size_t kBatch = 16;
        std::array<std::string_view, kSubItemCount> texts[kBatch];
        int items[kBatch];
        unsigned missing[kBatch];  // the sub-items whose columns the log does not have
        std::uint64_t urlKey[kBatch], ipKey[kBatch];
        std::uint32_t tfOf[kBatch];
        StatusClass statusOf[kBatch];
        RequestCost costOf[kBatch];
        std::size_t counted = 0;  // rows since the last look at `progress`
        for (std::size_t begin = first; begin < end; begin += kBatch) {
            const std::size_t n = std::min(kBatch, end - begin);
            counted += n;
            if (counted >= 4096) {
                CheckProgress(progress);
                if (progress != nullptr) progress->Advance(counted);
                counted = 0;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t row = begin + i;
                missing[i] = 0;
                items[i] = rows.SubItemTexts(row, texts[i], &missing[i], &costOf[i]);
                const std::size_t group = groups.Of(rows, row);
                bool failing = false;
                const StatusClass status =
                    items[i] > kStatusItem ? ClassOf(texts[i][kStatusItem], failing) : kOtherStatus;
                Partial& partial = mine.partials[group];
                ++partial.requests;
                ++partial.byStatusClass[std::size_t(status)];
                tfOf[i] = std::uint32_t(group << 1 | (failing ? 1 : 0));
                statusOf[i] = status;
                urlKey[i] = items[i] > kUrlItem ? KeyOf(texts[i][kUrlItem]) : 0;
                ipKey[i] = items[i] > kClientIpItem ? IpKeyOf(texts[i][kClientIpItem], group) : 0;
                seen.Prefetch(urlKey[i], tfOf[i], ipKey[i]);
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t group = tfOf[i] >> 1;
                Partial& partial = mine.partials[group];
                // A column the log does not have counts nothing.
                const auto has = [&](int item) {
                    return items[i] > item && (missing[i] >> item & 1) == 0;
                };
                const bool hasDate = has(kDateItem), hasTime = has(kTimeItem);
                mine.has[0] |= hasDate;
                mine.has[1] |= hasTime;
                if (hasDate || hasTime) {
                    const std::string_view date = hasDate ? texts[i][kDateItem] : std::string_view();
                    const std::string_view time = hasTime ? texts[i][kTimeItem] : std::string_view();
                    const int hour = hasTime ? HourOf(time) : -1;
                    if (hour >= 0) ++partial.byHour[std::size_t(hour)];
                    if (hasDate) {
                        ++mine.dates.At(mine.dates.names.Of(date),
                                        group * kStatusClassCount + std::size_t(statusOf[i]));
                        const std::uint64_t moment = MomentOf(date, time);
                        if (moment != 0)
                            partial.SeeMoment(moment, begin + i);
                        else
                            partial.See(date, time, moment);
                    }
                }
                const RequestCost cost = costOf[i];
                if (!cost.Empty()) {
                    partial.AddCost(cost);
                    mine.timed |= cost.HasTime();
                    mine.sized |= cost.HasBytes();
                }
                if (has(kUrlItem)) {
                    mine.has[2] = true;
                    seen.AddUrl(urlKey[i], begin + i, tfOf[i]);
                }
                if (has(kClientIpItem)) {
                    mine.has[3] = true;
                    seen.AddIp(ipKey[i]);
                }
            }
        }
        for (Partial& partial : mine.partials) partial.SeeUsual(rows);
        CheckProgress(progress);
        seen.Finish();
    });
    CheckProgress(progress);
    const UrlFigures urls = CountUrls(rows, counts, groupCount, spiderCount, progress);
    const std::vector<std::uint64_t> ips = CountIps(counts, groupCount, spiderCount);
    counts.clear();

    Sums& sum = sums[0];
    for (std::size_t k = 1; k < shares; ++k) {
        for (std::size_t group = 0; group < groupCount; ++group)
            sum.partials[group].Add(sums[k].partials[group]);
        sum.dates.Add(sums[k].dates);
        for (std::size_t c = 0; c < sum.has.size(); ++c) sum.has[c] |= sums[k].has[c];
        sum.timed |= sums[k].timed;
        sum.sized |= sums[k].sized;
    }
    Partial all, unknown;
    for (std::size_t group = 0; group < groupCount; ++group) {
        all.Add(sum.partials[group]);
        if (group >= spiderCount) unknown.Add(sum.partials[group]);
    }

    SpiderReport report;
    report.timed = sum.timed;
    report.sized = sum.sized;
    const auto addLine = [&](std::string_view name, LineKind kind, Partial& partial,
                             std::size_t line, GroupRange range) {
        TypeFigures& figures = report.types.emplace_back();
        figures.name = name;
        figures.kind = kind;
        if (kind == LineKind::kSpider) figures.spider = int(range.from);
        Fill(figures, partial, sum, urls, ips, line, range, all.requests);
    };
    // The line of each spider table entry; none for those without requests.
    std::vector<std::size_t> lineOf(spiderCount, SIZE_MAX);
    for (std::size_t entry = 0; entry < spiderCount; ++entry) {
        const std::string_view label = spiders.Label(int(entry));
        if (sum.partials[entry].requests == 0) {
            if (!label.empty()) report.absentTypes.emplace_back(label);
            continue;
        }
        lineOf[entry] = report.types.size();
        addLine(label, LineKind::kSpider, sum.partials[entry], entry, {entry, entry + 1});
    }
    if (unknown.requests == 0) {
        report.absentTypes.emplace_back(kUnknownSpider);
    } else {
        addLine(kUnknownSpider, LineKind::kUnknown, unknown, groupCount, {spiderCount, groupCount});
        // Its crawlers, most requests first; the names that stand for many crawlers last.
        std::vector<std::size_t> crawlers;
        for (std::size_t group = spiderCount; group < groupCount; ++group)
            if (sum.partials[group].requests != 0) crawlers.push_back(group);
        const auto lastness = [&](std::size_t group) {
            const std::string_view name = groups.Name(group);
            return name == kOtherCrawlers ? 1 : name == kBrowsersAndOthers ? 2 : name == kEmptyAgent ? 3 : 0;
        };
        std::sort(crawlers.begin(), crawlers.end(), [&](std::size_t a, std::size_t b) {
            if (lastness(a) != lastness(b)) return lastness(a) < lastness(b);
            if (sum.partials[a].requests != sum.partials[b].requests)
                return sum.partials[a].requests > sum.partials[b].requests;
            return groups.Name(a) < groups.Name(b);
        });
        for (const std::size_t group : crawlers) {
            addLine(groups.Name(group), LineKind::kCrawler, sum.partials[group], group,
                    {group, group + 1});
            report.unknownByCrawler.emplace_back(groups.Name(group), sum.partials[group].requests);
        }
        std::sort(report.unknownByCrawler.begin(), report.unknownByCrawler.end(), MostFirst);
    }
    report.total.name = "合计";
    Fill(report.total, all, sum, urls, ips, groupCount + 1, {0, groupCount}, all.requests);

    if (count > 0) {
        const char* const names[] = {"date", "time", "cs-uri-stem", "c-ip"};
        for (std::size_t c = 0; c < sum.has.size(); ++c)
            if (!sum.has[c]) report.missingColumns.emplace_back(names[c]);
    }
    AddVerdicts(report, rows, verdicts, lineOf, progress);
    return report;
}

std::string AbsentTypesLine(const SpiderReport& report) {
    if (report.absentTypes.empty()) return {};
    std::string line = "没有请求的类型：";
    for (std::size_t i = 0; i < report.absentTypes.size(); ++i) {
        if (i > 0) line += "、";
        line += report.absentTypes[i];
    }
    return line;
}

std::string ReportNotes(const SpiderReport& report) {
    std::string notes = MissingColumnsLine(report);
    const std::string absent = AbsentTypesLine(report);
    if (!notes.empty() && !absent.empty()) notes += '\n';
    return notes + absent;
}

std::string MissingColumnsLine(const SpiderReport& report) {
    if (report.missingColumns.empty()) return {};
    std::string line = "日志中没有以下列，相关数字以“" + std::string(kNoFigure) + "”表示：";
    for (std::size_t i = 0; i < report.missingColumns.size(); ++i) {
        if (i > 0) line += "、";
        line += report.missingColumns[i];
    }
    return line;
}

namespace {

std::string Share(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

// A crawler's line stands under the unknown type's.
std::string LineName(const TypeFigures& figures) {
    return figures.kind == LineKind::kCrawler ? "└ " + figures.name : figures.name;
}

std::vector<std::string> TypeLine(const SpiderReport& report, const TypeFigures& figures) {
    const auto missing = [&](std::string_view column) {
        return std::find(report.missingColumns.begin(), report.missingColumns.end(), column) !=
               report.missingColumns.end();
    };
    const auto figure = [&](std::string_view column, std::string text) {
        return missing(column) ? std::string(kNoFigure) : text;
    };
    std::vector<std::string> line{LineName(figures), GroupedNumber(figures.requests),
                                  Share(figures.share)};
    for (const std::uint64_t n : figures.byStatusClass) line.push_back(GroupedNumber(n));
    line.push_back(figure("c-ip", GroupedNumber(figures.distinctClientIps)));
    line.push_back(figure("cs-uri-stem", GroupedNumber(figures.distinctUrls)));
    // Without dates the moments of days apart would compare as one day's.
    line.push_back(figure("date", figures.firstSeen));
    line.push_back(figure("date", figures.lastSeen));
    // A type none of whose addresses can be checked says so, not three zeros.
    const bool uncheckable = figures.uncheckable != 0 && figures.byVerdict == decltype(figures.byVerdict){};
    for (const std::uint64_t n : figures.byVerdict) {
        line.push_back(!report.verified ? std::string(kNoFigure)
                       : uncheckable    ? std::string(VerdictText(Verdict::kNoMethod))
                                        : GroupedNumber(n));
    }
    // A line none of whose rows has the figure shows kNoFigure.
    const auto cost = [](std::uint64_t n, std::uint64_t of) {
        return of == 0 ? std::string(kNoFigure) : GroupedNumber(n);
    };
    if (report.timed) {
        line.push_back(cost(figures.averageMs, figures.timed));
        line.push_back(cost(figures.p95Ms, figures.timed));
    }
    if (report.sized) {
        line.push_back(cost(figures.bytesSent, figures.sized));
        line.push_back(cost(figures.averageBytes, figures.sized));
    }
    return line;
}


TextTable ClaimsTable(const SpiderReport& report, std::size_t type) {
    TextTable table{{"访问IP", "蜘蛛类型", "主机名", "验证结果", "原因", "请求数", "验证时间"}, {}};
    for (const ClaimLine& claim : report.claims) {
        if (type < report.types.size() && claim.type != type) continue;
        table.rows.push_back({claim.ip, report.types[claim.type].name, claim.host,
                              std::string(VerdictText(claim.verdict)),
                              std::string(ReasonText(claim.reason)),
                              GroupedNumber(claim.requests),
                              claim.checked == 0 ? std::string() : CheckedTimeText(claim.checked)});
    }
    return table;
}

TextTable NamedTable(std::string_view caption, const NamedCounts& counts) {
    TextTable table{{std::string(caption), "次数"}, {}};
    for (const auto& [name, count] : counts) table.rows.push_back({name, GroupedNumber(count)});
    return table;
}

}  // namespace

TextTable TypesTable(const SpiderReport& report) {
    TextTable table{{"蜘蛛类型", "请求数", "占比", "2xx", "3xx", "4xx", "5xx", "其他状态",
                     "访问IP数", "URL数", "最早访问", "最近访问", "真实", "假冒", "未能验证"},
                    {}};
    if (report.timed) table.captions.insert(table.captions.end(), {"平均耗时(ms)", "95%耗时(ms)"});
    if (report.sized) table.captions.insert(table.captions.end(), {"发送字节", "平均字节"});
    for (const TypeFigures& type : report.types) table.rows.push_back(TypeLine(report, type));
    table.rows.push_back(TypeLine(report, report.total));
    return table;
}

TextTable TypesTableWithHours(const SpiderReport& report) {
    TextTable table = TypesTable(report);
    for (int hour = 0; hour < 24; ++hour) table.captions.push_back(HourLabel(hour));
    for (std::size_t line = 0; line < table.rows.size(); ++line) {
        const TypeFigures& figures = report.Line(line);
        for (const std::uint64_t n : figures.byHour) table.rows[line].push_back(GroupedNumber(n));
    }
    return table;
}

namespace {

TextTable SlowUrlsTable(const std::vector<SlowUrl>& slowUrls) {
    TextTable table{{"URL", "请求数", "中位耗时(ms)"}, {}};
    for (const SlowUrl& url : slowUrls) {
        table.rows.push_back({url.url, GroupedNumber(url.requests), GroupedNumber(url.medianMs)});
    }
    return table;
}

}  // namespace

TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = report.Line(type);
    switch (detail) {
        case Detail::kTopUrls:
            return NamedTable("URL", figures.topUrls);
        case Detail::kTopFailingUrls:
            return NamedTable("URL", figures.topFailingUrls);
        case Detail::kByDate: {
            // Each day's requests, and how they went.
            TextTable table{{"日期", "次数", "2xx", "3xx", "4xx", "5xx"}, {}};
            for (std::size_t day = 0; day < figures.byDate.size(); ++day) {
                std::vector<std::string> line{figures.byDate[day].first,
                                              GroupedNumber(figures.byDate[day].second)};
                for (int status = k2xx; status <= k5xx; ++status)
                    line.push_back(GroupedNumber(figures.byDateStatus[day][std::size_t(status)]));
                table.rows.push_back(std::move(line));
            }
            return table;
        }
        case Detail::kVerification:
            return ClaimsTable(report, type);
        case Detail::kDirectories: {
            TextTable table{{"目录", "请求数", "失败数"}, {}};
            for (const DirectoryFigures& directory : figures.byDirectory) {
                table.rows.push_back({directory.directory, GroupedNumber(directory.requests),
                                      GroupedNumber(directory.failing)});
            }
            return table;
        }
        case Detail::kSlowUrls:
            return SlowUrlsTable(figures.slowUrls);
        case Detail::kCrawlers:
        case Detail::kCount:
            break;
    }
    const bool named = type >= report.types.size() || figures.kind == LineKind::kUnknown;
    return NamedTable("爬虫名称", named ? report.unknownByCrawler : NamedCounts{});
}

TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail,
                      TableOrder order) {
    TextTable table = DetailTable(report, type, detail);
    if (order.column >= 0) SortTable(table, std::size_t(order.column), order.descending);
    return table;
}

std::uint64_t ChartCeiling(std::uint64_t busiest) {
    std::uint64_t step = 1;
    while (step * kChartSteps < busiest) {
        if (step * 2 * kChartSteps >= busiest) {
            step *= 2;
        } else if (step * 5 * kChartSteps >= busiest) {
            step *= 5;
        } else {
            step *= 10;
        }
    }
    return step * kChartSteps;
}

bool SpansDays(const SpiderReport& report) { return report.total.byDate.size() >= 2; }

ChartData ReportChart(const SpiderReport& report, ChartKind kind,
                      const std::set<std::size_t>& hidden) {
    ChartData chart;
    const bool days = kind == ChartKind::kDays;
    chart.title = days ? kDayChartTitle : kChartTitle;
    chart.unit = days ? "日期" : "时";
    const NamedCounts& dates = report.total.byDate;
    if (days) {
        // "2024-03-05" shows as "03-05"; other texts as they are.
        for (const auto& [date, n] : dates)
            chart.labels.push_back(date.size() == 10 && date[4] == '-' ? date.substr(5) : date);
    } else {
        for (int hour = 0; hour < 24; ++hour) chart.labels.push_back(std::to_string(hour));
    }
    std::uint64_t busiest = 0;
    for (std::size_t type = 0; type < report.types.size(); ++type) {
        const TypeFigures& figures = report.types[type];
        // Crawler lines are part of the unknown type's; types that never came stay out.
        if (figures.requests == 0 || figures.kind == LineKind::kCrawler) continue;
        ChartLine line{type, {}, hidden.count(type) != 0};
        if (days) {
            // Both lists are in date order; a day the type missed counts 0.
            line.values.assign(dates.size(), 0);
            std::size_t at = 0;
            for (const auto& [date, n] : figures.byDate) {
                while (at < dates.size() && dates[at].first < date) ++at;
                if (at < dates.size() && dates[at].first == date) line.values[at] = n;
            }
        } else {
            line.values.assign(figures.byHour.begin(), figures.byHour.end());
        }
        if (!line.hidden) {
            for (const std::uint64_t n : line.values) busiest = std::max(busiest, n);
        }
        chart.lines.push_back(std::move(line));
    }
    chart.ceiling = ChartCeiling(busiest);
    return chart;
}

std::string ReportCsvName() { return std::string(kReportTitle) + ".csv"; }

std::string ReportCsvName(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = report.Line(type);
    std::string name(kReportTitle);
    name += '-';
    name += figures.name;
    name += '-';
    name += kDetailCaptions[std::size_t(detail)];
    name += ".csv";
    return name;
}

std::string HourLabel(int hour) { return std::to_string(hour) + "时"; }

namespace {

// A text of digits, with "," between groups, as a number; nothing for any other text.
std::optional<std::uint64_t> NumberOf(std::string_view text) {
    if (text.empty() || text.size() > 26) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c == ',') continue;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

}  // namespace

bool IsFigureText(std::string_view text) {
    if (text == kNoFigure) return true;
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == '%';
    });
}

namespace {

// The table with its figures written plain, for spreadsheets.
TextTable PlainFigures(TextTable table) {
    for (std::vector<std::string>& row : table.rows) {
        for (std::string& cell : row) {
            if (IsFigureText(cell)) std::erase(cell, ',');
        }
    }
    return table;
}

}  // namespace

void ExportReportCsv(TextTable table, const std::string& path) {
    ExportCsv(PlainFigures(std::move(table)), path);
}

std::string ReportTabsCsvName() { return std::string(kReportTitle) + "-全部.csv"; }

std::string ReportTabsCsvName(const SpiderReport& report, std::size_t type) {
    const TypeFigures& figures = report.Line(type);
    return std::string(kReportTitle) + "-" + figures.name + "-全部.csv";
}

std::string ExportLineText(const SpiderReport& report, std::size_t type) {
    return "导出“" + report.Line(type).name + "”的标签页…";
}

std::vector<std::size_t> EveryLine(const SpiderReport& report) {
    std::vector<std::size_t> lines(report.types.size() + 1);
    for (std::size_t line = 0; line < lines.size(); ++line) lines[line] = line;
    return lines;
}

void ExportReportTabs(const SpiderReport& report, const std::vector<std::size_t>& lines,
                      const std::string& path, const std::vector<std::vector<SlowUrl>>* slowUrls) {
    std::string text(kUtf8Mark);
    const auto section = [&](const std::string& title, const TextTable& table) {
        if (text.size() > kUtf8Mark.size()) text += "\r\n";
        AppendCsvRecord(text, {title});
        AppendCsvRecord(text, table.captions);
        for (const std::vector<std::string>& row : PlainFigures(table).rows) AppendCsvRecord(text, row);
    };
    section(std::string(kReportTitle), TypesTableWithHours(report));
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::size_t type = lines[at];
        const TypeFigures& figures = report.Line(type);
        for (std::size_t detail = 0; detail < kDetailCaptions.size(); ++detail) {
            section(figures.name + " - " + std::string(kDetailCaptions[detail]),
                    Detail(detail) == Detail::kSlowUrls && slowUrls != nullptr &&
                            at < slowUrls->size()
                        ? SlowUrlsTable((*slowUrls)[at])
                        : DetailTable(report, type, Detail(detail)));
        }
    }
    platform::OutputFile file(path);
    file.Write(text);
    file.Commit();
}

void ExportReportTabs(const SpiderReport& report, std::size_t type, const std::string& path) {
    ExportReportTabs(report, std::vector<std::size_t>{type}, path);
}

void SortTable(TextTable& table, std::size_t column, bool descending) {
    const auto before = [column](const std::vector<std::string>& a,
                                 const std::vector<std::string>& b) {
        const std::string_view x = column < a.size() ? std::string_view(a[column]) : "";
        const std::string_view y = column < b.size() ? std::string_view(b[column]) : "";
        const std::optional<std::uint64_t> m = NumberOf(x), n = NumberOf(y);
        if (m && n) return *m < *n;
        if (m || n) return m.has_value();
        return x < y;
    };
    std::stable_sort(table.rows.begin(), table.rows.end(),
                     [&](const auto& a, const auto& b) {
                         return descending ? before(b, a) : before(a, b);
                     });
}

std::string CheckedTimeText(std::int64_t seconds) {
    const std::time_t time = std::time_t(seconds);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace botsift
