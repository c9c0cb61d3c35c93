// Drives the controller through random sequences of analyse, append, sort, filter, report,
// export and following a log as it grows (lines written in pieces while another run goes on),
// cancelling each at a random point of its work, and checks after every step that
// nothing was lost or left: the rows numbered 1..n in file order and equal to a prefix of what
// an uncancelled run gives, the notices a prefix of an uncancelled run's, no temporary file,
// the menu and the report's staleness agreeing with the list.
//
// A seed decides everything a sequence does: its logs, its requests, and where each run stops
// (at once, when a share of its work is done, or never), so that a stop falls at the same
// point of the work on any machine. One sequence in three runs all of its work on the runs'
// own threads, one share after another: its seed replays it exactly. The others run their
// shares side by side, as the program does; replayed, only the threads' interleaving differs.
//
//   controller_stress --seconds 60        # new seeds until the time is up
//   controller_stress --seed 1234         # replays one seed's sequence
//   controller_stress --scale 100         # logs 100 times as long
//
// A failure prints its seed, step and what was wrong, and exits with 1.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "botsift/app/controller.h"
#include "dead_server.h"
#include "loggen.h"
#include "test_support.h"

namespace botsift {
namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Check(bool ok, const std::string& what) {
    if (!ok) throw Failure(what);
}

// What the view was told, in order: "W:" warnings, "E:" errors and "N:" notes.
class StressView : public WaitingView {
public:
    void Warn(std::string_view text) override { told.push_back("W:" + std::string(text)); }
    void ShowError(std::string_view text) override { told.push_back("E:" + std::string(text)); }
    void Note(std::string_view text) override { told.push_back("N:" + std::string(text)); }
    std::vector<std::string> told;
    // An append's: after each file, in the order read, how many rows and notices came so far.
    std::vector<std::size_t> rowsAfter, toldAfter;
};

// A row's texts but its number, which depends on the rows before it.
std::string RowKey(const ResultList& list, std::size_t store) {
    std::string key;
    for (int item = 0; item < kSubItemCount; ++item) {
        key += list.Rows().SubItemText(store, item);
        key += '\t';
    }
    return key;
}

struct Expected {
    bool replaces = false;          // an analysis: its rows take the list's place
    std::vector<std::string> rows;  // the rows it gives, by RowKey
    std::vector<std::string> told;
    // An append's: after each file, in the order read, how many rows and notices came so far.
    std::vector<std::size_t> rowsAfter, toldAfter;
};

// The temporary files left in `folder`.
std::vector<std::string> Temporaries(const test::TempDir& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().string());
    }
    return found;
}

