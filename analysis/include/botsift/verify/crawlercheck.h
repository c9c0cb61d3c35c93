#pragma once

// Whether the requests that name a search engine's crawler came from that engine: the client's
// address is looked up in the DNS for its host name (PTR), the name must lie in the engine's
// domains, and looking the name up again (A or AAAA) must give the address back. The check
// works on the distinct pairs of client address and claimed type, never per request, and
// keeps its verdicts in memory and in a cache file that every run of the program shares.

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "botsift/base/progress.h"
#include "botsift/rows/rowstore.h"
#include "botsift/rows/spiders.h"

namespace botsift {

enum class Verdict : std::uint8_t {
    kNone,        // not checked
    kGenuine,     // "真实": the host name lies in the engine's domains and names the address
    kFake,        // "假冒": the DNS answered, and the answer proves the claim wrong
    kUnverified,  // "未能验证": no answer, or one that proves nothing either way
    kNoMethod,    // "无法验证": the engine publishes no way to check
};
// The verdict's text; empty for kNone.
std::string_view VerdictText(Verdict verdict);

// Why a claim is "假冒" or "未能验证".
enum class VerdictReason : std::uint8_t {
    kNone,                // genuine, no way to check, or not known (an older cache)
    kOtherAddress,        // the host name's addresses do not include the client's
    kOutsideDomains,      // the host name lies outside the engine's domains
    kNoName,              // the address has no host name
    kNameWithoutAddress,  // the host name has no address
    kTimeout,             // no DNS answer in time
    kRefused,             // the DNS server refused or failed to answer
};
// "主机名的地址不是此IP", …; empty for kNone.
std::string_view ReasonText(VerdictReason reason);

// An IPv4 or IPv6 address.
struct IpAddress {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
    bool v6 = false;
    bool operator==(const IpAddress&) const = default;
};
// The address a log's client-IP text gives ("1.2.3.4", with leading zeros read as decimal,
// or IPv6 in any of its forms); nothing for any other text.
std::optional<IpAddress> ParseIp(std::string_view text);
// The address as text, IPv6 in its shortest form.
std::string IpText(const IpAddress& ip);
// The name its PTR record has ("4.3.2.1.in-addr.arpa", or the nibbles under "ip6.arpa").
std::string ReverseName(const IpAddress& ip);

// One DNS answer, as the check reads it.
struct DnsAnswer {
    enum class Kind {
        kRecords,     // records of the type asked for
        kNoRecords,   // the name is there, without records of that type
        kNoSuchName,  // NXDOMAIN
        kNoAnswer,    // timeout, SERVFAIL, REFUSED, no network
    };
    Kind kind = Kind::kNoAnswer;
    bool refused = false;                // kNoAnswer: a server refused or failed (not a timeout)
    std::vector<std::string> names;      // PTR: every name, after following CNAMEs
    std::vector<IpAddress> addresses;    // A or AAAA: every address
    std::uint32_t ttl = 0;               // the smallest TTL of the records
};

// A DNS server's reply to a question of `type` (12: PTR, 1: A, 28: AAAA) about `client`'s
// name, as the check reads it: every name or address it holds; kNoAnswer when it cannot be
// read.
DnsAnswer ParseDnsReply(int type, const IpAddress& client, std::string_view reply);

// The verdict on one claim, with the host name found and how long it holds (the smaller of
// the answers' TTLs).
struct Finding {
    Verdict verdict = Verdict::kUnverified;
    std::string host;
    std::uint32_t ttl = 0;
    bool answered = true;  // false: a server did not answer, and a retry may do better
    VerdictReason reason = VerdictReason::kNone;
};

// After the PTR lookup: the verdict, or the name whose addresses decide it.
struct PtrStep {
    std::optional<Finding> finding;
    std::string forwardName;
    std::uint32_t ttl = 0;
};
PtrStep JudgePtr(const CrawlerDomains& engine, const DnsAnswer& ptr);
// After looking up `step`'s name (A for an IPv4 client, AAAA for IPv6).
Finding JudgeForward(const CrawlerDomains& engine, const IpAddress& client, const PtrStep& step,
                     const DnsAnswer& forward);

// When a verdict that needs no lookup ("无法验证") expires: never.
inline constexpr std::int64_t kNeverExpires = INT64_MAX;

// One distinct pair of client address and claimed type among the rows, with its requests.
struct Claim {
    IpAddress ip;
    int spider = -1;  // the spider table entry
    std::uint64_t requests = 0;
};
// The claims of the rows of a known type whose client IP is an address, in the order first
// seen. `progress` counts the rows and may stop the work (Cancelled).
std::vector<Claim> CollectClaims(const RowStore& rows, Progress* progress = nullptr);

// Requests counted by client IP cell (RowStore::Cell) and spider table entry, as rows are read
// in any order: each pair with its requests and the first row that had it. A reader of many
// rows counts them thus, and ClaimsOf turns the pairs into claims.
class ClaimCounter {
public:
    ClaimCounter() : m_slots(std::size_t(1) << 10) {}

    void Add(std::uint32_t ipCell, int spider, std::size_t row) {
        const std::uint64_t key = std::uint64_t(ipCell) << 32 | std::uint32_t(spider);
        for (std::size_t at = SlotOf(key);; at = (at + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[at];
            if (slot.requests != 0 && slot.key == key) {
                ++slot.requests;
                slot.first = std::min(slot.first, std::uint32_t(row));
                return;
            }
            if (slot.requests != 0) continue;
            slot = Slot{key, 1, std::uint32_t(row)};
            if (++m_used * 2 > m_slots.size()) Grow();
            return;
        }
    }
    void Merge(const ClaimCounter& other);
    // The pairs counted: the cell and the entry in `key`'s halves.
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t requests = 0;  // 0: empty; a list has at most 2^31 - 1 rows
        std::uint32_t first = 0;
    };
    const std::vector<Slot>& Slots() const { return m_slots; }

private:
    std::size_t SlotOf(std::uint64_t key) const {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (m_slots.size() - 1);
    }
    void Grow();

