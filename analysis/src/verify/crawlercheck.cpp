/*
 * Decides whether clients that call themselves search engine crawlers really are, and remembers
 * the verdicts between runs. CollectClaims counts the requests of each address and crawler type in
 * the rows. For each claim JudgePtr weighs the answer to the reverse lookup; it either settles the
 * finding or names a host, whose addresses JudgeForward then compares with the client.
 * VerdictStore keeps the results by address and crawler label, and its Load and Save share a
 * tab-separated cache file in which entries expire.
 */
#include "botsift/verify/crawlercheck.h"

#include <ares.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/base/radix.h"
#include "botsift/base/text.h"

namespace botsift {
namespace {

// Read drops a file whose first line differs from this in any way, so a change to the line format
// needs a new header too.
constexpr std::string_view kCacheHeader = "# Botsift crawler verdicts 1";
constexpr std::string_view kCacheFileName = "crawler-verdicts.tsv";

// The verdicts as the cache file writes them.
constexpr std::array<std::pair<Verdict, std::string_view>, 3> kVerdictCodes = {{
    {Verdict::kGenuine, "genuine"},
    {Verdict::kFake, "fake"},
    {Verdict::kUnverified, "unverified"},
}};

// The reasons as the cache file writes them, in the order of VerdictReason; a line without
// one (as earlier versions wrote) has none.
constexpr std::array<std::string_view, 7> kReasonCodes = {
    "", "other-address", "outside-domains", "no-name", "name-without-address", "timeout", "refused"};

// Takes exactly four decimal parts of one to three digits, each at most 255. Leading zeros are
// allowed and do not mean octal: 010 is 10. A fourth digit or any text after the last part fails.
std::optional<IpAddress> ParseIpv4(std::string_view text) {
    IpAddress ip;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + unsigned(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 255) return std::nullopt;
        ip.bytes[std::size_t(part)] = std::uint8_t(value);
    }
    if (at != text.size()) return std::nullopt;
    return ip;
}

std::optional<std::int64_t> ParseSeconds(std::string_view text) {
    // Eighteen digits stay below the largest 64-bit value, about 9.2 * 10^18, so the sum cannot
    // overflow. Signs and blanks are refused as non-digits.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The fields of one line, cut at tabs.
std::vector<std::string_view> Fields(std::string_view line) {
    // Empty fields are kept, so a line with five tabs always gives six fields. The views point
    // into the caller's line.
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    return fields;
}

// A hash of an address and a small number that goes with it.
std::size_t HashOf(const IpAddress& ip, std::uint64_t with) {
    // The address family is mixed in, so an IPv4 and an IPv6 address with the same bytes start
    // from different values. All 16 bytes are hashed, for IPv4 also the twelve ParseIpv4 does not
    // write, so equal addresses must agree in those as well.
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ with ^ (std::uint64_t(ip.v6) << 32);
    for (std::size_t k = 0; k < 16; k += 8) {
        std::uint64_t part;
        std::memcpy(&part, ip.bytes.data() + k, sizeof part);
        h = (h ^ part) * 0xFF51AFD7ED558CCDull;
        // The low bits of a product depend only on the low bits of its factors. Folding the upper
        // half down lets the whole address reach the low bits, the only ones ClaimsOf uses to pick
        // a place.
        h ^= h >> 32;
    }
    return std::size_t(h);
}

// A text the cache file can hold in one field.
std::string FieldText(std::string_view text) {
    std::string field(text);
    for (char& c : field) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return field;
}

}  // namespace

// Tells the user that the check ran past its deadline, how many IPs are still unverified, and to
// try again later.
std::string DeadlineMessage(std::size_t left, std::chrono::seconds deadline) {
    return "验证超过了" + std::to_string(deadline.count()) + "秒：还有 " + GroupedNumber(left) +
           " 个IP未能验证，请稍后再验证一次";
}

std::string_view ReasonText(VerdictReason reason) {
    switch (reason) {
        case VerdictReason::kOtherAddress:
            return "主机名的地址不是此IP";
        case VerdictReason::kOutsideDomains:
            return "主机名不属于该搜索引擎";
        case VerdictReason::kNoName:
            return "此IP没有主机名";
        case VerdictReason::kNameWithoutAddress:
            return "主机名没有地址";
        case VerdictReason::kTimeout:
            return "DNS超时";
        case VerdictReason::kRefused:
            return "DNS服务器拒绝应答";
        case VerdictReason::kNone:
            break;
    }
    return {};
}

// Gives one line for each reason that occurs, in enum order: two timeouts and one refusal make two
// lines. A reason without a text gives its count alone, and an empty list gives an empty message.
std::string UnverifiedMessage(const std::vector<VerdictReason>& unverified) {
    // kRefused has to stay the last reason, since it sizes the array that the reasons index.
    std::array<std::size_t, std::size_t(VerdictReason::kRefused) + 1> counts{};
    for (const VerdictReason reason : unverified) ++counts[std::size_t(reason)];
    std::string text;
    for (std::size_t reason = 0; reason < counts.size(); ++reason) {
        if (counts[reason] == 0) continue;
        if (!text.empty()) text += '\n';
        text += GroupedNumber(counts[reason]) + " 个IP未能验证";
        const std::string_view why = ReasonText(VerdictReason(reason));
        if (!why.empty()) text += "：" + std::string(why);
    }
    return text;
}

std::string_view VerdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::kGenuine:
            return "真实";
        case Verdict::kFake:
            return "假冒";
        case Verdict::kUnverified:
            return "未能验证";
        case Verdict::kNoMethod:
            return "无法验证";
        case Verdict::kNone:
            break;
    }
    return {};
}

