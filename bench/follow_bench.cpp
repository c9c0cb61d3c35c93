// botsift-follow-bench: following a log as both windows follow it (the controller's 实时追踪,
// polling once a second), while this program writes to the log as a server would.
//
//   botsift-follow-bench [--bursts N] [--idle S] [--rate LINES --for S] [--from LOG] FOLDER
//
// With --from, the followed log starts as a copy of LOG, so that the list is as large as LOG's.
//
// Prints three lines:
//   latency  bursts of lines written at random moments: from each write to its rows in the
//            list, the median, the longest and the first (default 50 bursts);
//   idle     the process's processor time while the followed log does not change, as a share
//            of one core (default 20 s);
//   rate     LINES lines a second written for S seconds (default 10,000 for 60): whether the
//            list kept up (the rows behind when the writing stopped, and how long the last took
//            to come), and the memory the rows added took, in bytes a row.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "botsift/app/controller.h"

namespace {

using namespace botsift;
using Clock = std::chrono::steady_clock;

double CpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::uint64_t ResidentBytes() {
    unsigned long long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

std::string Line(std::uint64_t n, std::mt19937_64& random) {
    static const char* const kAgents[] = {"Baiduspider/2.0", "Googlebot/2.1", "Mozilla/5.0", "bingbot/2.0"};
    return "2024-03-05 08:" + std::to_string(10 + n / 60 % 50) + ":" + std::to_string(10 + n % 50) +
           " 10.0.0.5 GET /page/" + std::to_string(random() % 5000) + ".html - 80 - 10." +
           std::to_string(random() % 200) + "." + std::to_string(random() % 250) + "." +
           std::to_string(random() % 250) + " " + kAgents[random() % 4] + " " +
           (random() % 10 == 0 ? "404" : "200") + " 0 0 " + std::to_string(random() % 900) + "\r\n";
}

void Append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(text.data(), std::streamsize(text.size()));
}

// Delivers what the follow found until `done` or the time is up.
template <class Done>
bool PumpUntil(WaitingView& view, Controller& controller, Clock::duration most, Done&& done) {
    const Clock::time_point until = Clock::now() + most;
    while (!done()) {
        if (Clock::now() > until) return false;
        view.WaitForWake(controller, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int bursts = 50;
    double idleSeconds = 20, rateSeconds = 60;
    std::uint64_t rate = 10000;
    std::string folder, from;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--bursts" && i + 1 < argc) {
            bursts = std::atoi(argv[++i]);
        } else if (arg == "--idle" && i + 1 < argc) {
            idleSeconds = std::atof(argv[++i]);
        } else if (arg == "--rate" && i + 1 < argc) {
            rate = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--for" && i + 1 < argc) {
            rateSeconds = std::atof(argv[++i]);
        } else if (arg == "--from" && i + 1 < argc) {
            from = argv[++i];
        } else if (folder.empty()) {
            folder = arg;
        } else {
            std::fprintf(stderr, "usage: botsift-follow-bench [--bursts N] [--idle S] [--rate LINES --for S] "
                                 "[--from LOG] FOLDER\n");
            return 2;
        }
    }
    if (folder.empty()) return 2;
    const std::string path = folder + "/u_ex240305.log";
    std::mt19937_64 random(1);
    std::uint64_t written = 0;
    {
        std::string log =
            "#Software: Microsoft Internet Information Services 10.0\r\n#Version: 1.0\r\n"
            "#Date: 2024-03-05 00:00:00\r\n#Fields: date time s-ip cs-method cs-uri-stem "
            "cs-uri-query s-port cs-username c-ip cs(User-Agent) sc-status sc-substatus "
            "sc-win32-status time-taken\r\n";
        for (; written < 100; ++written) log += Line(written, random);
        if (from.empty()) {
            std::ofstream(path, std::ios::binary) << log;
        } else {
            // A header block of the fields written here follows LOG's lines, as after a restart.
            std::ifstream in(from, std::ios::binary);
            std::ofstream out(path, std::ios::binary);
            out << in.rdbuf() << log;
        }
    }
    WaitingView view;
    Controller controller(view);
    controller.Analyse(path);
    view.RunToEnd(controller);
    written = controller.List().Rows().size();
    const std::uint64_t listed = written;
    controller.StartFollowing();
    if (!controller.Following()) {
        std::fprintf(stderr, "cannot follow %s\n", path.c_str());
        return 1;
    }
    const auto rows = [&] { return std::uint64_t(controller.List().Rows().size()); };

    // 1. Bursts at random moments.
    std::vector<double> latencies;  // in the order of the bursts, then sorted
    for (int b = 0; b < bursts; ++b) {
        PumpUntil(view, controller, std::chrono::milliseconds(200 + random() % 800), [] { return false; });
        std::string burst;
        for (int k = 0; k < 20; ++k) burst += Line(written++, random);
        const Clock::time_point wrote = Clock::now();
        Append(path, burst);
        if (!PumpUntil(view, controller, std::chrono::seconds(30), [&] { return rows() >= written; })) {
            std::printf("latency burst %d never came\n", b);
            return 1;
        }
        latencies.push_back(std::chrono::duration<double>(Clock::now() - wrote).count());
    }
    const double first = latencies.empty() ? 0.0 : latencies.front();
    std::sort(latencies.begin(), latencies.end());
    std::printf("latency rows_before=%llu bursts=%d median_seconds=%.3f longest_seconds=%.3f "
                "first_seconds=%.3f\n",
                static_cast<unsigned long long>(listed), bursts,
                latencies.empty() ? 0.0 : latencies[latencies.size() / 2],
                latencies.empty() ? 0.0 : latencies.back(), first);
    std::fflush(stdout);

    // 2. An idle log.
    const double cpuBefore = CpuSeconds();
    const Clock::time_point idleFrom = Clock::now();
    PumpUntil(view, controller, std::chrono::milliseconds(std::int64_t(idleSeconds * 1000)), [] { return false; });
    const double idleWall = std::chrono::duration<double>(Clock::now() - idleFrom).count();
    std::printf("idle seconds=%.1f cpu_percent_of_one_core=%.3f\n", idleWall,
                100 * (CpuSeconds() - cpuBefore) / idleWall);
    std::fflush(stdout);

    // 3. A steady stream of lines from a writer of its own, every 10 ms.
    const std::uint64_t rowsBefore = rows();
    const std::uint64_t memoryBefore = ResidentBytes();
    std::atomic<std::uint64_t> streamed{written};
    std::atomic<bool> writing{true};
    std::thread writer([&, seed = random()] {
        std::mt19937_64 own(seed);
        const Clock::time_point start = Clock::now();
        const auto total = std::uint64_t(double(rate) * rateSeconds);
        std::uint64_t sent = 0;
        for (int tick = 1; sent < total; ++tick) {
            const auto due = std::min<std::uint64_t>(total, std::uint64_t(double(rate) * tick / 100));
            std::string text;
            for (; sent < due; ++sent) text += Line(streamed + sent, own);
            Append(path, text);
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * tick));
        }
        streamed += sent;
        writing = false;
    });
    std::uint64_t behindMost = 0;
    while (writing) {
        view.WaitForWake(controller, std::chrono::milliseconds(50));
    }
    writer.join();
    const Clock::time_point stopped = Clock::now();
    behindMost = streamed - rows();
    PumpUntil(view, controller, std::chrono::seconds(60), [&] { return rows() >= streamed; });
    const double caughtUp = std::chrono::duration<double>(Clock::now() - stopped).count();
    const std::uint64_t added = rows() - rowsBefore;
    std::printf("rate lines_per_second=%llu seconds=%.0f rows_added=%llu behind_at_end=%llu "
                "caught_up_seconds=%.3f bytes_per_row=%.1f\n",
                static_cast<unsigned long long>(rate), rateSeconds,
                static_cast<unsigned long long>(added), static_cast<unsigned long long>(behindMost),
                caughtUp, added == 0 ? 0.0 : double(ResidentBytes() - memoryBefore) / double(added));
    controller.StopFollowing();
    return rows() == streamed ? 0 : 1;
}
