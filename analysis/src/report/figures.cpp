/*
 * Counts the figures behind the report's lines. GroupsOf puts each user agent in a group;
 * CountUrls and CountIps merge the shares' ordered counts, and Fill combines the results with the
 * sums into one line's figures. GroupLines leads back from a group to the lines it belongs to.
 * Groups from `firstCrawler` on are crawlers named by their agents, and together they make up the
 * unknown type. Per-line results sit at the group's own index, with the unknown type at `groups`
 * and all rows at `groups + 1`.
 */
#include "counting.h"

#include "botsift/base/parallel.h"

namespace botsift::reporting {

namespace {

// One part of the keys counted: the shares' counts from `at` to `end`, taken a key at a time,
// into the figures of the part.
class UrlCounter {
public:
    // The part: each share's counts [at[k], end[k]).
    UrlCounter(const RowStore& rows, const std::vector<ShareCounts>& shares, std::size_t groups,
               std::size_t firstCrawler, UrlFigures& figures, std::vector<std::size_t> at,
               std::vector<std::size_t> end)
        : m_rows(rows), m_shares(shares), m_firstCrawler(firstCrawler),
          m_unknownLine(groups), m_allLine(groups + 1), m_figures(figures), m_at(std::move(at)),
          m_end(std::move(end)), m_requests(groups, 0), m_failed(groups, 0) {}

    // Merges the shares like sorted lists: the smallest key at any front is taken from every
    // share, then entered in the figures. The stop check counts records rather than keys, and
    // comes between two keys, when no counts are half taken.
    void Count(Progress* progress) {
        std::uint64_t key = 0;
        while (SmallestKey(key)) {
            Take(key);
            Figure(std::uint32_t(key));
            if (m_sinceCheck >= 65536) {
                CheckProgress(progress);
                m_sinceCheck = 0;
            }
        }
    }

private:
    // The smallest key left: a URL's cell.
    bool SmallestKey(std::uint64_t& key) {
        bool any = false;
        for (std::size_t k = 0; k < m_shares.size(); ++k) {
            // A share whose part is used up has no front to compare; once all are, the result is
            // false and `key` keeps its old value.
            if (m_at[k] == m_end[k]) continue;
            const UrlCount& next = m_shares[k].urls[m_at[k]];
            if (!any || next.key < key) key = next.key;
            any = true;
        }
        return any;
    }

    // The key's requests and failures, by group, from every share.
    void Take(std::uint64_t key) {
        for (std::size_t k = 0; k < m_shares.size(); ++k) {
            const std::vector<UrlCount>& urls = m_shares[k].urls;
            // One share can hold several records of a key, one for each group and outcome, so the
            // loop runs until the key changes. This also moves the share on to its next key,
            // without which Count would not end.
            for (; m_at[k] < m_end[k] && urls[m_at[k]].key == key; ++m_at[k]) {
                const std::uint32_t tf = urls[m_at[k]].Tf();
                // The low bit marks failures and the rest is the group: 7 is group 3, failed, and
                // 6 is group 3, not failed.
                const std::size_t group = tf >> 1;
                // Both counts at zero mean that the group is new to this key. That holds because
                // Figure zeroes the counts of the touched groups when it is done.
                if (m_requests[group] == 0 && m_failed[group] == 0) m_touched.push_back(group);
                // Requests include the failed ones; Figure subtracts to get those that did not
                // fail.
                m_requests[group] += urls[m_at[k]].Count();
                if ((tf & 1) != 0) m_failed[group] += urls[m_at[k]].Count();
                ++m_sinceCheck;
            }
        }
    }

