#pragma once

// The main window's state and every long operation on it, for every front end: the result
// list, the analysis, the spider table, the run going on with its progress, the notices, the
// list menu's entries, and the crawler report with whether it is stale.
//
// An operation (analyse, append, sort, filter, export, report, crawler check) is asked for on the window's
// thread and returns at once; its work runs on a thread of its own; the view is told to
// disable the window, is asked to show a progress window once the run has taken
// kProgressDelay, and gets the outcome (the rows, the report, the warnings and errors) on the
// window's thread once the run has ended. A request made while a run goes on stops that run;
// the new one starts once the old one's outcome is in. Front ends draw what the view is told
// and forward the user's input; none of them waits for a run.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/base/backgroundjob.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "botsift/rows/spiders.h"
#include "botsift/verify/crawlercheck.h"
#include "botsift/verify/verification.h"

namespace botsift {

// The commands of the list's context menu.
enum class ListCommand : int {
    kReport,
    kOnlyType,
    kOnlyNotOk,
    kShowAll,
    kAppend,
    kExport,
    kVerify,
    kOnlyFake,
    kAppendFolder,
    kExportJson,
    kCopyNotices,
    kFollow,
    kExportPage,
};

struct MenuEntry {
    ListCommand command;
    std::string_view name;  // the front ends' name for it (actReport, ...)
    std::string text;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    bool separatorBefore = false;
};

// What the progress window shows.
struct ProgressView {
    std::string what;         // "正在分析 u_ex261214.log", or "正在取消…"
    bool shareKnown = false;  // false: the bar only shows that work goes on
    int permille = 0;         // the share done, 0 to 1000
    std::string rows;         // "行数：1,234", or for the crawler check "IP：12 / 345"
};

// How the shown rows changed: all of them (new rows, a filter), only their order, only how
// their cells are drawn (the crawler verdicts), or rows shown after the others, which keep
// their places (a log followed grew).
enum class ListChange { kReset, kReordered, kCells, kAppended };

// What a front end does for the controller. Wake() may be called on any thread; everything
// else is called on the window's thread.
class ControllerView {
public:
    virtual ~ControllerView() = default;
    // Call Controller::Deliver() on the window's thread soon.
    virtual void Wake() = 0;
    // A run began: the main window takes no input, and Tick() is to be called every few
    // tens of milliseconds until RunEnded().
    virtual void RunStarted() = 0;
    // Show the progress window with these texts, or update it.
    virtual void ShowProgress(const ProgressView& progress) = 0;
    // The run has ended: the progress window goes and the main window takes input again.
    virtual void RunEnded() = 0;
    // The shown rows are about to change, and have changed. placeOf, for a reorder: the new
    // place of the row shown at each old place, for the selection to follow.
    virtual void ListAboutToChange(ListChange change) = 0;
    virtual void ListChanged(ListChange change, const std::vector<std::uint32_t>* placeOf) = 0;
    // The status text (StatusText) changed while the list stayed as it was: an export ended.
    virtual void StatusChanged() {}
    // The report has new figures: show the report window (bring it forward when asked).
    virtual void ReportChanged(bool bringForward) = 0;
    // A modal warning box with the caption kWarningCaption.
    virtual void Warn(std::string_view text) = 0;
    // The application's error box with this message (the box adds its final ".").
    virtual void ShowError(std::string_view text) = 0;
    // A warning that is no fault of the run (claims a check could not verify, and why): the
    // windows show it as Warn does; the console prints it without counting it as a problem.
    virtual void Inform(std::string_view text) { Warn(text); }
    // A notice that needs no box (a log's lines skipped): the windows show it in the status
    // text (StatusText), the console prints it.
    virtual void Note(std::string_view /*text*/) {}
    // Whether a run's many warnings (and errors) come gathered in one Warn (one ShowError)
    // that lists the first of them (GatheredNotices), as a window's boxes should; false: one
    // call for each, as a console prints them.
    virtual bool GathersNotices() const { return true; }
    // Puts this text (UTF-8, CRLF between lines) on the clipboard.
    virtual void CopyToClipboard(std::string_view /*text*/) {}
    // After the missing-file warning: the file-name box's text selected, and the focus in it.
    virtual void FocusFileNameBox() = 0;
    // The open dialog for "追加日志…" (none when cancelled) and the save dialog for
    // "导出CSV…" (empty when cancelled).
    virtual std::vector<std::string> AskLogPaths() = 0;
    virtual std::string AskCsvPath(const std::string& suggestedName) = 0;
    // The save dialog for "导出JSON…" (empty when cancelled).
    virtual std::string AskJsonPath(const std::string& suggestedName) = 0;
    // The save dialog for "导出HTML报告…" (empty when cancelled).
    virtual std::string AskHtmlPath(const std::string& suggestedName) = 0;
    // The folder dialog for "追加文件夹…" (empty when cancelled).
    virtual std::string AskFolderPath() = 0;
    // The file-name box's text, which the export's suggested name comes from.
    virtual std::string FileNameBoxText() = 0;
    // A close asked for during a run can be carried out now.
    virtual void Close() = 0;
};

// One box's text for a run's notices: the one text, or "共 12 条：" and the first
// kNoticesListed of them, a line each, and how many more there are, with where to find them
// all (the list menu's "复制全部提示").
inline constexpr std::size_t kNoticesListed = 10;
std::string GatheredNotices(const std::vector<std::string>& texts);

// The message of an error a run ended with: "Out of memory" for an allocation failure.
std::string ErrorMessage(const std::exception_ptr& error);

// The progress window's figure of a run: "行数：1,234" read so far (rowsOf 0), "IP：12 / 345"
// checked (rowsOf kCountsIps), or "行数：1,234 / 5,678" of the rowsOf rows a sort, filter,
// export or report goes through, after the share done.
inline constexpr std::uint64_t kCountsIps = ~std::uint64_t(0);
std::string ProgressFigure(const Progress& progress, std::uint64_t rowsOf);

// What the report window shows of the report: the chosen line of the types table (the
// totals line being the last) and the detail shown for it.
struct ReportChoice {
    int type = 0;
    Detail detail = Detail::kTopUrls;
};

class Controller {
public:
    // How long a run goes before the progress window shows.
    static constexpr std::chrono::milliseconds kProgressDelay{500};