// A colon decides the family, so an IPv4 address written in IPv6 form stays an IPv6 address and
// does not equal its plain IPv4 form.
std::optional<IpAddress> ParseIp(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return ParseIpv4(text);
    // A zone ("fe80::1%4") names the interface, not the address.
    text = text.substr(0, text.find('%'));
    // The longest IPv6 text, with an IPv4 tail, has 45 characters. The copy after this check gives
    // ares_inet_pton the terminating zero that a view lacks.
    if (text.size() > 45) return std::nullopt;
    const std::string terminated(text);
    IpAddress ip;
    ip.v6 = true;
    if (ares_inet_pton(AF_INET6, terminated.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    return ip;
}

std::string IpText(const IpAddress& ip) {
    char text[64] = {};
    ares_inet_ntop(ip.v6 ? AF_INET6 : AF_INET, ip.bytes.data(), text, sizeof text);
    return text;
}

std::string ReverseName(const IpAddress& ip) {
    std::string name;
    if (!ip.v6) {
        for (int k = 3; k >= 0; --k) name += std::to_string(ip.bytes[std::size_t(k)]) + ".";
        return name + "in-addr.arpa";
    }
    constexpr char kHex[] = "0123456789abcdef";
    for (int k = 15; k >= 0; --k) {
        const std::uint8_t byte = ip.bytes[std::size_t(k)];
        name += kHex[byte & 0xF];
        name += '.';
        name += kHex[byte >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

// The step holds either a finding, which is final, or a forwardName, which has to be looked up and
// passed to JudgeForward. A name inside the engine's domains is no proof yet: whoever runs the
// reverse zone of an address can put any name there.
PtrStep JudgePtr(const CrawlerDomains& engine, const DnsAnswer& ptr) {
    PtrStep step;
    step.ttl = ptr.ttl;
    switch (ptr.kind) {
        case DnsAnswer::Kind::kNoAnswer:
            // Silence or a refusal says nothing about the client, so the finding is marked as not
            // answered and has no time to live.
            step.finding = Finding{Verdict::kUnverified, {}, 0, false,
                                   ptr.refused ? VerdictReason::kRefused : VerdictReason::kTimeout};
            return step;
        case DnsAnswer::Kind::kNoSuchName:
            // Some engines give every crawler a host name; others leave some without.
            step.finding = Finding{engine.nameAlwaysThere ? Verdict::kFake : Verdict::kUnverified,
                                   {}, ptr.ttl, true, VerdictReason::kNoName};
            return step;
        case DnsAnswer::Kind::kNoRecords:
            step.finding = Finding{Verdict::kUnverified, {}, ptr.ttl, true, VerdictReason::kNoName};
            return step;
        case DnsAnswer::Kind::kRecords:
            break;
    }
    // The first name within the engine's domains is the one followed; names after it are not
    // tried.
    for (const std::string& name : ptr.names) {
        if (InDomains(name, engine)) {
            step.forwardName = name;
            return step;
        }
    }
    // Records without a single host name count like no records at all. This check also guards the
    // front() call below.
    if (ptr.names.empty()) {
        step.finding = Finding{Verdict::kUnverified, {}, ptr.ttl, true, VerdictReason::kNoName};
    } else {
        step.finding = Finding{Verdict::kFake, ptr.names.front(), ptr.ttl, true,
                               VerdictReason::kOutsideDomains};
    }
    return step;
}

Finding JudgeForward(const CrawlerDomains& engine, const IpAddress& client, const PtrStep& step,
                     const DnsAnswer& forward) {
    // The verdict rests on both answers, so it lives only as long as the shorter one: 3600 seconds
    // for the name and 300 for the address give 300.
    Finding finding{Verdict::kUnverified, step.forwardName, std::min(step.ttl, forward.ttl), true};
    switch (forward.kind) {
        case DnsAnswer::Kind::kNoAnswer:
            finding.answered = false;
            finding.ttl = 0;
            finding.reason = forward.refused ? VerdictReason::kRefused : VerdictReason::kTimeout;
            return finding;
        case DnsAnswer::Kind::kNoSuchName:
        case DnsAnswer::Kind::kNoRecords:
            // The name gives no address: no proof for an engine that leaves records out.
            finding.verdict = engine.recordsMayLack ? Verdict::kUnverified : Verdict::kFake;
            finding.reason = VerdictReason::kNameWithoutAddress;
            return finding;
        case DnsAnswer::Kind::kRecords:
            break;
    }
    // One matching address is enough, as a crawler's host name may have several.
    const bool back = std::find(forward.addresses.begin(), forward.addresses.end(), client) !=
                      forward.addresses.end();
    finding.verdict = back ? Verdict::kGenuine : Verdict::kFake;
    if (!back) finding.reason = VerdictReason::kOtherAddress;
    return finding;
}

// Doubles the table, which keeps its size a power of two as the probing mask requires. A slot with
// zero requests is a free one.
void ClaimCounter::Grow() {
    std::vector<Slot> old(m_slots.size() * 2);
    // After the swap m_slots is the new, empty table and old holds the counts. The places have to
    // be worked out after it, because the mask depends on the new size.
    old.swap(m_slots);
    for (const Slot& slot : old) {
        if (slot.requests == 0) continue;
        std::size_t at = SlotOf(slot.key);
        while (m_slots[at].requests != 0) at = (at + 1) & (m_slots.size() - 1);
        m_slots[at] = slot;
    }
}

// Adds the requests of equal keys and keeps the earlier first row. Keys not yet known take the
// first free slot on their probe path.
void ClaimCounter::Merge(const ClaimCounter& other) {
    for (const Slot& theirs : other.m_slots) {
        if (theirs.requests == 0) continue;
        for (std::size_t at = SlotOf(theirs.key);; at = (at + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[at];
            if (slot.requests != 0 && slot.key == theirs.key) {
                slot.requests += theirs.requests;
                slot.first = std::min(slot.first, theirs.first);
                break;
            }
            if (slot.requests != 0) continue;
            slot = theirs;
            // The table stays at most half full, so each probe meets a free slot: with 16 slots
            // the ninth key makes 18 > 16 and doubles it. Grow replaces the slots, so the
            // reference must not be used afterwards.
            if (++m_used * 2 > m_slots.size()) Grow();
            break;
        }
    }
}

std::vector<Claim> ClaimsOf(const RowStore& rows, const ClaimCounter& counted) {
    // Each client IP cell's address, read once: 0 not yet, 1 an address, 2 none.
    const std::size_t cells = std::size_t(rows.TextsOf(kClientIpItem).Bound()) + RowStore::kFirstText;
    std::vector<std::uint8_t> state(cells, 0);
    std::vector<IpAddress> addressOf(cells);
    // The claims by address and type, found through an open-addressed table of their places
    // plus 1: texts of one address (leading zeros, IPv6 forms) make one claim.
    std::vector<Claim> claims;
    std::vector<std::size_t> firstRow;
    std::size_t pairs = 0;
    for (const ClaimCounter::Slot& slot : counted.Slots()) pairs += slot.requests != 0;
    // Two to the bit width of a number is greater than that number, so the table is less than half
    // full and probing ends: 100 pairs give bit_width(200) = 8 and 256 places. The minimum is 16.
    std::vector<std::uint32_t> table(std::size_t(1) << std::max(4, int(std::bit_width(pairs * 2))), 0);
    const std::size_t mask = table.size() - 1;
    claims.reserve(pairs);
    firstRow.reserve(pairs);
    for (const ClaimCounter::Slot& slot : counted.Slots()) {
        if (slot.requests == 0) continue;
        // The key holds the cell in its upper 32 bits and the crawler type in its lower 32.
        const auto cell = std::uint32_t(slot.key >> 32);
        const int spider = int(std::uint32_t(slot.key));
        if (state[cell] == 0) {
            const std::optional<IpAddress> parsed = ParseIp(rows.CellText(kClientIpItem, cell));
            state[cell] = parsed ? 1 : 2;
            if (parsed) addressOf[cell] = *parsed;
        }
        if (state[cell] != 1) continue;
        const IpAddress& ip = addressOf[cell];
        for (std::size_t at = HashOf(ip, std::uint64_t(spider)) & mask;; at = (at + 1) & mask) {
            if (table[at] == 0) {
                // Zero marks a free place, hence the plus 1 here and the minus 1 on reading.
                table[at] = std::uint32_t(claims.size() + 1);
                claims.push_back(Claim{ip, spider, slot.requests});
                firstRow.push_back(slot.first);
                break;
            }
            const std::size_t place = table[at] - 1;
            if (claims[place].spider == spider && claims[place].ip == ip) {
                // Another spelling of an address already claimed: its requests are added, and the
                // earlier row decides the claim's place in the result.
                claims[place].requests += slot.requests;
                firstRow[place] = std::min<std::size_t>(firstRow[place], slot.first);
                break;
            }
        }
    }
    // In the order first seen: by first row.
    std::vector<std::uint32_t> order(claims.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    RadixSort(order, BitsBelow(rows.size()), [&](std::uint32_t k) { return firstRow[k]; });
    std::vector<Claim> ordered;
    ordered.reserve(claims.size());
    for (const std::uint32_t k : order) ordered.push_back(claims[k]);
    return ordered;
}

std::vector<Claim> CollectClaims(const RowStore& rows, Progress* progress) {
    const std::size_t count = rows.size();
    const std::size_t shares = SharesOf(count);
    // Each share counts into its own table, so the threads need no lock. The tables are merged
    // only after the shares are done.
    std::vector<ClaimCounter> counted(shares);
    ForEachShare(count, shares, [&](std::size_t k, std::size_t first, std::size_t end) {
        for (std::size_t row = first; row < end; ++row) {
            if ((row - first) % (std::size_t(1) << 16) == 0) CheckProgress(progress);
            const int spider = rows.SpiderOf(row);
            if (spider < 0) continue;
            const std::uint32_t cell = rows.Cell(row, kClientIpItem);
            // Cells below kFirstText are left out, and so are rows without a crawler type above;
            // neither can make a claim.
            if (cell >= RowStore::kFirstText) counted[k].Add(cell, spider, row);
        }
    });
    CheckProgress(progress);
    for (std::size_t k = 1; k < shares; ++k) counted[0].Merge(counted[k]);
    return ClaimsOf(rows, counted[0]);
}

// Wall clock time, because the values are written to the cache file and compared in later runs.
std::int64_t SecondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Genuine and fake verdicts follow the DNS time to live within bounds: 300 seconds become an hour.
// An unverified one lasts five minutes whatever the ttl, so that it is soon tried again. Zero
// means the verdict is not to be kept, which Save relies on.
std::int64_t KeepSeconds(Verdict verdict, std::uint32_t ttl) {
    constexpr std::int64_t kHour = 3600;
    switch (verdict) {
        case Verdict::kGenuine:
        case Verdict::kFake:
            return std::clamp<std::int64_t>(ttl, kHour, kLongestKeep);
        case Verdict::kUnverified:
            return 5 * 60;
        case Verdict::kNone:
        case Verdict::kNoMethod:
            break;
    }
    return 0;
}

std::size_t VerdictStore::KeyHash::operator()(const Key& key) const noexcept {
    return HashOf(key.ip, key.label);
}

// The id is the label's place in m_labels, so it holds for this store only. The -1 for an unknown
// label can go straight to Find, which then returns null.
int VerdictStore::LabelId(std::string_view label) const {
    for (std::size_t k = 0; k < m_labels.size(); ++k) {
        if (m_labels[k] == label) return int(k);
    }
    return -1;
}

std::uint8_t VerdictStore::Intern(std::string_view label) {
    const int id = LabelId(label);
    if (id >= 0) return std::uint8_t(id);
    // Ids are stored in one byte; with at most 255 labels they run from 0 to 254.
    if (m_labels.size() >= 255) throw std::length_error("too many crawler labels");
    m_labels.emplace_back(label);
    return std::uint8_t(m_labels.size() - 1);
}

const VerdictEntry* VerdictStore::Find(const IpAddress& ip, int labelId) const {
    if (labelId < 0 || m_entries.empty()) return nullptr;
    const auto found = m_entries.find(Key{ip, std::uint8_t(labelId)});
    return found == m_entries.end() ? nullptr : &found->second;
}

void VerdictStore::Put(const IpAddress& ip, std::string_view label, VerdictEntry entry) {
    m_entries.insert_or_assign(Key{ip, Intern(label)}, std::move(entry));
}

void VerdictStore::Merge(const VerdictStore& other) {
    for (const auto& [key, entry] : other.m_entries) {
        // The two stores may number the same label differently, so the id is translated through
        // its text.
        const Key mine{key.ip, Intern(other.m_labels[key.label])};
        const auto [at, added] = m_entries.try_emplace(mine, entry);
        // The later check wins, and on a tie the other store's entry does. Save merges this store
        // into the file's contents, so there the entry in memory wins a tie.
        if (!added && entry.checked >= at->second.checked) at->second = entry;
    }
}

void VerdictStore::ForEach(const std::function<void(const IpAddress&, std::string_view,
                                                    const VerdictEntry&)>& visit) const {
    for (const auto& [key, entry] : m_entries) visit(key.ip, m_labels[key.label], entry);
}

VerdictStore VerdictStore::Load(const std::string& path, std::int64_t now) {
    try {
        return Read(path, now);
    } catch (const std::length_error&) {
        return VerdictStore();  // more labels than any cache of ours has: not ours
    }
}

// A file that cannot be read, has a different header or holds one malformed line gives an empty
// store. Expired entries and those dated too far ahead are skipped one by one.
VerdictStore VerdictStore::Read(const std::string& path, std::int64_t now) {
    VerdictStore store;
    const std::optional<std::string> content = platform::ReadSmallFile(path, kMostCacheBytes);
    if (!content) return store;
    std::string_view rest = *content;
    bool first = true;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (first) {
            // Not a cache of ours, or of another version: it is written anew.
            if (line != kCacheHeader) return VerdictStore();
            first = false;
            continue;
        }
        const std::vector<std::string_view> fields = Fields(line);
        std::optional<IpAddress> ip;
        std::optional<std::int64_t> checked, expires;
        Verdict verdict = Verdict::kNone;
        VerdictReason reason = VerdictReason::kNone;
        // The fields are address, label, verdict, host, time checked, time of expiry and,
        // optionally, the reason. With any other count ip stays unset, and the line is treated as
        // damaged below.
        if (fields.size() == 6 || fields.size() == 7) {
            ip = ParseIp(fields[0]);
            for (const auto& [v, code] : kVerdictCodes) {
                if (fields[2] == code) verdict = v;
            }
            checked = ParseSeconds(fields[4]);
            expires = ParseSeconds(fields[5]);
            if (fields.size() == 7) {
                const auto known = std::find(kReasonCodes.begin(), kReasonCodes.end(), fields[6]);
                // The place in kReasonCodes is the enum value, so the two must stay in the same
                // order. An unknown code leaves the reason at kNone and does not count as damage.
                if (known != kReasonCodes.end()) reason = VerdictReason(known - kReasonCodes.begin());
            }
        }
        // A damaged line means a damaged file: nothing of it is trusted.
        if (!ip || verdict == Verdict::kNone || fields[1].empty() || !checked || !expires) {
            return VerdictStore();
        }
        // No verdict is kept longer than the longest time to live, whatever the file says; one
        // checked later than tomorrow is of no clock of ours.
        if (*checked > now + 24 * 3600) continue;
        // A verdict checked an hour in the future, as after a clock set back, counts as checked
        // now.
        const std::int64_t latest = std::min(*checked, now) + kLongestKeep;
        if (std::min(*expires, latest) <= now) continue;
        store.Put(*ip, fields[1],
                  VerdictEntry{verdict, std::string(fields[3]), std::min(*checked, now),
                               std::min(*expires, latest), reason});
    }
    return store;
}

void VerdictStore::Save(const std::string& path, std::int64_t now) const {
    const std::size_t slash = path.find_last_of(platform::kFolderSeparators);
    // For a file directly under the root the slash is at 0 and there is no folder to make.
    if (slash != std::string::npos && slash > 0) platform::MakeFolders(path.substr(0, slash));
    // Held over reading, merging and replacing, so that two runs saving at once do not lose each
    // other's verdicts. It has a file of its own because the cache file itself is replaced.
    const platform::FileLock lock(path + ".lock");
    VerdictStore merged = Load(path, now);
    merged.Merge(*this);
    // The newest verdicts, at most kMostCachedVerdicts of them.
    std::vector<const std::pair<const Key, VerdictEntry>*> kept;
    for (const auto& item : merged.m_entries) {
        // Besides expired entries this drops kNone and kNoMethod, for which KeepSeconds gives 0.
        // They have no code in kVerdictCodes, and a line without one would make Read discard the
        // whole file. The pointers kept here need merged to stay unchanged until the text is
        // built.
        if (item.second.expires > now && KeepSeconds(item.second.verdict, 0) != 0) kept.push_back(&item);
    }
    if (kept.size() > kMostCachedVerdicts) {
        // Only moves the most recently checked entries to the front, without sorting them, since
        // the order of lines in the file does not matter.
        std::nth_element(kept.begin(), kept.begin() + long(kMostCachedVerdicts), kept.end(),
                         [](const auto* a, const auto* b) { return a->second.checked > b->second.checked; });
        kept.resize(kMostCachedVerdicts);
    }
    std::string text(kCacheHeader);
    text += '\n';
    for (const auto* item : kept) {
        const Key& key = item->first;
        const VerdictEntry& entry = item->second;
        std::string_view code;
        for (const auto& [v, c] : kVerdictCodes) {
            if (entry.verdict == v) code = c;
        }
        text += IpText(key.ip);
        text += '\t';
        text += FieldText(merged.m_labels[key.label]);
        text += '\t';
        text += code;
        text += '\t';
        // A tab or line break in a host name would shift the fields, and Read would then reject
        // the entire file.
        text += FieldText(entry.host);
        text += '\t';
        text += std::to_string(entry.checked);
        text += '\t';
        text += std::to_string(entry.expires);
        // Without a reason the line has six fields, which Read accepts as well.
        if (entry.reason != VerdictReason::kNone) {
            text += '\t';
            text += kReasonCodes[std::size_t(entry.reason)];
        }
        text += '\n';
    }
    // Whatever else is at the cache's path (a link, a pipe) is replaced, never written through.
    platform::OutputFile file(path, platform::OutputFile::Target::kReplace);
    file.Write(text);
    file.Commit();
}

// An estimate: the buckets, a node for each entry, and the host names with memory of their own.
// The texts of the labels are not counted.
std::size_t VerdictStore::Bytes() const {
    std::size_t bytes = sizeof *this + m_entries.bucket_count() * sizeof(void*);
    // A node: the next pointer, the cached hash, the key and the entry.
    constexpr std::size_t kNode = 2 * sizeof(void*) + sizeof(Key) + sizeof(VerdictEntry);
    for (const auto& [key, entry] : m_entries) {
        bytes += kNode;
        // Texts of up to 15 characters are taken to lie inside the string object, which kNode
        // already includes; the extra byte is the terminating zero.
        if (entry.host.capacity() > 15) bytes += entry.host.capacity() + 1;
    }
    return bytes;
}

std::string VerdictCachePath() {
#if defined(_WIN32)
    std::string folder = platform::EnvironmentVariable("LOCALAPPDATA").value_or("");
    if (folder.empty()) folder = platform::EnvironmentVariable("APPDATA").value_or(".");
    folder += "\\Botsift";
    return folder + "\\" + std::string(kCacheFileName);
#else
    std::string folder = platform::EnvironmentVariable("XDG_CACHE_HOME").value_or("");
    // A relative XDG_CACHE_HOME is ignored, as the XDG convention asks, so the cache does not move
    // with the working directory. Without HOME the path does start at the working directory.
    if (folder.empty() || folder.front() != '/') {
        folder = platform::EnvironmentVariable("HOME").value_or(".") + "/.cache";
    }
    folder += "/botsift";
    return folder + "/" + std::string(kCacheFileName);
#endif
}

DnsOptions DefaultDnsOptions() {
    DnsOptions options;
    options.servers = platform::EnvironmentVariable("BOTSIFT_DNS_SERVERS").value_or("");
    return options;
}

}  // namespace botsift
