#include "botsift/rows/dictionary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {
namespace {

constexpr std::size_t kFirstBlock = std::size_t(1) << 10;
constexpr std::size_t kFewestSlots = 16;

std::size_t LengthBytes(std::size_t length) {
    std::size_t bytes = 1;
    while (length >= 0x80) {
        length >>= 7;
        ++bytes;
    }
    return bytes;
}

// Where a text of this hash is looked for first in a table of `slots` slots (a power of two).
std::size_t HomeOf(std::uint64_t hash, std::size_t slots) {
    return std::size_t(hash >> Dictionary::kShardBits) & (slots - 1);
}

}  // namespace

std::uint32_t Dictionary::Intern(std::string_view text) { return Intern(text, HashOf(text)); }

std::uint32_t Dictionary::Intern(std::string_view text, std::uint64_t hash,
                                 std::string_view* stored) {
    const auto shard = std::uint32_t(hash & (kShards - 1));
    Shard& mine = m_shards[shard];
    const char* at = mine.Find(text, hash);
    if (at == nullptr) {
        const std::lock_guard<std::mutex> hold(mine.lock);
        // The table is made for the first text, and again after Seal, before the text is
        // looked for: it may be there.
        if (mine.table.load(std::memory_order_relaxed) == nullptr) mine.Rebuild(0, false);
        at = mine.Find(text, hash);
        if (at == nullptr) at = mine.Add(text, hash, m_shared.load(std::memory_order_relaxed));
    }
    if (stored != nullptr) *stored = Stored(at);
    return LocalOf(at) << kShardBits | shard;
}

void Dictionary::InternMany(std::size_t count, const std::string_view* texts,
                            const std::uint64_t* hashes, std::uint32_t* ids,
                            std::string_view* stored) {
    constexpr std::size_t kAhead = 32;
    for (std::size_t begin = 0; begin < count; begin += kAhead) {
        const std::size_t n = std::min(kAhead, count - begin);
        const Table* tables[kAhead];
        // The slots first, then the texts they point to; a table replaced meanwhile only makes
        // a hint wrong.
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t hash = hashes[begin + i];
            tables[i] = m_shards[hash & (kShards - 1)].table.load(std::memory_order_acquire);
            if (tables[i] != nullptr) __builtin_prefetch(tables[i]->cells + HomeOf(hash, tables[i]->size));
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (tables[i] == nullptr) continue;
            const std::uint64_t slot =
                (*tables[i])[HomeOf(hashes[begin + i], tables[i]->size)].load(std::memory_order_acquire);
            if (slot != 0) __builtin_prefetch(StoredIn(slot));
        }
        for (std::size_t i = begin; i < begin + n; ++i) ids[i] = Intern(texts[i], hashes[i], stored + i);
    }
}

const char* Dictionary::Shard::Find(std::string_view text, std::uint64_t hash) const {
    const Table* const newest = table.load(std::memory_order_acquire);
    if (newest == nullptr) return nullptr;
    const std::size_t mask = newest->size - 1;
    const std::uint64_t tag = hash >> 48;
    for (std::size_t at = HomeOf(hash, newest->size);; at = (at + 1) & mask) {
        const std::uint64_t slot = (*newest)[at].load(std::memory_order_acquire);
        if (slot == 0) return nullptr;
        if ((slot & 0xFFFF) == tag && SameText(Stored(StoredIn(slot)), text)) return StoredIn(slot);
    }
}

Dictionary::Table::Table(std::size_t count)
    : size(count), cells(static_cast<std::uint64_t*>(platform::AllocateLarge(count * sizeof(std::uint64_t)))) {}

Dictionary::Table::~Table() { platform::FreeLarge(cells, size * sizeof(std::uint64_t)); }

namespace {

// The first empty slot of a text of this hash in `table`.
template <class Table>
std::atomic_ref<std::uint64_t> EmptySlot(const Table& table, std::uint64_t hash) {
    std::size_t at = HomeOf(hash, table.size);
    while (table[at].load(std::memory_order_relaxed) != 0) at = (at + 1) & (table.size - 1);
    return table[at];
}

}  // namespace