    explicit Controller(ControllerView& view);
    // Stops the run going on and waits for it; its outcome is dropped.
    ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const ResultList& List() const { return m_list; }
    // The site the JSON rows name (ResultList::SetSite): botsift-cli --site.
    void SetSite(std::string site) { m_list.SetSite(std::move(site)); }
    const LogAnalysis& Analysis() const { return m_analysis; }
    LogAnalysis& Analysis() { return m_analysis; }
    const SpiderTable& Spiders() const { return *FSpiderList; }
    // A run goes on, or its outcome is being delivered.
    bool Busy() const { return m_run != nullptr || m_delivering; }
    // What the run going on does ("正在排序"), empty when none.
    std::string_view Running() const;
    // Tests shorten it.
    std::chrono::milliseconds progressDelay = kProgressDelay;
    // Tests: called on a run's thread before its work, with what the run does and its
    // progress, to hold the run there or to set where it stops.
    std::function<void(std::string_view what, Progress& progress)> beforeWork;

    // The analyse button: the box's text is trimmed, unquoted (UnquotedPath) and checked, the
    // header recognised here; the records are read in the background and replace the rows. A
    // folder's logs replace them as Append reads them.
    void Analyse(std::string_view fileNameBoxText);
    // More logs, read in the order of their names, their rows after those there. A folder
    // stands for its logs (LogsInFolder).
    void Append(std::vector<std::string> paths);
    // A click on a column's header.
    void SortByColumn(int column);
    void ApplyFilter(ResultList::Filter filter);
    // The shown rows as CSV, or as newline-delimited JSON.
    void Export(std::string path, ExportFormat format = ExportFormat::kCsv);
    // The user edited the number of the row shown at `place`.
    void SetCaption(std::size_t place, std::string text);
    // Checks the claimed crawlers of the rows against the DNS, those with a verdict still
    // valid in the cache excepted; the verdicts found are kept also when cancelled.
    void Verify();
    // The crawler verdicts known; those of the cache apply after every analysis and append.
    const VerdictStore& Verdicts() const { return m_verdicts; }
    // The verdicts of the cache file (VerdictStore::Load, in the run that read the rows) join
    // those known, and the rows show them.
    void ApplyCachedVerdicts(const VerdictStore& cached);
    // How the DNS is asked, and the cache file (empty: VerdictCachePath()); tests set them.
    DnsOptions dnsOptions = DefaultDnsOptions();
    std::string verdictCachePath;

