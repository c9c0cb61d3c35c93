#pragma once

// The result rows of an analysis, kept compact for logs of millions of requests.
//
// The rows are kept by column: each text column (URL, date, time, status, sub-status, Win32
// status, client IP, user agent) keeps its distinct texts once, exactly as the log wrote them,
// in a Dictionary, and a row holds an id for each, as narrow as the column's number of texts
// allows. A log repeats its texts over millions of rows: a row costs some twenty bytes, and
// what the list shows no longer depends on the file, which may be changed or removed while
// its rows are on screen.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/rows/dictionary.h"

namespace botsift {

// A row's sub-items, in order; list column k + 1 shows sub-item k.
enum SubItem : int {
    kUrlItem,
    kDateItem,
    kTimeItem,
    kSpiderItem,
    kStatusItem,
    kSubStatusItem,
    kWin32Item,
    kClientIpItem,
};
inline constexpr int kSubItemCount = 8;

// What a column that the log does not have shows.
inline constexpr std::string_view kMissingField = "--";

// What a request cost, in one word: the time it took in milliseconds (24 bits) and the bytes
// sent (40 bits), each all ones when its row has no such figure (the log does not name the
// column, the line stops before it, or the field is not a number). A larger figure is kept
// as the largest the bits hold, 4 h 39 min and a little under 1 TiB, which no web request
// comes near.
class RequestCost {
public:
    static constexpr std::uint32_t kNoTime = 0xFFFFFF;
    static constexpr std::uint64_t kNoBytes = (std::uint64_t(1) << 40) - 1;
    static constexpr std::uint64_t kNone = ~std::uint64_t(0);

    constexpr RequestCost() = default;
    constexpr explicit RequestCost(std::uint64_t word) : m_word(word) {}
    // From the fields' texts (decimal digits); a text that is not a number gives no figure.
    static RequestCost Of(std::string_view timeTaken, std::string_view bytesSent);

    constexpr bool Empty() const { return m_word == kNone; }
    constexpr bool HasTime() const { return TimeMs() != kNoTime; }
    constexpr bool HasBytes() const { return Bytes() != kNoBytes; }
    constexpr std::uint32_t TimeMs() const { return std::uint32_t(m_word >> 40); }
    constexpr std::uint64_t Bytes() const { return m_word & kNoBytes; }
    constexpr std::uint64_t Word() const { return m_word; }

private:
    std::uint64_t m_word = kNone;
};

// One row as the row builder hands it over: the texts of the sub-items other than the spider
// type, in order (URL, date, time, status, sub-status, Win32 status, client IP), the spider
// table entry, and how many sub-items the row got before it was finished (fewer than eight
// when its line lacked a field).
struct RowCells {
    // Where sub-item k (not the spider type) stands in `text`.
    static constexpr std::size_t Slot(int subItem) {
        return std::size_t(subItem < kSpiderItem ? subItem : subItem - 1);
    }

    // The column that sub-item k stands for is not in the log: it shows kMissingField.
    void SetAbsent(int subItem) { absent |= static_cast<std::uint8_t>(1u << Slot(subItem)); }

    std::array<std::string_view, kSubItemCount - 1> text{};
    int spider = -1;  // spider table entry, or -1 for the unknown type
    std::uint32_t agent = 0xFFFFFFFF;  // the store's number for the user agent, if the row has one
    int count = 0;
    std::uint8_t absent = 0;  // by slot
    RequestCost cost;
};

// A column of ids in chunks of kChunkRows rows, each chunk's ids as wide as its largest
// needs (one to four bytes).
class IdColumn {
public:
    static constexpr std::size_t kChunkShift = 20;
    static constexpr std::size_t kChunkRows = std::size_t(1) << kChunkShift;

    IdColumn() = default;
    ~IdColumn() { Release(); }
    IdColumn(IdColumn&& other) noexcept;
    IdColumn& operator=(IdColumn&& other) noexcept;
    IdColumn(const IdColumn&) = delete;
    IdColumn& operator=(const IdColumn&) = delete;

