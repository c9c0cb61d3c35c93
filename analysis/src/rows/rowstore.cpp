#include "botsift/rows/rowstore.h"

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstring>
#include <optional>

#include "botsift/base/platform.h"
#include "botsift/base/scan.h"
#include "botsift/base/text.h"
#include "botsift/rows/spiders.h"

namespace botsift {
namespace {

constexpr std::size_t kMostLengthBytes = 10;  // LEB128 of a 64-bit length

char* PutLength(char* out, std::size_t length) {
    while (length >= 0x80) {
        *out++ = char(0x80 | (length & 0x7F));
        length >>= 7;
    }
    *out++ = char(length);
    return out;
}

const char* GetLength(const char* in, std::size_t& length) {
    length = 0;
    int shift = 0;
    for (;;) {
        const unsigned char b = static_cast<unsigned char>(*in++);
        length |= std::size_t(b & 0x7F) << shift;
        if (b < 0x80) return in;
        shift += 7;
    }
}

}  // namespace

RowStore::~RowStore() { Release(); }

RowStore::RowStore(RowStore&& other) noexcept { *this = std::move(other); }

RowStore& RowStore::operator=(RowStore&& other) noexcept {
    if (this != &other) {
        Release();
        m_labels = std::move(other.m_labels);
        m_arena = std::move(other.m_arena);
        m_cursor = other.m_cursor;
        m_left = other.m_left;
        m_chunks = std::move(other.m_chunks);
        m_count = other.m_count;
        m_agents = std::move(other.m_agents);
        m_agentIds = std::move(other.m_agentIds);
        m_sources = std::move(other.m_sources);
        other.m_sources.clear();
        other.m_agents.clear();
        other.m_agentIds.clear();
        other.m_arena.clear();
        other.m_chunks.clear();
        other.m_cursor = nullptr;
        other.m_left = 0;
        other.m_count = 0;
    }
    return *this;
}

void RowStore::Release() {
    for (const Block& block : m_arena) platform::FreeLarge(block.data, block.size);
    m_arena.clear();
    m_chunks.clear();
    m_cursor = nullptr;
    m_left = 0;
    m_count = 0;
    m_agentIds.clear();
    m_agents.clear();
    m_sources.clear();
}

void RowStore::SetSource(std::string_view name) {
    if (!m_sources.empty() && m_sources.back().first == m_count) {
        m_sources.back().name = name;
    } else {
        m_sources.push_back({m_count, std::string(name)});
    }
}

std::string_view RowStore::SourceOf(std::size_t row) const {
    const auto after = std::upper_bound(m_sources.begin(), m_sources.end(), row,
                                        [](std::size_t r, const Source& source) { return r < source.first; });
    return after == m_sources.begin() ? std::string_view() : std::string_view(std::prev(after)->name);
}

void RowStore::Clear() {
    Release();
    m_arena.shrink_to_fit();
    m_chunks.shrink_to_fit();
}

void RowStore::PrepareIndex() {
    if ((m_count >> kChunkShift) == m_chunks.size()) {
        m_chunks.reserve(m_chunks.size() + 1);
        Chunk chunk;
        chunk.offsets = std::make_unique_for_overwrite<std::uint32_t[]>(kChunkRows);
        chunk.starts.reserve(4);
        m_chunks.push_back(std::move(chunk));
    }
    std::vector<BlockStart>& starts = m_chunks[m_count >> kChunkShift].starts;
    if (starts.size() == starts.capacity()) starts.reserve(starts.size() * 2 + 4);
}

char* RowStore::Allocate(std::size_t bytes, std::uint32_t& block) {
    if (bytes > m_left) {
        // Blocks grow to their full size, so that a small log costs little memory.
        const std::size_t last = m_arena.empty() ? 0 : m_arena.back().size;
        const std::size_t step = std::clamp(last * 2, kFirstArenaBlock, kArenaBlock);
        const std::size_t size = bytes > step ? bytes : step;
        m_arena.reserve(m_arena.size() + 1);
        const Block fresh{static_cast<char*>(platform::AllocateLarge(size)), size};
        m_arena.push_back(fresh);
        m_cursor = fresh.data;
        m_left = size;
    }
    block = std::uint32_t(m_arena.size() - 1);
    char* at = m_cursor;
    m_cursor += bytes;
    m_left -= bytes;
    return at;
}

void RowStore::Append(const RowCells& cells) {
    const bool costed = !cells.cost.Empty();
    std::size_t bytes = kHeaderBytes + (costed ? sizeof(std::uint64_t) : 0);
    for (std::size_t slot = 0; slot < cells.text.size(); ++slot) {
        if (!(cells.absent >> slot & 1)) bytes += kMostLengthBytes + cells.text[slot].size();
    }
    // Everything that can fail comes first, so a failure adds no half row.
    PrepareIndex();
    std::uint32_t block = 0;
    char* const record = Allocate(bytes, block);
    char* out = record;
    *out++ = char(cells.count);
    *out++ = char(cells.spider < 0 ? kNoSpider : unsigned(cells.spider));
    *out++ = char(cells.absent | (costed ? kHasCost : 0u));
    std::memcpy(out, &cells.agent, sizeof cells.agent);
    out += sizeof cells.agent;
    if (costed) {
        const std::uint64_t word = cells.cost.Word();
        std::memcpy(out, &word, sizeof word);
        out += sizeof word;
    }
    for (std::size_t slot = 0; slot < cells.text.size(); ++slot) {
        if (!(cells.absent >> slot & 1)) out = PutLength(out, cells.text[slot].size());
    }
    for (std::size_t slot = 0; slot < cells.text.size(); ++slot) {
        const std::string_view text = cells.text[slot];
        if (cells.absent >> slot & 1) continue;
        detail::CopyBytes(out, text.data(), text.size());
        out += text.size();
    }
    // Give back what the lengths did not need.
    const std::size_t unused = std::size_t(record + bytes - out);
    m_cursor -= unused;
    m_left += unused;

    Chunk& chunk = m_chunks[m_count >> kChunkShift];
    const auto within = std::uint32_t(m_count & (kChunkRows - 1));
    if (chunk.starts.empty() || chunk.starts.back().block != block) {
        chunk.starts.push_back(BlockStart{within, block});  // room was made
    }
    chunk.offsets[within] = std::uint32_t(record - m_arena[block].data);
    ++m_count;
}

void RowStore::Truncate(std::size_t count) {
    if (count >= m_count) return;
    while (!m_sources.empty() && m_sources.back().first > count) m_sources.pop_back();
    m_count = count;
    const std::size_t chunks = (count + kChunkRows - 1) >> kChunkShift;
    m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(chunks), m_chunks.end());
    const auto within = std::uint32_t(count & (kChunkRows - 1));
    if (within != 0) {
        std::vector<BlockStart>& starts = m_chunks.back().starts;
        while (!starts.empty() && starts.back().row >= within) starts.pop_back();
    }
}

