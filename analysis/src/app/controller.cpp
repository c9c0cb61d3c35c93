#include "botsift/app/windowtexts.h"
#include "botsift/app/controller.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "botsift/base/platform.h"

namespace botsift {

std::string ErrorMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "Out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string ProgressFigure(const Progress& progress, std::uint64_t rowsOf) {
    if (rowsOf == kCountsIps) {
        std::string text = "IP：" + GroupedNumber(progress.Done()) + " / " + GroupedNumber(progress.Total());
        // What the check waits for, when it seems to stand still.
        if (progress.Waiting() != 0) text += " · 等待DNS应答：" + GroupedNumber(progress.Waiting()) + " 个IP";
        return text;
    }
    if (rowsOf == 0) return "行数：" + GroupedNumber(progress.Rows());
    // A sort, a filter, an export or a report: how far it is through the rows.
    const auto done = std::uint64_t(progress.Share() * double(rowsOf));
    return "行数：" + GroupedNumber(done) + " / " + GroupedNumber(rowsOf);
}

struct Controller::Run {
    std::string what;
    std::uint64_t rowsOf = 0;  // see Start()
    Outcome outcome;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;
    bool cancelling = false;
    Progress progress;
    std::unique_ptr<BackgroundJob> job;  // last: stopped and joined before the rest goes
};

