#pragma once

// Sorting by a number of few bits, a digit at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace botsift {

// Puts `items` in the order of key(item), which has at most `bits` bits, by digits from the
// lowest: a few passes over the items, where comparing sorts would take some twenty. A digit
// that every item shares takes no pass.
template <class T, class Key>
void RadixSort(std::vector<T>& items, int bits, const Key& key) {
    constexpr int kDigitBits = 11;
    constexpr std::size_t kDigits = std::size_t(1) << kDigitBits;
    if (items.size() < 2) return;
    std::vector<T> spare(items.size());
    std::vector<std::size_t> starts(kDigits);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        const auto digit = [&](const T& item) { return std::size_t(key(item) >> shift) & (kDigits - 1); };
        std::fill(starts.begin(), starts.end(), 0);
        for (const T& item : items) ++starts[digit(item)];
        if (starts[digit(items.front())] == items.size()) continue;
        std::size_t at = 0;
        for (std::size_t& start : starts) at += std::exchange(start, at);
        for (const T& item : items) spare[starts[digit(item)]++] = item;
        items.swap(spare);
    }
}

// How many bits numbers below `bound` take.
inline int BitsBelow(std::uint64_t bound) {
    int bits = 0;
    while (bits < 64 && (std::uint64_t(1) << bits) < bound) ++bits;
    return bits;
}

}  // namespace botsift