template <class Visit>
void RowStore::EachTailRow(const RowStore& tail, const Visit& visit) const {
    const auto blockShift = std::uint32_t(m_arena.size());
    for (std::size_t c = 0; c < tail.m_chunks.size(); ++c) {
        const Chunk& chunk = tail.m_chunks[c];
        const std::size_t rows = std::min(kChunkRows, tail.m_count - c * kChunkRows);
        std::size_t s = 0;
        for (std::size_t within = 0; within < rows; ++within) {
            while (s + 1 < chunk.starts.size() && chunk.starts[s + 1].row <= within) ++s;
            visit(m_count + c * kChunkRows + within, chunk.starts[s].block + blockShift,
                  chunk.offsets[within]);
        }
    }
}

std::vector<RowStore::Chunk> RowStore::MakeRoomFor(const RowStore& tail) {
    const std::size_t total = m_count + tail.m_count;
    const std::size_t chunksNeeded = (total + kChunkRows - 1) >> kChunkShift;
    const std::size_t firstChunk = m_count >> kChunkShift;  // where the first moved row goes
    const std::size_t firstNewChunk = m_chunks.size();
    // How many block starts each chunk the rows go to takes on.
    std::vector<std::size_t> startsNeeded(chunksNeeded - firstChunk, 0);
    std::size_t lastChunk = SIZE_MAX;
    std::uint32_t lastBlock = 0;
    if ((m_count & (kChunkRows - 1)) != 0) {
        lastChunk = firstChunk;
        lastBlock = m_chunks[firstChunk].starts.back().block;
    }
    EachTailRow(tail, [&](std::size_t row, std::uint32_t block, std::uint32_t) {
        const std::size_t chunk = row >> kChunkShift;
        if (chunk != lastChunk || block != lastBlock) {
            ++startsNeeded[chunk - firstChunk];
            lastChunk = chunk;
            lastBlock = block;
        }
    });
    m_arena.reserve(m_arena.size() + tail.m_arena.size());
    m_chunks.reserve(chunksNeeded);
    std::vector<Chunk> fresh;
    fresh.reserve(chunksNeeded - firstNewChunk);
    for (std::size_t c = firstNewChunk; c < chunksNeeded; ++c) {
        Chunk chunk;
        chunk.offsets = std::make_unique_for_overwrite<std::uint32_t[]>(kChunkRows);
        chunk.starts.reserve(startsNeeded[c - firstChunk]);
        fresh.push_back(std::move(chunk));
    }
    if (firstNewChunk > firstChunk) {
        std::vector<BlockStart>& starts = m_chunks[firstChunk].starts;
        starts.reserve(starts.size() + startsNeeded[0]);
    }
    return fresh;
}

