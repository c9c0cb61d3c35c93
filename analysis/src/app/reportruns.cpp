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
        c.m_lateDue = true;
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
    CountLateFigures();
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

class Controller::CountingBlocks final : public Operation {
public:
    explicit CountingBlocks(Controller& controller) : Operation(controller), m_generation(c.m_reportGeneration) {}
    void Run(Progress& progress) override {
        m_blocks = AddressBlocks(c.m_list.Rows(), *c.FSpiderList, c.m_report, &progress);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        if (m_generation != c.m_reportGeneration) return;
        SetAddressBlocks(c.m_report, std::move(m_blocks));
        if (c.m_reportOpen) c.m_view.ReportChanged(false);
    }

private:
    std::uint64_t m_generation;
    std::vector<LineBlocks> m_blocks;
};

void Controller::CountLateFigures() {
    if (!m_reportOpen || m_reportStale) return;
    if (m_choice.type < 0 || std::size_t(m_choice.type) > m_report.types.size()) return;
    const auto line = std::size_t(m_choice.type);
    // Once per line (the blocks: once for every line), and never in place of another run.
    if (m_run != nullptr || m_delivering) return;
    const std::uint64_t rows = m_list.Rows().size();
    if (m_choice.detail == Detail::kSlowUrls && m_report.timed && !m_report.Line(line).slowCounted) {
        Start(std::string(kSlowUrlsRun), rows, std::make_unique<CountingSlowUrls>(*this, line), rows);
    } else if (m_choice.detail == Detail::kIpBlocks && !m_report.Line(line).blocksCounted) {
        Start(std::string(kBlocksRun), 2 * rows, std::make_unique<CountingBlocks>(*this), 2 * rows);
    }
}

void Controller::ExportReportTabs(std::size_t line, std::string path) {
    ExportReport({std::min(line, m_report.types.size())}, std::move(path), false);
}

void Controller::ExportEveryLineTabs(std::string path) {
    ExportReport(EveryLine(m_report), std::move(path), false);
}

void Controller::ExportPage(std::string path) { ExportReport({}, std::move(path), true); }

// The tabs of some lines as CSV, or the page of every line: the figures no tab has worked out
// yet are worked out first, and kept for the tabs. The page of a list whose report is not
// made (its window never opened, or the rows changed) makes its own.
class Controller::ExportingReport final : public Operation {
public:
    ExportingReport(Controller& controller, std::vector<std::size_t> lines, std::string path, bool page,
                    bool ownReport, std::vector<std::size_t> slowOf, bool blocks)
        : Operation(controller), m_lines(std::move(lines)), m_path(std::move(path)), m_page(page),
          m_ownReport(ownReport), m_slowOf(std::move(slowOf)), m_countBlocks(blocks),
          m_generation(c.m_reportGeneration) {}
    void Run(Progress& progress) override {
        const RowStore& rows = c.m_list.Rows();
        if (m_ownReport) m_own = BuildReport(rows, *c.FSpiderList, &progress, &c.m_verdicts);
        const SpiderReport& report = m_ownReport ? m_own : c.m_report;
        if (m_page) m_lines = EveryLine(report);
        LateFigures late;
        const std::size_t lines = report.types.size() + 1;
        if (m_ownReport) {
            // Every line's figures, worked out here.
            m_slowOf.clear();
            if (report.timed) m_slowOf = EveryLine(report);
            m_countBlocks = true;
        }
        late.slowUrls.assign(lines, nullptr);
        if (!m_slowOf.empty()) m_slow = SlowestUrls(rows, *c.FSpiderList, report, m_slowOf, &progress);
        for (std::size_t at = 0; at < m_slowOf.size(); ++at) late.slowUrls[m_slowOf[at]] = &m_slow[at];
        if (m_countBlocks) {
            m_blocks = AddressBlocks(rows, *c.FSpiderList, report, &progress);
            for (const LineBlocks& blocks : m_blocks) late.blocks.push_back(&blocks);
        }
        if (!m_page) return botsift::ExportReportTabs(report, m_lines, m_path, late);
        PageFacts facts;
        facts.logs = CoveredLogs(rows, &progress);
        facts.made = std::int64_t(std::time(nullptr));
        ExportReportPage(report, facts, m_path, late);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        c.Written(m_path);
        if (m_ownReport || m_generation != c.m_reportGeneration) return;
        // What was worked out for the file is kept for the tabs.
        for (std::size_t at = 0; at < m_slowOf.size(); ++at) {
            TypeFigures& figures = c.m_report.Line(m_slowOf[at]);
            figures.slowUrls = std::move(m_slow[at]);
            figures.slowCounted = true;
        }
        if (m_countBlocks) SetAddressBlocks(c.m_report, std::move(m_blocks));
        if (c.m_reportOpen && (!m_slowOf.empty() || m_countBlocks)) c.m_view.ReportChanged(false);
    }

private:
    std::vector<std::size_t> m_lines;  // the lines whose tabs are written
    std::string m_path;
    bool m_page;
    bool m_ownReport;                   // the list's report is made here
    SpiderReport m_own;
    std::vector<std::size_t> m_slowOf;  // the lines whose slowest URLs no tab has shown yet
    bool m_countBlocks;                 // no tab has shown the blocks yet
    std::uint64_t m_generation;         // of the report the lines are of
    std::vector<std::vector<SlowUrl>> m_slow;
    std::vector<LineBlocks> m_blocks;
};

void Controller::ExportReport(std::vector<std::size_t> lines, std::string path, bool page) {
    if (path.empty()) return;
    if (!Admit([this, lines, path, page] { ExportReport(lines, path, page); })) return;
    // Lines of a report made again while the request waited: the report's own.
    std::erase_if(lines, [&](std::size_t line) { return line > m_report.types.size(); });
    if (page) lines = EveryLine(m_report);
    // The page of a list whose report is not made makes its own; a CSV of a report made of
    // other rows than the list's (its window open as they changed) writes what it has.
    const bool ownReport = page && m_reportStale;
    std::vector<std::size_t> slowOf;
    bool blocks = false;
    if (!m_reportStale) {
        for (const std::size_t line : lines) {
            if (m_report.timed && !m_report.Line(line).slowCounted) slowOf.push_back(line);
            blocks |= !m_report.Line(line).blocksCounted;
        }
    }
    const std::uint64_t rows = m_list.Rows().size();
    // The passes over the rows: the report's own, the slowest URLs', the blocks' two, the logs'.
    const std::uint64_t passes = ownReport ? 5 : (slowOf.empty() ? 0 : 1) + (blocks ? 2 : 0) + (page ? 1 : 0);
    const std::string name(platform::FileNameOf(path));
    Start("正在导出 " + name, rows * passes,
          std::make_unique<ExportingReport>(*this, std::move(lines), std::move(path), page, ownReport,
                                            std::move(slowOf), blocks),
          rows * passes);
}

}  // namespace botsift