    // What the list shows, for the status text at the left of the footer: "共 1,234 行", or
    // "显示 56 / 1,234 行 · 百度 · 非200"; the number of logs read once there are more than
    // one, the data lines skipped, and a note when the last reading stopped part-way. Empty
    // before the first analysis.
    // After an export, what it wrote and where, until the next run. It changes with the list
    // (ListChanged) and at an export's end (StatusChanged).
    std::string StatusText() const;
    // An export that a window wrote itself (a report table) has written `path`: the status
    // text says so.
    void Written(const std::string& path, std::optional<std::uint64_t> rows = std::nullopt);
    // The logs whose rows the list holds (in whole or in part).
    std::size_t LogsRead() const { return m_files; }
    // Every notice the reading of the list's logs gave (since the last analysis), in order:
    // what the list menu's "复制全部提示" copies, a line each.
    const std::vector<std::string>& Notices() const { return m_notices; }

    // The list's context menu for the row shown at `row`, and what its commands do.
    std::vector<MenuEntry> ListMenu(std::optional<std::size_t> row) const;
    void Command(ListCommand command, std::optional<std::size_t> row);

    // The report: opened (computed first when stale), and closed by the user.
    void OpenReport();
    void ReportClosed();
    bool ReportOpen() const { return m_reportOpen; }
    const SpiderReport& Report() const { return m_report; }
    // The rows changed since the report was made.
    bool ReportStale() const { return m_reportStale; }
    ReportChoice reportChoice() const { return m_choice; }
    // Another choice shows its detail table in the table's own order. The slowest URLs of a
    // line are worked out when their tab is first shown for it, in a run of their own; the
    // report changes once they are in.
    void SetReportChoice(ReportChoice choice);
    // Every tab of a line of the report in one file (ExportReportTabs), its slowest URLs
    // worked out first when no tab has shown them yet; or every tab of every line.
    void ExportReportTabs(std::size_t line, std::string path);
    void ExportEveryLineTabs(std::string path);
    // The report as one web page (ExportReportPage), every line's figures worked out first;
    // the report is made for it when the list's is not.
    void ExportPage(std::string path);
    // The name the save dialog of a page suggests: the log's or the folder's.
    std::string PageName() const { return SuggestedName(ExportFormat::kHtml); }
    // The order of the chosen detail table, and a click on its header.
    TableOrder detailOrder() const { return m_detailOrder; }
    void SortDetail(int column) { m_detailOrder = m_detailOrder.Clicked(column); }

    // "实时追踪": the newest log the list read (and the later logs of its series in its
    // folder) is followed from where its reading ended; the rows the server adds join the list
    // about every followInterval, shown after the others (ListChange::kAppended) when they pass
    // the filter in force. Analyse, Append and closing end it. Possible once a log file (not an
    // archive) is listed. Both between runs (the window takes no input during one).
    void StartFollowing();
    void StopFollowing();
    bool Following() const { return m_follow != nullptr; }
    bool CanFollow() const { return !m_ends.empty(); }
    // The log the follow began with; empty when none is followed.
    const std::string& FollowedLog() const { return m_followed; }
    std::chrono::milliseconds followInterval{1000};

