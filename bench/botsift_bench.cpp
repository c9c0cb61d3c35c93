// botsift-bench: runs an analysis exactly as the analyse button does, for timing and for
// checking whole outputs.
//
//   botsift-bench FILE        one line: rows, non-200 rows, bytes, seconds, MB/s, peak RSS, and
//                             the bytes a row costs besides its texts
//   botsift-bench --tsv FILE  the text Ctrl+C would copy with every row selected, as UTF-8
//   botsift-bench --report FILE   the crawler report's time (five runs and their median), and
//                             its requests by type
//   botsift-bench --list FILE CSV   the time of each filter of the list, in file order and
//                             sorted by URL, and of the CSV export of every row to CSV
//   botsift-bench --append FILE...  the time to append every FILE to an empty list, and the
//                             peak memory
//   botsift-bench --cancel FILE     how long an analysis takes to stop once cancelled, 0.3 s
//                             into it, and the rows it keeps
//
// Exit codes: 0 done; 1 the analysis ended with an error (the rows so far are still written,
// the message goes to standard error); 2 a missing file or an unrecognised header.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    std::fputs("usage: botsift-bench [--tsv | --report] FILE\n"
               "       botsift-bench --list FILE CSV\n",
               stderr);
    return 64;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Run>
double Timed(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return SecondsSince(start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void TimeList(ResultList& list, const std::string& csv) {
    using Filter = ResultList::Filter;
    using Kind = ResultList::FilterKind;
    const std::pair<const char*, Filter> filters[] = {
        {"type", Filter{Kind::kSpiderType, 0}},
        {"unknown", Filter{Kind::kSpiderType, -1}},
        {"not200", Filter{Kind::kNotOk, -1}},
        {"all", Filter{}},
    };
    for (const char* order : {"file", "url"}) {
        if (std::string_view(order) == "url") list.Sort({1, false}, '.');
        for (const auto& entry : filters) {
            const char* name = entry.first;
            const Filter& filter = entry.second;
            std::vector<double> times;
            std::size_t shown = 0;
            for (int run = 0; run < 3; ++run) {
                // Showing every row again is timed after a filter.
                if (filter.kind == Kind::kAll) list.SetFilter(filters[0].second, '.');
                times.push_back(Timed([&] { list.SetFilter(filter, '.'); }));
                shown = list.size();
                if (filter.kind != Kind::kAll) list.SetFilter({}, '.');
            }
            std::printf("filter order=%s %s rows=%zu median_seconds=%.3f\n", order, name, shown,
                        Median(times));
        }
    }
    list.SetFilter({}, '.');
    std::vector<double> times;
    for (int run = 0; run < 3; ++run) times.push_back(Timed([&] { list.ExportCsv(csv); }));
    std::printf("export rows=%zu bytes=%llu median_seconds=%.3f\n", list.size(),
                static_cast<unsigned long long>(platform::FileSize(csv).value_or(0)),
                Median(times));
}

}  // namespace

int AppendBench(const std::vector<std::string>& files) {
    const SpiderTable spiders;
    LogAnalysis analysis;
    RowStore rows;
    std::uint64_t bytes = 0;
    for (const std::string& file : files) bytes += platform::FileSize(file).value_or(0);
    std::vector<AppendNotice> notices;
    const double seconds =
        Timed([&] { notices = AppendLogs(files, analysis, spiders, rows); });
    for (const AppendNotice& notice : notices) std::fprintf(stderr, "%s\n", notice.text.c_str());
    std::printf("append files=%zu rows=%zu bytes=%llu seconds=%.3f peak_rss_mb=%.1f\n",
                files.size(), rows.size(), static_cast<unsigned long long>(bytes), seconds,
                double(PeakResidentBytes()) / 1e6);
    return notices.empty() ? 0 : 1;
}

int CancelBench(const std::string& file) {
    const SpiderTable spiders;
    LogAnalysis analysis;
    RowStore rows;
    Progress progress;
    analysis.progress = &progress;
    if (analysis.LoadHeader(file) != HeaderResult::Recognised) return 2;
    std::chrono::steady_clock::time_point asked;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        asked = std::chrono::steady_clock::now();
        progress.Cancel();
    });
    bool cancelled = false;
    try {
        analysis.LoadRecords(file, spiders, rows);
    } catch (const Cancelled&) {
        cancelled = true;
    }
    const auto stopped = std::chrono::steady_clock::now();
    canceller.join();
    std::printf("cancel cancelled=%d stop_seconds=%.3f rows_kept=%zu\n", int(cancelled),
                cancelled ? std::chrono::duration<double>(stopped - asked).count() : 0.0,
                rows.size());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--append") {
        return AppendBench(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc == 3 && std::string_view(argv[1]) == "--cancel") return CancelBench(argv[2]);
    bool tsv = false;
    bool report = false;
    bool listTimes = false;
    std::string file;
    std::string csv;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--tsv") {
            tsv = true;
        } else if (arg == "--report") {
            report = true;
        } else if (arg == "--list") {
            listTimes = true;
        } else if (file.empty() && !arg.empty()) {
            file = arg;
        } else if (listTimes && csv.empty() && !arg.empty()) {
            csv = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty() || listTimes != !csv.empty()) return Usage();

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
    if (listTimes) {
        TimeList(host.list, csv);
    } else if (report) {
        SpiderReport figures;
        std::vector<double> times;
        std::printf("report seconds=");
        for (int run = 0; run < 5; ++run) {
            times.push_back(Timed([&] { figures = BuildReport(host.rows, spiders); }));
            std::printf("%.3f ", times.back());
        }
        std::printf("median=%.3f\n", Median(times));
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
