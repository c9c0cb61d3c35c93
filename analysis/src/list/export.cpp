/*
 * Writes the list as CSV or as JSON, one line of JSON per row. CsvRecord and JsonRecord each
 * append one row to a text. WriteShownRows calls them for the rows on show, in shown order, and
 * formats one batch in parallel while the batch before goes to the file; WriteRows instead hands a
 * range of store rows to a callback. JSON records also need a JsonNames made from the same store,
 * with the repeated texts already in JSON form.
 */
#include "botsift/list/resultlist.h"

#include <charconv>
#include <cstring>

#include "botsift/base/csv.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {

// The caption column alone puts no comma before itself, so it has to come first in kListColumns
// for the header to be well formed. Verdict and reason follow the list's own columns.
std::string ResultList::CsvHead() {
    std::string head(kUtf8Mark);
    for (const ListColumn& column : kListColumns) {
        if (column.subItem != kCaptionColumn) head += ',';
        AppendCsvField(head, column.caption);
    }
    head += ',';
    AppendCsvField(head, kVerdictCaption);
    head += ',';
    AppendCsvField(head, kReasonCaption);
    head += "\r\n";
    return head;
}

// The commas are written even where a sub-item or the verdict is lacking, so that the fields after
// it keep their position.
void ResultList::CsvRecord(std::size_t row, std::string& text) const {
    char digits[24];
    std::array<std::string_view, kSubItemCount> items;
    AppendCsvField(text, Caption(row, digits));
    const int have = m_rows.SubItemTexts(row, items);
    for (int item = 0; item < kSubItemCount; ++item) {
        text += ',';
        if (item < have) AppendCsvField(text, items[std::size_t(item)]);
    }
    text += ',';
    const VerdictEntry* entry = VerdictOf(row);
    if (entry != nullptr) AppendCsvField(text, VerdictText(entry->verdict));
    text += ',';
    if (entry != nullptr) AppendCsvField(text, ReasonText(entry->reason));
    text += "\r\n";
}

void ResultList::ExportCsv(const std::string& path, Progress* progress) const {
    WriteShownRows(path, CsvHead(), [this](std::size_t row, std::string& text) { CsvRecord(row, text); },
                   progress);
}

namespace {

using namespace std::string_view_literals;

// The JSON of `text`, or null when there is none.
void AppendJsonOrNull(std::string& json, bool has, std::string_view text) {
    if (has) {
        AppendJsonString(json, text);
    } else {
        json += "null"sv;
    }
}

void AppendNumberOrNull(std::string& json, bool has, std::uint64_t value) {
    if (!has) {
        json += "null"sv;
        return;
    }
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room and its error
    // code needs no look.
    char figures[24];
    json.append(figures, std::size_t(std::to_chars(figures, figures + sizeof figures, value).ptr - figures));
}

// A caption of digits is a number; any other (edited) caption a string.
void AppendCaption(std::string& json, std::string_view caption) {
    // JSON allows no leading zero, and 18 digits still fit a signed 64-bit integer: 0 and 120 are
    // written bare, 007 as a string.
    const bool number = !caption.empty() && caption.size() <= 18 &&
                        std::all_of(caption.begin(), caption.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                        (caption.size() == 1 || caption[0] != '0');
    if (number) {
        json += caption;
    } else {
        AppendJsonString(json, caption);
    }
}

}  // namespace

// A log has few distinct agents, and they are long: each is made JSON once. So is each type's
// name, the last one the unknown type's.
struct ResultList::JsonNames {
    std::vector<std::string> agents, spiders;
    std::string site;  // the member with its comma, when a site is set