    // The user asks the run to stop (the progress window's "取消", Esc, its close button).
    void Cancel();
    // The view's timer during a run.
    void Tick();
    // A window is being closed: true when it may close now; otherwise the run is stopped and
    // the view's Close() follows once it has.
    bool RequestClose();
    // The view was woken: a run that has ended delivers its outcome.
    void Deliver();

private:
    struct Run;

    // One long job, a type of its own: its work on the run's thread (Run, stopped through the
    // run's progress), and its outcome on the window's thread once the work has ended
    // (Deliver). The controller only admits, starts and delivers them.
    class Operation {
    public:
        explicit Operation(Controller& controller) : c(controller) {}
        virtual ~Operation() = default;
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;
        virtual void Run(Progress& progress) = 0;
        virtual void Deliver(const std::exception_ptr& error) = 0;

    protected:
        Controller& c;
    };
    // The operations, each in the source of its concern: reading logs (reading.cpp); the
    // list's sort, filter, export and crawler check (listruns.cpp); the report, its slowest
    // URLs and its tabs' export (reportruns.cpp).
    class Analysing;
    class ReadingLogs;
    class Sorting;
    class Filtering;
    class Exporting;
    class Verifying;
    class Reporting;
    class CountingSlowUrls;
    class CountingBlocks;
    class ExportingReport;
    class Follow;  // following.cpp

    // Append's work; with newList, the logs' rows replace the list's instead.
    void Read(std::vector<std::string> paths, bool newList);
    // The report's export of the tabs of `lines` (ExportReportTabs), or of its page.
    void ExportReport(std::vector<std::size_t> lines, std::string path, bool page);
    // Starts a run, or, while one goes on, stops it and starts `request` after it.
    bool Admit(std::function<void()> request);
    // What the progress window counts: the rows read so far (rowsOf 0), the addresses
    // checked (rowsOf kCountsIps), or how far the run is through its rowsOf rows.
    void Start(std::string what, std::uint64_t total, std::unique_ptr<Operation> operation,
               std::uint64_t rowsOf = 0);
    // A run has ended (or could not start): its outcome is delivered, then what follows it.
    void Conclude(std::unique_ptr<Run> run, const std::exception_ptr& error);
    void ShowProgressNow();
    // An error a run ended with, unless it was cancelled or the window is closing.
    void Tell(const std::exception_ptr& error);
    // Warnings as warnings, errors in the error box, in order.
    void ShowNotices(const std::vector<AppendNotice>& notices);
    void RowsChanged();
    void RefreshReport(bool bringForward);
    // Starts working out the slowest URLs of the chosen line, or the blocks of every line,
    // when the tab shown has them and nothing else runs.
    void CountLateFigures();
    // The text of the menu's type filter for the row shown at `row`.
    std::string OnlyTypeText(std::optional<std::size_t> row) const;
    // A spider table entry's label, kUnknownSpider for -1.
    std::string TypeName(int spider) const;
    std::string CachePath() const;

    ControllerView& m_view;
    std::unique_ptr<SpiderTable> FSpiderList;
    LogAnalysis m_analysis;
    ResultList m_list;

    std::unique_ptr<Run> m_run;
    std::function<void()> m_next;  // asked for while a run went on
    bool m_delivering = false;
    bool m_closing = false;

    VerdictStore m_verdicts;

