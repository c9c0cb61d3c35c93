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

class Controller::Reporting final : public Operation {
public:
    Reporting(Controller& controller, bool bringForward) : Operation(controller), m_bringForward(bringForward) {}
    void Run(Progress& progress) override {
        m_report = BuildReport(c.m_list.Rows(), *c.FSpiderList, &progress, &c.m_verdicts);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) {
            // Tried again only after the rows change, not in a loop.
            if (!WasCancelled(error)) c.m_refreshDue = false;
            return c.Tell(error);
        }
        const std::string chosen = ChosenName();
        c.m_report = std::move(m_report);
        ++c.m_reportGeneration;
        c.m_reportStale = false;
        c.m_refreshDue = false;
        c.m_slowDue = true;
        c.m_choice.type = LineNamed(chosen);
        if (c.m_reportOpen) c.m_view.ReportChanged(m_bringForward);
    }

private:
    // The chosen line stays while the report still has it: lines come and go with the types
    // that have requests, so it is found by its name. (A report of no rows, the first among
    // them, has no choice to keep.)
    std::string ChosenName() const {
        const SpiderReport& report = c.m_report;
        const ReportChoice choice = c.m_choice;
        const bool kept = report.total.requests != 0 && choice.type >= 0 &&
                          std::size_t(choice.type) <= report.types.size();
        return kept ? report.Line(std::size_t(choice.type)).name : std::string();
    }
    // The line of the new report named `name`; the first when it has none.
    int LineNamed(const std::string& name) const {
        const int lines = int(c.m_report.types.size()) + 1;
        for (int line = 0; line < lines; ++line) {
            if (c.m_report.Line(std::size_t(line)).name == name) return line;
        }
        return 0;
    }

    bool m_bringForward;
    SpiderReport m_report;
};

void Controller::RefreshReport(bool bringForward) {
    if (!m_reportOpen) return;
    if (!Admit([this, bringForward] { RefreshReport(bringForward); })) return;
    Start(std::string(kReportRun), m_list.Rows().size(), std::make_unique<Reporting>(*this, bringForward),
          m_list.Rows().size());
}

void Controller::SetReportChoice(ReportChoice choice) {
    if (choice.type != m_choice.type || choice.detail != m_choice.detail) m_detailOrder = {};
    m_choice = choice;
    CountSlowUrls();
}

class Controller::CountingSlowUrls final : public Operation {
public:
    CountingSlowUrls(Controller& controller, std::size_t line)
        : Operation(controller), m_line(line), m_generation(c.m_reportGeneration) {}
    void Run(Progress& progress) override {
        m_slow = SlowestUrls(c.m_list.Rows(), *c.FSpiderList, c.m_report, m_line, &progress);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        if (m_generation != c.m_reportGeneration) return;  // the report was made again
        c.m_report.Line(m_line).slowUrls = std::move(m_slow);
        c.m_report.Line(m_line).slowCounted = true;
        if (c.m_reportOpen) c.m_view.ReportChanged(false);
    }

private:
    std::size_t m_line;
    std::uint64_t m_generation;  // of the report the line is of
    std::vector<SlowUrl> m_slow;
};

void Controller::CountSlowUrls() {
    if (!m_reportOpen || m_reportStale || m_choice.detail != Detail::kSlowUrls || !m_report.timed)
        return;
    if (m_choice.type < 0 || std::size_t(m_choice.type) > m_report.types.size()) return;
    const auto line = std::size_t(m_choice.type);
    // Once per line, and never in place of another run.
    if (m_report.Line(line).slowCounted || m_run != nullptr || m_delivering) return;
    Start(std::string(kSlowUrlsRun), m_list.Rows().size(), std::make_unique<CountingSlowUrls>(*this, line),
          m_list.Rows().size());
}

void Controller::ExportReportTabs(std::size_t line, std::string path) {
    ExportTabs({std::min(line, m_report.types.size())}, std::move(path));
}

void Controller::ExportEveryLineTabs(std::string path) {
    ExportTabs(EveryLine(m_report), std::move(path));
}

class Controller::ExportingTabs final : public Operation {
public:
    ExportingTabs(Controller& controller, std::vector<std::size_t> lines, std::vector<std::size_t> toCount,
                  std::string path)
        : Operation(controller), m_lines(std::move(lines)), m_toCount(std::move(toCount)),
          m_path(std::move(path)), m_generation(c.m_reportGeneration), m_slow(m_lines.size()) {}
    void Run(Progress& progress) override {
        if (m_toCount.empty()) return botsift::ExportReportTabs(c.m_report, m_lines, m_path);
        for (std::size_t at = 0; at < m_lines.size(); ++at) {
            const std::size_t line = m_lines[at];
            m_slow[at] = std::find(m_toCount.begin(), m_toCount.end(), line) != m_toCount.end()
                             ? SlowestUrls(c.m_list.Rows(), *c.FSpiderList, c.m_report, line, &progress)
                             : c.m_report.Line(line).slowUrls;
        }
        botsift::ExportReportTabs(c.m_report, m_lines, m_path, &m_slow);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        c.Written(m_path);
        if (m_toCount.empty() || m_generation != c.m_reportGeneration) return;
        // What was worked out for the file is kept for the tabs.
        for (std::size_t at = 0; at < m_lines.size(); ++at) {
            TypeFigures& figures = c.m_report.Line(m_lines[at]);
            if (figures.slowCounted) continue;
            figures.slowUrls = std::move(m_slow[at]);
            figures.slowCounted = true;
        }
        if (c.m_reportOpen) c.m_view.ReportChanged(false);
    }

private:
    std::vector<std::size_t> m_lines;    // the lines whose tabs are written
    std::vector<std::size_t> m_toCount;  // those whose slowest URLs no tab has shown yet
    std::string m_path;
    std::uint64_t m_generation;  // of the report the lines are of
    std::vector<std::vector<SlowUrl>> m_slow;
};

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
    const std::uint64_t rows = m_list.Rows().size() * toCount.size();
    const std::string name(platform::FileNameOf(path));
    Start("正在导出 " + name, rows, std::make_unique<ExportingTabs>(*this, std::move(lines), std::move(toCount), std::move(path)),
          rows);
}

}  // namespace botsift
