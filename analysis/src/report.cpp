#include "botsift/report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>
#include <unordered_map>

#include "botsift/parallel.h"
#include "botsift/platform.h"
#include "botsift/text.h"
#include "numbering.h"

namespace botsift {
namespace {

using detail::Numbering;

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

bool NamesACrawler(std::string_view token) {
    std::string lower(token);
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const std::string_view word : {"bot", "spider", "crawl", "slurp"}) {
        if (lower.find(word) != std::string::npos) return true;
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

// The moment of a request as one number, YYYYMMDDhhmmss, when its date and time have the
// usual form; 0 otherwise. Such numbers order as the texts do.
std::uint64_t MomentOf(std::string_view date, std::string_view time) {
    if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' ||
        time[2] != ':' || time[5] != ':') {
        return 0;
    }
    std::uint64_t moment = 0;
    for (const std::string_view part : {date, time}) {
        for (const char c : part) {
            if (c == '-' || c == ':') continue;
            if (c < '0' || c > '9') return 0;
            moment = moment * 10 + std::uint64_t(c - '0');
        }
    }
    return moment;
}

// One spider type's figures that do not depend on texts.
struct Partial {
    std::uint64_t requests = 0;
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::array<std::uint64_t, 24> byHour{};
    std::string_view firstDate, firstTime, lastDate, lastTime;
    std::uint64_t firstMoment = 0, lastMoment = 0;
    bool seen = false;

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
    void Add(const Partial& other) {
        requests += other.requests;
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

// What one share of the rows adds up besides the URLs and client IPs.
struct Sums {
    Sums(std::size_t types, std::size_t agents)
        : partials(types), dates(types * kStatusClassCount, true), byAgent(agents + 1, 0) {}

    std::vector<Partial> partials;
    KeyedCounts dates;        // column type * kStatusClassCount + status class
    std::vector<std::uint64_t> byAgent;  // the unknown type's rows by agent; the last: none
    std::array<bool, 4> has{};           // a row had a date, a time, a URL, a client IP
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

// A client IP's key with its type in the low eight bits (a spider table has at most 254
// entries): a usual IPv4 address ("a.b.c.d", no leading zeros) as its exact 32 bits with the
// top bit set; any other text by 55 bits of its key.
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
                                  ? (std::uint64_t(1) << 63) | address << 8
                                  : (KeyOf(ip) << 8) & ~(std::uint64_t(1) << 63);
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

// The URL figures of each type, and of all types together (the last).
struct UrlFigures {
    explicit UrlFigures(std::size_t types)
        : distinct(types + 1, 0), top(types + 1), failing(types + 1), directories(types * 2, false) {}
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
    // Requests by directory, column type * 2, and + 1 for the failing ones.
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

// How often a URL came with one type and status class (failing or not) in a run of rows: the
// URL's key, a row that has it, and the type times 2 plus 1 when failing (`tf`, nine bits)
// with the count (23 bits) in one word. Sixteen bytes.
struct UrlCount {
    static constexpr std::uint32_t kCountBits = 23;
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

// The URL figures of each type, and of all types together (the last), from the shares'
// counts, each in key order: equal keys from every share are taken together. The keys are
// split in ranges counted side by side.
UrlFigures CountUrls(const RowStore& rows, const std::vector<ShareCounts>& shares,
                     std::size_t types, Progress* progress) {
    std::size_t records = 0;
    for (const ShareCounts& share : shares) records += share.urls.size();
    const std::size_t parts = records < 65536 ? 1 : WorkerCount();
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
    std::vector<UrlFigures> figures(parts, UrlFigures(types));
    RunSideBySide(parts, [&](std::size_t part) {
        UrlFigures& mine = figures[part];
        std::vector<std::size_t> at(shares.size()), end(shares.size());
        for (std::size_t k = 0; k < shares.size(); ++k) {
            at[k] = startOf(part, k);
            end[k] = startOf(part + 1, k);
        }
        std::vector<std::uint64_t> requests(types, 0), failed(types, 0);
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
                    const std::size_t type = tf >> 1;
                    if (requests[type] == 0 && failed[type] == 0) touched.push_back(type);
                    requests[type] += urls[at[k]].Count();
                    if ((tf & 1) != 0) failed[type] += urls[at[k]].Count();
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
            // Its directory's counts, by type. The row was asked for ahead, so its text is near.
            const std::uint32_t directory =
                mine.directories.names.Of(DirectoryOf(nameOf()));
            std::uint64_t all = 0, allFailed = 0;
            for (const std::size_t type : touched) {
                mine.directories.At(directory, type * 2) += std::uint32_t(requests[type] - failed[type]);
                mine.directories.At(directory, type * 2 + 1) += std::uint32_t(failed[type]);
                ++mine.distinct[type];
                mine.top[type].Offer(requests[type], nameOf);
                mine.failing[type].Offer(failed[type], nameOf);
                all += requests[type];
                allFailed += failed[type];
                requests[type] = failed[type] = 0;
            }
            touched.clear();
            ++mine.distinct[types];
            mine.top[types].Offer(all, nameOf);
            mine.failing[types].Offer(allFailed, nameOf);
            if (sinceCheck >= 65536) {
                CheckProgress(progress);
                sinceCheck = 0;
            }
        }
    });
    for (std::size_t part = 1; part < parts; ++part) figures[0].Merge(figures[part]);
    return std::move(figures[0]);
}

// The distinct client IPs of each type, and of all (the last), from the shares' keys, each
// in order.
std::vector<std::uint64_t> CountIps(const std::vector<ShareCounts>& shares, std::size_t types) {
    constexpr std::uint64_t kTypeBits = 0xFF;
    std::vector<std::uint64_t> distinct(types + 1, 0);
    std::vector<std::size_t> at(shares.size(), 0);
    bool first = true;
    std::uint64_t last = 0;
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
        // Equal addresses lie together, by type within.
        if (!first && key == last) continue;
        ++distinct[std::size_t(key & kTypeBits)];
        if (first || (key & ~kTypeBits) != (last & ~kTypeBits)) ++distinct[types];
        first = false;
        last = key;
    }
    return distinct;
}

// The figures of type `type`, or of every type together when `type` is the number of types.
void Fill(TypeFigures& figures, const Partial& partial, const Sums& sums, const UrlFigures& urls,
          const std::vector<std::uint64_t>& ips, std::size_t type, std::uint64_t all) {
    const std::size_t types = sums.partials.size();
    figures.requests = partial.requests;
    figures.share = all == 0 ? 0.0 : double(partial.requests) / double(all);
    figures.byStatusClass = partial.byStatusClass;
    figures.byHour = partial.byHour;
    figures.distinctClientIps = ips[type];
    figures.distinctUrls = urls.distinct[type];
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
        for (std::size_t t = type == types ? 0 : type; t <= (type == types ? types - 1 : type); ++t) {
            for (int status = 0; status < kStatusClassCount; ++status)
                byStatus[std::size_t(status)] += sums.dates.Count(id, t * kStatusClassCount + std::size_t(status));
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
    figures.topUrls = urls.top[type].Named();
    figures.topFailingUrls = urls.failing[type].Named();
    const KeyedCounts& directories = urls.directories;
    for (std::uint32_t id = 0; id < directories.names.size(); ++id) {
        DirectoryFigures directory{std::string(directories.names.Text(id)), 0, 0};
        for (std::size_t t = type == types ? 0 : type; t <= (type == types ? types - 1 : type); ++t) {
            directory.requests += directories.Count(id, t * 2) + directories.Count(id, t * 2 + 1);
            directory.failing += directories.Count(id, t * 2 + 1);
        }
        if (directory.requests != 0) figures.byDirectory.push_back(std::move(directory));
    }
    std::sort(figures.byDirectory.begin(), figures.byDirectory.end(),
              [](const DirectoryFigures& a, const DirectoryFigures& b) {
                  return a.requests != b.requests ? a.requests > b.requests
                                                  : a.directory < b.directory;
              });
}

// The checked crawlers of the rows, with their verdicts, and the requests of each verdict.
void AddVerdicts(SpiderReport& report, const RowStore& rows, const VerdictStore* verdicts,
                 Progress* progress) {
    if (verdicts == nullptr || verdicts->empty()) return;
    report.verified = true;
    for (const Claim& claim : CollectClaims(rows, progress)) {
        const VerdictEntry* entry =
            verdicts->Find(claim.ip, rows.SpiderLabel(std::size_t(claim.spider)));
        if (entry == nullptr || entry->verdict == Verdict::kNone) continue;  // not checked
        const std::size_t type = std::size_t(claim.spider);
        const int column = entry->verdict == Verdict::kGenuine      ? 0
                           : entry->verdict == Verdict::kFake       ? 1
                           : entry->verdict == Verdict::kUnverified ? 2
                                                                    : -1;
        if (column >= 0) {
            report.types[type].byVerdict[std::size_t(column)] += claim.requests;
            report.total.byVerdict[std::size_t(column)] += claim.requests;
        }
        report.claims.push_back(
            ClaimLine{IpText(claim.ip), type, entry->verdict, entry->host, claim.requests,
                      entry->checked});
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
    const std::size_t types = spiders.size() + 1;  // the unknown type last
    const std::size_t count = rows.size();
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    // Each share counts its rows and their URLs and client IPs by key, in key order; the
    // shares' counts are then taken together, so that what the report keeps grows with the
    // distinct texts (at most the rows), not with the distinct texts times the types.
    std::vector<Sums> sums;
    sums.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) sums.emplace_back(types, rows.AgentCount());
    std::vector<ShareCounts> counts;
    counts.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) counts.emplace_back(count / shares + 1);
    RunSideBySide(shares, [&](std::size_t k) {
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
        const std::size_t end = count * (k + 1) / shares;
        std::size_t counted = 0;  // rows since the last look at `progress`
        for (std::size_t begin = count * k / shares; begin < end; begin += kBatch) {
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
                items[i] = rows.SubItemTexts(row, texts[i], &missing[i]);
                const int entry = rows.SpiderOf(row);
                const std::size_t type = entry < 0 ? types - 1 : std::size_t(entry);
                bool failing = false;
                const StatusClass status =
                    items[i] > kStatusItem ? ClassOf(texts[i][kStatusItem], failing) : kOtherStatus;
                Partial& partial = mine.partials[type];
                ++partial.requests;
                ++partial.byStatusClass[std::size_t(status)];
                tfOf[i] = std::uint32_t(type << 1 | (failing ? 1 : 0));
                statusOf[i] = status;
                urlKey[i] = items[i] > kUrlItem ? KeyOf(texts[i][kUrlItem]) : 0;
                ipKey[i] = items[i] > kClientIpItem ? IpKeyOf(texts[i][kClientIpItem], type) : 0;
                seen.Prefetch(urlKey[i], tfOf[i], ipKey[i]);
                if (entry < 0) {
                    const std::uint32_t agent = rows.AgentOf(row);
                    ++mine.byAgent[agent == RowStore::kNoAgent ? mine.byAgent.size() - 1 : agent];
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t type = tfOf[i] >> 1;
                // A column the log does not have counts nothing.
                const auto has = [&](int item) {
                    return items[i] > item && (missing[i] >> item & 1) == 0;
                };
                const bool hasDate = has(kDateItem), hasTime = has(kTimeItem);
                mine.has[0] |= hasDate;
                mine.has[1] |= hasTime;
                if (hasDate || hasTime) {
                    Partial& partial = mine.partials[type];
                    const std::string_view date = hasDate ? texts[i][kDateItem] : std::string_view();
                    const std::string_view time = hasTime ? texts[i][kTimeItem] : std::string_view();
                    const int hour = hasTime ? HourOf(time) : -1;
                    if (hour >= 0) ++partial.byHour[std::size_t(hour)];
                    if (hasDate) {
                        ++mine.dates.At(mine.dates.names.Of(date),
                                        type * kStatusClassCount + std::size_t(statusOf[i]));
                        partial.See(date, time, MomentOf(date, time));
                    }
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
        CheckProgress(progress);
        seen.Finish();
    });
    CheckProgress(progress);
    const UrlFigures urls = CountUrls(rows, counts, types, progress);
    const std::vector<std::uint64_t> ips = CountIps(counts, types);
    counts.clear();

    Sums& sum = sums[0];
    for (std::size_t k = 1; k < shares; ++k) {
        for (std::size_t type = 0; type < types; ++type)
            sum.partials[type].Add(sums[k].partials[type]);
        sum.dates.Add(sums[k].dates);
        for (std::size_t agent = 0; agent < sum.byAgent.size(); ++agent)
            sum.byAgent[agent] += sums[k].byAgent[agent];
    }
    Partial all;
    for (const Partial& partial : sum.partials) all.Add(partial);

    SpiderReport report;
    report.types.resize(types);
    for (std::size_t type = 0; type < types; ++type) {
        report.types[type].name =
            type + 1 < types ? std::string(spiders.Label(int(type))) : std::string(kUnknownSpider);
        Fill(report.types[type], sum.partials[type], sum, urls, ips, type, all.requests);
    }
    report.total.name = "合计";
    Fill(report.total, all, sum, urls, ips, types, all.requests);

    std::unordered_map<std::string_view, std::uint64_t> crawlers;
    const std::vector<std::uint64_t>& agents = sum.byAgent;
    for (std::size_t agent = 0; agent + 1 < agents.size(); ++agent) {
        if (agents[agent] != 0)
            crawlers[CrawlerName(rows.Agent(std::uint32_t(agent)))] += agents[agent];
    }
    if (agents.back() != 0) crawlers[kEmptyAgent] += agents.back();
    for (const auto& [name, requests] : crawlers)
        report.unknownByCrawler.emplace_back(name, requests);
    std::sort(report.unknownByCrawler.begin(), report.unknownByCrawler.end(), MostFirst);
    if (count > 0) {
        const char* const names[] = {"date", "time", "cs-uri-stem", "c-ip"};
        for (std::size_t c = 0; c < sum.has.size(); ++c)
            if (!sum.has[c]) report.missingColumns.emplace_back(names[c]);
    }
    AddVerdicts(report, rows, verdicts, progress);
    return report;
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

std::vector<std::string> TypeLine(const SpiderReport& report, const TypeFigures& figures) {
    const auto missing = [&](std::string_view column) {
        return std::find(report.missingColumns.begin(), report.missingColumns.end(), column) !=
               report.missingColumns.end();
    };
    const auto figure = [&](std::string_view column, std::string text) {
        return missing(column) ? std::string(kNoFigure) : text;
    };
    std::vector<std::string> line{figures.name, GroupedNumber(figures.requests),
                                  Share(figures.share)};
    for (const std::uint64_t n : figures.byStatusClass) line.push_back(GroupedNumber(n));
    line.push_back(figure("c-ip", GroupedNumber(figures.distinctClientIps)));
    line.push_back(figure("cs-uri-stem", GroupedNumber(figures.distinctUrls)));
    // Without dates the moments of days apart would compare as one day's.
    line.push_back(figure("date", figures.firstSeen));
    line.push_back(figure("date", figures.lastSeen));
    for (const std::uint64_t n : figures.byVerdict) {
        line.push_back(report.verified ? GroupedNumber(n) : std::string(kNoFigure));
    }
    return line;
}

TextTable ClaimsTable(const SpiderReport& report, std::size_t type) {
    TextTable table{{"访问IP", "蜘蛛类型", "主机名", "验证结果", "请求数", "验证时间"}, {}};
    for (const ClaimLine& claim : report.claims) {
        if (type < report.types.size() && claim.type != type) continue;
        table.rows.push_back({claim.ip, report.types[claim.type].name, claim.host,
                              std::string(VerdictText(claim.verdict)),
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
    for (const TypeFigures& type : report.types) table.rows.push_back(TypeLine(report, type));
    table.rows.push_back(TypeLine(report, report.total));
    return table;
}

TextTable TypesTableWithHours(const SpiderReport& report) {
    TextTable table = TypesTable(report);
    for (int hour = 0; hour < 24; ++hour) table.captions.push_back(HourLabel(hour));
    for (std::size_t line = 0; line < table.rows.size(); ++line) {
        const TypeFigures& figures = line < report.types.size() ? report.types[line] : report.total;
        for (const std::uint64_t n : figures.byHour) table.rows[line].push_back(GroupedNumber(n));
    }
    return table;
}

TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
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
        case Detail::kCrawlers:
        case Detail::kCount:
            break;
    }
    return NamedTable("爬虫名称",
                      type + 1 == report.types.size() ? report.unknownByCrawler : NamedCounts{});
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

ScreenRect ReportPlace(const ScreenRect& mainWindow, const ScreenRect& workArea, int width,
                       int height) {
    ScreenRect place{0, 0, std::min(width, workArea.width), std::min(height, workArea.height)};
    const int areaRight = workArea.left + workArea.width;
    const int mainRight = mainWindow.left + mainWindow.width;
    const int roomRight = areaRight - mainRight;
    const int roomLeft = mainWindow.left - workArea.left;
    const bool right = roomRight >= place.width || (roomLeft < place.width && roomRight >= roomLeft);
    place.left = right ? mainRight : mainWindow.left - place.width;
    place.top = mainWindow.top;
    place.left = std::clamp(place.left, workArea.left, areaRight - place.width);
    place.top = std::clamp(place.top, workArea.top, workArea.top + workArea.height - place.height);
    return place;
}

bool SpansDays(const SpiderReport& report) { return report.total.byDate.size() >= 2; }

ChartData ReportChart(const SpiderReport& report, ChartKind kind) {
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
        if (figures.requests == 0) continue;  // types that never came stay out of the legend
        ChartLine line{type, {}};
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
        for (const std::uint64_t n : line.values) busiest = std::max(busiest, n);
        chart.lines.push_back(std::move(line));
    }
    chart.ceiling = ChartCeiling(busiest);
    return chart;
}

std::string ReportCsvName() { return std::string(kReportTitle) + ".csv"; }

std::string ReportCsvName(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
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

std::string ReportTabsCsvName(const SpiderReport& report, std::size_t type) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
    return std::string(kReportTitle) + "-" + figures.name + "-全部.csv";
}

void ExportReportTabs(const SpiderReport& report, std::size_t type, const std::string& path) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
    std::string text(kUtf8Mark);
    const auto section = [&](const std::string& title, const TextTable& table) {
        if (text.size() > kUtf8Mark.size()) text += "\r\n";
        AppendCsvRecord(text, {title});
        AppendCsvRecord(text, table.captions);
        for (const std::vector<std::string>& row : PlainFigures(table).rows) AppendCsvRecord(text, row);
    };
    section(std::string(kReportTitle), TypesTableWithHours(report));
    for (std::size_t detail = 0; detail < kDetailCaptions.size(); ++detail) {
        section(figures.name + " - " + std::string(kDetailCaptions[detail]),
                DetailTable(report, type, Detail(detail)));
    }
    platform::OutputFile file(path);
    file.Write(text);
    file.Commit();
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
