#include "botsift/app/controller.h"

#include <memory>
#include <utility>

#include "runs.h"

namespace botsift {

using namespace detail;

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

}  // namespace botsift