// `text` as a gzip file's bytes.
std::string Gzip(std::string_view text) {
    z_stream stream{};
    if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure("deflateInit2");
    std::string out(deflateBound(&stream, uLong(text.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = uInt(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw Failure("deflate");
    return out;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Sequence {
public:
    Sequence(std::uint64_t seed, int steps, unsigned scale)
        : m_random(seed), m_steps(steps), m_scale(scale) {}

    void Run() {
        MakeFiles();
        for (m_step = 0; m_step < m_steps; ++m_step) {
            Step();
            if (std::getenv("STRESS_TRACE")) std::printf("step %d: %s rows=%zu\n", m_step, m_last.c_str(), m_rows.size());
            CheckState();
        }
        // A follow stopped leaves nothing behind either.
        if (m_controller.Following()) {
            m_last = "stop following";
            m_controller.StopFollowing();
            CheckState();
        }
        // Closing during a last run: at once, or once it has stopped at a point of its work.
        if (Chance(2)) {
            m_last = "close during an append";
            const bool atOnce = Chance(2);
            StopAt(Pick(kMillion));
            m_controller.Append({m_logs.begin(), m_logs.end()});
            bool asked = false;
            const auto ask = [&] {
                asked = true;
                if (m_controller.RequestClose()) m_view.closed = true;
            };
            if (atOnce) ask();
            m_view.RunToEnd(m_controller, [&] {
                if (!asked) ask();
            });
            if (!asked) ask();
            Check(m_view.closed, "closing during a run did not close");
        }
    }

    int step() const { return m_step; }
    std::string last() const { return m_last; }
    bool serial() const { return m_serial; }

private:
    static constexpr std::uint64_t kMillion = 1000000;

    bool Chance(int in) { return m_random() % unsigned(in) == 0; }
    std::size_t Pick(std::size_t n) { return std::size_t(m_random() % n); }

    void MakeFiles() {
        static const char* const kNames[] = {"u_ex01.log", "u_ex02.log", "u_ex03.log"};
        for (const char* name : kNames) {
            loggen::LogSpec spec;
            spec.seed = m_random();
            spec.requests = (50 + m_random() % 8000) * m_scale;
            spec.crlf = Chance(2);
            spec.restartEvery = Chance(3) ? 100 + m_random() % 3000 : 0;
            spec.failPercent = unsigned(m_random() % 30);
            spec.distinctUrls = 1 + m_random() % 5000;
            spec.distinctIps = 1 + m_random() % 5000;
            spec.days = 1 + unsigned(m_random() % 3);
            spec.sizes = Chance(2);
            std::string log = loggen::MakeLog(spec);
            // Now and then hostile lines, as clients can make IIS write them, anywhere.
            for (int hostile = Chance(2) ? int(Pick(6)) : 0; hostile > 0; --hostile) {
                const std::string kHostile[] = {
                    "2024-01-01 00:00:01\r\n",
                    "\r\n",
                    "2024-01-01 00:00:01 10.0.0.1 GET =HYPERLINK(\"x\") - 80 - @1.2.3.4 "
                    "\"x\"Baiduspider 200 404 0 15\r\n",
                    "2024-01-01 00:00:01 10.0.0.1 GET /a - 80 - 1.2.3.4 \"Googlebot 200 0 0 15\r\n",
                    "2024-01-01 00:00:01 /\x1B[2J" + std::string(1, '\0') + " x\r\n",
                };
                const std::size_t at = log.find('\n', Pick(log.size()));
                if (at != std::string::npos) log.insert(at + 1, kHostile[Pick(std::size(kHostile))]);
            }
            m_logs.push_back(m_folder.Write(name, log));
            // The same log kept compressed, as a gzip file.
            if (Chance(2)) m_logs.push_back(m_folder.Write(std::string(name) + ".gz", Gzip(log)));
        }
        m_logs.push_back(m_folder.Write("notes.txt", "hello\r\n\r\n\r\n\r\n"));
        m_logs.push_back(m_folder.Path("missing.log"));
        m_csv = m_folder.Path("out.csv");
        // The crawler check asks a server that never answers, and gives up soon.
        m_controller.verdictCachePath = m_folder.Path("verdicts.tsv");
        m_controller.dnsOptions.servers = test::DeadServer();
        m_controller.dnsOptions.timeout = std::chrono::milliseconds(20);
        m_controller.dnsOptions.tries = 1;
        m_options.piece = std::size_t(256) << Pick(9);
        m_options.parts = 1 + unsigned(Pick(3));
        m_options.minimumPartBytes = 1 + Pick(200000);
        m_controller.Analysis().options = m_options;
        m_controller.progressDelay = std::chrono::milliseconds(Pick(3));
    }

    // What an uncancelled run gives, from a controller of its own.
    Expected Reference(bool analyse, const std::vector<std::string>& paths) {
        const std::string key = (analyse ? "A" : "P") + [&] {
            std::string k;
            for (const std::string& p : paths) k += p + "|";
            return k;
        }();
        if (const auto found = m_references.find(key); found != m_references.end())
            return found->second;
        if (!analyse && paths.size() > 1) {
            // The files one by one, in the order of their names (all in one folder).
            std::vector<std::string> sorted = paths;
            std::stable_sort(sorted.begin(), sorted.end());
            Expected whole;
            for (const std::string& path : sorted) {
                const Expected one = Reference(false, {path});
                whole.rows.insert(whole.rows.end(), one.rows.begin(), one.rows.end());
                whole.told.insert(whole.told.end(), one.told.begin(), one.told.end());
                whole.rowsAfter.push_back(whole.rows.size());
                whole.toldAfter.push_back(whole.told.size());
            }
            m_references.emplace(key, whole);
            return whole;
        }
        StressView view;
        Controller controller(view);
        controller.Analysis().options = m_options;
        if (analyse) {
            controller.Analyse(paths.front());
        } else {
            controller.Append(paths);
        }
        Expected expected;
        view.RunToEnd(controller);
        // A file that is no log, or whose header cannot be read, leaves the list as it was.
        expected.replaces = analyse && controller.Analysis().header == HeaderResult::Recognised;
        for (std::size_t r = 0; r < controller.List().Rows().size(); ++r)
            expected.rows.push_back(RowKey(controller.List(), r));
        expected.told = view.told;
        expected.rowsAfter = {expected.rows.size()};
        expected.toldAfter = {expected.told.size()};
        m_references.emplace(key, expected);
        return expected;
    }

    // The next run stops once `millionths` of its work are done.
    void StopAt(std::uint64_t millionths) {
        m_controller.beforeWork = [millionths](std::string_view, Progress& progress) {
            progress.CancelAtShare(millionths);
        };
    }

    // Runs what `request` asks for to its end: cancelled at once, at a point of its work, or
    // not at all. A run that a request starts later (the report's refresh) runs whole.
    void RunCancelled(const std::function<void()>& request) {
        const int mode = int(Pick(4));  // 0: at once, 1 and 2: at a share of the work, 3: never
        const std::uint64_t share = Pick(kMillion);
        if (mode == 1 || mode == 2) StopAt(share);
        request();
        m_controller.beforeWork = nullptr;
        if (mode == 0) m_controller.Cancel();
        m_view.RunToEnd(m_controller);
        Check(!m_controller.Busy(), "busy after the run");
    }

    void Step() {
        const std::size_t toldBefore = m_view.told.size();
        switch (Pick(11)) {
            case 0:
            case 1: {
                const std::string path = m_logs[Pick(m_logs.size())];
                m_last = "analyse " + path;
                const Expected expected = Reference(true, {path});
                const std::vector<std::string> before = m_rows;
                RunCancelled([&] { m_controller.Analyse(path); });
                const std::vector<std::string> after = Rows();
                const std::vector<std::string> told(m_view.told.begin() + long(toldBefore),
                                                    m_view.told.end());
                if (expected.replaces) {
                    CheckPrefix(after, expected.rows, 0, "analysed rows");
                } else {
                    Check(after == before, "a failed analysis changed the rows");
                }
                CheckPrefix(told, expected.told, 0, "analysis notices");
                m_rows = after;
                break;
            }
            case 2:
            case 3: {
                std::vector<std::string> chosen;
                for (const std::string& p : m_logs)
                    if (Chance(2)) chosen.push_back(p);
                if (chosen.empty()) chosen.push_back(m_logs[Pick(m_logs.size())]);
                // Copies of their own, in a folder of their own: a log the list holds already
                // would not be read again.
                const std::filesystem::path fresh = m_folder.path() / ("append" + std::to_string(m_appends++));
                std::filesystem::create_directories(fresh);
                std::vector<std::string> paths;
                for (const std::string& p : chosen) {
                    const std::filesystem::path copy = fresh / std::filesystem::path(p).filename();
                    if (std::filesystem::exists(p)) std::filesystem::copy_file(p, copy);
                    paths.push_back(copy.string());
                }
                m_last = "append " + std::to_string(paths.size()) + " files";
                const Expected expected = Reference(false, paths);
                RunCancelled([&] { m_controller.Append(paths); });
                const std::vector<std::string> after = Rows();
                Check(after.size() >= m_rows.size() &&
                          std::equal(m_rows.begin(), m_rows.end(), after.begin()),
                      "appending changed the rows before");
                CheckPrefix(after, expected.rows, m_rows.size(), "appended rows");
                const std::vector<std::string> told(m_view.told.begin() + long(toldBefore),
                                                    m_view.told.end());
                CheckPrefix(told, expected.told, 0, "append notices");
                // Nothing found before a stop is lost: once a file's rows came, the notices
                // of the files read before it were told.
                const std::size_t appended = after.size() - m_rows.size();
                for (std::size_t f = 1; f < expected.rowsAfter.size(); ++f) {
                    if (appended > expected.rowsAfter[f - 1]) {
                        Check(told.size() >= expected.toldAfter[f - 1],
                              "a notice of a file read before the stop was lost");
                    }
                }
                m_rows = after;
                break;
            }
            case 4: {
                const int column = int(Pick(kListColumnCount));
                m_last = "sort by " + std::to_string(column);
                RunCancelled([&] { m_controller.SortByColumn(column); });
                break;
            }
            case 5: {
                ResultList::Filter filter;
                const std::size_t shown = m_controller.List().size();
                filter.notOk = Chance(2);
                filter.fake = Chance(4);
                if (shown != 0 && Chance(2)) filter.spider = m_controller.List().SpiderOfRow(Pick(shown));
                m_last = "filter " + std::to_string(filter.spider.value_or(-2)) +
                         (filter.notOk ? " not200" : "") + (filter.fake ? " fake" : "");
                RunCancelled([&] { m_controller.ApplyFilter(filter); });
                break;
            }
            case 6: {
                m_last = m_controller.ReportOpen() ? "close the report" : "open the report";
                if (m_controller.ReportOpen() && Chance(2)) {
                    RunCancelled([&] { m_controller.ReportClosed(); });
                } else {
                    RunCancelled([&] { m_controller.OpenReport(); });
                }
                break;
            }
            case 8: {
                m_last = "check the crawlers";
                RunCancelled([&] { m_controller.Verify(); });
                break;
            }
            case 9: {
                m_last = "filter the fakes";
                RunCancelled(
                    [&] { m_controller.ApplyFilter({std::nullopt, false, true}); });
                break;
            }
            case 10:
                Follow();
                break;
            case 7: {
                m_last = "export";
                const bool existed = std::filesystem::exists(m_csv);
                const std::string before = existed ? Slurp(m_csv) : std::string();
                RunCancelled([&] { m_controller.Export(m_csv); });
                const bool exists = std::filesystem::exists(m_csv);
                const std::string now = exists ? Slurp(m_csv) : std::string();
                const std::size_t lines = std::size_t(std::count(now.begin(), now.end(), '\n'));
                const bool whole = exists && lines == m_controller.List().size() + 1;
                Check(whole || (exists == existed && now == before),
                      "the export left a partial file, or lost the one there");
                break;
            }
        }
    }

    // Follows the list's newest log (starting to, when it does not yet) while data lines of
    // its own are written to it again in pieces that cut them, a sort or a filter now and
    // then going on meanwhile; the rows that join the list are those an analysis of the grown
    // log adds after the rows of the log as it was.
    void Follow() {
        m_last = "follow";
        if (!m_controller.Following()) {
            if (!m_controller.CanFollow()) return;
            m_controller.followInterval = std::chrono::milliseconds(1 + Pick(20));
            m_controller.StartFollowing();
            Check(m_controller.Following(), "following did not start");
        }
        const std::string path = m_controller.FollowedLog();
        m_last = "follow " + path;
        // A later log of the series in its folder, which the list may hold in part or not
        // at all, would be followed too: this step follows the last log alone.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".log" && name > std::filesystem::path(path).filename().string()) {
                // Its first poll may have read them already: after the rows there were.
                m_controller.StopFollowing();
                const std::vector<std::string> after = Rows();
                Check(after.size() >= m_rows.size() && std::equal(m_rows.begin(), m_rows.end(), after.begin()),
                      "following changed the rows before");
                m_rows = after;
                return;
            }
        }
        const std::string before = Slurp(path);
        std::vector<std::string> data;
        for (std::size_t at = 0; at < before.size();) {
            std::size_t end = before.find('\n', at);
            end = end == std::string::npos ? before.size() : end + 1;
            if (before[at] != '#' && before[end - 1] == '\n') data.push_back(before.substr(at, end - at));
            at = end;
        }
        if (data.empty()) return;
        std::string text;
        for (std::size_t n = 1 + Pick(40); n > 0; --n) text += data[Pick(data.size())];
        // The logs' expected rows change with it.
        std::erase_if(m_references, [&](const auto& entry) { return entry.first.find(path) != std::string::npos; });
        const std::size_t oldRows = Reference(true, {path}).rows.size();
        std::vector<std::size_t> cuts{0, text.size()};
        for (std::size_t k = Pick(4); k > 0; --k) cuts.push_back(Pick(text.size()));
        std::sort(cuts.begin(), cuts.end());
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            {
                std::ofstream out(path, std::ios::binary | std::ios::app);
                out.write(text.data() + cuts[k], std::streamsize(cuts[k + 1] - cuts[k]));
            }
            if (Chance(3)) {
                const int column = int(Pick(kListColumnCount));
                RunCancelled([&] { m_controller.SortByColumn(column); });
            } else if (Chance(3)) {
                RunCancelled([&] { m_controller.ApplyFilter({std::nullopt, Chance(2), false}); });
            }
            m_view.WaitForWake(m_controller, std::chrono::milliseconds(Pick(5)));
        }
        std::erase_if(m_references, [&](const auto& entry) { return entry.first.find(path) != std::string::npos; });
        const Expected grown = Reference(true, {path});
        const std::size_t added = grown.rows.size() - oldRows;
        for (int i = 0; i < 1000 && m_controller.List().Rows().size() < m_rows.size() + added; ++i)
            m_view.WaitForWake(m_controller, std::chrono::milliseconds(10));
        const std::vector<std::string> after = Rows();
        Check(after.size() == m_rows.size() + added,
              "the followed rows did not all come (" + std::to_string(after.size() - m_rows.size()) +
                  " of " + std::to_string(added) + ")");
        Check(std::equal(m_rows.begin(), m_rows.end(), after.begin()), "following changed the rows before");
        Check(std::equal(after.begin() + long(m_rows.size()), after.end(), grown.rows.begin() + long(oldRows)),
              "the followed rows are not those the log gained");
        m_rows = after;
        if (Chance(3)) m_controller.StopFollowing();
    }

    // The list in file order, checking that the numbers run 1..n.
    std::vector<std::string> Rows() const {
        const ResultList& list = m_controller.List();
        std::vector<std::string> rows;
        for (std::size_t r = 0; r < list.Rows().size(); ++r) rows.push_back(RowKey(list, r));
        return rows;
    }

    static void CheckPrefix(const std::vector<std::string>& got,
                            const std::vector<std::string>& whole, std::size_t from,
                            const std::string& what) {
        Check(got.size() >= from && got.size() - from <= whole.size() &&
                  std::equal(got.begin() + long(from), got.end(), whole.begin()),
              what + " are not a prefix of an uncancelled run's (" +
                  std::to_string(got.size() - from) + " of " + std::to_string(whole.size()) +
                  ")");
    }

    void CheckState() {
        const ResultList& list = m_controller.List();
        const std::size_t rows = list.Rows().size();
        Check(Rows() == m_rows, "the rows changed without an analysis or append");
        // Every shown row once, with its number; the shown rows are those the filter passes.
        std::vector<bool> seen(rows, false);
        std::string scratch;
        for (std::size_t place = 0; place < list.size(); ++place) {
            const std::size_t store = list.StoreRow(place);
            Check(store < rows && !seen[store], "a row shown twice or out of the store");
            seen[store] = true;
            Check(list.CellText(place, 0, scratch) == std::to_string(store + 1),
                  "a row's number is not its place in file order");
            Check(list.Passes(list.filter(), store), "a shown row fails the filter");
        }
        std::size_t passing = 0;
        for (std::size_t r = 0; r < rows; ++r) passing += list.Passes(list.filter(), r) ? 1 : 0;
        Check(passing == list.size(), "a row the filter passes is not shown");
        // The menu agrees with the list.
        for (const MenuEntry& entry : m_controller.ListMenu(std::nullopt)) {
            if (entry.command == ListCommand::kOnlyNotOk) {
                Check(entry.enabled == (rows != 0) && entry.checked == list.filter().notOk,
                      "only-not-200's menu entry disagrees");
            }
            if (entry.command == ListCommand::kShowAll) {
                Check(entry.enabled == (rows != 0 && !list.filter().ShowsAll()),
                      "show-all's menu entry disagrees");
            }
        }
        // A report not stale is the report of these rows.
        if (!m_controller.ReportStale()) {
            Check(m_controller.Report().total.requests == rows, "a fresh report of other rows");
        }
        // A follow checking new crawlers in the background may be writing the cache now.
        std::vector<std::string> temporaries = Temporaries(m_folder);
        if (m_controller.Following()) {
            std::erase_if(temporaries, [](const std::string& path) {
                return std::filesystem::path(path).filename().string().rfind("verdicts.tsv.", 0) == 0;
            });
        }
        Check(temporaries.empty(),
              "a temporary file was left: " + (temporaries.empty() ? "" : temporaries[0]));
    }

    std::mt19937_64 m_random;
    bool m_serial = m_random() % 3 == 0;
    test::ThreadLimit m_threads{m_serial ? 0 : -1};  // serial: no thread beyond the run's own
    int m_steps;
    unsigned m_scale;
    int m_step = 0;
    std::string m_last;
    test::TempDir m_folder;
    std::vector<std::string> m_logs;
    std::string m_csv;
    std::size_t m_appends = 0;  // the folders of copies made for appends
    ReadOptions m_options;
    std::map<std::string, Expected> m_references;
    StressView m_view;
    Controller m_controller{m_view};
    std::vector<std::string> m_rows;  // the list's rows in file order, as they should be
};

}  // namespace
}  // namespace botsift