namespace {

bool WasCancelled(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Reads the verdict cache at `path` into `cached` when a run's reading ends, however it ends
// (the rows of a reading that stopped get the cached verdicts too): on the run's thread, off
// the window's. The cache is left empty when reading it fails (memory runs short).
struct LoadCacheAtEnd {
    std::string path;
    VerdictStore& cached;
    ~LoadCacheAtEnd() {
        try {
            cached = VerdictStore::Load(path, SecondsNow());
        } catch (...) {
            // The rows are what was asked for: they come without the cached verdicts.
        }
    }
};

// Tells the view of a change of the shown rows around `change`, also when it fails.
template <class Change>
void Around(ControllerView& view, ListChange kind, Change&& change,
            const std::vector<std::uint32_t>* placeOf = nullptr) {
    view.ListAboutToChange(kind);
    try {
        change();
    } catch (...) {
        view.ListChanged(ListChange::kReset, nullptr);
        throw;
    }
    view.ListChanged(kind, placeOf);
}

// While it lives, `analysis` counts its reading in `progress` and stops when that is cancelled.
struct AttachProgress {
    AttachProgress(LogAnalysis& a, Progress& progress) : analysis(a) {
        analysis.progress = &progress;
    }
    ~AttachProgress() { analysis.progress = nullptr; }
    AttachProgress(const AttachProgress&) = delete;
    AttachProgress& operator=(const AttachProgress&) = delete;
    LogAnalysis& analysis;
};

// What the report's refresh shows in the progress window, and how a run is known as one.
constexpr std::string_view kReportRun = "正在统计";
constexpr std::string_view kVerifyRun = "正在验证蜘蛛";
constexpr std::string_view kSlowUrlsRun = "正在查找最慢的URL";

}  // namespace

Controller::Controller(ControllerView& view)
    : m_view(view), FSpiderList(std::make_unique<SpiderTable>()) {
    // A full disk or a file-size limit ends an export with its message, not the program.
    platform::IgnoreFileSizeSignal();
}

Controller::~Controller() {
    m_next = nullptr;
    m_run.reset();  // stops the run and waits for it
}

bool Controller::Admit(std::function<void()> request) {
    if (m_delivering) return false;  // a box of the last outcome is up
    if (m_run == nullptr) return true;
    // The run going on is stopped; this request follows once its outcome is in.
    m_next = std::move(request);
    Cancel();
    return false;
}

void Controller::Start(std::string what, std::uint64_t total, Work work, Outcome outcome,
                       std::uint64_t rowsOf) {
    m_written.clear();
    auto run = std::make_unique<Run>();
    run->what = std::move(what);
    run->rowsOf = rowsOf;
    run->outcome = std::move(outcome);
    run->progress.Start(total);
    Run* const started = run.get();
    m_run = std::move(run);
    m_view.RunStarted();
    try {
        started->job = std::make_unique<BackgroundJob>(
            started->progress,
            [started, work = std::move(work), before = beforeWork] {
                if (before) before(started->what, started->progress);
                work(started->progress);
            },
            [this] { m_view.Wake(); });
    } catch (...) {
        // No thread: the run ends before it began.
        Conclude(std::move(m_run), std::current_exception());
    }
}

void Controller::Deliver() {
    if (m_run == nullptr || m_run->job == nullptr || !m_run->job->Done()) return;
    std::exception_ptr error;
    try {
        m_run->job->Finish();
    } catch (...) {
        error = std::current_exception();
    }
    Conclude(std::move(m_run), error);
}

void Controller::Conclude(std::unique_ptr<Run> run, const std::exception_ptr& error) {
    m_view.RunEnded();
    {
        m_delivering = true;
        struct EndDelivery {
            bool& delivering;
            ~EndDelivery() { delivering = false; }
        } endDelivery{m_delivering};
        try {
            run->outcome(error);
        } catch (...) {
            Tell(std::current_exception());
        }
        run.reset();
    }
    if (m_closing) {
        m_closing = false;
        m_next = nullptr;
        m_view.Close();
        return;
    }
    if (m_next) {
        std::function<void()> next = std::move(m_next);
        m_next = nullptr;
        next();
    } else if (m_reportOpen && m_refreshDue) {
        // The report follows the rows while its window is open.
        RefreshReport(false);
    } else if (std::exchange(m_slowDue, false)) {
        CountSlowUrls();
    }
}

std::string_view Controller::Running() const {
    return m_run != nullptr ? std::string_view(m_run->what) : std::string_view();
}

void Controller::Tick() {
    if (m_run == nullptr) return;
    if (!m_run->shown && std::chrono::steady_clock::now() - m_run->start < progressDelay) return;
    if (m_run->job != nullptr && m_run->job->Done()) return;  // its outcome is on the way
    ShowProgressNow();
}

void Controller::ShowProgressNow() {
    Run& run = *m_run;
    run.shown = true;
    ProgressView view;
    view.what = run.cancelling ? "正在取消…" : run.what;
    view.shareKnown = run.progress.Total() != 0;
    view.permille = int(run.progress.Share() * 1000);
    view.rows = ProgressFigure(run.progress, run.rowsOf);
    m_view.ShowProgress(view);
}

void Controller::Cancel() {
    if (m_run == nullptr || m_run->cancelling) return;
    m_run->cancelling = true;
    m_run->progress.Cancel();
    if (m_run->shown) ShowProgressNow();
}

bool Controller::RequestClose() {
    if (!Busy()) return true;
    // Also while an outcome is being shown (a box is up): the close follows once it is.
    m_closing = true;
    m_next = nullptr;
    if (m_run != nullptr) Cancel();
    return false;
}

void Controller::Tell(const std::exception_ptr& error) {
    if (!error || WasCancelled(error) || m_closing) return;
    m_view.ShowError(ErrorMessage(error));
}

void Controller::Analyse(std::string_view fileNameBoxText) {
    const std::string text(fileNameBoxText);
    if (!Admit([this, text] { Analyse(text); })) return;
    // A folder starts a new list of its logs; a path that names nothing says so.
    const std::string typed = UnquotedPath(text);
    if (!typed.empty() && platform::IsFolder(typed)) return Read({typed}, true);
    if (!typed.empty() && !platform::FileSize(typed)) {
        m_view.Warn(typed + "：" + std::string(kMissingPathWarning));
        m_view.FocusFileNameBox();
        return;
    }
    struct Host : AnalysisHost {
        ControllerView& view;
        RowStore& rows;
        Host(ControllerView& v, RowStore& r) : view(v), rows(r) {}
        void WarnNoLogFile() override {
            view.Warn(kNoLogFileWarning);
            view.FocusFileNameBox();
        }
        void WarnUnknownLog() override { view.Warn(kUnknownLogWarning); }
        void ClearRows() override {}
        void BeginUpdate() override {}
        void EndUpdate() override {}
        RowStore& Rows() override { return rows; }
    };
    RowStore unused;
    Host host(m_view, unused);
    std::optional<std::string> path;
    try {
        path = BeginAnalysis(typed, m_analysis, host);
    } catch (...) {
        Tell(std::current_exception());
        return;
    }
    if (!path) return;
    // The records are read into rows of their own, which then take the list's place: also
    // when the reading ended part-way or was cancelled.
    auto rows = std::make_shared<RowStore>();
    auto cached = std::make_shared<VerdictStore>();
    const std::optional<platform::FileIdentity> identity = platform::IdentityOf(*path);
    Start(
        "正在分析 " + std::string(platform::FileNameOf(*path)),
        platform::FileSize(*path).value_or(0),
        [this, rows, cached, file = *path](Progress& progress) {
            const AttachProgress attached(m_analysis, progress);
            const LoadCacheAtEnd loadCache{CachePath(), *cached};
            m_analysis.LoadRecords(file, *FSpiderList, *rows);
        },
        [this, rows, cached, identity](const std::exception_ptr& error) {
            Around(m_view, ListChange::kReset, [&] {
                m_list.Clear();
                m_list.Rows() = std::move(*rows);
                m_list.RowsReplaced();
                m_files = 1;
                m_listed.clear();
                if (identity && !m_list.Rows().empty()) m_listed.insert(*identity);
                m_cut = !error ? Cut::kNone : WasCancelled(error) ? Cut::kCancelled : Cut::kFailed;
                m_skipped = {};
                m_notices.clear();
                CountSkipped(m_analysis.notices);
                ApplyCachedVerdicts(*cached);
            });
            RowsChanged();
            Tell(error);
            // What an archive had to say of its entries.
            if (m_closing) return;
            ShowNotices(std::exchange(m_analysis.notices, {}));
        });
}

void Controller::CountSkipped(const std::vector<AppendNotice>& notices) {
    for (const AppendNotice& notice : notices) {
        if (notice.skippedLines == 0) continue;
        if (m_skipped.logs++ == 0) m_skipped.first = notice.text;
        m_skipped.lines += notice.skippedLines;
    }
}

std::string GatheredNotices(const std::vector<std::string>& texts) {
    if (texts.size() == 1) return texts.front();
    std::string text = "共 " + GroupedNumber(texts.size()) + " 条：";
    for (std::size_t k = 0; k < texts.size() && k < kNoticesListed; ++k) text += "\n" + texts[k];
    if (texts.size() > kNoticesListed) {
        text += "\n……另有 " + GroupedNumber(texts.size() - kNoticesListed) +
                " 条（列表右键菜单的“复制全部提示”可复制全部）";
    }
    return text;
}

void Controller::ShowNotices(const std::vector<AppendNotice>& notices) {
    for (const AppendNotice& notice : notices) m_notices.push_back(notice.text);
    if (!m_view.GathersNotices()) {
        for (const AppendNotice& notice : notices) {
            if (notice.skippedLines != 0) {
                m_view.Note(notice.text);
            } else if (notice.warning) {
                m_view.Warn(notice.text);
            } else {
                m_view.ShowError(notice.text);
            }
        }
        return;
    }
    // A window shows one box for all a run had to say, however many logs it skipped.
    std::vector<std::string> warnings, errors;
    for (const AppendNotice& notice : notices) {
        if (notice.skippedLines != 0) {
            m_view.Note(notice.text);
        } else {
            (notice.warning ? warnings : errors).push_back(notice.text);
        }
    }
    if (!warnings.empty()) m_view.Warn(GatheredNotices(warnings));
    if (!errors.empty()) m_view.ShowError(GatheredNotices(errors));
}

namespace {

// A folder's path without the separators after it, for its name.
std::string_view TrimmedFolder(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return path;
}

}  // namespace

void Controller::Append(std::vector<std::string> given) { Read(std::move(given), false); }

void Controller::Read(std::vector<std::string> given, bool newList) {
    if (given.empty()) return;
    if (!Admit([this, given, newList] { Read(given, newList); })) return;
    const std::string title =
        newList ? "正在分析 " + std::string(platform::FileNameOf(TrimmedFolder(given.front())))
                : std::string("正在追加日志");
    // A folder stands for its logs; one without any is told of with the other notices.
    auto notices = std::make_shared<std::vector<AppendNotice>>();
    std::vector<std::string> paths;
    for (std::string& path : given) {
        if (!platform::IsFolder(path)) {
            paths.push_back(std::move(path));
            continue;
        }
        const std::optional<std::vector<std::string>> logs = LogsInFolder(path);
        if (logs && !logs->empty()) {
            paths.insert(paths.end(), logs->begin(), logs->end());
        } else {
            notices->push_back({true, std::string(platform::FileNameOf(TrimmedFolder(path))) + "：" +
                                          std::string(logs ? kNoLogsInFolderWarning
                                                           : kUnreadableFolderWarning)});
        }
    }
    if (paths.empty()) return ShowNotices(*notices);
    std::uint64_t bytes = 0;
    for (const std::string& path : paths) bytes += platform::FileSize(path).value_or(0);
    auto rows = std::make_shared<RowStore>();
    auto cached = std::make_shared<VerdictStore>();
    auto filesRead = std::make_shared<std::size_t>(0);
    auto listed = std::make_shared<std::set<platform::FileIdentity>>();
    if (!newList) *listed = m_listed;
    const std::size_t before = newList ? 0 : m_list.Rows().size();
    Start(
        title, bytes,
        [this, rows, cached, notices, filesRead, listed, paths = std::move(paths), before](Progress& progress) {
            const AttachProgress attached(m_analysis, progress);
            const LoadCacheAtEnd loadCache{CachePath(), *cached};
            AppendLogs(paths, m_analysis, *FSpiderList, *rows, before, notices.get(),
                       filesRead.get(), listed.get());
        },
        [this, rows, cached, notices, filesRead, listed, newList](const std::exception_ptr& error) {
            std::exception_ptr failed = error;
            try {
                Around(m_view, ListChange::kReset, [&] {
                    if (newList) {
                        m_list.Clear();
                        m_list.Rows() = std::move(*rows);
                        m_files = 0;
                        m_cut = Cut::kNone;
                        m_skipped = {};
                        m_notices.clear();
                    } else {
                        m_list.Rows().Splice(std::move(*rows));
                    }
                    m_list.RowsReplaced();
                    m_files += *filesRead;
                    m_listed = std::move(*listed);
                    CountSkipped(*notices);
                    if (error) m_cut = WasCancelled(error) ? Cut::kCancelled : Cut::kFailed;
                    ApplyCachedVerdicts(*cached);
                });
            } catch (...) {
                failed = std::current_exception();
            }
            RowsChanged();
            Tell(failed);
            // What was found before a stop is told too.
            if (m_closing) return;
            ShowNotices(*notices);
        });
}

void Controller::SortByColumn(int column) {
    if (column < 0 || column >= kListColumnCount) return;
    if (!Admit([this, column] { SortByColumn(column); })) return;
    const ResultList::SortState order = m_list.ClickedOrder(column);
    auto sorted = std::make_shared<ResultList::PreparedSort>();
    Start(
        "正在排序", 0,
        [this, sorted, order](Progress& progress) {
            *sorted = m_list.PrepareSort(order, platform::DecimalSeparator(), &progress);
        },
        [this, sorted](const std::exception_ptr& error) {
            if (error) return Tell(error);
            const std::vector<std::uint32_t> placeOf = std::move(sorted->placeOf);
            Around(
                m_view, ListChange::kReordered, [&] { m_list.CommitSort(std::move(*sorted)); },
                &placeOf);
        },
        m_list.size());
}

void Controller::ApplyFilter(ResultList::Filter filter) {
    if (!Admit([this, filter] { ApplyFilter(filter); })) return;
    auto prepared = std::make_shared<ResultList::PreparedFilter>();
    Start(
        "正在筛选", 0,
        [this, prepared, filter](Progress& progress) {
            *prepared = m_list.PrepareFilter(filter, platform::DecimalSeparator(), &progress);
        },
        [this, prepared](const std::exception_ptr& error) {
            if (error) return Tell(error);
            Around(m_view, ListChange::kReset, [&] { m_list.CommitFilter(std::move(*prepared)); });
        },
        m_list.Rows().size());
}

void Controller::Export(std::string path, ExportFormat format) {
    if (path.empty()) return;
    if (!Admit([this, path, format] { Export(path, format); })) return;
    Start(
        "正在导出 " + std::string(platform::FileNameOf(path)), 0,
        [this, path, format](Progress& progress) {
            if (format == ExportFormat::kNdjson) {
                m_list.ExportNdjson(path, &progress);
            } else {
                m_list.ExportCsv(path, &progress);
            }
        },
        [this, path, rows = m_list.size()](const std::exception_ptr& error) {
            if (error) return Tell(error);
            Written(path, rows);
        },
        m_list.size());
}

void Controller::Written(const std::string& path, std::optional<std::uint64_t> rows) {
    const std::string where = platform::WritesToStandardOutput(path) ? std::string(platform::kStandardOutputName)
                                                                     : platform::FullPath(path);
    m_written = rows ? "已导出 " + GroupedNumber(*rows) + " 行到 " + where : "已导出到 " + where;
    m_view.StatusChanged();
}

void Controller::SetCaption(std::size_t place, std::string text) {
    if (Busy() || place >= m_list.size()) return;
    m_list.SetCaption(place, std::move(text));
}

std::string Controller::CachePath() const {
    return verdictCachePath.empty() ? VerdictCachePath() : verdictCachePath;
}

void Controller::ApplyCachedVerdicts(const VerdictStore& cached) {
    // A verdict shown stays shown after it expires: expiry only decides what the next check
    // asks again.
    m_verdicts.Merge(cached);
    m_list.SetVerdicts(&m_verdicts);
}

void Controller::Verify() {
    if (m_list.Rows().empty()) return;
    if (!Admit([this] { Verify(); })) return;
    auto outcome = std::make_shared<Verification>();
    Start(
        std::string(kVerifyRun), 0,
        [this, outcome](Progress& progress) {
            VerifyClaims(m_list.Rows(), m_verdicts, dnsOptions, CachePath(), progress, *outcome);
        },
        [this, outcome](const std::exception_ptr& error) {
            Around(m_view, ListChange::kCells, [&] {
                m_verdicts.Merge(outcome->found);
                m_list.SetVerdicts(&m_verdicts);
            });
            RowsChanged();
            Tell(error);
            if (m_closing) return;
            // How many claims could not be checked, and why; a dead resolver says only that.
            const std::string unverified = UnverifiedMessage(outcome->unverified);
            if (!outcome->check.serverAnswered) {
                m_view.Warn(kNoDnsServerMessage);
            } else if (outcome->check.leftUnchecked != 0) {
                m_view.Warn(DeadlineMessage(outcome->check.leftUnchecked, dnsOptions.deadline) +
                            "\n" + unverified);
            } else if (!unverified.empty()) {
                m_view.Inform(unverified);
            }
            if (!outcome->saveError.empty()) m_view.ShowError(outcome->saveError);
            // The rows shown for being fake follow the new verdicts.
            if (m_list.filter().fake && !m_next) {
                m_next = [this] { ApplyFilter(m_list.filter()); };
            }
        },
        kCountsIps);
}

void Controller::RowsChanged() {
    m_reportStale = true;
    m_refreshDue = true;
}

void Controller::OpenReport() {
    m_reportOpen = true;
    if (m_reportStale) {
        RefreshReport(true);
    } else {
        m_view.ReportChanged(true);
    }
}

void Controller::ReportClosed() {
    m_reportOpen = false;
    // A refresh for the closed window is of no use.
    if (Running() == kReportRun) Cancel();
}

void Controller::RefreshReport(bool bringForward) {
    if (!m_reportOpen) return;
    if (!Admit([this, bringForward] { RefreshReport(bringForward); })) return;
    auto report = std::make_shared<SpiderReport>();
    Start(
        std::string(kReportRun), m_list.Rows().size(),
        [this, report](Progress& progress) {
            *report = BuildReport(m_list.Rows(), *FSpiderList, &progress, &m_verdicts);
        },
        [this, report, bringForward](const std::exception_ptr& error) {
            if (error) {
                // Tried again only after the rows change, not in a loop.
                if (!WasCancelled(error)) m_refreshDue = false;
                return Tell(error);
            }
            // The chosen line stays while the report still has it: lines come and go with
            // the types that have requests, so it is found by its name.
            // (A report of no rows, the first among them, has no choice to keep.)
            const bool kept = m_report.total.requests != 0 && m_choice.type >= 0 &&
                              std::size_t(m_choice.type) <= m_report.types.size();
            const std::string name =
                kept ? m_report.Line(std::size_t(m_choice.type)).name : std::string();
            m_report = std::move(*report);
            ++m_reportGeneration;
            m_reportStale = false;
            m_refreshDue = false;
            m_slowDue = true;
            const int lines = int(m_report.types.size()) + 1;
            int found = 0;
            for (int line = 0; line < lines; ++line) {
                if (m_report.Line(std::size_t(line)).name == name) {
                    found = line;
                    break;
                }
            }
            m_choice.type = found;
            if (m_reportOpen) m_view.ReportChanged(bringForward);
        },
        m_list.Rows().size());
}

void Controller::SetReportChoice(ReportChoice choice) {
    if (choice.type != m_choice.type || choice.detail != m_choice.detail) m_detailOrder = {};
    m_choice = choice;
    CountSlowUrls();
}

void Controller::CountSlowUrls() {
    if (!m_reportOpen || m_reportStale || m_choice.detail != Detail::kSlowUrls || !m_report.timed)
        return;
    if (m_choice.type < 0 || std::size_t(m_choice.type) > m_report.types.size()) return;
    const auto line = std::size_t(m_choice.type);
    // Once per line, and never in place of another run.
    if (m_report.Line(line).slowCounted || m_run != nullptr || m_delivering) return;
    auto slow = std::make_shared<std::vector<SlowUrl>>();
    const std::uint64_t generation = m_reportGeneration;
    Start(
        std::string(kSlowUrlsRun), m_list.Rows().size(),
        [this, slow, line](Progress& progress) {
            *slow = SlowestUrls(m_list.Rows(), *FSpiderList, m_report, line, &progress);
        },
        [this, slow, line, generation](const std::exception_ptr& error) {
            if (error) return Tell(error);
            if (generation != m_reportGeneration) return;  // the report was made again
            m_report.Line(line).slowUrls = std::move(*slow);
            m_report.Line(line).slowCounted = true;
            if (m_reportOpen) m_view.ReportChanged(false);
        },
        m_list.Rows().size());
}

void Controller::ExportReportTabs(std::size_t line, std::string path) {
    ExportTabs({std::min(line, m_report.types.size())}, std::move(path));
}

void Controller::ExportEveryLineTabs(std::string path) {
    ExportTabs(EveryLine(m_report), std::move(path));
}

void Controller::ExportTabs(std::vector<std::size_t> lines, std::string path) {
    if (path.empty()) return;
    if (!Admit([this, lines, path] { ExportTabs(lines, path); })) return;
    // Lines of a report made again while the request waited: the report's own.
    std::erase_if(lines, [&](std::size_t line) { return line > m_report.types.size(); });
    // The slowest URLs of lines no tab has shown yet are worked out first, a pass over the
    // rows each; a report made of other rows than the list's has none to add.
    std::vector<std::size_t> toCount;
    if (!m_reportStale && m_report.timed) {
        for (const std::size_t line : lines)
            if (!m_report.Line(line).slowCounted) toCount.push_back(line);
    }
    auto slow = std::make_shared<std::vector<std::vector<SlowUrl>>>(lines.size());
    const std::uint64_t generation = m_reportGeneration;
    const std::uint64_t rows = m_list.Rows().size() * toCount.size();
    Start(
        "正在导出 " + std::string(platform::FileNameOf(path)), rows,
        [this, slow, lines, toCount, path](Progress& progress) {
            if (toCount.empty()) return botsift::ExportReportTabs(m_report, lines, path);
            for (std::size_t at = 0; at < lines.size(); ++at) {
                const std::size_t line = lines[at];
                (*slow)[at] = std::find(toCount.begin(), toCount.end(), line) != toCount.end()
                                  ? SlowestUrls(m_list.Rows(), *FSpiderList, m_report, line, &progress)
                                  : m_report.Line(line).slowUrls;
            }
            botsift::ExportReportTabs(m_report, lines, path, slow.get());
        },
        [this, slow, lines, toCount, path, generation](const std::exception_ptr& error) {
            if (error) return Tell(error);
            Written(path);
            if (toCount.empty() || generation != m_reportGeneration) return;
            // What was worked out for the file is kept for the tabs.
            for (std::size_t at = 0; at < lines.size(); ++at) {
                TypeFigures& figures = m_report.Line(lines[at]);
                if (figures.slowCounted) continue;
                figures.slowUrls = std::move((*slow)[at]);
                figures.slowCounted = true;
            }
            if (m_reportOpen) m_view.ReportChanged(false);
        },
        rows);
}

std::string Controller::TypeName(int spider) const {
    return spider < 0 ? std::string(kUnknownSpider)
                      : std::string(m_list.Rows().SpiderLabel(std::size_t(spider)));
}

std::string Controller::OnlyTypeText(std::optional<std::size_t> row) const {
    // The entry names the type it would show: "只看此蜘蛛类型（百度）".
    std::string text = "只看此蜘蛛类型";
    if (!row) return text;
    return text + "（" + TypeName(m_list.SpiderOfRow(*row)) + "）";
}

std::vector<MenuEntry> Controller::ListMenu(std::optional<std::size_t> row) const {
    const bool any = m_list.Rows().size() > 0;
    const bool onRow = any && row && *row < m_list.size();
    const ResultList::Filter shown = m_list.filter();
    const bool ofThisType = onRow && shown.spider == m_list.SpiderOfRow(*row);
    return {
        {ListCommand::kReport, "actReport", "蜘蛛统计…", true, false, false, false},
        {ListCommand::kVerify, "actVerify", "验证蜘蛛真伪", any, false, false, false},
        {ListCommand::kOnlyType, "actOnlyType", OnlyTypeText(onRow ? std::optional(*row) : std::nullopt),
         onRow, true, ofThisType, true},
        {ListCommand::kOnlyNotOk, "actOnlyNotOk", "只看非200", any, true, shown.notOk, false},
        {ListCommand::kOnlyFake, "actOnlyFake", "只看假冒蜘蛛", any, true, shown.fake, false},
        {ListCommand::kShowAll, "actShowAll", "显示全部", any && !shown.ShowsAll(), false, false,
         false},
        {ListCommand::kAppend, "actAppend", "追加日志…", true, false, false, true},
        {ListCommand::kAppendFolder, "actAppendFolder", "追加文件夹…", true, false, false, false},
        {ListCommand::kExport, "actExport", "导出CSV…", true, false, false, false},
        {ListCommand::kExportJson, "actExportJson", "导出JSON…", true, false, false, false},
        {ListCommand::kCopyNotices, "actCopyNotices", "复制全部提示", !m_notices.empty(), false,
         false, true},
    };
}

void Controller::Command(ListCommand command, std::optional<std::size_t> row) {
    // The filters combine: each entry turns its own condition on or off and keeps the others.
    ResultList::Filter filter = m_list.filter();
    switch (command) {
        case ListCommand::kReport:
            OpenReport();
            break;
        case ListCommand::kOnlyType:
            if (!row || *row >= m_list.size()) break;
            if (filter.spider == m_list.SpiderOfRow(*row)) {
                filter.spider.reset();
            } else {
                filter.spider = m_list.SpiderOfRow(*row);
            }
            ApplyFilter(filter);
            break;
        case ListCommand::kOnlyNotOk:
            filter.notOk = !filter.notOk;
            ApplyFilter(filter);
            break;
        case ListCommand::kShowAll:
            ApplyFilter({});
            break;
        case ListCommand::kVerify:
            Verify();
            break;
        case ListCommand::kOnlyFake:
            filter.fake = !filter.fake;
            ApplyFilter(filter);
            break;
        case ListCommand::kAppend:
            Append(m_view.AskLogPaths());
            break;
        case ListCommand::kAppendFolder:
            if (std::string folder = m_view.AskFolderPath(); !folder.empty()) Append({std::move(folder)});
            break;
        case ListCommand::kExport:
            Export(m_view.AskCsvPath(SuggestedName(ExportFormat::kCsv)));
            break;
        case ListCommand::kExportJson:
            Export(m_view.AskJsonPath(SuggestedName(ExportFormat::kNdjson)), ExportFormat::kNdjson);
            break;
        case ListCommand::kCopyNotices: {
            if (m_notices.empty()) break;
            std::string text;
            for (const std::string& notice : m_notices) text += notice + "\r\n";
            m_view.CopyToClipboard(text);
            break;
        }
    }
}

std::string Controller::SuggestedName(ExportFormat format) const {
    const std::string box = UnquotedPath(m_view.FileNameBoxText());
    // One log: its name; a folder's or several logs: the folder's name and the dates' span.
    if (m_files <= 1 && !platform::IsFolder(box)) return SuggestedExportName(box, format);
    return SuggestedSpanName(box, m_list.Rows(), format);
}

std::string Controller::StatusText() const {
    if (m_files == 0) return {};
    const ResultList::Filter filter = m_list.filter();
    const std::string all = GroupedNumber(m_list.Rows().size());
    std::string text = filter.ShowsAll()
                           ? "共 " + all + " 行"
                           : "显示 " + GroupedNumber(m_list.size()) + " / " + all + " 行";
    if (filter.spider) text += " · " + TypeName(*filter.spider);
    if (filter.notOk) text += " · 非200";
    if (filter.fake) text += " · 假冒";
    if (m_files > 1) text += " · " + GroupedNumber(m_files) + " 个文件";
    if (m_skipped.logs == 1) text += " · " + m_skipped.first;
    if (m_skipped.logs > 1) {
        text += " · 有 " + GroupedNumber(m_skipped.lines) + " 行的字段与 #Fields: 不符，已跳过（" +
                GroupedNumber(m_skipped.logs) + " 个文件）";
    }
    if (m_cut == Cut::kCancelled) text += " · 分析已取消，只读入了日志前面的行";
    if (m_cut == Cut::kFailed) text += " · 读取出错，只读入了日志前面的行";
    if (!m_written.empty()) text += " · " + m_written;
    return text;
}

void WaitingView::Wake() {
    const std::lock_guard lock(m_mutex);
    m_wake = true;
    m_woken.notify_all();
}

void WaitingView::RunToEnd(Controller& controller, const std::function<void()>& during) {
    while (controller.Busy()) {
        {
            std::unique_lock lock(m_mutex);
            m_woken.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_wake; });
            m_wake = false;
        }
        controller.Tick();
        if (during) during();
        controller.Deliver();
    }
}

}  // namespace botsift
