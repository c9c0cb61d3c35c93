#include "botsift/rows/spiders.h"

#include <stdexcept>

#include "botsift/base/scan.h"
#include "botsift/base/text.h"

namespace botsift {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The rest of the needle matches at `at`; the first and last characters already do.
bool MatchesAt(const char* at, std::string_view upperNeedle) {
    for (std::size_t k = 1; k + 1 < upperNeedle.size(); ++k) {
        if (AsciiUpper(at[k]) != upperNeedle[k]) return false;
    }
    return true;
}

}  // namespace

bool ContainsNoCase(std::string_view haystack, std::string_view upperNeedle) {
    const std::size_t n = upperNeedle.size();
    if (n == 0 || n > haystack.size()) return false;
    const char* const hay = haystack.data();
    const std::size_t lastStart = haystack.size() - n;  // the last place the needle can start
    const char first = upperNeedle.front();
    const char last = upperNeedle.back();
    std::size_t at = 0;
#if defined(BOTSIFT_SSE2)
    // Look for the needle's first and last characters 16 places at a time. A letter is
    // matched in either case by setting bit 0x20 on both sides, which maps exactly the upper
    // and the lower form of a letter to the lower one.
    const char firstFold = IsLetter(first) ? char(0x20) : char(0);
    const char lastFold = IsLetter(last) ? char(0x20) : char(0);
    const __m128i firstWant = _mm_set1_epi8(char(first | firstFold));
    const __m128i lastWant = _mm_set1_epi8(char(last | lastFold));
    const __m128i firstSet = _mm_set1_epi8(firstFold);
    const __m128i lastSet = _mm_set1_epi8(lastFold);
    for (; at + 16 <= lastStart + 1; at += 16) {
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + at + n - 1));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, firstSet), firstWant),
                                           _mm_cmpeq_epi8(_mm_or_si128(tail, lastSet), lastWant));
        unsigned mask = unsigned(_mm_movemask_epi8(hits));
        while (mask != 0) {
            if (MatchesAt(hay + at + detail::FirstBit(mask), upperNeedle)) return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; at <= lastStart; ++at) {
        if (AsciiUpper(hay[at]) == first && AsciiUpper(hay[at + n - 1]) == last &&
            MatchesAt(hay + at, upperNeedle)) {
            return true;
        }
    }
    return false;
}

SpiderTable::SpiderTable(std::string_view entries) {
    for (const std::string& entry : SplitFields(entries, ',')) {
        // Without an "=" an entry has no signature, and so never matches.
        const std::size_t equals = entry.find('=');
        Entry e;
        if (equals != std::string::npos) {
            e.signature = entry.substr(0, equals);
            e.label = entry.substr(equals + 1);
        }
        for (const char c : e.signature) e.upperSignature += AsciiUpper(c);
        m_entries.push_back(std::move(e));
    }
    if (m_entries.size() > kMostEntries) throw std::length_error("too many spider signatures");
}

int SpiderTable::Classify(std::string_view agent) const {
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (ContainsNoCase(agent, m_entries[i].upperSignature)) return int(i);
    }
    return kNoMatch;
}

const CrawlerDomains* DomainsOf(std::string_view label) {
    for (const CrawlerDomains& engine : kCrawlerDomains) {
        if (engine.label == label) return &engine;
    }
    return nullptr;
}

bool InDomains(std::string_view host, const CrawlerDomains& domains) {
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    std::string name;
    name.reserve(host.size());
    for (const char c : host) name += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    for (const std::string_view domain : domains.domains) {
        if (domain.empty() || name.size() < domain.size()) continue;
        if (name.compare(name.size() - domain.size(), domain.size(), domain) != 0) continue;
        if (name.size() == domain.size() || name[name.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace botsift
