#include "botsift/app/controller.h"

#include <memory>
#include <utility>

#include "botsift/app/windowtexts.h"
#include "botsift/base/platform.h"
#include "runs.h"

namespace botsift {

using namespace detail;


void Controller::Analyse(std::string_view fileNameBoxText) {
    const std::string text(fileNameBoxText);
    if (!Admit([this, text] { Analyse(text); })) return;
    // A folder starts a new list of its logs; a path that names nothing says so.
    const std::string typed = UnquotedPath(text);
    if (!typed.empty() && platform::IsFolder(typed)) return Read({typed}, true);
    const std::optional<std::uint64_t> size = platform::FileSize(typed);
    if (!typed.empty() && !size) {
        m_view.Warn(typed + "：" + std::string(kMissingPathWarning));
        m_view.FocusFileNameBox();
        return;
    }
    // Opened, judged by its header and read on the run's thread; the records are read into
    // rows of their own, which then take the list's place: also when the reading ended
    // part-way or was cancelled. A file that is no log leaves the list as it was.
    auto rows = std::make_shared<RowStore>();
    auto cached = std::make_shared<VerdictStore>();
    const std::optional<platform::FileIdentity> identity = platform::IdentityOf(typed);
    Start(
        "正在分析 " + std::string(platform::FileNameOf(typed)), size.value_or(0),
        [this, rows, cached, file = typed](Progress& progress) {
            const AttachProgress attached(m_analysis, progress);
            const LoadCacheAtEnd loadCache{CachePath(), *cached, &m_analysis};
            m_analysis.Analyse(file, *FSpiderList, *rows);
        },
        [this, rows, cached, identity](const std::exception_ptr& error) {
            if (m_analysis.header != HeaderResult::Recognised) return RefuseLog(error);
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

void Controller::Read(std::vector<std::string> given, bool newList) {
    if (given.empty()) return;
    if (!Admit([this, given, newList] { Read(given, newList); })) return;
    const std::string title =
        newList ? "正在分析 " + std::string(platform::FileNameOf(TrimmedFolder(given.front())))
                : std::string("正在追加日志");
    // A folder stands for its logs; one without any is told of with the other notices.
    auto read = std::make_shared<Reading>();
    read->paths = LogsOf(std::move(given), read->notices);
    if (read->paths.empty()) return ShowNotices(read->notices);
    std::uint64_t bytes = 0;
    for (const std::string& path : read->paths) bytes += platform::FileSize(path).value_or(0);
    if (!newList) read->listed = m_listed;
    const std::size_t before = newList ? 0 : m_list.Rows().size();
    Start(
        title, bytes,
        [this, read, before](Progress& progress) {
            const AttachProgress attached(m_analysis, progress);
            const LoadCacheAtEnd loadCache{CachePath(), read->cached};
            AppendLogs(read->paths, m_analysis, *FSpiderList, read->rows, before, &read->notices,
                       &read->filesRead, &read->listed);
        },
        [this, read, newList](const std::exception_ptr& error) { TakeReading(*read, newList, error); });
}

void Controller::TakeReading(Reading& read, bool newList, const std::exception_ptr& error) {
    std::exception_ptr failed = error;
    try {
        Around(m_view, ListChange::kReset, [&] {
            if (newList) {
                m_list.Clear();
                m_list.Rows() = std::move(read.rows);
                m_files = 0;
                m_cut = Cut::kNone;
                m_skipped = {};
                m_notices.clear();
            } else {
                m_list.Rows().Splice(std::move(read.rows));
            }
            m_list.RowsReplaced();
            m_files += read.filesRead;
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
