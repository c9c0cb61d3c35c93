#include "botsift/app/controller.h"

#include <memory>
#include <new>
#include <utility>

#include "botsift/base/platform.h"
#include "following.h"
#include "runs.h"

namespace botsift {

using namespace detail;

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
    std::unique_ptr<Operation> operation;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool shown = false;
    bool cancelling = false;
    Progress progress;
    std::unique_ptr<BackgroundJob> job;  // last: stopped and joined before the rest goes
};


Controller::Controller(ControllerView& view)
    : m_view(view), FSpiderList(std::make_unique<SpiderTable>()) {
    // A full disk or a file-size limit ends an export with its message, not the program.
    platform::IgnoreFileSizeSignal();
}

Controller::~Controller() {
    m_follow.reset();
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

void Controller::Start(std::string what, std::uint64_t total, std::unique_ptr<Operation> operation,
                       std::uint64_t rowsOf) {
    m_written.clear();
    auto run = std::make_unique<Run>();
    run->what = std::move(what);
    run->rowsOf = rowsOf;
    run->operation = std::move(operation);
    run->progress.Start(total);
    Run* const started = run.get();
    m_run = std::move(run);
    m_view.RunStarted();
    try {
        started->job = std::make_unique<BackgroundJob>(
            started->progress,
            [started, before = beforeWork] {
                if (before) before(started->what, started->progress);
                started->operation->Run(started->progress);
            },
            [this] { m_view.Wake(); });
    } catch (...) {
        // No thread: the run ends before it began.
        Conclude(std::move(m_run), std::current_exception());
    }
}

void Controller::Deliver() {
    if (m_run == nullptr) return TakeFollowed();
    if (m_run->job == nullptr || !m_run->job->Done()) return;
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
            run->operation->Deliver(error);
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
    } else if (std::exchange(m_lateDue, false)) {
        CountLateFigures();
    }
    // Rows a followed log added during the run.
    TakeFollowed();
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
    m_follow.reset();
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

namespace {

}  // namespace

}  // namespace botsift