int main(int argc, char** argv) {
    double seconds = 10;
    std::optional<std::uint64_t> only;
    int steps = 30;
    unsigned scale = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--seed") {
            only = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--steps") {
            steps = std::atoi(argv[i + 1]);
        } else if (option == "--scale") {
            scale = unsigned(std::max(1, std::atoi(argv[i + 1])));
        } else {
            std::fprintf(stderr, "usage: controller_stress [--seconds S] [--seed N] [--steps K] [--scale N]\n");
            return 2;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t seed = only ? *only : std::uint64_t(std::random_device()()) * 1000;
    std::printf("stress: first seed %llu\n", static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    int sequences = 0;
    for (;; ++seed) {
        botsift::Sequence sequence(seed, steps, scale);
        try {
            sequence.Run();
        } catch (const std::exception& e) {
            std::printf("stress: FAILED seed %llu, step %d (%s): %s\n"
                        "replay: controller_stress --seed %llu --steps %d --scale %u (%s)\n",
                        static_cast<unsigned long long>(seed), sequence.step(),
                        sequence.last().c_str(), e.what(), static_cast<unsigned long long>(seed),
                        steps, scale,
                        sequence.serial() ? "one share at a time: replays exactly"
                                          : "shares side by side: the threads may interleave "
                                            "otherwise");
            return 1;
        }
        ++sequences;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (only || elapsed >= seconds) break;
    }
    std::printf("stress: %d sequences of %d steps passed\n", sequences, steps);
    return 0;
}
