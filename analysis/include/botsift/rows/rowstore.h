#pragma once

// The result rows of an analysis, kept compact for logs of millions of requests.
//
// A row keeps copies of just its eight sub-items, packed one after another in large arena
// blocks, and the store indexes rows by number. Besides its texts a row costs four bytes of
// index, three of header and a length byte for each short text; a column the log does not
// have costs a bit. The log's text itself is not kept: a row costs
// about a third of its line, and what the list shows no longer depends on the file, which may
// be changed or removed while its rows are on screen.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

class RowStore {
public:
    RowStore() = default;
    ~RowStore();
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

    // Adds a row. On failure (out of memory) the store is as it was.
    void Append(const RowCells& cells);
    // Moves every row of `tail` to the end of this store. On failure (out of memory) both
    // stores are as they were.
    void Splice(RowStore&& tail);
    // Keeps only the first `count` rows.
    void Truncate(std::size_t count);

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }

    // The name of the file the rows added from now on come from; it goes with them when they
    // are spliced into another store.
    void SetSource(std::string_view name);
    // The name of the file the row came from; empty when none was named.
    std::string_view SourceOf(std::size_t row) const;

    // A row's caption is its running number: rows are numbered from 1 in the order added.
    static std::uint64_t Number(std::size_t row) { return std::uint64_t(row) + 1; }

    int SubItemCount(std::size_t row) const { return static_cast<unsigned char>(Record(row)[0]); }
    // The spider table entry of the row's type, or -1 for the unknown type.
    int SpiderOf(std::size_t row) const {
        const auto spider = static_cast<unsigned char>(Record(row)[1]);
        return spider == kNoSpider ? -1 : int(spider);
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
    RequestCost CostOf(std::size_t row) const {
        return CostIn(Record(row));
    }
    // The status sub-item is "200", ignoring case; a row without one is not.
    bool StatusIsOk(std::size_t row) const;

    // Rows read in an order other than the store's miss the cache at each step; a reader
    // that knows which rows come next asks for their index entries, and a little later for
    // their records, to be brought in ahead.
    void PrefetchIndex(std::size_t row) const {
        __builtin_prefetch(&m_chunks[row >> kChunkShift].offsets[row & (kChunkRows - 1)]);
    }
    void PrefetchRecord(std::size_t row) const {
        const char* record = Record(row);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
    }

    // Bytes the rows take besides the texts of their sub-items, for the benchmarks.
    std::size_t OverheadBytes() const;

    // The log's distinct user agents, each kept once; a row names its agent by number.
    static constexpr std::uint32_t kNoAgent = 0xFFFFFFFF;
    std::uint32_t InternAgent(std::string_view agent);
    std::size_t AgentCount() const { return m_agents.size(); }
    std::string_view Agent(std::uint32_t id) const { return m_agents[id]; }
    // The row's agent number, or kNoAgent when the log has no agent column or the row stopped
    // before it.
    std::uint32_t AgentOf(std::size_t row) const {
        std::uint32_t id;
        std::memcpy(&id, Record(row) + 3, sizeof id);
        return id;
    }

private:
    // A record: count byte, spider byte, absent-slot bits (and kHasCost), the agent number
    // (4 bytes), the request's cost (8 bytes) when kHasCost is set, the lengths (LEB128) of
    // the texts that are there, then those texts. A log without the cost's columns pays
    // nothing for them.
    static constexpr unsigned char kNoSpider = 0xFF;
    static constexpr std::size_t kHeaderBytes = 7;
    static constexpr unsigned kHasCost = 0x80;
    static RequestCost CostIn(const char* record) {
        if (!(static_cast<unsigned char>(record[2]) & kHasCost)) return RequestCost();
        std::uint64_t word;
        std::memcpy(&word, record + kHeaderBytes, sizeof word);
        return RequestCost(word);
    }
    // Where the lengths begin.
    static const char* LengthsOf(const char* record) {
        return record + kHeaderBytes +
               ((static_cast<unsigned char>(record[2]) & kHasCost) != 0 ? sizeof(std::uint64_t) : 0);
    }
    static constexpr std::size_t kFirstArenaBlock = std::size_t(64) << 10;
    static constexpr std::size_t kArenaBlock = std::size_t(4) << 20;
    static constexpr std::size_t kChunkShift = 12;
    static constexpr std::size_t kChunkRows = std::size_t(1) << kChunkShift;

    struct Block {
        char* data = nullptr;
        std::size_t size = 0;
    };
    // The index of kChunkRows rows: each row's offset in its block, and the rows at which the
    // block changes (rows are added in order, so a chunk spans few blocks).
    struct BlockStart {
        std::uint32_t row;  // within the chunk
        std::uint32_t block;
    };
    struct Chunk {
        std::unique_ptr<std::uint32_t[]> offsets;
        std::vector<BlockStart> starts;
    };

    const char* Record(std::size_t row) const {
        const Chunk& chunk = m_chunks[row >> kChunkShift];
        const auto within = std::uint32_t(row & (kChunkRows - 1));
        std::size_t s = chunk.starts.size() - 1;
        while (chunk.starts[s].row > within) --s;
        return m_arena[chunk.starts[s].block].data + chunk.offsets[within];
    }
    // Room for one more row in the index, made before anything changes.
    void PrepareIndex();
    // Calls visit(row, block, offset) for each row of `tail`, numbered and its block numbered
    // as they will be here once spliced.
    template <class Visit>
    void EachTailRow(const RowStore& tail, const Visit& visit) const;
    // Every room the rows of `tail` need here, made before anything changes: the chunks they
    // add (returned), the block starts of the chunk they go on in, the arena's slots.
    std::vector<Chunk> MakeRoomFor(const RowStore& tail);
    char* Allocate(std::size_t bytes, std::uint32_t& block);
    void Release();

    std::vector<std::string> m_labels;
    std::vector<Block> m_arena;
    char* m_cursor = nullptr;
    std::size_t m_left = 0;
    std::vector<Chunk> m_chunks;
    std::size_t m_count = 0;
    std::deque<std::string> m_agents;  // a deque: the map's keys point into its strings
    // The rows from `first` on, up to the next one's `first`, came from the file `name`.
    struct Source {
        std::size_t first;
        std::string name;
    };
    std::vector<Source> m_sources;
    std::unordered_map<std::string_view, std::uint32_t> m_agentIds;
};

}  // namespace botsift