    std::uint32_t Get(std::size_t row) const {
        const Chunk& chunk = m_chunks[row >> kChunkShift];
        const std::uint8_t* at = chunk.data + (row & (kChunkRows - 1)) * chunk.width;
        std::uint32_t value = 0;
        switch (chunk.width) {
            case 1:
                return *at;
            case 2:
                std::memcpy(&value, at, 2);
                return value;
            case 3:
                std::memcpy(&value, at, 3);
                return value;
            default:
                std::memcpy(&value, at, 4);
                return value;
        }
    }
    // The ids of rows [row, row + n), into `out`: quicker than one at a time.
    void Read(std::size_t row, std::size_t n, std::uint32_t* out) const;
    // Row `row` has room for `value` (Fits, MakeRoom).
    void Put(std::size_t row, std::uint32_t value) {
        const Chunk& chunk = m_chunks[row >> kChunkShift];
        std::memcpy(chunk.data + (row & (kChunkRows - 1)) * chunk.width, &value, chunk.width);
    }
    bool Fits(std::size_t row, std::uint32_t value) const {
        const std::size_t c = row >> kChunkShift;
        return c < m_chunks.size() && (m_chunks[c].width == 4 || (value >> (8 * m_chunks[c].width)) == 0);
    }
    // Room for rows [from, to), `from` at most one past the last row with room, and for values
    // up to `most` in them; on failure (out of memory) the column is as it was.
    void MakeRoom(std::size_t from, std::size_t to, std::uint32_t most);
    // Frees the chunks wholly below `row`, which are read no more.
    void FreeBelow(std::size_t row);
    // Keeps room for the first `rows` rows only.
    void Truncate(std::size_t rows);
    void Release();
    void Prefetch(std::size_t row) const {
        const Chunk& chunk = m_chunks[row >> kChunkShift];
        __builtin_prefetch(chunk.data + (row & (kChunkRows - 1)) * chunk.width);
    }
    std::size_t Bytes() const;
    // The largest id any chunk's width holds.
    std::uint32_t Most() const;
    // The first `rows` ids of `from` at rows `at` on, which have room.
    void CopyFrom(const IdColumn& from, std::size_t rows, std::size_t at);

private:
    struct Chunk {
        std::uint8_t* data = nullptr;  // null once freed
        unsigned width = 1;
    };
    static void Free(Chunk& chunk);

    std::vector<Chunk> m_chunks;
};

class RowStore {
public:
    RowStore() = default;
    ~RowStore() = default;
    RowStore(RowStore&& other) noexcept;
    RowStore& operator=(RowStore&& other) noexcept;
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;

    // Removes every row.
    void Clear();
    // The labels the rows' spider entries name; the unknown type is named by kUnknownSpider.
    void SetSpiderLabels(std::vector<std::string> labels) { m_labels = std::move(labels); }
    std::size_t SpiderLabelCount() const { return m_labels.size(); }
    std::string_view SpiderLabel(std::size_t spider) const { return m_labels[spider]; }

    // The rows added from now on take their texts' ids from the dictionaries of `other`, which
    // this store and `other` may fill from two threads at once: the parts of one log read side
    // by side share them, so that a splice moves ids alone. This store must be empty.
    void ShareTextsOf(RowStore& other);
    // Adds a row. On failure (out of memory) the store is as it was.
    void Append(const RowCells& cells);
    // Adds `count` rows, looking up their texts together, which is quicker than one at a
    // time. On failure (out of memory) the store is as it was, or has some of the rows.
    void AppendMany(const RowCells* cells, std::size_t count);
    static constexpr std::size_t kMostAtOnce = 64;
    // Moves every row of `tail` to the end of this store, the ids of its texts made this
    // store's. On failure (out of memory) both stores are as they were, but for texts added to
    // this store's dictionaries.
    void Splice(RowStore&& tail);
    // Keeps only the first `count` rows.
    void Truncate(std::size_t count);
    // Drops what only adding rows needs, once no more are added for a while.
    void Seal() noexcept;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // The name of the file the rows added from now on come from; it goes with them when they
    // are spliced into another store.
    void SetSource(std::string_view name);
    // The name of the file the row came from; empty when none was named.
    std::string_view SourceOf(std::size_t row) const;
    // The runs of rows from one file, [first, end), in the order added; rows from no named
    // file have an empty name.
    struct SourceRun {
        std::size_t first = 0, end = 0;
        std::string_view name;
    };
    std::vector<SourceRun> SourceRuns() const;

