// botsift-bench: runs an analysis exactly as the analyse button does (through the controller
// both windows use, the outcome taken on this thread), for timing and for checking whole
// outputs.
//
//   botsift-bench FILE        one line: rows, non-200 rows, bytes, seconds, MB/s, peak RSS, and
//                             the bytes a row costs besides its texts
//   botsift-bench --tsv FILE  the text Ctrl+C would copy with every row selected, as UTF-8
//   botsift-bench --report FILE   the crawler report's time (five runs and their median), again
//                             with a verdict known for every crawler claim, the time of the
//                             slowest URLs of all rows (the tab's longest run),
//                             and the report's requests by type
//   botsift-bench --report-distinct ROWS   the report's time and added memory over ROWS rows
//                             whose URLs and client IPs are all distinct
//   botsift-bench --list FILE OUT   the time of the CSV and the JSON export of every row to OUT
//                             in file order, of each filter of the list, in file order and
//                             sorted by URL, of each column's sort, and of the exports again
//                             sorted by URL
//   botsift-bench --export FILE OUT   the time of the CSV and the JSON export of every row to OUT,
//                             in file order only
//   botsift-bench --append FILE...  the time to append every FILE to an empty list, and the
//                             peak memory
//   botsift-bench --page OUT FILE|FOLDER...   the report's page of the logs, written to OUT:
//                             the report's time, and what the page takes beyond it (the
//                             slowest URLs of every line, the address blocks, the logs' spans,
//                             the page made and written), each the median of five runs; the
//                             page's size
//   botsift-bench --cancel FILE     how long an analysis takes to stop once cancelled, 0.3 s
//                             into it, and the rows it keeps
//   botsift-bench --verify-records IPS   the DNS records (dnsmasq's configuration) of IPS
//                             genuine Baidu crawlers, for the server the next one asks
//   botsift-bench --verify IPS [FILE]   the crawler check of IPS distinct addresses against
//                             BOTSIFT_DNS_SERVERS: its time, again from the cache, the bytes an
//                             address costs, the time with no server answering and to stop once
//                             cancelled; with FILE, the time to apply the cached verdicts after
//                             FILE's analysis. bench/verify.sh starts the server and runs it.
//
// Exit codes: 0 done; 1 the analysis ended with an error (the rows so far are still written,
// the message goes to standard error); 2 a missing file or an unrecognised header.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "botsift/verify/crawlercheck.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// psapi.h needs what windows.h declares.
#include <psapi.h>
#else
#include <sys/resource.h>
#include <unistd.h>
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

// Resident memory of this process now, in bytes.
std::uint64_t ResidentBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.WorkingSetSize;
#else
    unsigned long long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
#endif
}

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
               "       botsift-bench --list FILE CSV\n"
               "       botsift-bench --export FILE OUT\n",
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

// Runs a request of the controller's to its end.
template <class Request>
double TimedRun(Controller& controller, WaitingView& view, Request&& request) {
    return Timed([&] {
        request();
        view.RunToEnd(controller);
    });
}

// Every row exported in each format to `out`, three times: the median time and the size.
void TimeExports(Controller& controller, WaitingView& view, const std::string& out, const char* order) {
    const ResultList& list = controller.List();
    for (const ExportFormat format : {ExportFormat::kCsv, ExportFormat::kNdjson}) {
        std::vector<double> times;
        for (int run = 0; run < 3; ++run) {
            // A new file each time: replacing the last one would add the time the file system
            // takes to free its blocks.
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(std::u8string(out.begin(), out.end())), ignored);
            times.push_back(TimedRun(controller, view, [&] { controller.Export(out, format); }));
        }
        std::printf("export order=%s format=%s rows=%zu bytes=%llu median_seconds=%.3f\n", order,
                    format == ExportFormat::kCsv ? "csv" : "ndjson", list.size(),
                    static_cast<unsigned long long>(platform::FileSize(out).value_or(0)),
                    Median(times));
    }
}

