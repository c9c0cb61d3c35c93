// botsift-genlog: writes a synthetic IIS log for benchmarks and tests.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loggen.h"

namespace {

constexpr const char* kUsage = R"(usage: botsift-genlog [options] -o FILE
Writes a synthetic IIS log (W3C extended format), the same bytes for the same options.

  --requests N       request lines (default 1000)
  --size SIZE        instead: stop once the file reaches SIZE (64K, 500M, 1G)
  --seed N           (default 1)
  --lf               end lines with LF (default CR LF, as IIS writes)
  --restart-every N  a new header block after every N requests, as after a restart
  --crawlers P       percent of requests from search-engine crawlers (default 40)
  --failing P        percent of requests whose status is not 200 (default 8)
  --urls N           distinct URLs (default 100000)
  --ips N            distinct client IPs (default 1000000)
  --days N           the dates span N days from 2024-01-01 (default 1)
  --first-day N      ... from N days after 2024-01-01 instead (default 0)
  --bytes            add the sc-bytes field (time-taken is always there)
  -o FILE            the log to write; - for standard output
)";

// Accepts the text only when strtoull used all of it: "12" passes, while "12k" stops at the k and
// "" moves `end` nowhere, so both fail. `n` is overwritten even on failure.
bool Number(const char* text, std::uint64_t& n) {
    char* end = nullptr;
    n = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    botsift::loggen::LogSpec spec;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        std::uint64_t n = 0;
        // Steps `i` onto the value, so the loop's own ++i then lands on the next option. When the
        // option is the last argument, the && stops before argv is read and `i` stays put.
        const auto value = [&](std::uint64_t& to) { return hasValue && Number(argv[++i], to); };
        bool ok = true;
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (option == "--requests") {
            ok = value(spec.requests);
        } else if (option == "--size") {
            // A size other than 0 takes precedence over --requests, whichever comes first on the
            // command line.
            ok = hasValue && botsift::loggen::ParseSize(argv[++i], spec.bytes);
        } else if (option == "--seed") {
            ok = value(spec.seed);
        } else if (option == "--lf") {
            spec.crlf = false;
        } else if (option == "--crlf") {
            spec.crlf = true;
        } else if (option == "--restart-every") {
            ok = value(spec.restartEvery);
        } else if (option == "--crawlers" || option == "--failing") {
            // The range is checked on the 64-bit number, before the cast can cut it down. The
            // assignment below also runs for a refused value, but the check at the end of the loop
            // body returns before `spec` is used.
            ok = value(n) && n <= 100;
            (option == "--crawlers" ? spec.crawlerPercent : spec.failPercent) = unsigned(n);
        } else if (option == "--urls") {
            ok = value(spec.distinctUrls) && spec.distinctUrls != 0;
        } else if (option == "--ips") {
            ok = value(spec.distinctIps) && spec.distinctIps != 0;
        } else if (option == "--days") {
            ok = value(n) && n >= 1 && n <= 3650;
            spec.days = unsigned(n);
        } else if (option == "--first-day") {
            ok = value(n) && n <= 3650;
            spec.firstDay = unsigned(n);
        } else if (option == "--bytes") {
            spec.sizes = true;
        } else if (option == "-o" || option == "--output") {
            // Whatever follows is taken as the name, even if it starts with a dash, so "-" can
            // stand for standard output.
            ok = hasValue;
            if (ok) output = argv[++i];
        } else {
            ok = false;
        }
        // Every branch reports through `ok`, so this one check covers unknown options, missing
        // values and bad ones. The message names the option, not its value.
        if (!ok) {
            std::fprintf(stderr, "botsift-genlog: bad option or value: %s\n%s", option.c_str(),
                         kUsage);
            return 2;
        }
    }
    if (output.empty()) {
        std::fprintf(stderr, "botsift-genlog: no output file (-o)\n%s", kUsage);
        return 2;
    }
    // Opening waits until all options have passed, because "wb" empties an existing file. Binary
    // mode keeps the C library from translating the line ends that `spec.crlf` chose.
    std::FILE* out = output == "-" ? stdout : std::fopen(output.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "botsift-genlog: cannot write %s: %s\n", output.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const bool written = botsift::loggen::WriteLog(spec, out);
    // Buffered data may fail to reach the disk only here, so the result counts as much as
    // WriteLog's. It runs even after a failed write, which still closes the file; stdout is
    // flushed but left open.
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "botsift-genlog: writing %s failed\n", output.c_str());
        return 1;
    }
    return 0;
}
