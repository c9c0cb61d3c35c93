/*
 * Packs rows into large arena blocks and hands their texts back as views. Append writes a row as
 * one record: cell count, spider number, the length of each text, then the texts. A block index
 * points at each record, which SubItemText decodes on demand. Written records never move, so
 * Splice can take over another store's rows by adopting its blocks.
 */
#include "botsift/rowstore.h"

#include <cstring>

#include "botsift/platform.h"
#include "botsift/spiders.h"
#include "botsift/text.h"

namespace botsift {
namespace {

constexpr std::size_t kMostLengthBytes = 10;  // LEB128 of a 64-bit length

// Seven bits go out at a time, lowest first, with the top bit set on each byte but the last: 300
// becomes AC 02.
char* PutLength(char* out, std::size_t length) {
    while (length >= 0x80) {
        *out++ = char(0x80 | (length & 0x7F));
        length >>= 7;
    }
    *out++ = char(length);
    return out;
}

// Reads what PutLength wrote and returns the place after it: AC 02 gives 0x2C + (2 << 7) = 300.
// Only a byte below 0x80 ends the loop.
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
        m_index = std::move(other.m_index);
        m_count = other.m_count;
        // The blocks now belong to this store; any still listed in the other one would be freed
        // again by its destructor.
        other.m_arena.clear();
        other.m_index.clear();
        other.m_cursor = nullptr;
        other.m_left = 0;
        other.m_count = 0;
    }
    return *this;
}

void RowStore::Release() {
    for (const Block& block : m_arena) platform::FreeLarge(block.data, block.size);
    m_arena.clear();
    m_index.clear();
    m_cursor = nullptr;
    m_left = 0;
    m_count = 0;
}

void RowStore::Clear() {
    Release();
    m_arena.shrink_to_fit();
    m_index.shrink_to_fit();
}

char* RowStore::Allocate(std::size_t bytes) {
    if (bytes > m_left) {
        // A row larger than a block gets a block of its own size. The rest of the current block
        // stays unused.
        const std::size_t size = bytes > kArenaBlock ? bytes : kArenaBlock;
        // With room made first, push_back cannot throw and lose the block just allocated.
        m_arena.reserve(m_arena.size() + 1);
        Block block{static_cast<char*>(platform::AllocateLarge(size)), size};
        m_arena.push_back(block);
        m_cursor = block.data;
        m_left = size;
    }
    char* at = m_cursor;
    m_cursor += bytes;
    m_left -= bytes;
    return at;
}

void RowStore::EnsureIndexRoom() {
    // True only when the next row opens an index block that does not exist yet, so after Append's
    // call the one in AddToIndex adds nothing. The mask needs kIndexBlock to be a power of two.
    if ((m_count & (kIndexBlock - 1)) == 0 && (m_count >> kIndexShift) == m_index.size()) {
        m_index.push_back(std::make_unique_for_overwrite<const char*[]>(kIndexBlock));
    }
}

void RowStore::AddToIndex(const char* record) {
    EnsureIndexRoom();
    m_index[m_count >> kIndexShift][m_count & (kIndexBlock - 1)] = record;
    ++m_count;
}

void RowStore::Append(const RowCells& cells) {
    std::size_t bytes = 2 + cells.text.size() * kMostLengthBytes;
    for (const std::string_view text : cells.text) bytes += text.size();
    // Make sure the index has room first, so a failure leaves no half-added row.
    EnsureIndexRoom();
    // Reserve the most the record can take, then give back what the lengths did not need.
    char* const record = Allocate(bytes);
    char* out = record;
    *out++ = char(cells.count);
    *out++ = char(cells.spider < 0 ? kNoSpider : unsigned(cells.spider));
    for (const std::string_view text : cells.text) out = PutLength(out, text.size());
    for (const std::string_view text : cells.text) {
        if (!text.empty()) std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
    // The record is the newest allocation, so the cursor can simply step back. A text under 128
    // bytes uses one of its ten reserved length bytes and returns nine.
    const std::size_t unused = std::size_t(record + bytes - out);
    m_cursor -= unused;
    m_left += unused;
    AddToIndex(record);
}

void RowStore::Splice(RowStore&& tail) {
    if (tail.m_count == 0) return;
    m_arena.reserve(m_arena.size() + tail.m_arena.size());
    for (std::size_t row = 0; row < tail.m_count; ++row) AddToIndex(tail.Record(row));
    // The records stay where they are; only the blocks that hold them change hands.
    m_arena.insert(m_arena.end(), tail.m_arena.begin(), tail.m_arena.end());
    // Without this, Release would free the blocks this store has just taken over.
    tail.m_arena.clear();
    tail.Release();
}

// The view points into the arena or into m_labels and is good only as long as they are. An item
// outside the row's count reads as empty.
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
    const std::size_t slot = RowCells::Slot(k);
    const char* in = record + 2;
    std::size_t offset = 0;
    std::size_t length = 0;
    // The lengths after the slot are read too, because the texts start where the last length ends.
    // Lengths 5, 0 and 12 put slot 2 at offset 5.
    for (std::size_t i = 0; i < kSubItemCount - 1; ++i) {
        std::size_t l;
        in = GetLength(in, l);
        if (i < slot) offset += l;
        if (i == slot) length = l;
    }
    return std::string_view(in + offset, length);
}

bool RowStore::StatusIsOk(std::size_t row) const {
    return AsciiEqualNoCase(SubItemText(row, kStatusItem), "200");
}

void AppendCopyHeader(std::string& out) {
    for (const std::string_view caption : kColumnCaptions) {
        out += caption;
        out += '\t';
    }
    out += "\r\n";
}

void AppendCopyRow(const RowStore& rows, std::size_t row, std::string_view caption,
                   std::string& out) {
    out += caption;
    const int count = rows.SubItemCount(row);
    for (int k = 0; k < count; ++k) {
        out += '\t';
        out += rows.SubItemText(row, k);
    }
    out += "\r\n";
}

}  // namespace botsift