    // The URL in the figures of each group that asked for it, of the unknown type and of all.
    void Figure(std::uint32_t cell) {
        UrlFigures& mine = m_figures;
        const std::string_view name = m_rows.CellText(kUrlItem, cell);
        // Handed over as a callable that refers to a local, so Offer has to call it before Figure
        // returns, if at all.
        const auto nameOf = [&] { return name; };
        // Its directory's counts, by group.
        const std::uint32_t directory = mine.directories.names.Of(DirectoryOf(name));
        std::uint64_t all = 0, allFailed = 0, unknown = 0, unknownFailed = 0;
        bool ofUnknown = false;
        for (const std::size_t group : m_touched) {
            const std::uint64_t requests = m_requests[group], failed = m_failed[group];
            // Each group has two columns in a directory's counts, the even one for requests that
            // did not fail and the odd one for failures. Fill reads them back in the same layout.
            mine.directories.At(directory, group * 2) += std::uint32_t(requests - failed);
            mine.directories.At(directory, group * 2 + 1) += std::uint32_t(failed);
            ++mine.distinct[group];
            mine.top[group].Offer(requests, nameOf);
            mine.failing[group].Offer(failed, nameOf);
            all += requests;
            allFailed += failed;
            // The crawlers' requests are summed before they are offered, so the unknown type ranks
            // a URL by its total. With `firstCrawler` at 4, groups 4 and 6 asking 3 and 5 times
            // make one distinct URL with 8 requests.
            if (group >= m_firstCrawler) {
                ofUnknown = true;
                unknown += requests;
                unknownFailed += failed;
            }
            // Clearing just the touched groups leaves the arrays zero for the next key without a
            // sweep over every group.
            m_requests[group] = m_failed[group] = 0;
        }
        m_touched.clear();
        if (ofUnknown) {
            ++mine.distinct[m_unknownLine];
            mine.top[m_unknownLine].Offer(unknown, nameOf);
            mine.failing[m_unknownLine].Offer(unknownFailed, nameOf);
        }
        ++mine.distinct[m_allLine];
        mine.top[m_allLine].Offer(all, nameOf);
        mine.failing[m_allLine].Offer(allFailed, nameOf);
    }