    // The tables are filled here and only read afterwards, which lets the threads that format rows
    // share one object without a lock. An agent's index is its id in the store.
    JsonNames(const RowStore& rows, Progress* progress, std::string_view siteName = {})
        : agents(rows.AgentCount()), spiders(rows.SpiderLabelCount() + 1) {
        if (!siteName.empty()) {
            site = ",\"site\":";
            AppendJsonString(site, siteName);
        }
        for (std::uint32_t agent = 0; agent < agents.size(); ++agent) {
            AppendJsonString(agents[agent], rows.Agent(agent));
            CheckProgress(progress);
        }
        for (std::size_t spider = 0; spider + 1 < spiders.size(); ++spider)
            AppendJsonString(spiders[spider], rows.SpiderLabel(spider));
        AppendJsonString(spiders.back(), kUnknownSpider);
    }
    std::string_view Spider(int spider) const {
        // A negative entry, or one past the labels, falls to the last element. With 5 labels there
        // are 6 elements, and both -1 and 9 lead to index 5.
        return spiders[spider < 0 ? spiders.size() - 1 : std::min(std::size_t(spider), spiders.size() - 1)];
    }
};

namespace {

// The members of a row's sub-items, null where it has none; returns the row's cost.
RequestCost AppendItems(std::string& json, const RowStore& rows, std::size_t row,
                        const ResultList::JsonNames& names) {
    // Each member's name with the comma before it and the colon after it.
    static constexpr std::string_view kNames[kSubItemCount] = {
        ",\"url\":",    ",\"date\":",      ",\"time\":",  ",\"spider\":",
        ",\"status\":", ",\"substatus\":", ",\"win32\":", ",\"ip\":"};
    std::array<std::string_view, kSubItemCount> items;
    unsigned missing = 0;
    RequestCost cost;
    const int have = rows.SubItemTexts(row, items, &missing, &cost);
    for (int item = 0; item < kSubItemCount; ++item) {
        json += kNames[item];
        // A member is null either because the row stops before it or because its bit in `missing`
        // is set: with `have` at 5 and `missing` at 4, item 2 and the items from 5 on are null.
        if (item >= have || (missing >> item & 1) != 0) {
            json += "null"sv;
        } else if (item == kSpiderItem) {
            // This text is already quoted and escaped; passing it through AppendJsonString would
            // escape it twice.
            json += names.Spider(rows.SpiderOf(row));
        } else {
            AppendJsonString(json, items[std::size_t(item)]);
        }
    }
    return cost;
}

}  // namespace

void ResultList::JsonRecord(std::size_t row, const JsonNames& names, std::string& text) const {
    char digits[24];
    text += "{\"n\":"sv;
    AppendCaption(text, Caption(row, digits));
    // The cost comes back from the same pass over the row that writes the sub-items, and is kept
    // until its members' turn after the verdict.
    const RequestCost cost = AppendItems(text, m_rows, row, names);
    text += ",\"agent\":"sv;
    const std::uint32_t agent = m_rows.AgentOf(row);
    // kNoAgent is no index into the table, so it has to be ruled out before the lookup.
    text += agent != RowStore::kNoAgent ? std::string_view(names.agents[agent]) : "null"sv;
    const VerdictEntry* entry = VerdictOf(row);
    text += ",\"verdict\":"sv;
    AppendJsonOrNull(text, entry != nullptr, entry != nullptr ? VerdictText(entry->verdict) : "");
    text += ",\"verdict_reason\":"sv;
    // A row can have a verdict without a reason; the reason alone is null then.
    const bool reason = entry != nullptr && entry->reason != VerdictReason::kNone;
    AppendJsonOrNull(text, reason, reason ? ReasonText(entry->reason) : "");
    text += ",\"time_taken\":"sv;
    AppendNumberOrNull(text, cost.HasTime(), cost.HasTime() ? cost.TimeMs() : 0);
    text += ",\"bytes\":"sv;
    AppendNumberOrNull(text, cost.HasBytes(), cost.HasBytes() ? cost.Bytes() : 0);
    text += ",\"file\":"sv;
    const std::string_view source = m_rows.SourceOf(row);
    AppendJsonOrNull(text, !source.empty(), source);
    // Either empty or a whole member with its leading comma, so it needs no test here.
    text += names.site;
    text += "}\n"sv;
}

void ResultList::ExportNdjson(const std::string& path, Progress* progress) const {
    // Made before the output file is opened, so a stop while the names are built leaves no file
    // begun. They outlive the call below, whose threads read them by reference.
    const JsonNames names(m_rows, progress, m_site);
    WriteShownRows(path, {}, [this, &names](std::size_t row, std::string& text) {
        JsonRecord(row, names, text);
    }, progress);
}

// `from` and `to` are store rows, `to` excluded, so neither sort nor filter plays a part, and `to`
// must not pass the end of the store. No CSV header is written. The text given to `write` is
// reused for the next batch, so a callback that needs it longer has to copy it.
void ResultList::WriteRows(ExportFormat format, std::size_t from, std::size_t to,
                           const std::function<void(std::string_view)>& write) const {
    constexpr std::size_t kBatch = 65536;
    std::optional<JsonNames> names;
    // Whether `names` is set also picks the format in the loop. An empty range builds none, and
    // `write` is then not called.
    if (format == ExportFormat::kNdjson && from < to) names.emplace(m_rows, nullptr, m_site);
    std::string text;
    for (std::size_t begin = from; begin < to; begin += kBatch) {
        text.clear();
        for (std::size_t row = begin; row < std::min(to, begin + kBatch); ++row) {
            if (names) {
                JsonRecord(row, *names, text);
            } else {
                CsvRecord(row, text);
            }
        }
        write(text);
    }
}

// `formatRow` is called from several threads at once, so it may change nothing but the text it is
// given. It must append, as the rows of a share gather in one text.
void ResultList::WriteShownRows(const std::string& path, std::string_view head,
                                const std::function<void(std::size_t, std::string&)>& formatRow,
                                Progress* progress) const {
    platform::OutputFile file(path);
    file.Write(head);
    // Batches of rows are made into text side by side while the batch before is written:
    // two sets of texts take turns. The first batches are small, so that the disk starts
    // early (a set's texts are new memory then, which costs more to fill).
    const std::size_t count = size();
    constexpr std::size_t kBatch = 1 << 15;
    const std::size_t shares = SharesOf(count);
    std::vector<std::size_t> starts{0};
    // `rows` counts rows per share and doubles from 2048 up to kBatch. With 4 shares and 100000
    // rows the batches start at 0, 8192, 24576 and 57344, and the last is cut at 100000. An empty
    // list has no batches, and only `head` is written.
    for (std::size_t rows = kBatch / 16; starts.back() < count; rows = std::min(kBatch, rows * 2))
        starts.push_back(std::min(count, starts.back() + rows * shares));
    const std::size_t batches = starts.size() - 1;
    std::vector<std::string> texts[2] = {std::vector<std::string>(shares),
                                         std::vector<std::string>(shares)};
    const auto format = [&](std::size_t batch, std::size_t k) {
        std::string& text = texts[batch % 2][k];
        text.clear();
        const std::size_t begin = starts[batch];
        const std::size_t n = starts[batch + 1] - begin;
        // A share ends by the same formula with which the next begins, so no row is left out or
        // made twice: 10 rows in 4 shares are cut at 0, 2, 5, 7 and 10.
        const std::size_t last = begin + n * (k + 1) / shares;
        for (std::size_t place = begin + n * k / shares; place < last; ++place) {
            // The texts of many distinct ones lie all over memory, and in a sorted order the
            // rows do too: each is asked for ahead.
            if (ShownRows() != nullptr && place + 48 < last) m_rows.PrefetchRow(StoreRow(place + 48));
            if (place + 32 < last) m_rows.PrefetchTexts(StoreRow(place + 32), 0);
            if (place + 16 < last) m_rows.PrefetchTexts(StoreRow(place + 16), 1);
            formatRow(StoreRow(place), text);
        }
    };
    if (progress != nullptr) progress->Start(count);
    // There is one turn more than there are batches: each turn formats its own batch and writes
    // the one before, so the first has nothing to write and the last nothing to format.
    for (std::size_t batch = 0; batch <= batches; ++batch) {
        CheckProgress(progress);
        if (progress != nullptr && batch > 0) {
            // The batch counted is the one formatted in the last turn and about to be written in
            // this one; over all turns the amounts add up to `count`.
            const std::size_t written = starts[batch] - starts[batch - 1];
            progress->Advance(written);
            progress->AddRows(written);
        }
        // The last task is the only writer, which keeps the texts in order. In turn 3 the others
        // fill set 1 while it writes batch 2 from set 0. All tasks must be done before the next
        // turn, when the sets change roles.
        RunSideBySide(shares + 1, [&](std::size_t k) {
            if (k < shares) {
                if (batch < batches) format(batch, k);
            } else if (batch > 0) {
                for (const std::string& text : texts[(batch - 1) % 2]) file.Write(text);
            }
        });
    }
    // Reached only when each batch has been written; an exception on the way leaves the function
    // before it.
    file.Commit();
}

}  // namespace botsift
