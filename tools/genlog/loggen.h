#pragma once

// Synthetic IIS logs (W3C extended format) for benchmarks and tests: the same bytes for the
// same settings and seed, on every system.

#include <cstdint>
#include <cstdio>
#include <string>

namespace botsift::loggen {

struct LogSpec {
    std::uint64_t seed = 1;
    std::uint64_t requests = 1000;  // request lines, unless `bytes` is set
    std::uint64_t bytes = 0;        // stop at the first line end at or past this size
    bool crlf = true;               // IIS ends lines with CR LF
    std::uint64_t restartEvery = 0;  // a new header block after so many requests (0: never)
    unsigned crawlerPercent = 40;    // requests from search-engine crawlers
    unsigned failPercent = 8;        // requests whose status is not 200
    std::uint64_t distinctUrls = 100000;
    std::uint64_t distinctIps = 1000000;
    unsigned days = 1;      // the dates the requests span, from 2024-01-01
    unsigned firstDay = 0;  // ... plus this many days
    bool sizes = false;     // also the sc-bytes field (time-taken is always there)
};

// Writes the log to `out`; false when a write failed.
bool WriteLog(const LogSpec& spec, std::FILE* out);
// The whole log as a string, for small ones.
std::string MakeLog(const LogSpec& spec);

// "500M", "1G", "64K" or a plain number of bytes; false when `text` is none of them.
bool ParseSize(const std::string& text, std::uint64_t& bytes);

}  // namespace botsift::loggen
