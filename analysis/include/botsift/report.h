#pragma once

// What visits the site: the figures of the crawler report, worked out from the rows of the
// last analysis in one pass over them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "botsift/rowstore.h"
#include "botsift/spiders.h"

namespace botsift {

// The names of the unknown type's split.
inline constexpr std::string_view kBrowsersAndOthers = "浏览器及其他";
inline constexpr std::string_view kEmptyAgent = "(空)";

// The crawler an agent names: the first of its tokens (runs of ASCII letters, digits, ".", "-"
// and "_"; IIS writes spaces as "+") that holds "bot", "spider", "crawl" or "slurp" in any
// case; kBrowsersAndOthers when none does; kEmptyAgent for an empty or "-" agent.
std::string_view CrawlerName(std::string_view agent);

// Counts by name, most first (ties by name).
using NamedCounts = std::vector<std::pair<std::string, std::uint64_t>>;

enum StatusClass : int { k2xx, k3xx, k4xx, k5xx, kOtherStatus, kStatusClassCount };

// The figures of one spider type, or of all requests together.
struct TypeFigures {
    std::string name;
    std::uint64_t requests = 0;
    double share = 0;  // of all requests, 0 to 1
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::uint64_t distinctClientIps = 0;
    std::uint64_t distinctUrls = 0;
    std::string firstSeen;  // "date time" of the earliest request, empty when none
    std::string lastSeen;
    std::array<std::uint64_t, 24> byHour{};  // requests whose time begins with that hour
    NamedCounts byDate;                      // in date order
    NamedCounts topUrls;                     // the 20 URLs requested most
    NamedCounts topFailingUrls;              // the 20 requested most with status 400 or more
};

struct SpiderReport {
    // The spider table's types in table order, then the unknown type.
    std::vector<TypeFigures> types;
    TypeFigures total;
    // The unknown type's requests by crawler name.
    NamedCounts unknownByCrawler;
};

inline constexpr std::size_t kTopUrls = 20;

// The report of `rows`, whose spider entries name entries of `spiders`.
SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders);

}  // namespace botsift
