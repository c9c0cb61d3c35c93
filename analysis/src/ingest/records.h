#pragma once

// The record reader: turns the data lines of a stretch of a log's text into rows.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "botsift/base/text.h"
#include "botsift/ingest/columnmap.h"
#include "botsift/ingest/decoding.h"
#include "botsift/ingest/textstream.h"
#include "botsift/rows/rowstore.h"
#include "botsift/rows/spiders.h"

namespace botsift::detail {

// Rows on their way to the store, which takes them RowStore::kMostAtOnce at a time: their
// texts are copied, as a line's fields live only while the line is read.
class PendingRows {
public:
    explicit PendingRows(RowStore& rows) : m_rows(rows) { m_bytes.reserve(kBytes); }

    void Add(const RowCells& cells);
    // The store takes the rows held.
    void Flush();
    RowStore& rows() { return m_rows; }
    // The rows in the store and held.
    std::size_t size() const { return m_rows.size() + m_count; }

private:
    static constexpr std::size_t kBytes = std::size_t(64) << 10;
    RowStore& m_rows;
    std::array<RowCells, RowStore::kMostAtOnce> m_cells;
    std::size_t m_count = 0;
    std::string m_bytes;  // never grows past its room, so that the views stay whole
};

class RecordReader {
public:
    // `map`: the column map in force where the stretch starts; `firstLine`: that line's
    // number in the whole text (a #Fields: line changes the map only after line 3).
    RecordReader(const SpiderTable& spiders, const ColumnMap& map, std::uint64_t firstLine);

    // Reads every line of the stream into rows. A data line whose fields do not match the
    // #Fields: line in force is skipped and counted. Throws at a row beyond `mostRows`, which
    // is not added.
    // Rows are counted in `progress`, which may stop the reading (Cancelled).
    void Read(TextStream& stream, RowStore& rows, std::size_t mostRows,
              Progress* progress = nullptr);

    const ColumnMap& map() const { return m_map; }
    std::uint64_t nextLine() const { return m_line; }
    // The data lines skipped, and how far the first of them stands after the first line read.
    std::uint64_t skipped() const { return m_skipped; }
    // The last line read was a data line skipped.
    bool lastSkipped() const { return m_lastSkipped; }
    std::uint64_t firstSkipped() const { return m_firstSkipped; }

private:
    void ReadLine(std::string_view line, PendingRows& rows);
    void AddRecord(std::string_view line, PendingRows& rows);
    // Cuts the line into fields, keeping those the columns want, and counts them all.
    // Whether a kept field holds quote pairs goes to `pairs`.
    std::size_t SplitLine(std::string_view line, bool quotes, bool& pairs);
    // A line of so many fields is one the #Fields: line in force describes.
    bool Matches(std::size_t fieldCount) const;
    // The text of column k's field.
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
    const std::uint64_t m_firstLine;
    std::uint64_t m_skipped = 0;
    bool m_lastSkipped = false;
    std::uint64_t m_firstSkipped = 0;
    std::array<std::int32_t, kReadColumns> m_columns{};
    // The columns that name a field, by field position: of a line's fields, all counted, only
    // these are kept, however wide the #Fields: line.
    std::array<int, kReadColumns> m_wanted{};
    int m_wantedCount = 0;
    std::array<RawField, kReadColumns> m_fields;  // by column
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
