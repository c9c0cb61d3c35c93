#pragma once

// The distinct texts of one column of the rows, each kept once and named by a number: a log
// repeats its URLs, agents, addresses, dates and statuses over millions of rows, and a row
// then costs an id a column instead of a copy of each text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "botsift/base/text.h"

namespace botsift {

class Dictionary {
public:
    // The texts are spread over kShards tables by their hash, each with its own lock, so that
    // the parts of a log read side by side add to one dictionary (a text every part meets is
    // kept once) and seldom wait for each other. A text's id is its number within its shard
    // times kShards plus the shard: the ids of a dictionary lie close below Bound(), with a
    // few gaps.
    static constexpr std::uint32_t kShardBits = 4;
    static constexpr std::uint32_t kShards = 1u << kShardBits;

    Dictionary() = default;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    // A text's hash, well mixed in every bit: shards, slots and tags take different ones.
    static std::uint64_t HashOf(std::string_view text) {
        std::uint64_t hash = HashText(text);
        hash = (hash ^ (hash >> 33)) * 0xFF51AFD7ED558CCDull;
        hash = (hash ^ (hash >> 33)) * 0xC4CEB9FE1A85EC53ull;
        return hash ^ (hash >> 33);
    }

    // The text's id, adding it when it is new; `hash` is its HashOf(). Safe from several
    // threads at once. Throws std::bad_alloc when out of memory, the dictionary as it was.
    // `stored`, when given, gets the dictionary's copy of the text.
    std::uint32_t Intern(std::string_view text, std::uint64_t hash,
                         std::string_view* stored = nullptr);
    std::uint32_t Intern(std::string_view text);
    // The ids of `count` texts at once, as Intern gives them: the memory where each is looked
    // for is asked for first, so that the waits for it overlap.
    void InternMany(std::size_t count, const std::string_view* texts, const std::uint64_t* hashes,
                    std::uint32_t* ids, std::string_view* stored);

    // The text of an id Intern gave. Not while another thread adds texts.
    std::string_view Text(std::uint32_t id) const {
        const Shard& shard = m_shards[id & (kShards - 1)];
        return Stored(shard.At(shard.texts[id >> kShardBits]));
    }
    // Asks for what finds a text (stage 0), or a little later for the text itself (stage 1),
    // to be brought into the cache ahead of Text().
    void Prefetch(std::uint32_t id, int stage) const {
        const Shard& shard = m_shards[id & (kShards - 1)];
        if (stage == 0) {
            __builtin_prefetch(shard.texts.data() + (id >> kShardBits));
        } else {
            __builtin_prefetch(shard.At(shard.texts[id >> kShardBits]));
        }
    }
    // Every id is below Bound(); one below it names a text when Has(id).
    std::uint32_t Bound() const;
    bool Has(std::uint32_t id) const {
        return (id >> kShardBits) < m_shards[id & (kShards - 1)].texts.size();
    }
    // How many texts it holds.
    std::size_t size() const;
    // Calls visit(id, text) for each text, shard by shard.
    template <class Visit>
    void ForEach(const Visit& visit) const {
        for (std::uint32_t s = 0; s < kShards; ++s) ForEachOfShard(s, visit);
    }
    // The same for the texts of one shard (of kShards): shards may be visited side by side.
    template <class Visit>
    void ForEachOfShard(std::uint32_t s, const Visit& visit) const {
        const std::size_t count = m_shards[s].texts.size();
        for (std::size_t local = 0; local < count; ++local) {
            const auto id = std::uint32_t(local << kShardBits | s);
            visit(id, Text(id));
        }
    }

