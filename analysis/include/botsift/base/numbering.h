#pragma once

// Texts numbered in the order they are first seen, for counting and sorting by text.

#include <cstdint>
#include <string_view>
#include <vector>

#include "botsift/base/text.h"

namespace botsift::detail {

// Texts numbered in the order first seen: an open-addressing table whose slots hold each
// text's hash tag, number and place in one block of copies, so that finding a text touches
// little memory (the rows' own copies lie all over the store).
class Numbering {
public:
    // `runs`: the same text tends to come again and again in a row (dates do).
    explicit Numbering(bool runs = false) : m_slots(1024), m_runs(runs) {}

    std::uint32_t Of(std::string_view text) {
        if (m_runs && m_last != kEmpty && SameText(text, m_lastText)) return m_last;
        return Of(text, HashText(text));
    }
    // With the text's HashText().
    std::uint32_t Of(std::string_view text, std::uint64_t hash) {
        const auto tag = std::uint32_t(hash >> 32);
        std::size_t at = std::size_t(hash) & (m_slots.size() - 1);
        for (;; at = (at + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[at];
            if (slot.id == kEmpty) break;
            if (slot.tag == tag && Holds(slot, text)) return Remember(text, slot.id);
        }
        const auto id = std::uint32_t(m_starts.size());
        const std::uint64_t length = std::min<std::uint64_t>(text.size(), kLongText);
        m_slots[at] = Slot{tag, id, std::uint64_t(m_bytes.size()) << kLengthBits | length};
        m_starts.push_back(m_bytes.size());
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        if (m_starts.size() * 2 > m_slots.size()) Grow();
        return Remember(text, id);
    }
    // Asks for the slot where a text of this hash is looked for first to be brought into
    // the cache, ahead of the Of() that needs it.
    void Prefetch(std::uint64_t hash) const {
        __builtin_prefetch(&m_slots[std::size_t(hash) & (m_slots.size() - 1)]);
    }
    std::size_t size() const { return m_starts.size(); }
    std::string_view Text(std::uint32_t id) const {
        const std::size_t end = id + 1 < m_starts.size() ? m_starts[id + 1] : m_bytes.size();
        return std::string_view(m_bytes.data() + m_starts[id], end - m_starts[id]);
    }

private:
    // 16 bytes: the text's place (its offset, and its length up to kLongText) is packed in
    // one number, so that four slots share a cache line.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = kEmpty;
        std::uint64_t place = 0;
    };
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;
    static constexpr int kLengthBits = 24;
    static constexpr std::uint64_t kLongText = (std::uint64_t(1) << kLengthBits) - 1;

    bool Holds(const Slot& slot, std::string_view text) const {
        const std::uint64_t length = slot.place & kLongText;
        if (length == kLongText) return SameText(Text(slot.id), text);
        return length == text.size() &&
               SameText(std::string_view(m_bytes.data() + (slot.place >> kLengthBits), length),
                        text);
    }

    // `text` is the caller's, and is compared with the next text only.
    std::uint32_t Remember(std::string_view text, std::uint32_t id) {
        m_lastText = text;
        m_last = id;
        return id;
    }
    void Grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old) {
            if (slot.id == kEmpty) continue;
            std::size_t at = std::size_t(HashText(Text(slot.id))) & (m_slots.size() - 1);
            while (m_slots[at].id != kEmpty) at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    bool m_runs;
    std::vector<char> m_bytes;          // every text, one after another
    std::vector<std::size_t> m_starts;  // where each number's text begins
    std::string_view m_lastText;
    std::uint32_t m_last = kEmpty;
};

}  // namespace botsift::detail
