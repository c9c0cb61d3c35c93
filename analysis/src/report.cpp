#include "botsift/report.h"

#include <algorithm>
#include <unordered_map>
#include <cstdio>
#include <cstring>

#include "botsift/parallel.h"
#include "botsift/text.h"

namespace botsift {
namespace {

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

// Texts numbered in the order first seen: an open-addressing table of (hash, number).
class Numbering {
public:
    // `runs`: the same text tends to come again and again in a row (dates do).
    explicit Numbering(bool runs = false) : m_slots(1024), m_runs(runs) {}

    std::uint32_t Of(std::string_view text) {
        if (m_runs && m_last != kEmpty && text == m_lastText) return m_last;
        const std::uint64_t hash = HashText(text) | 1;  // 0 marks an empty slot
        std::size_t at = std::size_t(hash) & (m_slots.size() - 1);
        for (;; at = (at + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[at];
            if (slot.hash == 0) break;
            if (slot.hash == hash && m_texts[slot.id] == text) return Remember(text, slot.id);
        }
        const auto id = std::uint32_t(m_texts.size());
        m_texts.push_back(text);
        m_slots[at] = Slot{hash, id};
        if (m_texts.size() * 2 > m_slots.size()) Grow();
        return Remember(text, id);
    }
    std::size_t size() const { return m_texts.size(); }
    std::string_view Text(std::uint32_t id) const { return m_texts[id]; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t id = 0;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    std::uint32_t Remember(std::string_view text, std::uint32_t id) {
        m_lastText = text;
        m_last = id;
        return id;
    }
    void Grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            std::size_t at = std::size_t(slot.hash) & (m_slots.size() - 1);
            while (m_slots[at].hash != 0) at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    bool m_runs;
    std::vector<std::string_view> m_texts;
    std::string_view m_lastText;
    std::uint32_t m_last = kEmpty;
};

void CountAt(std::vector<std::uint64_t>& counts, std::uint32_t id, std::uint64_t by = 1) {
    if (id >= counts.size()) counts.resize(std::max<std::size_t>(id + 1, counts.size() * 2), 0);
    counts[id] += by;
}

// One spider type's figures over some rows; texts by their number in the share's numbering.
struct Partial {
    std::uint64_t requests = 0;
    std::array<std::uint64_t, kStatusClassCount> byStatusClass{};
    std::array<std::uint64_t, 24> byHour{};
    std::vector<std::uint64_t> ips, urls, failingUrls, dates;  // counts by number
    std::string_view firstDate, firstTime, lastDate, lastTime;
    bool seen = false;

    void See(std::string_view date, std::string_view time) {
        if (!seen || std::pair(date, time) < std::pair(firstDate, firstTime)) {
            firstDate = date;
            firstTime = time;
        }
        if (!seen || std::pair(date, time) > std::pair(lastDate, lastTime)) {
            lastDate = date;
            lastTime = time;
        }
        seen = true;
    }
};

// The numberings of one share of the rows.
struct Numberings {
    Numbering ips, urls, dates{true};
};

// Adds `from` (numbered by `theirs`) into `into` (numbered by `ours`).
void Merge(Partial& into, const Partial& from, const Numberings& theirs, Numberings& ours) {
    into.requests += from.requests;
    for (std::size_t i = 0; i < into.byStatusClass.size(); ++i)
        into.byStatusClass[i] += from.byStatusClass[i];
    for (std::size_t i = 0; i < into.byHour.size(); ++i) into.byHour[i] += from.byHour[i];
    const auto add = [](std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& counts,
                        const Numbering& source, Numbering& target) {
        for (std::size_t id = 0; id < counts.size(); ++id) {
            if (counts[id] != 0) CountAt(to, target.Of(source.Text(std::uint32_t(id))), counts[id]);
        }
    };
    add(into.ips, from.ips, theirs.ips, ours.ips);
    add(into.urls, from.urls, theirs.urls, ours.urls);
    add(into.failingUrls, from.failingUrls, theirs.urls, ours.urls);
    add(into.dates, from.dates, theirs.dates, ours.dates);
    if (from.seen) {
        into.See(from.firstDate, from.firstTime);
        into.See(from.lastDate, from.lastTime);
    }
}

std::uint64_t NonZero(const std::vector<std::uint64_t>& counts) {
    return std::uint64_t(std::count_if(counts.begin(), counts.end(),
                                       [](std::uint64_t n) { return n != 0; }));
}

NamedCounts Top(const std::vector<std::uint64_t>& counts, const Numbering& names,
                std::size_t most) {
    NamedCounts named;
    for (std::size_t id = 0; id < counts.size(); ++id) {
        if (counts[id] != 0) named.emplace_back(names.Text(std::uint32_t(id)), counts[id]);
    }
    const auto first = [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    if (named.size() > most) {
        std::partial_sort(named.begin(), named.begin() + std::ptrdiff_t(most), named.end(), first);
        named.resize(most);
    } else {
        std::sort(named.begin(), named.end(), first);
    }
    return named;
}

void Fill(TypeFigures& figures, const Partial& partial, const Numberings& numbers,
          std::uint64_t all) {
    figures.requests = partial.requests;
    figures.share = all == 0 ? 0.0 : double(partial.requests) / double(all);
    figures.byStatusClass = partial.byStatusClass;
    figures.byHour = partial.byHour;
    figures.distinctClientIps = NonZero(partial.ips);
    figures.distinctUrls = NonZero(partial.urls);
    if (partial.seen) {
        figures.firstSeen = std::string(partial.firstDate) + " " + std::string(partial.firstTime);
        figures.lastSeen = std::string(partial.lastDate) + " " + std::string(partial.lastTime);
    }
    figures.byDate = Top(partial.dates, numbers.dates, partial.dates.size());
    std::sort(figures.byDate.begin(), figures.byDate.end());
    figures.topUrls = Top(partial.urls, numbers.urls, kMostUrls);
    figures.topFailingUrls = Top(partial.failingUrls, numbers.urls, kMostUrls);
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

SpiderReport BuildReport(const RowStore& rows, const SpiderTable& spiders) {
    const std::size_t types = spiders.size() + 1;  // the unknown type last
    const std::size_t count = rows.size();
    const std::size_t shares = count < 65536 ? 1 : WorkerCount();
    // Each share numbers its texts and counts its rows by type, and the unknown type's rows
    // by agent; then the shares are added into the first.
    std::vector<Numberings> numbers(shares);
    std::vector<std::vector<Partial>> partials(shares, std::vector<Partial>(types));
    std::vector<std::vector<std::uint64_t>> byAgent(
        shares, std::vector<std::uint64_t>(rows.AgentCount() + 1, 0));
    RunSideBySide(shares, [&](std::size_t k) {
        Numberings& mine = numbers[k];
        std::vector<std::uint64_t>& agents = byAgent[k];
        std::array<std::string_view, kSubItemCount> texts;
        for (std::size_t row = count * k / shares; row < count * (k + 1) / shares; ++row) {
            const int items = rows.SubItemTexts(row, texts);
            const int entry = rows.SpiderOf(row);
            Partial& partial = partials[k][entry < 0 ? types - 1 : std::size_t(entry)];
            bool failing = false;
            const StatusClass status =
                items > kStatusItem ? ClassOf(texts[kStatusItem], failing) : kOtherStatus;
            ++partial.requests;
            ++partial.byStatusClass[std::size_t(status)];
            if (items > kTimeItem) {
                const int hour = HourOf(texts[kTimeItem]);
                if (hour >= 0) ++partial.byHour[std::size_t(hour)];
                CountAt(partial.dates, mine.dates.Of(texts[kDateItem]));
                partial.See(texts[kDateItem], texts[kTimeItem]);
            }
            if (items > kUrlItem) {
                const std::uint32_t url = mine.urls.Of(texts[kUrlItem]);
                CountAt(partial.urls, url);
                if (failing) CountAt(partial.failingUrls, url);
            }
            if (items > kClientIpItem) CountAt(partial.ips, mine.ips.Of(texts[kClientIpItem]));
            if (entry < 0) {
                const std::uint32_t agent = rows.AgentOf(row);
                ++agents[agent == RowStore::kNoAgent ? agents.size() - 1 : agent];
            }
        }
    });
    for (std::size_t k = 1; k < shares; ++k) {
        for (std::size_t type = 0; type < types; ++type)
            Merge(partials[0][type], partials[k][type], numbers[k], numbers[0]);
        for (std::size_t agent = 0; agent < byAgent[0].size(); ++agent)
            byAgent[0][agent] += byAgent[k][agent];
    }
    // All requests together: every type added up.
    Partial all;
    for (std::size_t type = 0; type < types; ++type)
        Merge(all, partials[0][type], numbers[0], numbers[0]);

    SpiderReport report;
    report.types.resize(types);
    for (std::size_t type = 0; type < types; ++type) {
        report.types[type].name =
            type + 1 < types ? std::string(spiders.Label(int(type))) : std::string(kUnknownSpider);
        Fill(report.types[type], partials[0][type], numbers[0], all.requests);
    }
    report.total.name = "合计";
    Fill(report.total, all, numbers[0], all.requests);

    std::unordered_map<std::string_view, std::uint64_t> crawlers;
    const std::vector<std::uint64_t>& agents = byAgent[0];
    for (std::size_t agent = 0; agent + 1 < agents.size(); ++agent) {
        if (agents[agent] != 0) crawlers[CrawlerName(rows.Agent(std::uint32_t(agent)))] += agents[agent];
    }
    if (agents.back() != 0) crawlers[kEmptyAgent] += agents.back();
    for (const auto& [name, requests] : crawlers) report.unknownByCrawler.emplace_back(name, requests);
    std::sort(report.unknownByCrawler.begin(), report.unknownByCrawler.end(),
              [](const auto& a, const auto& b) {
                  return a.second != b.second ? a.second > b.second : a.first < b.first;
              });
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

std::string HourLabel(int hour) { return std::to_string(hour) + "时"; }

}  // namespace botsift