void TimeList(Controller& controller, WaitingView& view, const std::string& csv) {
    const ResultList& list = controller.List();
    TimeExports(controller, view, csv, "file");
    using Filter = ResultList::Filter;
    const std::pair<const char*, Filter> filters[] = {
        {"type", Filter{0}},
        {"unknown", Filter{-1}},
        {"not200", Filter{std::nullopt, true}},
        {"type+not200", Filter{0, true}},
        {"all", Filter{}},
    };
    for (const char* order : {"file", "url"}) {
        if (std::string_view(order) == "url") TimedRun(controller, view, [&] { controller.SortByColumn(1); });
        for (const auto& entry : filters) {
            const char* name = entry.first;
            const Filter& filter = entry.second;
            std::vector<double> times;
            std::size_t shown = 0;
            for (int run = 0; run < 3; ++run) {
                // Showing every row again is timed after a filter.
                const auto apply = [&](const Filter& f) {
                    return TimedRun(controller, view, [&] { controller.ApplyFilter(f); });
                };
                if (filter.ShowsAll()) apply(filters[0].second);
                times.push_back(apply(filter));
                shown = list.size();
                if (!filter.ShowsAll()) apply({});
            }
            std::printf("filter order=%s %s rows=%zu median_seconds=%.3f\n", order, name, shown,
                        Median(times));
        }
    }
    TimedRun(controller, view, [&] { controller.ApplyFilter({}); });
    // Each column's sort of every row, three times (ascending, descending, ascending).
    for (int column = 0; column < int(kListColumns.size()); ++column) {
        std::vector<double> times;
        for (int run = 0; run < 3; ++run)
            times.push_back(TimedRun(controller, view, [&] { controller.SortByColumn(column); }));
        std::printf("sort column=%d rows=%zu median_seconds=%.3f\n", column, list.size(), Median(times));
    }
    TimedRun(controller, view, [&] { controller.SortByColumn(1); });  // by URL, ascending
    TimeExports(controller, view, csv, "url");
}

}  // namespace

int AppendBench(const std::vector<std::string>& files) {
    WaitingView view;
    Controller controller(view);
    std::uint64_t bytes = 0;
    for (const std::string& file : files) bytes += platform::FileSize(file).value_or(0);
    const double seconds = TimedRun(controller, view, [&] { controller.Append(files); });
    for (const std::string& text : view.warnings) std::fprintf(stderr, "%s\n", text.c_str());
    for (const std::string& text : view.errors) std::fprintf(stderr, "%s\n", text.c_str());
    std::printf("append files=%zu rows=%zu bytes=%llu seconds=%.3f peak_rss_mb=%.1f\n",
                files.size(), controller.List().size(), static_cast<unsigned long long>(bytes),
                seconds, double(PeakResidentBytes()) / 1e6);
    return view.warnings.empty() && view.errors.empty() ? 0 : 1;
}

int PageBench(const std::string& out, const std::vector<std::string>& inputs) {
    WaitingView view;
    Controller controller(view);
    controller.Append(inputs);
    view.RunToEnd(controller);
    for (const std::string& text : view.errors) std::fprintf(stderr, "%s\n", text.c_str());
    const RowStore& rows = controller.List().Rows();
    const SpiderTable& spiders = controller.Spiders();
    std::vector<double> report, slow, blocks, logs, page, beyond;
    SpiderReport figures;
    for (int run = 0; run < 5; ++run) {
        report.push_back(Timed([&] { figures = BuildReport(rows, spiders); }));
        std::vector<std::vector<SlowUrl>> slowest;
        slow.push_back(Timed([&] {
            if (figures.timed) slowest = SlowestUrls(rows, spiders, figures, EveryLine(figures));
        }));
        std::vector<LineBlocks> lineBlocks;
        blocks.push_back(Timed([&] { lineBlocks = AddressBlocks(rows, spiders, figures); }));
        PageFacts facts;
        logs.push_back(Timed([&] { facts.logs = CoveredLogs(rows); }));
        LateFigures late;
        for (const std::vector<SlowUrl>& line : slowest) late.slowUrls.push_back(&line);
        for (const LineBlocks& line : lineBlocks) late.blocks.push_back(&line);
        page.push_back(Timed([&] { ExportReportPage(figures, facts, out, late); }));
        beyond.push_back(slow.back() + blocks.back() + logs.back() + page.back());
    }
    std::printf("page logs=%zu rows=%zu lines=%zu report=%.3f beyond=%.3f (slowest_urls=%.3f blocks=%.3f "
                "logs=%.3f page=%.3f) bytes=%llu peak_rss_mb=%.1f\n",
                controller.LogsRead(), rows.size(), figures.types.size() + 1, Median(report), Median(beyond),
                Median(slow), Median(blocks), Median(logs), Median(page),
                static_cast<unsigned long long>(platform::FileSize(out).value_or(0)),
                double(PeakResidentBytes()) / 1e6);
    return view.errors.empty() ? 0 : 1;
}

