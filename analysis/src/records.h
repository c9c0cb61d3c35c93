#pragma once

// The record reader: turns the data lines of a stretch of a log's text into rows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
    // fields, after adding that line's row with the sub-items it got, and at a row beyond
    // `mostRows`, which is not added.
    // Rows are counted in `progress`, which may stop the reading (Cancelled).
    void Read(TextStream& stream, RowStore& rows, std::size_t mostRows,
              Progress* progress = nullptr);

    const ColumnMap& map() const { return m_map; }
    std::uint64_t nextLine() const { return m_line; }

private:
    void ReadLine(std::string_view line, RowStore& rows);
    void AddRecord(std::string_view line, RowStore& rows);
    // The text of column k's field; throws for an index past the line's fields.
    std::string_view FieldText(int k);
    // Where each result column's field stands; set whenever the map changes.
    void PrepareColumns();
    // The spider entry for an agent. A log repeats a few agents over and over, so the last
    // answers are kept, by the agent's exact text.
    int Classify(std::string_view agent, RowStore& rows, std::uint32_t& id);

    // The columns read: the eight of Column, then the request's cost, which a line may lack.
    static constexpr int kTimeTakenColumn = kColumnCount;
    static constexpr int kBytesColumn = kColumnCount + 1;
    static constexpr int kReadColumns = kColumnCount + 2;

    const SpiderTable& m_spiders;
    ColumnMap m_map;
    std::uint64_t m_line;
    std::array<std::int32_t, kReadColumns> m_columns{};
    // The columns that name a field, by field position: a line's fields are read up to the
    // last of these, and only these are kept, however wide the #Fields: line.
    std::array<int, kReadColumns> m_wanted{};
    int m_wantedCount = 0;
    std::array<RawField, kReadColumns> m_fields;  // by column
    std::size_t m_fieldCount = 0;                 // fields of the line seen
    std::string m_scratch;  // fields with quote pairs, reduced

    struct KnownAgent {
        std::uint64_t hash = 0;
        std::string agent;
        int entry = SpiderTable::kNoMatch;
        std::uint32_t id = RowStore::kNoAgent;  // in the store the reader fills
        bool used = false;
    };
    std::array<KnownAgent, 256> m_knownAgents;
};

}  // namespace botsift::detail