    // From now on several threads may add texts at once: a table replaced keeps its addresses
    // until Seal.
    void Share() { m_shared.store(true, std::memory_order_relaxed); }
    // Drops the lookup tables, which only adding texts needs; adding a text makes its shard's
    // again.
    void Seal() noexcept;
    // Bytes taken besides the texts themselves.
    std::size_t OverheadBytes() const;
    // Bytes of the texts.
    std::size_t TextBytes() const;

private:
    // A text as stored: its length (LEB128), then its bytes.
    static std::string_view Stored(const char* at) {
        std::size_t length = 0;
        int shift = 0;
        for (;;) {
            const auto b = static_cast<unsigned char>(*at++);
            length |= std::size_t(b & 0x7F) << shift;
            if (b < 0x80) break;
            shift += 7;
        }
        return std::string_view(at, length);
    }

    // A slot holds where the text is stored (48 bits) and the top 16 bits of its hash, which
    // most probes of another text stop at; 0 when empty. The text's number in its shard is
    // stored before it (4 bytes), so that a text found costs two reads of memory.
    static constexpr std::uint32_t kMostLocal = (1u << (32 - kShardBits)) - 1;
    static std::uint64_t SlotFor(const char* stored, std::uint64_t hash) {
        return std::uint64_t(reinterpret_cast<std::uintptr_t>(stored)) << 16 | hash >> 48;
    }
    static const char* StoredIn(std::uint64_t slot) {
        return reinterpret_cast<const char*>(std::uintptr_t(slot >> 16));
    }
    static std::uint32_t LocalOf(const char* stored) {
        std::uint32_t local;
        std::memcpy(&local, stored - sizeof local, sizeof local);
        return local;
    }
    static_assert(sizeof(void*) == 8, "slots hold 48-bit addresses");

    // A table of slots. A shard's is replaced by one twice as large as it fills; the addresses
    // of those replaced are kept until Seal (their memory is given back), as another thread may
    // still look in them. A slot once set
    // never changes, so a text is looked for without the lock, and only one not found is
    // looked for again, and added, under it.
    // In memory of its own, in large pages where the system has them: it is probed at random.
    struct Table {
        explicit Table(std::size_t count);
        ~Table();
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        std::atomic_ref<std::uint64_t> operator[](std::size_t i) const {
            return std::atomic_ref<std::uint64_t>(cells[i]);
        }
        std::size_t size;
        std::uint64_t* cells;  // fresh pages, which read as zeros
    };

    // Where a text is stored, in four bytes: its block (the high bits) and where in the block
    // it starts. Blocks are at most kBlockBytes but for a text longer than that, which starts
    // its own block, so a text always starts below kBlockBytes.
    static constexpr std::uint32_t kOffsetBits = 20;
    static constexpr std::size_t kBlockBytes = std::size_t(1) << kOffsetBits;
    static constexpr std::size_t kMostBlocks = std::size_t(1) << (32 - kOffsetBits);

    struct alignas(64) Shard {
        // The newest table, read by every lookup: in a cache line of its own, which adding a
        // text (by another thread) leaves as it is unless the table is replaced.
        alignas(64) std::atomic<const Table*> table{nullptr};
        alignas(64) std::mutex lock;  // for all below
        std::vector<std::unique_ptr<Table>> tables;
        // By number, where each text is stored: the length (LEB128), then the bytes.
        std::vector<std::uint32_t> texts;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::vector<std::size_t> blockSizes;
        char* cursor = nullptr;
        std::size_t left = 0;
        std::size_t textBytes = 0;

        // Where the text is stored, or null when the newest table does not hold it.
        const char* Find(std::string_view text, std::uint64_t hash) const;
        // Adds a text not found in the table there is; under the lock.
        const char* Add(std::string_view text, std::uint64_t hash, bool shared);
        // A table of at least `count` slots that holds every text and room for one more;
        // under the lock. The one it replaces is kept when another thread may be looking in it.
        void Rebuild(std::size_t count, bool shared);
        // Stores a text with its number before it; gives where, or throws std::bad_alloc.
        std::uint32_t Store(std::string_view text, std::uint32_t local);
        const char* At(std::uint32_t where) const {
            return blocks[where >> kOffsetBits].get() + (where & (kBlockBytes - 1));
        }
    };
    std::array<Shard, kShards> m_shards;
    std::atomic<bool> m_shared{false};
};

}  // namespace botsift