void RowStore::Splice(RowStore&& tail) {
    if (tail.m_count == 0) return;
    if (m_count == 0) {
        // The tail's rows name its labels; a store that has none of its own (a fresh or a
        // cleared one) takes them. So with the file they came from.
        if (!m_sources.empty() && (tail.m_sources.empty() || tail.m_sources.front().first != 0))
            tail.m_sources.insert(tail.m_sources.begin(), Source{0, m_sources.back().name});
        std::vector<std::string> labels = std::move(m_labels);
        *this = std::move(tail);
        if (m_labels.empty()) m_labels = std::move(labels);
        return;
    }
    // First make every room the moved rows need; until that has succeeded, nothing changes.
    std::vector<Chunk> fresh = MakeRoomFor(tail);
    std::vector<Source> sources = m_sources;
    for (const Source& source : tail.m_sources) sources.push_back({m_count + source.first, source.name});
    // The tail's agents take numbers here; an agent added before a failure below is harmless.
    std::vector<std::uint32_t> agentIds(tail.m_agents.size());
    for (std::size_t i = 0; i < agentIds.size(); ++i) agentIds[i] = InternAgent(tail.m_agents[i]);

    // Nothing below fails: the records stay where they are, and only the blocks that hold
    // them change hands.
    const auto blockShift = std::uint32_t(m_arena.size());
    for (Chunk& chunk : fresh) m_chunks.push_back(std::move(chunk));
    EachTailRow(tail, [&](std::size_t row, std::uint32_t block, std::uint32_t offset) {
        Chunk& chunk = m_chunks[row >> kChunkShift];
        const auto within = std::uint32_t(row & (kChunkRows - 1));
        if (chunk.starts.empty() || chunk.starts.back().block != block) {
            chunk.starts.push_back(BlockStart{within, block});
        }
        chunk.offsets[within] = offset;
        char* const record = tail.m_arena[block - blockShift].data + offset;
        std::uint32_t agent;
        std::memcpy(&agent, record + 3, sizeof agent);
        if (agent != kNoAgent) std::memcpy(record + 3, &agentIds[agent], sizeof agent);
    });
    m_arena.insert(m_arena.end(), tail.m_arena.begin(), tail.m_arena.end());
    m_sources.swap(sources);
    m_cursor = tail.m_cursor;
    m_left = tail.m_left;
    m_count += tail.m_count;
    tail.m_arena.clear();
    tail.Release();
}

