#pragma once

// What the controller's runs share: how an outcome is known as a stop, the verdict cache read
// at a reading's end, the view told around a change of the rows, and the runs' names.

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/app/controller.h"

namespace botsift::detail {

inline bool WasCancelled(const std::exception_ptr& error) {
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
// Not read when `analysis` was given and found no log: there are no rows to give them to.
struct LoadCacheAtEnd {
    std::string path;
    VerdictStore& cached;
    const LogAnalysis* analysis = nullptr;
    ~LoadCacheAtEnd() {
        if (analysis != nullptr && analysis->header != HeaderResult::Recognised) return;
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
constexpr std::string_view kBlocksRun = "正在统计IP段";

}  // namespace botsift::detail