    // A row's caption is its running number: rows are numbered from 1 in the order added.
    static std::uint64_t Number(std::size_t row) { return std::uint64_t(row) + 1; }

    // A text sub-item's cell (any sub-item but the spider type): kAbsentCell when the log has
    // no such column (the cell shows kMissingField), kNoCell when the row stopped before it,
    // otherwise kFirstText plus the text's id in TextsOf(k).
    static constexpr std::uint32_t kAbsentCell = 0;
    static constexpr std::uint32_t kNoCell = 1;
    static constexpr std::uint32_t kFirstText = 2;
    std::uint32_t Cell(std::size_t row, int k) const { return m_columns[Slot(k)].Get(row); }
    const Dictionary& TextsOf(int k) const { return Known().columns[Slot(k)]; }
    // The text of a cell of sub-item k: empty for kNoCell.
    std::string_view CellText(int k, std::uint32_t cell) const {
        return cell >= kFirstText ? TextsOf(k).Text(cell - kFirstText)
                                  : cell == kAbsentCell ? kMissingField : std::string_view();
    }
    // The cells of sub-item k of rows [row, row + n), and so the agent numbers (AgentOf), the
    // cost ids (CostIdOf) and the spider entries (SpiderOf): quicker than one at a time.
    void ReadCells(std::size_t row, std::size_t n, int k, std::uint32_t* out) const {
        m_columns[Slot(k)].Read(row, n, out);
    }
    void ReadAgents(std::size_t row, std::size_t n, std::uint32_t* out) const {
        m_columns[kAgentColumn].Read(row, n, out);
        for (std::size_t i = 0; i < n; ++i) --out[i];  // 0 wraps to kNoAgent
    }
    void ReadCostIds(std::size_t row, std::size_t n, std::uint32_t* out) const {
        m_columns[kCostColumn].Read(row, n, out);
    }
    // The spider type's cells: 0 when the row stopped before it, 1 for the unknown type, else
    // its entry plus 2.
    void ReadSpiderCells(std::size_t row, std::size_t n, std::uint32_t* out) const {
        m_columns[kSpiderColumn].Read(row, n, out);
    }
    std::uint32_t SpiderCell(std::size_t row) const { return m_columns[kSpiderColumn].Get(row); }
    void ReadSpiders(std::size_t row, std::size_t n, int* out) const {
        std::uint32_t values[kMostAtOnce];
        for (std::size_t done = 0; done < n; done += kMostAtOnce) {
            const std::size_t m = std::min(kMostAtOnce, n - done);
            m_columns[kSpiderColumn].Read(row + done, m, values);
            for (std::size_t i = 0; i < m; ++i) out[done + i] = values[i] < 2 ? -1 : int(values[i] - 2);
        }
    }
    // Asks for the cell of sub-item k to be brought in ahead of its reading.
    void Prefetch(std::size_t row, int k) const { m_columns[Slot(k)].Prefetch(row); }
    // Asks for the texts of the row's URL and client IP, the columns of many texts: what
    // finds them (stage 0), then the texts (stage 1). The row's cells are read.
    void PrefetchTexts(std::size_t row, int stage) const {
        for (const int k : {int(kUrlItem), int(kClientIpItem)}) {
            const std::uint32_t cell = Cell(row, k);
            if (cell >= kFirstText) TextsOf(k).Prefetch(cell - kFirstText, stage);
        }
    }
    // Asks for every cell of the row.
    void PrefetchRow(std::size_t row) const {
        for (const IdColumn& column : m_columns) column.Prefetch(row);
    }