void Dictionary::Shard::Rebuild(std::size_t slots, bool shared) {
    // Room for one text more, no more than 0.7 full.
    slots = std::max(slots, kFewestSlots);
    while ((texts.size() + 1) * 10 > slots * 7) slots *= 2;
    auto fresh = std::make_unique<Table>(slots);
    for (const std::uint32_t where : texts) {
        const char* const stored = At(where);
        const std::uint64_t hash = HashOf(Stored(stored));
        EmptySlot(*fresh, hash).store(SlotFor(stored, hash), std::memory_order_relaxed);
    }
    tables.push_back(std::move(fresh));
    table.store(tables.back().get(), std::memory_order_release);
    if (!shared) {
        tables.erase(tables.begin(), tables.end() - 1);
    } else if (tables.size() > 1) {
        // Another thread may still be looking in the table replaced, so its addresses stay until
        // Seal, but not its memory: a slot of it that reads as empty only sends the look to the
        // newest table, under the lock.
        const Table& old = *tables[tables.size() - 2];
        platform::DiscardLarge(old.cells, old.size * sizeof(std::uint64_t));
    }
}

const char* Dictionary::Shard::Add(std::string_view text, std::uint64_t hash, bool shared) {
    if (texts.size() >= kMostLocal) throw std::bad_alloc();
    // The table grows before it is more than 0.7 full.
    const Table* newest = table.load(std::memory_order_relaxed);
    if ((texts.size() + 1) * 10 > newest->size * 7) {
        Rebuild(newest->size, shared);
        newest = tables.back().get();
    }
    if (texts.size() == texts.capacity()) texts.reserve(texts.size() * 2 + 8);
    const auto local = std::uint32_t(texts.size());
    const std::uint32_t where = Store(text, local);  // nothing fails after this
    const char* const stored = At(where);
    textBytes += text.size();
    texts.push_back(where);
    EmptySlot(*newest, hash).store(SlotFor(stored, hash), std::memory_order_release);
    return stored;
}

std::uint32_t Dictionary::Shard::Store(std::string_view text, std::uint32_t local) {
    const std::size_t bytes = sizeof local + LengthBytes(text.size()) + text.size();
    if (bytes > left) {
        // Blocks grow with the texts, so that a column of few texts costs little; a long text
        // takes a block of its own.
        if (blocks.size() == kMostBlocks) throw std::bad_alloc();
        const std::size_t last = blockSizes.empty() ? 0 : blockSizes.back();
        const std::size_t step = std::clamp(last * 2, kFirstBlock, kBlockBytes);
        const std::size_t size = std::max(bytes, step);
        if (blocks.size() == blocks.capacity()) {
            blocks.reserve(blocks.size() * 2 + 4);
            blockSizes.reserve(blocks.capacity());
        }
        blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
        blockSizes.push_back(size);
        cursor = blocks.back().get();
        left = size;
    }
    std::memcpy(cursor, &local, sizeof local);
    char* const start = cursor + sizeof local;
    char* out = start;
    std::size_t length = text.size();
    while (length >= 0x80) {
        *out++ = char(0x80 | (length & 0x7F));
        length >>= 7;
    }
    *out++ = char(length);
    if (!text.empty()) std::memcpy(out, text.data(), text.size());
    const auto where = std::uint32_t((blocks.size() - 1) << kOffsetBits |
                                     std::size_t(start - blocks.back().get()));
    cursor += bytes;
    left -= bytes;
    return where;
}

std::uint32_t Dictionary::Bound() const {
    std::uint32_t bound = 0;
    for (std::uint32_t s = 0; s < kShards; ++s) {
        const std::size_t count = m_shards[s].texts.size();
        if (count != 0) bound = std::max(bound, std::uint32_t((count - 1) << kShardBits | s) + 1);
    }
    return bound;
}

std::size_t Dictionary::size() const {
    std::size_t count = 0;
    for (const Shard& shard : m_shards) count += shard.texts.size();
    return count;
}

void Dictionary::Seal() noexcept {
    m_shared.store(false, std::memory_order_relaxed);
    for (Shard& shard : m_shards) {
        shard.table.store(nullptr, std::memory_order_relaxed);
        shard.tables.clear();
        shard.texts.shrink_to_fit();
    }
}

std::size_t Dictionary::TextBytes() const {
    std::size_t bytes = 0;
    for (const Shard& shard : m_shards) bytes += shard.textBytes;
    return bytes;
}

std::size_t Dictionary::OverheadBytes() const {
    std::size_t bytes = sizeof(*this);
    for (const Shard& shard : m_shards) {
        bytes += shard.texts.capacity() * sizeof(std::uint32_t);
        for (const auto& table : shard.tables) bytes += table->size * sizeof(std::uint64_t);
        for (const std::size_t size : shard.blockSizes) bytes += size;
        bytes -= shard.textBytes;
    }
    return bytes;
}

}  // namespace botsift
