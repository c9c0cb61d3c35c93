#include "records.h"

#include <algorithm>
#include <cstring>

#include "botsift/base/errors.h"

namespace botsift::detail {

RecordReader::RecordReader(const SpiderTable& spiders, const ColumnMap& map,
                           std::uint64_t firstLine)
    : m_spiders(spiders), m_map(map), m_line(firstLine), m_firstLine(firstLine) {
    PrepareColumns();
}

void RecordReader::PrepareColumns() {
    const auto shown = m_map.InColumnOrder();
    std::copy(shown.begin(), shown.end(), m_columns.begin());
    m_columns[kTimeTakenColumn] = m_map.FTimeTakenIndex;
    m_columns[kBytesColumn] = m_map.FBytesIndex;
    m_wantedCount = 0;
    for (int k = 0; k < kReadColumns; ++k) {
        if (m_columns[std::size_t(k)] >= 0) m_wanted[std::size_t(m_wantedCount++)] = k;
    }
    std::sort(m_wanted.begin(), m_wanted.begin() + m_wantedCount, [&](int a, int b) {
        return m_columns[std::size_t(a)] < m_columns[std::size_t(b)];
    });
}

int RecordReader::Classify(std::string_view agent, RowStore& rows, std::uint32_t& id) {
    const std::uint64_t hash = HashText(agent);

    KnownAgent& known = m_knownAgents[hash & (m_knownAgents.size() - 1)];
    if (known.used && known.hash == hash && known.agent == agent) {
        id = known.id;
        return known.entry;
    }
    known.used = false;  // until it is whole again
    known.id = rows.InternAgent(agent);
    known.hash = hash;
    known.agent.assign(agent);
    known.entry = m_spiders.Classify(agent);
    known.used = true;
    id = known.id;
    return known.entry;
}

void PendingRows::Add(const RowCells& cells) {
    std::size_t bytes = 0;
    for (std::size_t slot = 0; slot < cells.text.size(); ++slot) bytes += cells.text[slot].size();
    if (m_count == m_cells.size() || bytes > m_bytes.capacity() - m_bytes.size()) Flush();
    if (bytes > m_bytes.capacity()) {
        m_rows.Append(cells);  // a row of very long texts goes by itself
        return;
    }
    RowCells& held = m_cells[m_count];
    held = cells;
    for (std::string_view& text : held.text) {
        const std::size_t at = m_bytes.size();
        m_bytes.append(text);
        text = std::string_view(m_bytes.data() + at, text.size());
    }
    ++m_count;
}

void PendingRows::Flush() {
    m_rows.AppendMany(m_cells.data(), m_count);
    m_count = 0;
    m_bytes.clear();
}

void RecordReader::Read(TextStream& stream, RowStore& store, std::size_t mostRows,
                        Progress* progress) {
    PendingRows rows(store);
    constexpr std::size_t kCountEvery = 4096;
    std::size_t counted = store.size();
    const auto count = [&] {
        if (progress != nullptr) progress->AddRows(store.size() - counted);
        counted = store.size();
    };
    struct CountAtEnd {
        const decltype(count)& countRows;
        ~CountAtEnd() { countRows(); }
    } countAtEnd{count};
    try {
        stream.ReadLines([&](std::string_view line) {
            if (rows.size() >= mostRows && (line.empty() || line.front() != '#')) {
                ThrowTooManyRows(mostRows);
            }
            ReadLine(line, rows);
            if (rows.size() - counted >= kCountEvery) {
                rows.Flush();
                count();
                CheckProgress(progress);
            }
            return true;
        });
    } catch (...) {
        rows.Flush();  // the rows read before the stop are kept
        throw;
    }
    rows.Flush();
}

void RecordReader::ReadLine(std::string_view line, PendingRows& rows) {
    m_lastSkipped = false;
    if (line.empty() || line.front() != '#') {
        const std::uint64_t skippedBefore = m_skipped;
        AddRecord(line, rows);
        m_lastSkipped = m_skipped != skippedBefore;
    } else if (m_line > 3 && AsciiStartsWithNoCase(line, kFieldsDirective)) {
        // A new header block with other fields: the lines after it follow its layout.
        m_map.ApplyFieldsDirective(line);
        PrepareColumns();
    }
    ++m_line;
}

std::string_view RecordReader::FieldText(int k) {
    const std::int32_t index = m_columns[std::size_t(k)];
    if (index < 0) return kMissingField;
    const RawField& field = m_fields[std::size_t(k)];
    if (!field.pairs) return field.slice;
    // AddRecord reserved the line's size: the reduced texts of one line never outgrow it, so
    // appending here never moves the views already handed out for this line.
    const std::size_t at = m_scratch.size();
    m_scratch += ReduceQuotePairs(field.slice);
    return std::string_view(m_scratch).substr(at);
}

std::size_t RecordReader::SplitLine(std::string_view line, bool quotes, bool& pairs) {
    FieldSplitter splitter(line, ' ', quotes);
    RawField field;
    std::size_t count = 0;
    int next = 0;
    while (splitter.Next(field)) {
        while (next < m_wantedCount &&
               std::size_t(m_columns[std::size_t(m_wanted[std::size_t(next)])]) == count) {
            m_fields[std::size_t(m_wanted[std::size_t(next++)])] = field;
            pairs |= field.pairs;
        }
        ++count;
    }
    return count;
}

bool RecordReader::Matches(std::size_t fieldCount) const {
    if (m_map.FFieldCount >= 0) {
        return fieldCount == std::size_t(m_map.FFieldCount) ||
               fieldCount == std::size_t(m_map.FNamedFieldCount);
    }
    // No #Fields: line counted (a map made by hand): the line holds every field wanted.
    return m_wantedCount == 0 ||
           std::size_t(m_columns[std::size_t(m_wanted[std::size_t(m_wantedCount - 1)])]) < fieldCount;
}

void RecordReader::AddRecord(std::string_view line, PendingRows& rows) {
    // A client writes into its agent, referer or URL what it likes, quotes included. A quote
    // that starts a field opens a quoted field, as a server writes an agent with spaces; where
    // that reading does not give the line the fields its #Fields: line names, the line is cut
    // at every space. A line that neither reading fits (empty, torn, forged) is no request.
    bool pairs = false;
    if (line.empty() || !Matches(SplitLine(line, true, pairs))) {
        pairs = false;
        if (line.empty() || !Matches(SplitLine(line, false, pairs))) {
            if (m_skipped++ == 0) m_firstSkipped = m_line - m_firstLine;
            return;
        }
    }
    if (pairs) {
        m_scratch.clear();
        m_scratch.reserve(line.size());
    }

    RowCells cells;
    for (int k = 0; k < kColumnCount; ++k) {
        const std::string_view value = FieldText(k);
        if (k == int(Column::Agent)) {
            std::uint32_t id = RowStore::kNoAgent;
            const int entry = Classify(value, rows.rows(), id);
            if (m_columns[std::size_t(k)] >= 0) cells.agent = id;
            // An entry with an empty label names nothing.
            cells.spider = entry >= 0 && !m_spiders.Label(entry).empty() ? entry : -1;
        } else if (m_columns[std::size_t(k)] < 0) {
            cells.SetAbsent(k);
        } else {
            cells.text[RowCells::Slot(k)] = value;
        }
    }
    cells.count = kColumnCount;
    const auto costText = [&](int k) {
        return m_columns[std::size_t(k)] >= 0 ? m_fields[std::size_t(k)].slice : std::string_view();
    };
    if (m_columns[kTimeTakenColumn] >= 0 || m_columns[kBytesColumn] >= 0)
        cells.cost = RequestCost::Of(costText(kTimeTakenColumn), costText(kBytesColumn));
    rows.Add(cells);
}

}  // namespace botsift::detail
