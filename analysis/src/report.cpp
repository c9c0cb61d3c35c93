#include "botsift/report.h"

#include <algorithm>
#include <unordered_map>
#include <cstdio>
#include <cstring>
#include <memory>

#include "botsift/parallel.h"
#include "botsift/text.h"
#include "numbering.h"

namespace botsift {
namespace {

using detail::Numbering;

bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-' || c == '_';
}

bool NamesACrawler(std::string_view token) {
    std::string lower(token);
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const std::string_view word : {"bot", "spider", "crawl", "slurp"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

// A three-digit status's class and whether it is 400 or more.
StatusClass ClassOf(std::string_view status, bool& failing) {
    failing = false;
    if (status.size() != 3 || status[0] < '1' || status[0] > '9' || status[1] < '0' ||
        status[1] > '9' || status[2] < '0' || status[2] > '9') {
        return kOtherStatus;
    }
    failing = status[0] >= '4';
    switch (status[0]) {
        case '2':
            return k2xx;
        case '3':
            return k3xx;
        case '4':
            return k4xx;
        case '5':
            return k5xx;
        default:
            return kOtherStatus;
    }
}

int HourOf(std::string_view time) {
    if (time.size() < 2 || time[0] < '0' || time[0] > '2' || time[1] < '0' || time[1] > '9') {
        return -1;
    }
    const int hour = (time[0] - '0') * 10 + (time[1] - '0');
    return hour < 24 && (time.size() == 2 || time[2] == ':') ? hour : -1;
}


// The moment of a request as one number, YYYYMMDDhhmmss, when its date and time have the
// usual form; 0 otherwise. Such numbers order as the texts do.
std::uint64_t MomentOf(std::string_view date, std::string_view time) {
    if (date.size() != 10 || time.size() != 8 || date[4] != '-' || date[7] != '-' ||
        time[2] != ':' || time[5] != ':') {
        return 0;
    }
    std::uint64_t moment = 0;
    for (const std::string_view part : {date, time}) {
        for (const char c : part) {
            if (c == '-' || c == ':') continue;
            if (c < '0' || c > '9') return 0;
            moment = moment * 10 + std::uint64_t(c - '0');
        }
    }
    return moment;
}


// One spider type's figures that do not depend on texts.
struct Partial {
    std::uint64_t requests = 0;
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::array<std::uint64_t, 24> byHour{};
    std::string_view firstDate, firstTime, lastDate, lastTime;
    std::uint64_t firstMoment = 0, lastMoment = 0;
    bool seen = false;

    void See(std::string_view date, std::string_view time, std::uint64_t moment) {
        // Moments compare as numbers when both have the usual form, as texts otherwise.
        const auto before = [&](std::uint64_t otherMoment, std::string_view otherDate,
                                std::string_view otherTime) {
            if (moment != 0 && otherMoment != 0) return moment < otherMoment;
            return std::pair(date, time) < std::pair(otherDate, otherTime);
        };
        const auto after = [&](std::uint64_t otherMoment, std::string_view otherDate,
                               std::string_view otherTime) {
            if (moment != 0 && otherMoment != 0) return moment > otherMoment;
            return std::pair(date, time) > std::pair(otherDate, otherTime);
        };
        if (!seen || before(firstMoment, firstDate, firstTime)) {
            firstDate = date;
            firstTime = time;
            firstMoment = moment;
        }
        if (!seen || after(lastMoment, lastDate, lastTime)) {
            lastDate = date;
            lastTime = time;
            lastMoment = moment;
        }
        seen = true;
    }
    void Add(const Partial& other) {
        requests += other.requests;
        for (std::size_t i = 0; i < byStatusClass.size(); ++i)
            byStatusClass[i] += other.byStatusClass[i];
        for (std::size_t i = 0; i < byHour.size(); ++i) byHour[i] += other.byHour[i];
        if (other.seen) {
            See(other.firstDate, other.firstTime, other.firstMoment);
            See(other.lastDate, other.lastTime, other.lastMoment);
        }
    }
};

// Texts of one kind (URLs, client IPs, dates) numbered, with their requests counted by number
// and column side by side, counts[number * width + column], so that a row's count lies next
// to the counts of the other types for the same text.
template <class Number>
struct Counted {
    Counted(std::size_t columns, bool runs) : names(runs), width(columns) {}

    Number& At(std::uint32_t id, std::size_t column) {
        const std::size_t at = std::size_t(id) * width + column;
        if (at >= counts.size()) counts.resize(std::max(at + width, counts.size() * 2), 0);
        return counts[at];
    }
    std::uint32_t Count(std::uint32_t id, std::size_t column) const {
        const std::size_t at = std::size_t(id) * width + column;
        return at < counts.size() ? counts[at] : 0;
    }

    Numbering names;
    std::size_t width;
    std::vector<Number> counts;
};
// A list has at most 2,147,483,647 rows, so a count fits in 32 bits; client IPs are only
// told apart, so a byte marks that a type had one.
using Counts = Counted<std::uint32_t>;
using Seen = Counted<std::uint8_t>;

// What one share of the rows adds up.
struct Sums {
    Sums(std::size_t types, std::size_t agents)
        : partials(types), urls(types * 2, false), ips(types, false), dates(types, true),
          byAgent(agents + 1, 0) {}

    std::vector<Partial> partials;
    Counts urls;  // for each type: its requests, then its failing requests
    Seen ips;
    Counts dates;
    std::vector<std::uint64_t> byAgent;  // the unknown type's rows by agent; the last: none
};

// Adds the counts of `from` into `into`, finding each of its texts in `into`'s numbering.
template <class Number>
void AddCounts(Counted<Number>& into, const Counted<Number>& from) {
    for (std::uint32_t id = 0; id < from.names.size(); ++id) {
        const std::uint32_t mine = into.names.Of(from.names.Text(id));
        for (std::size_t column = 0; column < from.width; ++column) {
            const std::uint32_t n = from.Count(id, column);
            if (n == 0) continue;
            if constexpr (sizeof(Number) == 1) {
                into.At(mine, column) = 1;
            } else {
                into.At(mine, column) += n;
            }
        }
    }
}

bool MostFirst(const std::pair<std::string, std::uint64_t>& a,
               const std::pair<std::string, std::uint64_t>& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
}

// Columns first, first + step, ... up to last, added up for each text.
struct Columns {
    std::size_t first, step, last;
};

template <class Number>
std::uint64_t CountOver(const Counted<Number>& counted, std::uint32_t id, Columns columns) {
    std::uint64_t n = 0;
    for (std::size_t column = columns.first; column <= columns.last; column += columns.step)
        n += counted.Count(id, column);
    return n;
}

// The texts counted in `columns`, most first, at most `most` of them.
NamedCounts Top(const Counts& counted, Columns columns, std::size_t most) {
    NamedCounts named;
    for (std::uint32_t id = 0; id < counted.names.size(); ++id) {
        const std::uint64_t n = CountOver(counted, id, columns);
        if (n != 0) named.emplace_back(counted.names.Text(id), n);
    }
    if (named.size() > most) {
        std::partial_sort(named.begin(), named.begin() + std::ptrdiff_t(most), named.end(),
                          MostFirst);
        named.resize(most);
    } else {
        std::sort(named.begin(), named.end(), MostFirst);
    }
    return named;
}

template <class Number>
std::uint64_t Distinct(const Counted<Number>& counted, Columns columns) {
    std::uint64_t distinct = 0;
    for (std::uint32_t id = 0; id < counted.names.size(); ++id)
        distinct += CountOver(counted, id, columns) != 0;
    return distinct;
}

// The figures of type `type`, or of every type together when `type` is the number of types.
void Fill(TypeFigures& figures, const Partial& partial, const Sums& sums, std::size_t type,
          std::uint64_t all) {
    const std::size_t types = sums.partials.size();
    const std::size_t first = type == types ? 0 : type;
    const std::size_t last = type == types ? types - 1 : type;
    figures.requests = partial.requests;
    figures.share = all == 0 ? 0.0 : double(partial.requests) / double(all);
    figures.byStatusClass = partial.byStatusClass;
    figures.byHour = partial.byHour;
    figures.distinctClientIps = Distinct(sums.ips, {first, 1, last});
    figures.distinctUrls = Distinct(sums.urls, {first * 2, 2, last * 2});
    if (partial.seen) {
        figures.firstSeen = std::string(partial.firstDate) + " " + std::string(partial.firstTime);
        figures.lastSeen = std::string(partial.lastDate) + " " + std::string(partial.lastTime);
    }
    figures.byDate = Top(sums.dates, {first, 1, last}, sums.dates.names.size());
    std::sort(figures.byDate.begin(), figures.byDate.end());
    figures.topUrls = Top(sums.urls, {first * 2, 2, last * 2}, kMostUrls);
    figures.topFailingUrls = Top(sums.urls, {first * 2 + 1, 2, last * 2 + 1}, kMostUrls);
}

}  // namespace

std::string_view CrawlerName(std::string_view agent) {
    if (agent.empty() || agent == "-") return kEmptyAgent;
    std::size_t i = 0;
    while (i < agent.size()) {
        while (i < agent.size() && !IsTokenChar(agent[i])) ++i;  // "+" and the rest part tokens
        const std::size_t start = i;
        while (i < agent.size() && IsTokenChar(agent[i])) ++i;
        if (i > start && NamesACrawler(agent.substr(start, i - start))) {
            return agent.substr(start, i - start);
        }
    }
    return kBrowsersAndOthers;
}


SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders, Progress* progress) {
    const std::size_t types = spiders.size() + 1;  // the unknown type last
    const std::size_t count = rows.size();
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    // Each share numbers its own texts and counts its rows; then the others are added into
    // the first.
    std::vector<Sums> sums;
    sums.reserve(shares);
    for (std::size_t k = 0; k < shares; ++k) sums.emplace_back(types, rows.AgentCount());
    RunSideBySide(shares, [&](std::size_t k) {
        Sums& mine = sums[k];
        // Rows go in batches: the URLs' and client IPs' slots are asked for first, so that
        // the cache misses of a batch overlap instead of following one another.
        constexpr std::size_t kBatch = 16;
        std::array<std::string_view, kSubItemCount> texts[kBatch];
        int items[kBatch];
        std::uint64_t urlHash[kBatch], ipHash[kBatch];
        const std::size_t end = count * (k + 1) / shares;
        std::size_t counted = 0;  // rows since the last look at `progress`
        for (std::size_t begin = count * k / shares; begin < end; begin += kBatch) {
            const std::size_t n = std::min(kBatch, end - begin);
            counted += n;
            if (progress != nullptr && counted >= 4096) {
                progress->Check();
                progress->Advance(counted);
                counted = 0;
            }
            for (std::size_t i = 0; i < n; ++i) {
                items[i] = rows.SubItemTexts(begin + i, texts[i]);
                if (items[i] > kUrlItem) {
                    urlHash[i] = HashText(texts[i][kUrlItem]);
                    mine.urls.names.Prefetch(urlHash[i]);
                }
                if (items[i] > kClientIpItem) {
                    ipHash[i] = HashText(texts[i][kClientIpItem]);
                    mine.ips.names.Prefetch(ipHash[i]);
                }
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t row = begin + i;
                const int entry = rows.SpiderOf(row);
                const std::size_t type = entry < 0 ? types - 1 : std::size_t(entry);
                Partial& partial = mine.partials[type];
                bool failing = false;
                const StatusClass status =
                    items[i] > kStatusItem ? ClassOf(texts[i][kStatusItem], failing) : kOtherStatus;
                ++partial.requests;
                ++partial.byStatusClass[std::size_t(status)];
                if (items[i] > kTimeItem) {
                    const std::string_view date = texts[i][kDateItem], time = texts[i][kTimeItem];
                    const int hour = HourOf(time);
                    if (hour >= 0) ++partial.byHour[std::size_t(hour)];
                    ++mine.dates.At(mine.dates.names.Of(date), type);
                    partial.See(date, time, MomentOf(date, time));
                }
                if (items[i] > kUrlItem) {
                    const std::uint32_t url = mine.urls.names.Of(texts[i][kUrlItem], urlHash[i]);
                    ++mine.urls.At(url, type * 2);
                    if (failing) ++mine.urls.At(url, type * 2 + 1);
                }
                if (items[i] > kClientIpItem) {
                    mine.ips.At(mine.ips.names.Of(texts[i][kClientIpItem], ipHash[i]), type) = 1;
                }
                if (entry < 0) {
                    const std::uint32_t agent = rows.AgentOf(row);
                    ++mine.byAgent[agent == RowStore::kNoAgent ? mine.byAgent.size() - 1 : agent];
                }
            }
        }
    });
    CheckProgress(progress);
    Sums& sum = sums[0];
    for (std::size_t k = 1; k < shares; ++k) {
        for (std::size_t type = 0; type < types; ++type) sum.partials[type].Add(sums[k].partials[type]);
        AddCounts(sum.urls, sums[k].urls);
        AddCounts(sum.ips, sums[k].ips);
        AddCounts(sum.dates, sums[k].dates);
        for (std::size_t agent = 0; agent < sum.byAgent.size(); ++agent)
            sum.byAgent[agent] += sums[k].byAgent[agent];
    }
    Partial all;
    for (const Partial& partial : sum.partials) all.Add(partial);

    SpiderReport report;
    report.types.resize(types);
    for (std::size_t type = 0; type < types; ++type) {
        report.types[type].name =
            type + 1 < types ? std::string(spiders.Label(int(type))) : std::string(kUnknownSpider);
        Fill(report.types[type], sum.partials[type], sum, type, all.requests);
    }
    report.total.name = "合计";
    Fill(report.total, all, sum, types, all.requests);

    std::unordered_map<std::string_view, std::uint64_t> crawlers;
    const std::vector<std::uint64_t>& agents = sum.byAgent;
    for (std::size_t agent = 0; agent + 1 < agents.size(); ++agent) {
        if (agents[agent] != 0) crawlers[CrawlerName(rows.Agent(std::uint32_t(agent)))] += agents[agent];
    }
    if (agents.back() != 0) crawlers[kEmptyAgent] += agents.back();
    for (const auto& [name, requests] : crawlers) report.unknownByCrawler.emplace_back(name, requests);
    std::sort(report.unknownByCrawler.begin(), report.unknownByCrawler.end(), MostFirst);
    return report;
}

namespace {

std::string Share(double share) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f%%", share * 100.0);
    return text;
}

std::vector<std::string> TypeLine(const TypeFigures& figures) {
    std::vector<std::string> line{figures.name, std::to_string(figures.requests),
                                  Share(figures.share)};
    for (const std::uint64_t n : figures.byStatusClass) line.push_back(std::to_string(n));
    line.push_back(std::to_string(figures.distinctClientIps));
    line.push_back(std::to_string(figures.distinctUrls));
    line.push_back(figures.firstSeen);
    line.push_back(figures.lastSeen);
    return line;
}

TextTable NamedTable(std::string_view caption, const NamedCounts& counts) {
    TextTable table{{std::string(caption), "次数"}, {}};
    for (const auto& [name, count] : counts) table.rows.push_back({name, std::to_string(count)});
    return table;
}

}  // namespace