std::string_view RowStore::SubItemText(std::size_t row, int k) const {
    const char* record = Record(row);
    const int count = static_cast<unsigned char>(record[0]);
    if (k < 0 || k >= count) return {};
    if (k == kSpiderItem) {
        const unsigned char spider = static_cast<unsigned char>(record[1]);
        return spider == kNoSpider || spider >= m_labels.size()
                   ? kUnknownSpider
                   : std::string_view(m_labels[spider]);
    }
    const unsigned absent = static_cast<unsigned char>(record[2]);
    const std::size_t slot = RowCells::Slot(k);
    if (absent >> slot & 1) return kMissingField;
    const char* in = LengthsOf(record);
    std::size_t offset = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < kSubItemCount - 1; ++i) {
        if (absent >> i & 1) continue;
        std::size_t l;
        in = GetLength(in, l);
        if (i < slot) offset += l;
        if (i == slot) length = l;
    }
    return std::string_view(in + offset, length);
}

std::uint32_t RowStore::InternAgent(std::string_view agent) {
    const auto found = m_agentIds.find(agent);
    if (found != m_agentIds.end()) return found->second;
    const auto id = std::uint32_t(m_agents.size());
    m_agents.emplace_back(agent);
    try {
        m_agentIds.emplace(m_agents.back(), id);
    } catch (...) {
        m_agents.pop_back();
        throw;
    }
    return id;
}

std::size_t RowStore::OverheadBytes() const {
    std::size_t bytes = m_chunks.size() * (sizeof(Chunk) + kChunkRows * sizeof(std::uint32_t));
    for (const Chunk& chunk : m_chunks) bytes += chunk.starts.capacity() * sizeof(BlockStart);
    for (std::size_t row = 0; row < m_count; ++row) {
        const char* record = Record(row);
        const unsigned absent = static_cast<unsigned char>(record[2]);
        const char* in = LengthsOf(record);
        for (std::size_t i = 0; i < kSubItemCount - 1; ++i) {
            std::size_t l;
            if (!(absent >> i & 1)) in = GetLength(in, l);
        }
        bytes += std::size_t(in - record);
    }
    return bytes;
}

int RowStore::SubItemTexts(std::size_t row, std::array<std::string_view, kSubItemCount>& texts,
                           unsigned* missing, RequestCost* cost) const {
    const char* record = Record(row);
    if (cost != nullptr) *cost = CostIn(record);
    const int count = static_cast<unsigned char>(record[0]);
    const unsigned char spider = static_cast<unsigned char>(record[1]);
    const unsigned absent = static_cast<unsigned char>(record[2]);
    std::array<std::size_t, kSubItemCount - 1> lengths{};
    const char* in = LengthsOf(record);
    for (std::size_t slot = 0; slot < lengths.size(); ++slot) {
        if (!(absent >> slot & 1)) in = GetLength(in, lengths[slot]);
    }
    for (int k = 0; k < kSubItemCount; ++k) {
        std::string_view& text = texts[std::size_t(k)];
        if (k == kSpiderItem) {
            text = spider == kNoSpider || spider >= m_labels.size()
                       ? kUnknownSpider
                       : std::string_view(m_labels[spider]);
            continue;
        }
        const std::size_t slot = RowCells::Slot(k);
        if (absent >> slot & 1) {
            text = kMissingField;
            if (missing != nullptr) *missing |= 1u << k;
        } else {
            text = std::string_view(in, lengths[slot]);
            in += lengths[slot];
        }
    }
    return count;
}

RequestCost RequestCost::Of(std::string_view timeTaken, std::string_view bytesSent) {
    // Digits up to `most`; nullopt for anything else.
    const auto number = [](std::string_view text, std::uint64_t most) -> std::optional<std::uint64_t> {
        if (text.empty()) return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : text) {
            if (c < '0' || c > '9') return std::nullopt;
            value = std::min(value * 10 + std::uint64_t(c - '0'), most);
        }
        return value;
    };
    const auto time = number(timeTaken, kNoTime - 1);
    const auto bytes = number(bytesSent, kNoBytes - 1);
    return RequestCost(std::uint64_t(time.value_or(kNoTime)) << 40 | bytes.value_or(kNoBytes));
}

bool RowStore::StatusIsOk(std::size_t row) const {
    return AsciiEqualNoCase(SubItemText(row, kStatusItem), "200");
}

}  // namespace botsift