    // The logs the rows come from, and whether the last reading stopped part-way.
    std::size_t m_files = 0;
    enum class Cut { kNone, kCancelled, kFailed };
    Cut m_cut = Cut::kNone;
    // The data lines the list's logs skipped: in all, in how many logs, and the first such
    // log's notice.
    struct Skipped {
        std::uint64_t lines = 0;
        std::size_t logs = 0;
        std::string first;
    } m_skipped;
    // What a reading of logs and folders (Read) found, filled in on the run's thread.
    struct Reading {
        std::vector<std::string> paths;  // the logs to read, the folders' listed
        std::vector<AppendNotice> notices;
        RowStore rows;
        VerdictStore cached;
        std::size_t filesRead = 0;
        std::set<platform::FileIdentity> listed;
    };
    // The rows a reading found take the list's place (`newList`) or follow its rows.
    void TakeReading(Reading& read, bool newList, const std::exception_ptr& error);
    // An analysis that found no log, or could not read its header: says so, and the list
    // stays as it was.
    void RefuseLog(const std::exception_ptr& error);
    void CountSkipped(const std::vector<AppendNotice>& notices);
    std::vector<std::string> m_notices;
    // The name an export of the list suggests.
    std::string SuggestedName(ExportFormat format) const;
    std::string m_written;  // what the last export wrote, and where; empty after any other run
    // The files whose rows the list holds, which an append does not read again.
    std::set<platform::FileIdentity> m_listed;
    // Where the reading of each log file of the list ended, in the order read.
    std::vector<ReadEnd> m_ends;
    std::unique_ptr<Follow> m_follow;
    bool m_verified = false;  // the list's crawlers were checked: a follow checks its new ones
    std::string m_grewAt;  // when a followed log last added rows, "14:03:27"
    std::string m_followed;
    std::string m_followNote;  // what the follow told last: a log replaced, deleted
    // The rows and notices the follow found, taken in when no run goes on.
    void TakeFollowed();

    SpiderReport m_report;
    bool m_reportStale = true;
    bool m_reportOpen = false;
    bool m_refreshDue = false;  // the rows changed since the last refresh
    ReportChoice m_choice;
    TableOrder m_detailOrder;
    std::uint64_t m_reportGeneration = 0;  // counts the reports made
    bool m_lateDue = false;  // a new report may want its slowest URLs or its blocks
};

// A view for programs without a window: Wake() ends a wait in RunToEnd(), which delivers the
// outcome on the calling thread. Messages are kept for the caller to read.
class WaitingView : public ControllerView {
public:
    void Wake() override;
    void RunStarted() override {}
    void ShowProgress(const ProgressView& progress) override { lastProgress = progress; }
    void RunEnded() override {}
    void ListAboutToChange(ListChange) override {}
    void ListChanged(ListChange, const std::vector<std::uint32_t>*) override {}
    void ReportChanged(bool) override { ++reports; }
    void Warn(std::string_view text) override { warnings.emplace_back(text); }
    void ShowError(std::string_view text) override { errors.emplace_back(text); }
    void Note(std::string_view text) override { notes.emplace_back(text); }
    bool GathersNotices() const override { return gathers; }
    void CopyToClipboard(std::string_view text) override { clipboard = text; }
    void FocusFileNameBox() override {}
    std::vector<std::string> AskLogPaths() override { return logPaths; }
    std::string AskCsvPath(const std::string&) override { return csvPath; }
    std::string AskFolderPath() override { return folderPath; }
    std::string AskJsonPath(const std::string&) override { return jsonPath; }
    std::string AskHtmlPath(const std::string&) override { return htmlPath; }
    std::string FileNameBoxText() override { return {}; }
    void Close() override { closed = true; }

    // Waits until `controller` is idle, ticking it and delivering outcomes; `during` runs
    // on each tick (a test may cancel there).
    void RunToEnd(Controller& controller, const std::function<void()>& during = {});
    // Waits at most `most` for a wake (a followed log grew), then delivers what woke it and
    // runs to the end of what that started. Whether it was woken.
    bool WaitForWake(Controller& controller, std::chrono::milliseconds most);

    std::vector<std::string> warnings, errors, notes;
    std::vector<std::string> logPaths;  // what the open dialog answers
    std::string csvPath;                // what the save dialog answers
    std::string folderPath;             // what the folder dialog answers
    std::string jsonPath;               // what the JSON save dialog answers
    std::string htmlPath;               // what the page's save dialog answers
    std::string clipboard;              // what was copied last
    std::optional<ProgressView> lastProgress;
    int reports = 0;
    bool closed = false;
    bool gathers = false;  // each warning and error comes on its own unless set

private:
    std::mutex m_mutex;
    std::condition_variable m_woken;
    bool m_wake = false;
};

}  // namespace botsift
