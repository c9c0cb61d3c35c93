#pragma once

// The record reader: turns the data lines of a stretch of a log's text into rows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/columnmap.h"
#include "botsift/reader.h"
#include "botsift/rowstore.h"
#include "botsift/spiders.h"
#include "botsift/text.h"

namespace botsift::detail {

class RecordReader {
public:
    // `map`: the column map in force where the stretch starts; `firstLine`: that line's
    // number in the whole text (a #Fields: line changes the map only after line 3).
    RecordReader(const SpiderTable& spiders, const ColumnMap& map, std::uint64_t firstLine);

    // Reads every line of the stream into rows. Throws AnalysisError at a line with too few
    // fields, after adding that line's row with the sub-items it got.
    void Read(TextStream& stream, RowStore& rows);

    const ColumnMap& map() const { return m_map; }
    std::uint64_t nextLine() const { return m_line; }

private:
    void ReadLine(std::string_view line, RowStore& rows);
    void AddRecord(std::string_view line, RowStore& rows);
    // The text of field `index` ("--" for -1); throws for an index past the line's fields.
    std::string_view FieldText(std::int32_t index);
    // Where each result column's field stands; set whenever the map changes.
    void PrepareColumns();
    // The spider entry for an agent. A log repeats a few agents over and over, so the last
    // answers are kept, by the agent's exact text.
    int Classify(std::string_view agent);

    const SpiderTable& m_spiders;
    ColumnMap m_map;
    std::uint64_t m_line;
    std::array<std::int32_t, kColumnCount> m_columns{};
    std::size_t m_fieldsNeeded = 0;
    std::vector<RawField> m_fields;  // the current line's fields, up to m_fieldsNeeded
    std::size_t m_fieldCount = 0;
    std::string m_scratch;  // fields with quote pairs, reduced

    struct KnownAgent {
        std::uint64_t hash = 0;
        std::string agent;
        int entry = SpiderTable::kNoMatch;
        bool used = false;
    };
    std::array<KnownAgent, 256> m_knownAgents;
};

}  // namespace botsift::detail
