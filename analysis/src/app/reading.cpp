#include "botsift/app/controller.h"

#include <memory>
#include <utility>

#include "botsift/app/windowtexts.h"
#include "botsift/base/platform.h"
#include "runs.h"

namespace botsift {

using namespace detail;

// Opened, judged by its header and read on the run's thread; the records are read into rows
// of their own, which then take the list's place: also when the reading ended part-way or was
// cancelled. A file that is no log leaves the list as it was.
class Controller::Analysing final : public Operation {
public:
    Analysing(Controller& controller, std::string path) : Operation(controller), m_path(std::move(path)) {}
    void Run(Progress& progress) override {
        // The file read is the one the list then holds, known by its identity.
        m_identity = platform::IdentityOf(m_path);
        const AttachProgress attached(c.m_analysis, progress);
        const LoadCacheAtEnd loadCache{c.CachePath(), m_cached, &c.m_analysis};
        c.m_analysis.ends.clear();
        c.m_analysis.Analyse(m_path, *c.FSpiderList, m_rows);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (c.m_analysis.header != HeaderResult::Recognised) return c.RefuseLog(error);
        Around(c.m_view, ListChange::kReset, [&] { TakeRows(error); });
        c.RowsChanged();
        c.Tell(error);
        // What an archive had to say of its entries.
        if (c.m_closing) return;
        c.ShowNotices(std::exchange(c.m_analysis.notices, {}));
    }

private:
    void TakeRows(const std::exception_ptr& error) {
        c.m_list.Clear();
        c.m_list.Rows() = std::move(m_rows);
        c.m_list.Rows().Seal();
        c.m_list.RowsReplaced();
        c.m_files = 1;
        c.m_verified = false;
        c.m_ends = std::exchange(c.m_analysis.ends, {});
        c.m_listed.clear();
        if (m_identity && !c.m_list.Rows().empty()) c.m_listed.insert(*m_identity);
        c.m_cut = !error ? Cut::kNone : WasCancelled(error) ? Cut::kCancelled : Cut::kFailed;
        c.m_skipped = {};
        c.m_notices.clear();
        c.CountSkipped(c.m_analysis.notices);
        c.ApplyCachedVerdicts(m_cached);
    }

    std::string m_path;
    std::optional<platform::FileIdentity> m_identity;
    RowStore m_rows;
    VerdictStore m_cached;
};

void Controller::Analyse(std::string_view fileNameBoxText) {
    const std::string text(fileNameBoxText);
    if (!Admit([this, text] { Analyse(text); })) return;
    StopFollowing();
    // A folder starts a new list of its logs; a path that names nothing says so.
    const std::string typed = UnquotedPath(text);
    if (!typed.empty() && platform::IsFolder(typed)) return Read({typed}, true);
    const std::optional<std::uint64_t> size = platform::FileSize(typed);
    if (!typed.empty() && !size) {
        m_view.Warn(typed + "：" + std::string(kMissingPathWarning));
        m_view.FocusFileNameBox();
        return;
    }
    const std::string name(platform::FileNameOf(typed));
    Start("正在分析 " + name, size.value_or(0), std::make_unique<Analysing>(*this, typed));
}

void Controller::RefuseLog(const std::exception_ptr& error) {
    if (error) return Tell(error);
    if (m_analysis.header == HeaderResult::Missing) {
        m_view.Warn(kNoLogFileWarning);
        m_view.FocusFileNameBox();
    } else {
        m_view.Warn(kUnknownLogWarning);
    }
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

void Controller::Append(std::vector<std::string> given) { Read(std::move(given), false); }

class Controller::ReadingLogs final : public Operation {
public:
    ReadingLogs(Controller& controller, bool newList)
        : Operation(controller), m_newList(newList), m_before(newList ? 0 : c.m_list.Rows().size()) {}
    void Run(Progress& progress) override {
        const AttachProgress attached(c.m_analysis, progress);
        const LoadCacheAtEnd loadCache{c.CachePath(), read.cached};
        c.m_analysis.ends.clear();
        AppendLogs(read.paths, c.m_analysis, *c.FSpiderList, read.rows, m_before, &read.notices,
                   &read.filesRead, &read.listed);
    }
    void Deliver(const std::exception_ptr& error) override { c.TakeReading(read, m_newList, error); }

    Reading read;

private:
    bool m_newList;
    std::size_t m_before;  // the rows before these in the list
};

void Controller::Read(std::vector<std::string> given, bool newList) {
    if (given.empty()) return;
    if (!Admit([this, given, newList] { Read(given, newList); })) return;
    StopFollowing();
    const std::string title =
        newList ? "正在分析 " + std::string(platform::FileNameOf(TrimmedFolder(given.front())))
                : std::string("正在追加日志");
    // A folder stands for its logs; one without any is told of with the other notices.
    auto reading = std::make_unique<ReadingLogs>(*this, newList);
    Reading& read = reading->read;
    read.paths = LogsOf(std::move(given), read.notices);
    if (read.paths.empty()) return ShowNotices(read.notices);
    std::uint64_t bytes = 0;
    for (const std::string& path : read.paths) bytes += platform::FileSize(path).value_or(0);
    if (!newList) read.listed = m_listed;
    Start(title, bytes, std::move(reading));
}

void Controller::TakeReading(Reading& read, bool newList, const std::exception_ptr& error) {
    std::exception_ptr failed = error;
    try {
        Around(m_view, ListChange::kReset, [&] {
            if (newList) {
                m_list.Clear();
                m_list.Rows() = std::move(read.rows);
                m_files = 0;
                m_verified = false;
                m_ends.clear();
                m_cut = Cut::kNone;
                m_skipped = {};
                m_notices.clear();
            } else {
                m_list.Rows().Splice(std::move(read.rows));
            }
            m_list.Rows().Seal();
            m_list.RowsReplaced();
            m_files += read.filesRead;
            for (ReadEnd& end : m_analysis.ends) m_ends.push_back(std::move(end));
            m_analysis.ends.clear();
            m_listed = std::move(read.listed);
            CountSkipped(read.notices);
            if (error) m_cut = WasCancelled(error) ? Cut::kCancelled : Cut::kFailed;
            ApplyCachedVerdicts(read.cached);
        });
    } catch (...) {
        failed = std::current_exception();
    }
    RowsChanged();
    Tell(failed);
    // What was found before a stop is told too.
    if (m_closing) return;
    ShowNotices(read.notices);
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

}  // namespace botsift
