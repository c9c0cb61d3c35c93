#pragma once

// The spider signature table: which crawler a user-agent text belongs to.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace botsift {

// signature=label entries, cut at commas with the field-splitting rule. Order matters: the
// first entry whose signature occurs in an agent names it.
inline constexpr std::string_view kSpiderSignatures =
    "Baiduspider=百度,Googlebot=谷歌,msnbot=MSN,YoudaoBot=有道,Sosospider=SOSO,Slurp=雅虎,"
    "Sogou=搜狗,bingbot=必应,Alexa=Alexa";

// How the crawlers of a search engine are told from others that only write its name into their
// agents: the domains the engine's crawler hosts lie in, as its help for webmasters gives them.
// A client's host name (PTR) must lie in one of them and name the client's address again.
struct CrawlerDomains {
    std::string_view label;                   // the spider table's label for the engine
    std::array<std::string_view, 3> domains;  // unused places are empty
    // Its crawlers always have a host name: a PTR lookup answered "no such name" proves a fake.
    bool nameAlwaysThere = false;
    // Some of its crawlers' addresses have no PTR record, or their names no address record:
    // a missing record proves nothing.
    bool recordsMayLack = false;
};
inline constexpr std::array<CrawlerDomains, 7> kCrawlerDomains = {{
    {"百度", {"baidu.com", "baidu.jp", ""}, false, true},
    // Googlebot's own names; googleusercontent.com names the user-triggered fetchers and
    // anyone's cloud machine, so it proves no Googlebot.
    {"谷歌", {"googlebot.com", "google.com", ""}, true, false},
    {"MSN", {"search.msn.com", "", ""}, true, false},
    {"必应", {"search.msn.com", "", ""}, true, false},
    {"搜狗", {"sogou.com", "", ""}, false, false},
    {"雅虎", {"crawl.yahoo.net", "yse.yahoo.net", ""}, false, false},
    {"有道", {"youdao.com", "", ""}, false, false},
}};

// The domains of the engine a label names; null for a type with no way to check it.
const CrawlerDomains* DomainsOf(std::string_view label);

// `host` lies in one of the domains: lower-cased and without a final ".", it is a domain or
// ends with "." and a domain ("crawl.evilgooglebot.com" is not in "googlebot.com").
bool InDomains(std::string_view host, const CrawlerDomains& domains);

// Shown for an agent that no entry names.
inline constexpr std::string_view kUnknownSpider = "未知类型";

class SpiderTable {
public:
    static constexpr int kNoMatch = -1;
    static constexpr std::size_t kMostEntries = 254;  // entry numbers fit in a byte

    explicit SpiderTable(std::string_view entries = kSpiderSignatures);

    std::size_t size() const { return m_entries.size(); }
    std::string_view Signature(int entry) const { return m_entries[std::size_t(entry)].signature; }
    std::string_view Label(int entry) const { return m_entries[std::size_t(entry)].label; }
    // Every entry's label, in table order: what rows read with the table name their types by.
    std::vector<std::string> Labels() const {
        std::vector<std::string> labels;
        for (const Entry& entry : m_entries) labels.push_back(entry.label);
        return labels;
    }

    // The first entry, in table order, whose signature occurs anywhere in `agent` with the
    // letters a to z compared regardless of case; kNoMatch when none does. An empty signature
    // never matches.
    int Classify(std::string_view agent) const;

private:
    struct Entry {
        std::string signature;
        std::string label;
        std::string upperSignature;
    };
    std::vector<Entry> m_entries;
};

// `needle` occurs in `haystack` with the letters a to z compared regardless of case. `needle`
// is upper-cased already. An empty needle never occurs.
bool ContainsNoCase(std::string_view haystack, std::string_view upperNeedle);

}  // namespace botsift