    const RowStore& m_rows;
    const std::vector<ShareCounts>& m_shares;
    const std::size_t m_firstCrawler, m_unknownLine, m_allLine;
    // Belongs to this part alone while the parts run side by side; the rows and shares are shared
    // and only read.
    UrlFigures& m_figures;
    std::vector<std::size_t> m_at, m_end;
    std::vector<std::uint64_t> m_requests, m_failed;  // the key's, by group
    std::vector<std::size_t> m_touched;               // the groups that asked for it
    std::size_t m_sinceCheck = 0;
};

}  // namespace

// The URL figures of each line (see UrlFigures), from the shares' counts, each in key order:
// equal keys from every share are taken together. The groups from `firstCrawler` on are the
// unknown type's. The keys are split in ranges counted side by side.
UrlFigures CountUrls(const RowStore& rows, const std::vector<ShareCounts>& shares,
                     std::size_t groups, std::size_t firstCrawler, Progress* progress) {
    std::size_t records = 0;
    for (const ShareCounts& share : shares) records += share.urls.size();
    const std::size_t parts = SharesOf(records);
    // Where each part begins in each share's counts: the keys are the URLs' cells.
    const std::uint64_t cells = std::uint64_t(rows.TextsOf(kUrlItem).Bound()) + RowStore::kFirstText;
    // Every share is cut at the same key, so equal keys fall in one part whichever share holds
    // them. Otherwise a URL would be counted as distinct in two parts. With 1000 cells and 4
    // parts, part 1 begins at the first key not below 250. The ends are pinned to 0 and the
    // share's size, so no record is left out.
    const auto startOf = [&](std::size_t part, std::size_t share) {
        const std::vector<UrlCount>& urls = shares[share].urls;
        if (part == 0) return std::size_t(0);
        if (part == parts) return urls.size();
        // The product is taken in 64 bits and divided last, which keeps the cuts even and each
        // part's end equal to the next one's start.
        const std::uint64_t from = cells * part / parts;
        return std::size_t(
            std::lower_bound(urls.begin(), urls.end(), from,
                             [](const UrlCount& c, std::uint64_t key) { return c.key < key; }) -
            urls.begin());
    };
    std::vector<UrlFigures> figures(parts, UrlFigures(groups));
    // Each part writes to its own place in `figures`, and the merge below needs all of them
    // finished.
    RunSideBySide(parts, [&](std::size_t part) {
        std::vector<std::size_t> at(shares.size()), end(shares.size());
        for (std::size_t k = 0; k < shares.size(); ++k) {
            at[k] = startOf(part, k);
            end[k] = startOf(part + 1, k);
        }
        UrlCounter(rows, shares, groups, firstCrawler, figures[part], std::move(at), std::move(end))
            .Count(progress);
    });
    // The parts hold different URLs, so their distinct counts can be added without counting one
    // twice.
    for (std::size_t part = 1; part < parts; ++part) figures[0].Merge(figures[part]);
    return std::move(figures[0]);
}

// The distinct client IPs of each line (as UrlFigures numbers them), from the shares' groups
// of each of `ipCells` cells.
std::vector<std::uint64_t> CountIps(const std::vector<ShareCounts>& shares, std::size_t groups,
                                    std::size_t firstCrawler, std::size_t ipCells) {
    // The low bits of an `ipMore` record are the group and the bits above them are the cell.
    constexpr std::uint64_t kGroupMask = (std::uint64_t(1) << kGroupBits) - 1;
    std::vector<std::uint64_t> distinct(groups + 2, 0);
    // A share's place in `ipMore` only moves forward as the cells go up, so those records have to
    // be in cell order.
    std::vector<std::size_t> at(shares.size(), 0);
    std::vector<std::size_t> of;  // the groups of a cell
    for (std::size_t cell = RowStore::kFirstText; cell < ipCells; ++cell) {
        of.clear();
        for (std::size_t k = 0; k < shares.size(); ++k) {
            // `ipFirst` holds the group plus one, which leaves 0 to mean that the share never saw
            // the cell.
            if (const std::uint16_t first = shares[k].ipFirst[cell]; first != 0) of.push_back(first - 1u);
            const std::vector<std::uint64_t>& more = shares[k].ipMore;
            for (; at[k] < more.size() && (more[at[k]] >> kGroupBits) == cell; ++at[k])
                of.push_back(std::size_t(more[at[k]] & kGroupMask));
        }
        if (of.empty()) continue;
        // Several shares can name the same group for one address. Sorting lets the repeats be
        // dropped, and puts the greatest group last, where one comparison tells whether a crawler
        // is among them.
        std::sort(of.begin(), of.end());
        of.erase(std::unique(of.begin(), of.end()), of.end());
        // An address seen in groups 2 and 5, with `firstCrawler` at 4, adds one to each of these
        // groups, one to all and one to the unknown type.
        for (const std::size_t group : of) ++distinct[group];
        ++distinct[groups + 1];
        if (of.back() >= firstCrawler) ++distinct[groups];
    }
    return distinct;
}

// The figures of a line, numbered as UrlFigures numbers them, whose rows are those of
// `range`; `partial` is theirs.
void Fill(TypeFigures& figures, Partial& partial, const Sums& sums, const UrlFigures& urls,
          const std::vector<std::uint64_t>& ips, std::size_t line, GroupRange range,
          std::uint64_t all) {
    figures.requests = partial.requests;
    // A fraction from 0 to 1, and 0 when there are no requests at all.
    figures.share = all == 0 ? 0.0 : double(partial.requests) / double(all);
    figures.byStatusClass = partial.byStatusClass;
    figures.byHour = partial.byHour;
    figures.distinctClientIps = ips[line];
    figures.distinctUrls = urls.distinct[line];
    // Rounds to the nearest whole, halves up: 7 over 2 gives (7 + 1) / 2 = 4. A count of zero
    // gives 0 instead of a division by zero.
    const auto mean = [](std::uint64_t sum, std::uint64_t count) {
        return count == 0 ? 0 : (sum + count / 2) / count;
    };
    figures.timed = partial.timed;
    figures.averageMs = mean(partial.timeSum, partial.timed);
    figures.p95Ms = partial.times.Percentile(95);
    figures.sized = partial.sized;
    figures.bytesSent = partial.bytesSum;
    figures.averageBytes = mean(partial.bytesSum, partial.sized);
    if (partial.seen) {
        const auto moment = [](std::string_view date, std::string_view time) {
            std::string text(date);
            // The space is set only between two parts that are both there, so a missing date or
            // time leaves no stray blank.
            if (!date.empty() && !time.empty()) text += ' ';
            return text.append(time);
        };
        figures.firstSeen = moment(partial.firstDate, partial.firstTime);
        figures.lastSeen = moment(partial.lastDate, partial.lastTime);
    }
    std::vector<std::pair<std::string, std::array<std::uint64_t, kStatusClassCount>>> days;
    for (std::uint32_t id = 0; id < sums.dates.names.size(); ++id) {
        std::array<std::uint64_t, kStatusClassCount> byStatus{};
        // A date's counts have a run of status columns for each group; the line's share of them is
        // the sum over its range of groups.
        for (std::size_t g = range.from; g < range.to; ++g) {
            for (int status = 0; status < kStatusClassCount; ++status)
                byStatus[std::size_t(status)] += sums.dates.Count(id, g * kStatusClassCount + std::size_t(status));
        }
        // The dates are those of all lines together, so a day on which this line had no requests
        // is left out here.
        if (std::accumulate(byStatus.begin(), byStatus.end(), std::uint64_t(0)) != 0)
            days.emplace_back(sums.dates.names.Text(id), byStatus);
    }
    // Ids need not follow the calendar, so the days are put in the order of their date text.
    std::sort(days.begin(), days.end());
    for (const auto& [date, byStatus] : days) {
        figures.byDate.emplace_back(date, std::accumulate(byStatus.begin(), byStatus.end(),
                                                          std::uint64_t(0)));
        // Grows in step with `byDate`: the same index is the same day in both, as the page's
        // status chart expects.
        figures.byDateStatus.push_back(byStatus);
    }
    figures.topUrls = urls.top[line].Named();
    figures.topFailingUrls = urls.failing[line].Named();
    const KeyedCounts& directories = urls.directories;
    for (std::uint32_t id = 0; id < directories.names.size(); ++id) {
        DirectoryFigures directory{std::string(directories.names.Text(id)), 0, 0};
        for (std::size_t g = range.from; g < range.to; ++g) {
            directory.requests += directories.Count(id, g * 2) + directories.Count(id, g * 2 + 1);
            directory.failing += directories.Count(id, g * 2 + 1);
        }
        // The directories too are shared by all lines, and one that this line never asked for is
        // skipped.
        if (directory.requests != 0) figures.byDirectory.push_back(std::move(directory));
    }
    std::sort(figures.byDirectory.begin(), figures.byDirectory.end(),
              [](const DirectoryFigures& a, const DirectoryFigures& b) {
                  // The busiest come first, and equal ones go by name, so the order is the same
                  // however the ids were given out.
                  return a.requests != b.requests ? a.requests > b.requests
                                                  : a.directory < b.directory;
              });
}

// `m_own` is a group's own line and `m_unknown` the unknown type's; a crawler can have both, and
// kNone stays where the report has no such line. The totals line is numbered one past the last
// type. The sizes come from `m_groups`, which therefore has to be declared before the other two.
GroupLines::GroupLines(const RowStore& rows, const SpiderTable& spiders, const SpiderReport& report)
    : m_groups(GroupsOf(rows, spiders.size())), m_own(m_groups.size(), kNone), m_unknown(m_groups.size(), kNone),
      m_totals(std::uint32_t(report.types.size())) {
    for (std::size_t line = 0; line < report.types.size(); ++line) {
        const TypeFigures& figures = report.types[line];
        // A negative spider number turns into a huge one in the cast, so one comparison refuses
        // both ends.
        if (figures.kind == LineKind::kSpider && std::size_t(figures.spider) < m_groups.size()) {
            m_own[std::size_t(figures.spider)] = std::uint32_t(line);
        } else if (figures.kind == LineKind::kUnknown) {
            for (std::size_t group = spiders.size(); group < m_groups.size(); ++group)
                m_unknown[group] = std::uint32_t(line);
        } else if (figures.kind == LineKind::kCrawler) {
            if (const std::size_t group = m_groups.Named(figures.name); group < m_groups.size())
                m_own[group] = std::uint32_t(line);
        }
    }
}

Groups GroupsOf(const RowStore& rows, std::size_t spiders) {
    Groups groups;
    // The spiders take the first groups, so a crawler's group number starts where theirs end.
    groups.m_firstCrawler = spiders;
    // The keys are views into the agents' texts or into constants, which have to stay in place
    // while the map is used.
    std::unordered_map<std::string_view, std::size_t> byName;
    const auto groupOf = [&](std::string_view name) {
        if (const auto found = byName.find(name); found != byName.end()) return found->second;
        // The last place is kept for the crawlers that find no room.
        if (groups.size() + 1 >= kMostGroups) {
            name = kOtherCrawlers;
            if (const auto found = byName.find(name); found != byName.end()) return found->second;
        }
        const std::size_t group = groups.size();
        groups.m_crawlers.push_back(name);
        byName.emplace(name, group);
        return group;
    };
    groups.m_ofAgent.reserve(rows.AgentCount() + 1);
    for (std::uint32_t agent = 0; agent < rows.AgentCount(); ++agent)
        groups.m_ofAgent.push_back(groupOf(CrawlerName(rows.Agent(agent))));
    // One place past the last agent, for rows without one; it shares the group of agents that are
    // empty or "-".
    groups.m_ofAgent.push_back(groupOf(kEmptyAgent));
    return groups;
}

}  // namespace botsift::reporting
