#include "following.h"

#include <algorithm>
#include <ctime>

#include "botsift/base/text.h"
#include "runs.h"

namespace botsift {

using namespace detail;

void Controller::StartFollowing() {
    if (m_follow != nullptr || m_ends.empty() || m_closing) return;
    // The newest log the list read, by its name, and the later ones of its series.
    const ReadEnd* newest = &m_ends.front();
    for (const ReadEnd& end : m_ends)
        if (platform::FileNameOf(end.path) >= platform::FileNameOf(newest->path)) newest = &end;
    m_follow = std::make_unique<Follow>(*this, *newest, m_ends,
                                        std::vector<platform::FileIdentity>(m_listed.begin(), m_listed.end()));
    m_followed = newest->path;
    m_grewAt.clear();
    m_followNote.clear();
    m_view.StatusChanged();
}

void Controller::StopFollowing() {
    if (m_follow == nullptr) return;
    const std::vector<ReadEnd> ends = m_follow->Stop();
    TakeFollowed();  // what was found already
    m_follow.reset();
    // A follow begun again goes on from here.
    for (const ReadEnd& end : ends) {
        const auto known = std::find_if(m_ends.begin(), m_ends.end(),
                                        [&](const ReadEnd& listed) { return listed.path == end.path; });
        if (known != m_ends.end()) {
            *known = end;
        } else {
            m_ends.push_back(end);
        }
    }
    // The lookup tables the rows taken in kept are let go, unless a run reads the rows.
    if (m_run == nullptr) m_list.Rows().Seal();
    m_grewAt.clear();
    m_followNote.clear();
    m_followed.clear();
    m_view.StatusChanged();
}

void Controller::TakeFollowed() {
    if (m_follow == nullptr || m_run != nullptr || m_delivering) return;
    Follow::Found found = m_follow->Take();
    const bool grew = found.rows.size() != 0;
    if (grew) {
        const std::size_t from = m_list.Rows().size();
        m_grewAt = LocalTimeText(std::time(nullptr), "%H:%M:%S");
        m_view.ListAboutToChange(ListChange::kAppended);
        try {
            // Not sealed: the next rows look their texts up again soon.
            m_list.Rows().Splice(std::move(found.rows));
            m_list.RowsAppended(from);
        } catch (const std::bad_alloc&) {
            found.notices.push_back({false, "Out of memory"});
        }
        m_view.ListChanged(ListChange::kAppended, nullptr);
    }
    const bool judged = !found.verdicts.empty();
    if (judged) {
        Around(m_view, ListChange::kCells, [&] {
            m_verdicts.Merge(found.verdicts);
            m_list.SetVerdicts(&m_verdicts);
        });
    }
    // Told without a box, as one could come every second: the status text says the last.
    for (const AppendNotice& notice : found.notices) {
        m_notices.push_back(notice.text);
        m_view.Note(notice.text);
        if (notice.skippedLines == 0) m_followNote = notice.text;
    }
    CountSkipped(found.notices);
    if (!grew && !found.notices.empty()) m_view.StatusChanged();
    // Last: the report's run reads the rows and the verdicts from here on.
    if (grew || judged) {
        RowsChanged();
        if (m_reportOpen) RefreshReport(false);
    }
}

}  // namespace botsift