// The report over `count` rows whose URLs and client IPs are all distinct: its time (five
// runs) and the memory it adds beyond the rows.
int DistinctReportBench(std::size_t count) {
    RowStore rows;
    const SpiderTable spiders;
    const char* const agents[] = {"Baiduspider", "Googlebot/2.1", "bingbot/2.0", "Mozilla/5.0"};
    for (std::size_t i = 0; i < count; ++i) {
        RowCells cells;
        const std::string url = "/page/" + std::to_string(i) + ".html";
        const std::string ip = std::to_string(10 + (i >> 24) % 200) + "." +
                               std::to_string((i >> 16) & 255) + "." +
                               std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
        const std::string time = (i % 24 < 10 ? "0" : "") + std::to_string(i % 24) + ":00:00";
        cells.text[RowCells::Slot(kUrlItem)] = url;
        cells.text[RowCells::Slot(kDateItem)] = "2026-12-14";
        cells.text[RowCells::Slot(kTimeItem)] = time;
        cells.text[RowCells::Slot(kStatusItem)] = i % 7 == 0 ? "404" : "200";
        cells.text[RowCells::Slot(kClientIpItem)] = ip;
        cells.count = kSubItemCount;
        cells.spider = spiders.Classify(agents[i % 4]);
        rows.Append(cells);
    }
    const double buildMb = double(PeakResidentBytes()) / 1e6;
    rows.Seal();  // as a list's rows are once read
    const double storeMb = double(ResidentBytes()) / 1e6;
#if !defined(_WIN32)
    // The peak from here on is the report's.
    if (FILE* clear = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
#endif
    std::vector<double> times;
    SpiderReport figures;
    std::printf("report-distinct rows=%zu seconds=", rows.size());
    for (int run = 0; run < 5; ++run) {
        times.push_back(Timed([&] { figures = BuildReport(rows, spiders); }));
        std::printf("%.3f ", times.back());
    }
    // The process held the rows (and little else) before the report.
    std::printf("median=%.3f build_peak_mb=%.1f rows_rss_mb=%.1f peak_rss_mb=%.1f added_mb=%.1f "
                "urls=%llu\n",
                Median(times), buildMb, storeMb, double(PeakResidentBytes()) / 1e6,
                double(PeakResidentBytes()) / 1e6 - storeMb,
                static_cast<unsigned long long>(figures.total.distinctUrls));
    return 0;
}

// The addresses of the check's benchmark, from 198.18.0.0/15, kept for benchmarks.
std::string BenchAddress(std::size_t k) {
    const std::size_t n = k + 1;
    return "198." + std::to_string(18 + (n >> 16)) + "." + std::to_string((n >> 8) & 255) + "." +
           std::to_string(n & 255);
}

int VerifyRecords(std::size_t ips) {
    std::printf("no-resolv\nno-hosts\nno-poll\nbind-interfaces\nlisten-address=127.0.0.1\n"
                "local=/baidu.com/\nlocal=/18.198.in-addr.arpa/\nlocal=/19.198.in-addr.arpa/\n");
    for (std::size_t k = 0; k < ips; ++k) {
        const IpAddress ip = ParseIp(BenchAddress(k)).value();
        const std::string host = "baiduspider-" + std::to_string(k) + ".crawl.baidu.com";
        std::printf("ptr-record=%s,%s\nhost-record=%s,%s\n", ReverseName(ip).c_str(),
                    host.c_str(), host.c_str(), BenchAddress(k).c_str());
    }
    return 0;
}

int VerifyBench(std::size_t ips, const std::string& bigLog) {
    const std::string folder =
        platform::EnvironmentVariable("TMPDIR").value_or("/tmp") + "/botsift-verify-bench";
    platform::MakeFolders(folder);
    const std::string cache = folder + "/verdicts.tsv";
    const std::string log = folder + "/u_ex261216.log";
    std::remove(cache.c_str());
    {
        platform::OutputFile out(log);
        std::string text =
            "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
            "#Date: 2026-12-16 00:00:00\r\n#Fields: date time cs-uri-stem c-ip cs(User-Agent) "
            "sc-status\r\n";
        for (std::size_t k = 0; k < ips; ++k) {
            text += "2026-12-16 08:00:00 / " + BenchAddress(k) +
                    " Mozilla/5.0+(compatible;+Baiduspider/2.0) 200\r\n";
        }
        out.Write(text);
        out.Commit();
    }
    const auto run = [&](const std::string& servers, double cancelAfter, double& stopSeconds,
                         std::size_t* bytes) {
        WaitingView view;
        Controller controller(view);
        controller.verdictCachePath = cache;
        if (!servers.empty()) controller.dnsOptions.servers = servers;
        controller.Analyse(log);
        view.RunToEnd(controller);
        const auto start = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point asked;
        controller.Verify();
        view.RunToEnd(controller, [&] {
            if (cancelAfter <= 0 || asked != std::chrono::steady_clock::time_point() ||
                SecondsSince(start) < cancelAfter)
                return;
            asked = std::chrono::steady_clock::now();
            controller.Cancel();
        });
        const double seconds = SecondsSince(start);
        if (asked != std::chrono::steady_clock::time_point()) stopSeconds = SecondsSince(asked);
        std::size_t genuine = 0;
        controller.Verdicts().ForEach([&](const IpAddress&, std::string_view, const VerdictEntry& e) {
            genuine += e.verdict == Verdict::kGenuine;
        });
        if (bytes != nullptr) *bytes = controller.Verdicts().Bytes();
        return std::pair(seconds, genuine);
    };
    double unused = 0;
    std::size_t bytes = 0;
    const auto [cold, genuine] = run({}, 0, unused, &bytes);
    std::printf("verify ips=%zu seconds=%.3f genuine=%zu bytes_per_ip=%.0f\n", ips, cold, genuine,
                double(bytes) / double(ips));
    std::vector<double> cached;
    for (int k = 0; k < 5; ++k) cached.push_back(run({}, 0, unused, nullptr).first);
    std::printf("verify-cached ips=%zu median_seconds=%.3f\n", ips, Median(cached));

    // A server that takes the questions and never answers.
    std::remove(cache.c_str());
    const std::string silent = platform::EnvironmentVariable("BOTSIFT_SILENT_DNS").value_or("");
    if (!silent.empty()) {
        const double none = run(silent, 0, unused, nullptr).first;
        std::printf("verify-no-server ips=%zu seconds=%.3f\n", ips, none);
        double stop = 0;
        std::remove(cache.c_str());  // the unanswered ones are cached for five minutes
        run(silent, 0.5, stop, nullptr);
        std::printf("verify-cancel stop_seconds=%.3f\n", stop);
    }

    if (!bigLog.empty()) {
        // The cache holds the verdicts of the first run; the big log's rows are looked up in it.
        run({}, 0, unused, nullptr);
        WaitingView view;
        Controller controller(view);
        controller.verdictCachePath = cache;
        controller.Analyse(bigLog);
        view.RunToEnd(controller);
        std::vector<double> times;
        for (int k = 0; k < 5; ++k) {
            times.push_back(Timed([&] {
                controller.ApplyCachedVerdicts(VerdictStore::Load(cache, SecondsNow()));
            }));
        }
        std::printf("verify-apply rows=%zu cached=%zu median_seconds=%.4f\n",
                    controller.List().size(), controller.Verdicts().size(), Median(times));
        // The report, which counts each type's requests by verdict once any is known.
        const double report = TimedRun(controller, view, [&] { controller.OpenReport(); });
        std::printf("verify-report rows=%zu claims=%zu seconds=%.3f\n",
                    controller.List().size(), controller.Report().claims.size(), report);
    }
    return 0;
}

int CancelBench(const std::string& file) {
    WaitingView view;
    Controller controller(view);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point asked;
    bool cancelled = false;
    controller.Analyse(file);
    view.RunToEnd(controller, [&] {
        if (cancelled || SecondsSince(start) < 0.3) return;
        asked = std::chrono::steady_clock::now();
        controller.Cancel();
        cancelled = true;
    });
    const auto stopped = std::chrono::steady_clock::now();
    if (!view.warnings.empty()) return 2;
    std::printf("cancel cancelled=%d stop_seconds=%.3f rows_kept=%zu\n", int(cancelled),
                cancelled ? std::chrono::duration<double>(stopped - asked).count() : 0.0,
                controller.List().size());
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--append") {
        return AppendBench(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc >= 4 && std::string_view(argv[1]) == "--page")
        return PageBench(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 3 && std::string_view(argv[1]) == "--cancel") return CancelBench(argv[2]);
    if (argc == 3 && std::string_view(argv[1]) == "--verify-records")
        return VerifyRecords(std::size_t(std::stoull(argv[2])));
    if ((argc == 3 || argc == 4) && std::string_view(argv[1]) == "--verify")
        return VerifyBench(std::size_t(std::stoull(argv[2])), argc == 4 ? argv[3] : "");
    if (argc == 3 && std::string_view(argv[1]) == "--report-distinct")
        return DistinctReportBench(std::size_t(std::stoull(argv[2])));
    bool tsv = false;
    bool report = false;
    bool listTimes = false;
    bool exportTimes = false;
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
        } else if (arg == "--export") {
            listTimes = exportTimes = true;
        } else if (file.empty() && !arg.empty()) {
            file = arg;
        } else if (listTimes && csv.empty() && !arg.empty()) {
            csv = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty() || listTimes != !csv.empty()) return Usage();

    WaitingView view;
    Controller controller(view);
    const double seconds = TimedRun(controller, view, [&] { controller.Analyse(file); });
    const std::string error = view.errors.empty() ? std::string() : view.errors.front();
    const ResultList& list = controller.List();
    const RowStore& rows = list.Rows();
    const SpiderTable& spiders = controller.Spiders();

    if (!view.warnings.empty()) {
        std::fprintf(stderr, "%s\n", view.warnings.front().c_str());
        return 2;
    }
    if (listTimes) {
        if (exportTimes) {
            TimeExports(controller, view, csv, "file");
        } else {
            TimeList(controller, view, csv);
        }
        // A failed export is told, and the program goes on to its end.
        for (const std::string& text : view.errors) std::fprintf(stderr, "%s\n", text.c_str());
        if (!view.errors.empty()) return 1;
    } else if (report) {
        SpiderReport figures;
        std::vector<double> times;
        std::printf("report seconds=");
        for (int run = 0; run < 5; ++run) {
            times.push_back(Timed([&] { figures = BuildReport(rows, spiders); }));
            std::printf("%.3f ", times.back());
        }
        std::printf("median=%.3f\n", Median(times));
        {
            // With a verdict known for every crawler claim, as after a check: genuine and fake
            // in turn.
            VerdictStore verdicts;
            bool genuine = true;
            for (const Claim& claim : CollectClaims(rows)) {
                VerdictEntry entry;
                entry.verdict = genuine ? Verdict::kGenuine : Verdict::kFake;
                verdicts.Put(claim.ip, rows.SpiderLabel(std::size_t(claim.spider)), entry);
                genuine = !genuine;
            }
            SpiderReport checked;
            times.clear();
            std::printf("report-verdicts seconds=");
            for (int run = 0; run < 5; ++run) {
                times.push_back(Timed([&] { checked = BuildReport(rows, spiders, nullptr, &verdicts); }));
                std::printf("%.3f ", times.back());
            }
            std::printf("median=%.3f claims=%zu\n", Median(times), checked.claims.size());
        }
        std::vector<SlowUrl> slow;
        times.clear();
        std::printf("slowest-urls seconds=");
        for (int run = 0; run < 5; ++run) {
            times.push_back(Timed([&] { slow = SlowestUrls(rows, spiders, figures, figures.types.size()); }));
            std::printf("%.3f ", times.back());
        }
        std::printf("median=%.3f urls=%zu\n", Median(times), slow.size());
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
        WriteTsv(list);
    } else {
        std::size_t nonOk = 0;
        for (std::size_t row = 0; row < rows.size(); ++row) nonOk += !rows.StatusIsOk(row);
        const std::uint64_t bytes = platform::FileSize(std::string(TrimBlanks(file))).value_or(0);
        const double count = double(rows.size());
        std::printf(
            "rows=%zu nonok=%zu bytes=%llu seconds=%.3f mbps=%.1f peak_rss_mb=%.1f "
            "row_overhead_bytes=%.1f\n",
            rows.size(), nonOk, static_cast<unsigned long long>(bytes), seconds,
            seconds > 0 ? double(bytes) / 1e6 / seconds : 0.0, double(PeakResidentBytes()) / 1e6,
            count > 0 ? double(rows.OverheadBytes()) / count : 0.0);
    }
    for (const std::string& note : view.notes) std::fprintf(stderr, "%s\n", note.c_str());
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
