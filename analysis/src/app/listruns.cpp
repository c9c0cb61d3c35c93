#include "botsift/app/controller.h"

#include <memory>
#include <utility>

#include "botsift/base/platform.h"
#include "runs.h"

namespace botsift {

using namespace detail;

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

}  // namespace botsift
