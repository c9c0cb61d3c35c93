#include "botsift/ingest/loading.h"

#include <algorithm>
#include <exception>

#include "botsift/base/errors.h"
#include "loadsteps.h"

namespace botsift {

namespace {

// One log of an append, read into rows of its own (`tail`): its notices, also of a stop or a
// failure, go to `notices`; `filesRead` counts it once it is known for a log. Throws Cancelled
// when asked to stop.
void AppendOne(const std::string& path, LogAnalysis& analysis, const SpiderTable& spiders,
               RowStore& tail, std::vector<AppendNotice>& notices, std::size_t* filesRead) {
    const std::string named = std::string(platform::FileNameOf(path)) + "：";
    // What an archive had to say of its entries is told after them, a stop or not.
    const auto takeEntryNotices = [&] {
        std::move(analysis.notices.begin(), analysis.notices.end(), std::back_inserter(notices));
        analysis.notices.clear();
    };
    try {
        // Opened once: its header is judged, then its rows read.
        OpenedLog log = OpenLog(path);
        if (HeaderOf(path, log, analysis.map) != HeaderResult::Recognised) {
            notices.push_back({true, named + std::string(kUnknownLogWarning)});
            return;
        }
        if (filesRead != nullptr) ++*filesRead;
        analysis.notices.clear();
        ReadRows(analysis, path, log, spiders, tail);
        takeEntryNotices();
    } catch (const Cancelled&) {
        takeEntryNotices();
        throw;
    } catch (const std::bad_alloc&) {
        takeEntryNotices();
        notices.push_back({false, named + "Out of memory"});
    } catch (const std::exception& error) {
        takeEntryNotices();
        notices.push_back({false, named + error.what()});
    }
}

}  // namespace

std::vector<AppendNotice> AppendLogs(std::vector<std::string> paths, LogAnalysis& analysis,
                                     const SpiderTable& spiders, RowStore& rows,
                                     std::size_t before, std::vector<AppendNotice>* found,
                                     std::size_t* filesRead,
                                     std::set<platform::FileIdentity>* listed) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return platform::FileNameOf(a) < platform::FileNameOf(b);
    });
    std::vector<AppendNotice> own;
    std::vector<AppendNotice>& notices = found != nullptr ? *found : own;
    const std::size_t most = analysis.options.mostRows;
    for (const std::string& path : paths) {
        CheckProgress(analysis.progress);
        const std::string named = std::string(platform::FileNameOf(path)) + "：";
        if (!FileExists(path)) {
            notices.push_back({true, path + "：" + std::string(kMissingPathWarning)});
            continue;
        }
        // A log the list holds already (given twice, or once in a folder and once by itself)
        // would count its requests twice.
        const std::optional<platform::FileIdentity> identity =
            listed != nullptr ? platform::IdentityOf(path) : std::nullopt;
        if (identity && listed->count(*identity) != 0) {
            notices.push_back({true, named + std::string(kAlreadyListedWarning)});
            continue;
        }
        RowStore tail;
        tail.ShareTextsOf(rows);  // spliced by moving ids
        // Rows beyond what the list may still take are dropped, and end the appending.
        const auto keep = [&] {
            const std::size_t inList = before + rows.size();
            const std::size_t room = inList < most ? most - inList : 0;
            const bool tooMany = tail.size() > room;
            if (tooMany) tail.Truncate(room);
            // A log with rows in the list is not read again; one that gave none may be.
            if (identity && tail.size() != 0) listed->insert(*identity);
            rows.Splice(std::move(tail));
            return !tooMany;
        };
        try {
            AppendOne(path, analysis, spiders, tail, notices, filesRead);
        } catch (const Cancelled&) {
            keep();
            throw;
        }
        if (!keep()) {
            try {
                ThrowTooManyRows(most);
            } catch (const std::exception& error) {
                notices.push_back({false, named + error.what()});
            }
            break;
        }
    }
    analysis.FRecNo = std::int32_t(before + rows.size());
    return notices;
}

}  // namespace botsift