    int SubItemCount(std::size_t row) const;
    // Whether the row has sub-item k (its line did not stop before it).
    bool HasSubItem(std::size_t row, int k) const {
        return k == kSpiderItem ? m_columns[kSpiderColumn].Get(row) != 0
                                : Cell(row, k) != kNoCell;
    }
    // The spider table entry of the row's type, or -1 for the unknown type.
    int SpiderOf(std::size_t row) const {
        const std::uint32_t value = m_columns[kSpiderColumn].Get(row);
        return value < 2 ? -1 : int(value - 2);
    }
    // Sub-item k of the row; empty when the row has no such sub-item.
    std::string_view SubItemText(std::size_t row, int k) const;
    // Every sub-item of the row at once; returns how many it has.
    // `missing`, when given, gets a bit (1 << k) for each sub-item k whose column the log does
    // not have.
    // `cost`, when given, gets the row's cost (CostOf), read with the texts.
    int SubItemTexts(std::size_t row, std::array<std::string_view, kSubItemCount>& texts,
                     unsigned* missing = nullptr, RequestCost* cost = nullptr) const;
    // The row's time taken and bytes sent.
    RequestCost CostOf(std::size_t row) const { return CostNamed(CostIdOf(row)); }
    // The row's cost as an id of the store's distinct costs (0 for none), and the cost it names.
    std::uint32_t CostIdOf(std::size_t row) const { return m_columns[kCostColumn].Get(row); }
    RequestCost CostNamed(std::uint32_t id) const;
    std::uint32_t CostBound() const { return Known().costs.Bound() + 1; }
    // The status sub-item is "200", ignoring case; a row without one is not.
    bool StatusIsOk(std::size_t row) const;

    // Bytes the rows take besides the texts they name, for the benchmarks.
    std::size_t OverheadBytes() const;

    // The log's distinct user agents, each kept once; a row names its agent by number. Numbers
    // below AgentCount() that name no agent (Dictionary's gaps) name the empty text.
    static constexpr std::uint32_t kNoAgent = 0xFFFFFFFF;
    std::uint32_t InternAgent(std::string_view agent);
    std::size_t AgentCount() const { return Known().agents.Bound(); }
    std::string_view Agent(std::uint32_t id) const {
        return Known().agents.Has(id) ? Known().agents.Text(id) : std::string_view();
    }
    // The row's agent number, or kNoAgent when the log has no agent column or the row stopped
    // before it.
    std::uint32_t AgentOf(std::size_t row) const {
        return m_columns[kAgentColumn].Get(row) - 1;  // 0 wraps to kNoAgent
    }

private:
    // The columns: the seven text sub-items' by RowCells::Slot, then the agent's (its number
    // plus one, 0 for none), the cost's (its id plus one, 0 for none) and the spider type's (0:
    // the row stopped before it, 1: the unknown type, else the entry plus 2).
    static constexpr std::size_t kTextColumns = kSubItemCount - 1;
    static constexpr std::size_t kAgentColumn = kTextColumns;
    static constexpr std::size_t kCostColumn = kTextColumns + 1;
    static constexpr std::size_t kSpiderColumn = kTextColumns + 2;
    static constexpr std::size_t kColumns = kTextColumns + 3;
    static std::size_t Slot(int k) { return RowCells::Slot(k); }

    struct Texts {
        std::array<Dictionary, kTextColumns> columns;
        Dictionary agents;
        Dictionary costs;  // each cost's word as eight bytes
    };
    // The last texts this store added, by hash, so that a repeated text seldom takes a
    // dictionary's lock: a store is filled by one thread.
    struct Recent {
        static constexpr std::size_t kSlots = 1024;
        struct Slot {
            std::uint64_t hash = 0;
            std::uint32_t id = 0;
            std::string_view text;  // the dictionary's copy
        };
        std::array<std::array<Slot, kSlots>, kTextColumns + 1> columns;  // the costs' last
        std::array<Slot, kTextColumns + 1> last;  // each column's last text, without its hash
    };
    // The store's texts, or none before a row was added.
    const Texts& Known() const;
    Texts& Own();
    // The ids of `n` texts of a column (or of the costs: kTextColumns).
    void InternColumn(std::size_t column, std::size_t n, const std::string_view* texts,
                      std::uint32_t* ids);
    void MakeRoom(std::size_t rows, const std::array<std::uint32_t, kColumns>& most);

    std::vector<std::string> m_labels;
    std::shared_ptr<Texts> m_texts;
    std::unique_ptr<Recent> m_recent;
    std::array<IdColumn, kColumns> m_columns;
    std::size_t m_count = 0;
    // The rows from `first` on, up to the next one's `first`, came from the file `name`.
    struct Source {
        std::size_t first;
        std::string name;
    };
    std::vector<Source> m_sources;
};

}  // namespace botsift
