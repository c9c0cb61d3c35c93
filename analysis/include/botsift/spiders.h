#pragma once

// The spider signature table: which crawler a user-agent text belongs to.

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
