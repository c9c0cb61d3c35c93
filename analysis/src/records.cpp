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
    m_columns = m_map.InColumnOrder();
    const std::int32_t last = *std::max_element(m_columns.begin(), m_columns.end());
    m_fieldsNeeded = std::size_t(last + 1);
    m_fields.resize(m_fieldsNeeded);
}

int RecordReader::Classify(std::string_view agent) {
    // A quick hash of the whole text, eight bytes at a time.
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ agent.size();
    std::size_t i = 0;
    for (; i + 8 <= agent.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, agent.data() + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    for (; i < agent.size(); ++i)
        hash = (hash ^ static_cast<unsigned char>(agent[i])) * 0x100000001B3ull;
    hash ^= hash >> 29;

    KnownAgent& known = m_knownAgents[hash & (m_knownAgents.size() - 1)];
    if (known.used && known.hash == hash && known.agent == agent) return known.entry;
    known.used = true;
    known.hash = hash;
    known.agent.assign(agent);
    known.entry = m_spiders.Classify(agent);
    return known.entry;
}

void RecordReader::Read(TextStream& stream, RowStore& rows) {
    stream.ReadLines([&](std::string_view line) {
        ReadLine(line, rows);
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
    ++m_line;
}

std::string_view RecordReader::FieldText(std::int32_t index) {
    if (index < 0) return kMissingField;
    if (std::size_t(index) >= m_fieldCount) ThrowListIndexError(index);
    const RawField& field = m_fields[std::size_t(index)];
    if (!field.pairs) return field.slice;
    // AddRecord reserved the line's size: the reduced texts of one line never outgrow it, so
    // appending here never moves the views already handed out for this line.
    const std::size_t at = m_scratch.size();
    m_scratch += ReduceQuotePairs(field.slice);
    return std::string_view(m_scratch).substr(at);
}

void RecordReader::AddRecord(std::string_view line, RowStore& rows) {
    m_fieldCount = 0;
    bool pairs = false;
    if (m_fieldsNeeded != 0) {
        FieldSplitter splitter(line, ' ');
        while (m_fieldCount < m_fieldsNeeded && splitter.Next(m_fields[m_fieldCount])) {
            pairs |= m_fields[m_fieldCount].pairs;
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
            const std::string_view value = FieldText(m_columns[std::size_t(k)]);
            if (k == int(Column::Agent)) {
                const int entry = Classify(value);
                // An entry with an empty label names nothing.
                cells.spider = entry >= 0 && !m_spiders.Label(entry).empty() ? entry : -1;
            } else {
                cells.text[RowCells::Slot(k)] = value;
            }
            cells.count = k + 1;
        }
    } catch (...) {
        rows.Append(cells);  // the failing row keeps what it got
        throw;
    }
    rows.Append(cells);
}

}  // namespace botsift::detail