TextTable TypesTable(const SpiderReport& report) {
    TextTable table{{"蜘蛛类型", "请求数", "占比", "2xx", "3xx", "4xx", "5xx", "其他状态",
                     "访问IP数", "URL数", "最早访问", "最近访问"},
                    {}};
    for (const TypeFigures& type : report.types) table.rows.push_back(TypeLine(type));
    table.rows.push_back(TypeLine(report.total));
    return table;
}

TextTable TypesTableWithHours(const SpiderReport& report) {
    TextTable table = TypesTable(report);
    for (int hour = 0; hour < 24; ++hour) table.captions.push_back(HourLabel(hour));
    for (std::size_t line = 0; line < table.rows.size(); ++line) {
        const TypeFigures& figures = line < report.types.size() ? report.types[line] : report.total;
        for (const std::uint64_t n : figures.byHour) table.rows[line].push_back(std::to_string(n));
    }
    return table;
}

TextTable DetailTable(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
    switch (detail) {
        case Detail::kTopUrls:
            return NamedTable("URL", figures.topUrls);
        case Detail::kTopFailingUrls:
            return NamedTable("URL", figures.topFailingUrls);
        case Detail::kByDate:
            return NamedTable("日期", figures.byDate);
        case Detail::kCrawlers:
        case Detail::kCount:
            break;
    }
    return NamedTable("爬虫名称",
                      type + 1 == report.types.size() ? report.unknownByCrawler : NamedCounts{});
}

std::uint64_t ChartCeiling(std::uint64_t busiest) {
    std::uint64_t step = 1;
    while (step * kChartSteps < busiest) {
        if (step * 2 * kChartSteps >= busiest) {
            step *= 2;
        } else if (step * 5 * kChartSteps >= busiest) {
            step *= 5;
        } else {
            step *= 10;
        }
    }
    return step * kChartSteps;
}

std::string ReportCsvName() { return std::string(kReportTitle) + ".csv"; }

std::string ReportCsvName(const SpiderReport& report, std::size_t type, Detail detail) {
    const TypeFigures& figures = type < report.types.size() ? report.types[type] : report.total;
    std::string name(kReportTitle);
    name += '-';
    name += figures.name;
    name += '-';
    name += kDetailCaptions[std::size_t(detail)];
    name += ".csv";
    return name;
}

std::string HourLabel(int hour) { return std::to_string(hour) + "时"; }

}  // namespace botsift
