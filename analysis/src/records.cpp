/*
 * Splits log lines into fields and appends a row for each line that does not start with '#', empty
 * lines included. Read takes lines from the stream and passes them to ReadLine, which either calls
 * AddRecord or lets a #Fields: line change the column map. PrepareColumns turns that map into the
 * lookup tables AddRecord walks by, so it must run after each change of the map. Agents are
 * classified through a small cache tied to the store being filled, so one reader should serve one
 * RowStore.
 */
#include "records.h"

#include <algorithm>
#include <cstring>

#include "botsift/errors.h"

namespace botsift::detail {

RecordReader::RecordReader(const SpiderTable& spiders, const ColumnMap& map,
                           std::uint64_t firstLine)
    : m_spiders(spiders), m_map(map), m_line(firstLine) {
    PrepareColumns();
}

void RecordReader::PrepareColumns() {
    const auto shown = m_map.InColumnOrder();
    std::copy(shown.begin(), shown.end(), m_columns.begin());
    // The two cost columns follow the shown ones. A negative index means the log has no such
    // field.
    m_columns[kTimeTakenColumn] = m_map.FTimeTakenIndex;
    m_columns[kBytesColumn] = m_map.FBytesIndex;
    m_wantedCount = 0;
    for (int k = 0; k < kReadColumns; ++k) {
        if (m_columns[std::size_t(k)] >= 0) m_wanted[std::size_t(m_wantedCount++)] = k;
    }
    // Ordered by field position, so AddRecord can pick up its fields in one pass from left to
    // right: columns 0 and 3 at fields 6 and 2 give the order 3, 0.
    std::sort(m_wanted.begin(), m_wanted.begin() + m_wantedCount, [&](int a, int b) {
        return m_columns[std::size_t(a)] < m_columns[std::size_t(b)];
    });
}

int RecordReader::Classify(std::string_view agent, RowStore& rows, std::uint32_t& id) {
    const std::uint64_t hash = HashText(agent);

    // The low bits of the hash choose the slot, which needs a power of two as the array size.
    // Agents that share a slot replace each other; comparing the full text keeps equal hashes
    // apart.
    KnownAgent& known = m_knownAgents[hash & (m_knownAgents.size() - 1)];
    if (known.used && known.hash == hash && known.agent == agent) {
        id = known.id;
        return known.entry;
    }
    // If interning or classifying throws, the half-written slot stays unused instead of giving a
    // wrong answer later.
    known.used = false;  // until it is whole again
    known.id = rows.InternAgent(agent);
    known.hash = hash;
    known.agent.assign(agent);
    known.entry = m_spiders.Classify(agent);
    known.used = true;
    id = known.id;
    return known.entry;
}

void RecordReader::Read(TextStream& stream, RowStore& rows, std::size_t mostRows,
                        Progress* progress) {
    constexpr std::size_t kCountEvery = 4096;
    // Rows already in the store are not reported again.
    std::size_t counted = rows.size();
    const auto count = [&] {
        if (progress != nullptr) progress->AddRows(rows.size() - counted);
        counted = rows.size();
    };
    // Its destructor reports the rows since the last count even when an exception ends the
    // reading.
    struct CountAtEnd {
        const decltype(count)& countRows;
        ~CountAtEnd() { countRows(); }
    } countAtEnd{count};
    stream.ReadLines([&](std::string_view line) {
        // Checked before the line is read, so the excess row is never added. With a limit of 2 the
        // third data line throws, while lines starting with '#' still pass.
        if (rows.size() >= mostRows && (line.empty() || line.front() != '#')) {
            ThrowTooManyRows(mostRows);
        }
        ReadLine(line, rows);
        if (rows.size() - counted >= kCountEvery) {
            count();
            CheckProgress(progress);
        }
        return true;
    });
}

void RecordReader::ReadLine(std::string_view line, RowStore& rows) {
    if (line.empty() || line.front() != '#') {
        AddRecord(line, rows);
    } else if (m_line > 3 && AsciiStartsWithNoCase(line, kFieldsDirective)) {
        // A new header block with other fields: the lines after it follow its layout.
        m_map.ApplyFieldsDirective(line);
        PrepareColumns();
    }
    // Not reached when AddRecord throws, so nextLine() then gives the number of the failing line.
    ++m_line;
}

std::string_view RecordReader::FieldText(int k) {
    const std::int32_t index = m_columns[std::size_t(k)];
    if (index < 0) return kMissingField;
    // Besides reporting a short line, this keeps out fields left in m_fields by an earlier line,
    // as the array is not cleared.
    if (std::size_t(index) >= m_fieldCount) ThrowListIndexError(index);
    const RawField& field = m_fields[std::size_t(k)];
    if (!field.pairs) return field.slice;
    // AddRecord reserved the line's size: the reduced texts of one line never outgrow it, so
    // appending here never moves the views already handed out for this line.
    const std::size_t at = m_scratch.size();
    // The view runs to the end of the scratch text, so it must be taken before another field is
    // appended.
    m_scratch += ReduceQuotePairs(field.slice);
    return std::string_view(m_scratch).substr(at);
}

void RecordReader::AddRecord(std::string_view line, RowStore& rows) {
    // Walk the fields up to the last one a column wants, keeping just those.
    m_fieldCount = 0;
    bool pairs = false;
    if (m_wantedCount != 0) {
        FieldSplitter splitter(line, ' ');
        RawField field;
        int next = 0;
        // Stops after the last wanted field: with fields 0 and 4 wanted, five are split and the
        // rest of the line is left alone.
        while (next < m_wantedCount && splitter.Next(field)) {
            // A loop rather than a test, because several columns may name the same field.
            while (next < m_wantedCount &&
                   std::size_t(m_columns[std::size_t(m_wanted[std::size_t(next)])]) ==
                       m_fieldCount) {
                m_fields[std::size_t(m_wanted[std::size_t(next++)])] = field;
                pairs |= field.pairs;
            }
            ++m_fieldCount;
        }
    }
    if (pairs) {
        m_scratch.clear();
        m_scratch.reserve(line.size());
    }

    RowCells cells;
    try {
        for (int k = 0; k < kColumnCount; ++k) {
            const std::string_view value = FieldText(k);
            if (k == int(Column::Agent)) {
                std::uint32_t id = RowStore::kNoAgent;
                const int entry = Classify(value, rows, id);
                // Without an agent column the placeholder text is still classified, but the row
                // gets no agent id.
                if (m_columns[std::size_t(k)] >= 0) cells.agent = id;
                // An entry with an empty label names nothing.
                cells.spider = entry >= 0 && !m_spiders.Label(entry).empty() ? entry : -1;
            } else if (m_columns[std::size_t(k)] < 0) {
                cells.SetAbsent(k);
            } else {
                cells.text[RowCells::Slot(k)] = value;
            }
            // Raised only after the column is filled, so a throw at column k leaves a count of k
            // for the partial row.
            cells.count = k + 1;
        }
        // The cost's fields are not shown: a line without them keeps its row, with no figure.
        const auto costText = [&](int k) {
            // The bound also guards against a field kept from an earlier, longer line.
            const std::int32_t index = m_columns[std::size_t(k)];
            return index >= 0 && std::size_t(index) < m_fieldCount ? m_fields[std::size_t(k)].slice
                                                                   : std::string_view();
        };
        if (m_columns[kTimeTakenColumn] >= 0 || m_columns[kBytesColumn] >= 0)
            cells.cost = RequestCost::Of(costText(kTimeTakenColumn), costText(kBytesColumn));
    } catch (...) {
        rows.Append(cells);  // the failing row keeps what it got
        throw;
    }
    rows.Append(cells);
}

}  // namespace botsift::detail
