/*
 * Sorts, filters, exports and verifies the list as runs that go through Admit and Start. Each
 * Operation works in two steps: Run computes into the operation's own members or writes the file,
 * and Deliver then changes the controller and tells the view. List changes are made inside Around,
 * which is told what kind of change it is. A sort, filter or export that fails changes nothing in
 * the list, whereas a verification keeps what it found before it stopped.
 */
#include "botsift/app/controller.h"

#include <memory>
#include <utility>

#include "botsift/base/platform.h"
#include "runs.h"

namespace botsift {

using namespace detail;

class Controller::Sorting final : public Operation {
public:
    Sorting(Controller& controller, ResultList::SortState order) : Operation(controller), m_order(order) {}
    void Run(Progress& progress) override {
        m_sorted = c.m_list.PrepareSort(m_order, platform::DecimalSeparator(), &progress);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        // Taken out before the commit, because m_sorted is moved into CommitSort while Around
        // holds a pointer to this map.
        const std::vector<std::uint32_t> placeOf = std::move(m_sorted.placeOf);
        Around(c.m_view, ListChange::kReordered, [&] { c.m_list.CommitSort(std::move(m_sorted)); },
               &placeOf);
    }

private:
    ResultList::SortState m_order;
    ResultList::PreparedSort m_sorted;
};

void Controller::SortByColumn(int column) {
    if (column < 0 || column >= kListColumnCount) return;
    // The lambda repeats the whole call, so a request that had to wait goes through the checks
    // again. ClickedOrder is asked only after admission and so judges the click by the sort order
    // of that moment.
    if (!Admit([this, column] { SortByColumn(column); })) return;
    Start("正在排序", 0, std::make_unique<Sorting>(*this, m_list.ClickedOrder(column)), m_list.size());
}

class Controller::Filtering final : public Operation {
public:
    Filtering(Controller& controller, ResultList::Filter filter) : Operation(controller), m_filter(filter) {}
    void Run(Progress& progress) override {
        m_prepared = c.m_list.PrepareFilter(m_filter, platform::DecimalSeparator(), &progress);
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        Around(c.m_view, ListChange::kReset, [&] { c.m_list.CommitFilter(std::move(m_prepared)); });
    }

private:
    ResultList::Filter m_filter;
    ResultList::PreparedFilter m_prepared;
};

void Controller::ApplyFilter(ResultList::Filter filter) {
    if (!Admit([this, filter] { ApplyFilter(filter); })) return;
    // Sized by all rows, not those shown: a new filter can bring back rows that the present one
    // hides.
    Start("正在筛选", 0, std::make_unique<Filtering>(*this, filter), m_list.Rows().size());
}

class Controller::Exporting final : public Operation {
public:
    Exporting(Controller& controller, std::string path, ExportFormat format)
        : Operation(controller), m_path(std::move(path)), m_format(format), m_rows(c.m_list.size()) {}
    void Run(Progress& progress) override {
        // Anything else is written as CSV; kHtml does not get this far, as Export sends it to
        // ExportPage.
        if (m_format == ExportFormat::kNdjson) {
            c.m_list.ExportNdjson(m_path, &progress);
        } else {
            c.m_list.ExportCsv(m_path, &progress);
        }
    }
    void Deliver(const std::exception_ptr& error) override {
        if (error) return c.Tell(error);
        c.Written(m_path, m_rows);
    }

private:
    std::string m_path;
    ExportFormat m_format;
    std::size_t m_rows;  // the rows shown when the export began
};

void Controller::Export(std::string path, ExportFormat format) {
    if (format == ExportFormat::kHtml) return ExportPage(std::move(path));
    if (path.empty()) return;
    if (!Admit([this, path, format] { Export(path, format); })) return;
    // The path is copied rather than moved, because the title is made from it in the same call and
    // the order in which arguments are evaluated is not fixed.
    Start("正在导出 " + std::string(platform::FileNameOf(path)), 0,
          std::make_unique<Exporting>(*this, path, format), m_list.size());
}

// Without a row count, as for report exports, the message names only the destination. The text
// stays in m_written for StatusText to show.
void Controller::Written(const std::string& path, std::optional<std::uint64_t> rows) {
    const std::string where = platform::WritesToStandardOutput(path) ? std::string(platform::kStandardOutputName)
                                                                     : platform::FullPath(path);
    m_written = rows ? "已导出 " + GroupedNumber(*rows) + " 行到 " + where : "已导出到 " + where;
    m_view.StatusChanged();
}

void Controller::SetCaption(std::size_t place, std::string text) {
    // Refused while busy, since a run may be reading the list; place counts the rows shown.
    if (Busy() || place >= m_list.size()) return;
    m_list.SetCaption(place, std::move(text));
}

class Controller::Verifying final : public Operation {
public:
    using Operation::Operation;
    void Run(Progress& progress) override {
        VerifyClaims(c.m_list.Rows(), c.m_verdicts, c.dnsOptions, c.CachePath(), progress, m_found);
    }
    // Merges before looking at the error, so verdicts found before a cancel or failure are kept
    // and shown. Only cells change; rows and their order stay.
    void Deliver(const std::exception_ptr& error) override {
        Around(c.m_view, ListChange::kCells, [&] {
            c.m_verdicts.Merge(m_found.found);
            c.m_list.SetVerdicts(&c.m_verdicts);
        });
        c.m_verified = true;
        // The report is built from the verdicts too, so new ones make it out of date.
        c.RowsChanged();
        c.Tell(error);
        if (c.m_closing) return;
        Tell();
        // The rows shown for being fake follow the new verdicts.
        if (c.m_list.filter().fake && !c.m_next) {
            c.m_next = [&controller = c] { controller.ApplyFilter(controller.m_list.filter()); };
        }
    }

private:
    // How many claims could not be checked, and why; a dead resolver says only that.
    void Tell() const {
        const std::string unverified = UnverifiedMessage(m_found.unverified);
        if (!m_found.check.serverAnswered) {
            c.m_view.Warn(kNoDnsServerMessage);
        } else if (m_found.check.leftUnchecked != 0) {
            c.m_view.Warn(DeadlineMessage(m_found.check.leftUnchecked, c.dnsOptions.deadline) + "\n" +
                          unverified);
        } else if (!unverified.empty()) {
            c.m_view.Inform(unverified);
        }
        // Told apart from the chain above, as the verdicts may fail to be saved whatever the check
        // itself found.
        if (!m_found.saveError.empty()) c.m_view.ShowError(m_found.saveError);
    }

    Verification m_found;
};

void Controller::Verify() {
    if (m_list.Rows().empty()) return;
    if (!Admit([this] { Verify(); })) return;
    Start(std::string(kVerifyRun), 0, std::make_unique<Verifying>(*this), kCountsIps);
}

// Two flags, because a refresh that fails clears m_refreshDue to avoid trying in a loop, while
// m_reportStale stays set until a report is really made.
void Controller::RowsChanged() {
    m_reportStale = true;
    m_refreshDue = true;
}

}  // namespace botsift
