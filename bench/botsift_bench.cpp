// botsift-bench: runs an analysis exactly as the analyse button does, for timing and for
// checking whole outputs.
//
//   botsift-bench FILE        one line: rows, non-200 rows, bytes, seconds, MB/s, peak RSS, and
//                             the bytes a row costs besides its texts
//   botsift-bench --tsv FILE  the text Ctrl+C would copy with every row selected, as UTF-8
//   botsift-bench --report FILE   the crawler report's time, and its requests by type
//
// Exit codes: 0 done; 1 the analysis ended with an error (the rows so far are still written,
// the message goes to standard error); 2 a missing file or an unrecognised header.

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "botsift/analysis.h"
#include "botsift/errors.h"
#include "botsift/platform.h"
#include "botsift/report.h"
#include "botsift/resultlist.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// psapi.h needs what windows.h declares.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

using namespace botsift;

// Peak resident memory of this process, in bytes.
std::uint64_t PeakResidentBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize;
#else
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return std::uint64_t(usage.ru_maxrss) * 1024;  // kilobytes on Linux
#endif
}

class BenchHost : public AnalysisHost {
public:
    std::string_view warning;
    int updateDepth = 0;
    ResultList list;
    RowStore& rows = list.Rows();

    void WarnNoLogFile() override { warning = kNoLogFileWarning; }
    void WarnUnknownLog() override { warning = kUnknownLogWarning; }
    void ClearRows() override { list.Clear(); }
    void BeginUpdate() override { ++updateDepth; }
    void EndUpdate() override { --updateDepth; }
    RowStore& Rows() override { return rows; }
};

void WriteTsv(const ResultList& list) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the text has its own CR LF
#endif
    const std::string text = list.CopyText(std::nullopt);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

int Usage() {
    std::fputs("usage: botsift-bench [--tsv] FILE\n", stderr);
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    bool tsv = false;
    bool report = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tsv") {
            tsv = true;
        } else if (arg == "--report") {
            report = true;
        } else if (file.empty() && !arg.empty()) {
            file = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();

    const SpiderTable spiders;
    LogAnalysis analysis;
    BenchHost host;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    try {
        RunAnalysis(file, analysis, spiders, host);
    } catch (const AnalysisError& e) {
        error = e.what();
    } catch (const std::bad_alloc&) {
        error = "Out of memory";
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (!host.warning.empty()) {
        std::fprintf(stderr, "%.*s\n", int(host.warning.size()), host.warning.data());
        return 2;
    }
    if (report) {
        const auto reportStart = std::chrono::steady_clock::now();
        const SpiderReport figures = BuildReport(host.rows, spiders);
        std::printf("report seconds=%.3f\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - reportStart)
                        .count());
        for (const TypeFigures& type : figures.types) {
            std::printf("%s requests=%llu ips=%llu urls=%llu\n", type.name.c_str(),
                        static_cast<unsigned long long>(type.requests),
                        static_cast<unsigned long long>(type.distinctClientIps),
                        static_cast<unsigned long long>(type.distinctUrls));
        }
        for (const auto& [name, requests] : figures.unknownByCrawler) {
            std::printf("  %s %llu\n", name.c_str(), static_cast<unsigned long long>(requests));
        }
    } else if (tsv) {
        WriteTsv(host.list);
    } else {
        std::size_t nonOk = 0;
        for (std::size_t row = 0; row < host.rows.size(); ++row)
            nonOk += !host.rows.StatusIsOk(row);
        const std::uint64_t bytes = platform::FileSize(std::string(TrimBlanks(file))).value_or(0);
        const double rows = double(host.rows.size());
        std::printf(
            "rows=%zu nonok=%zu bytes=%llu seconds=%.3f mbps=%.1f peak_rss_mb=%.1f "
            "row_overhead_bytes=%.1f\n",
            host.rows.size(), nonOk, static_cast<unsigned long long>(bytes), seconds,
            seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0, double(PeakResidentBytes()) / 1e6,
            rows > 0 ? double(host.rows.OverheadBytes()) / rows : 0.0);
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