    std::vector<Slot> m_slots;
    std::size_t m_used = 0;
};

// The claims counted: each distinct client IP's text is read as an address once (one that is
// not an address claims nothing), and texts of one address are taken together; in the order
// first seen.
std::vector<Claim> ClaimsOf(const RowStore& rows, const ClaimCounter& counted);

// Seconds since 1970, as the cache keeps times.
std::int64_t SecondsNow();

// How long a verdict is kept: "真实" and "假冒" for their TTL, from an hour to a week
// (kLongestKeep); "未能验证" for five minutes. Others are not kept.
inline constexpr std::int64_t kLongestKeep = 7 * 24 * 3600;
std::int64_t KeepSeconds(Verdict verdict, std::uint32_t ttl);

// The cache file holds at most this many verdicts, the newest, and is read only while it is a
// regular file of at most kMostCacheBytes.
inline constexpr std::size_t kMostCachedVerdicts = 100000;
inline constexpr std::size_t kMostCacheBytes = std::size_t(16) << 20;

struct VerdictEntry {
    Verdict verdict = Verdict::kNone;
    std::string host;
    std::int64_t checked = 0;  // seconds since 1970
    std::int64_t expires = 0;
    VerdictReason reason = VerdictReason::kNone;
};

// The verdicts known, by client address and the label of the type claimed.
class VerdictStore {
public:
    // The label's number in this store, for Find(); -1 when it has none.
    int LabelId(std::string_view label) const;
    const VerdictEntry* Find(const IpAddress& ip, int labelId) const;
    const VerdictEntry* Find(const IpAddress& ip, std::string_view label) const {
        const int id = LabelId(label);
        return id < 0 ? nullptr : Find(ip, id);
    }
    void Put(const IpAddress& ip, std::string_view label, VerdictEntry entry);
    // Takes every entry of `other`, the later check winning.
    void Merge(const VerdictStore& other);
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }
    void ForEach(const std::function<void(const IpAddress&, std::string_view label,
                                          const VerdictEntry&)>& visit) const;

    // The entries of the cache file at `path` not expired at `now`, none kept past its check
    // (or now) and kLongestKeep. A file that is missing, damaged, not a cache, too large or
    // not a regular file (a link is not followed) reads as empty; it is written anew by the
    // next Save.
    static VerdictStore Load(const std::string& path, std::int64_t now);
    // Writes this store's entries that are kept (KeepSeconds), together with those the file
    // holds now (the later check winning; expired ones go; the newest kMostCachedVerdicts),
    // through a temporary file and a rename that replaces whatever is at `path`, while holding
    // the file's lock: programs saving at once lose nothing.
    void Save(const std::string& path, std::int64_t now) const;

    // Bytes the store takes, for the benchmarks.
    std::size_t Bytes() const;

private:
    struct Key {
        IpAddress ip;
        std::uint8_t label = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    std::uint8_t Intern(std::string_view label);
    static VerdictStore Read(const std::string& path, std::int64_t now);

    std::vector<std::string> m_labels;
    std::unordered_map<Key, VerdictEntry, KeyHash> m_entries;
};

// Where the verdicts are cached: $XDG_CACHE_HOME/botsift (~/.cache/botsift) on Linux,
// %LOCALAPPDATA%\Botsift on Windows.
std::string VerdictCachePath();

// How the DNS is asked.
struct DnsOptions {
    // "host:port,…"; empty: the system's servers. BOTSIFT_DNS_SERVERS sets it.
    std::string servers;
    std::chrono::milliseconds timeout{1500};  // the first try's; each next try waits twice as long
    int tries = 2;
    std::size_t inFlight = 64;      // most queries waiting for their answers at once
    // The whole check ends after this long: the claims left without an answer by then are
    // "未能验证", whatever zones are slow to answer or never do.
    std::chrono::seconds deadline{30};
};
DnsOptions DefaultDnsOptions();

// The message when no DNS server answered.
inline constexpr std::string_view kNoDnsServerMessage =
    "没有DNS服务器应答：其余的蜘蛛未能验证，请检查网络后重试";

// One claim to check: its address and the engine claimed.
struct CheckRequest {
    IpAddress ip;
    const CrawlerDomains* engine = nullptr;
};

// "验证超过了60秒：还有 12 个IP未能验证，请稍后再验证一次": the claims the deadline left.
std::string DeadlineMessage(std::size_t left, std::chrono::seconds deadline);
// What a check says of the claims it could not verify, a line for each reason in the order
// of VerdictReason: "5 个IP未能验证：DNS超时". Empty when there are none.
std::string UnverifiedMessage(const std::vector<VerdictReason>& unverified);

// How a check ended: whether a server answered at all, and how many claims its deadline left
// unchecked.
struct CheckOutcome {
    bool serverAnswered = true;
    std::size_t leftUnchecked = 0;
};

// Checks every request against the DNS, at most options.inFlight queries at a time; a claim
// left without an answer is tried once more. First the engines' own zones are asked whether
// a server answers at all: when none does, no claim is asked. `found` is called on the calling
// thread with each request's index and finding as it is known, once for each; the claims that
// no answer decided before options.deadline are "未能验证". `progress` counts the requests done
// and may stop the run (Cancelled).
CheckOutcome CheckClaims(const std::vector<CheckRequest>& requests, const DnsOptions& options,
                         Progress* progress,
                         const std::function<void(std::size_t, Finding)>& found);

}  // namespace botsift
