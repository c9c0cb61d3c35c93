#include "botsift/sorting.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

#include "botsift/text.h"

namespace botsift {
namespace {

// The code point starting at `p` (valid UTF-8), as the UTF-16 code unit it begins with, and
// the code point itself to tell surrogate pairs with the same first unit apart.
void FirstUnit(const unsigned char* p, std::uint32_t& unit, std::uint32_t& codePoint) {
    if (p[0] < 0x80) {
        codePoint = p[0];
    } else if (p[0] < 0xE0) {
        codePoint = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    } else if (p[0] < 0xF0) {
        codePoint = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    } else {
        codePoint = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                    (p[3] & 0x3Fu);
    }
    unit = codePoint < 0x10000 ? codePoint : 0xD800 + ((codePoint - 0x10000) >> 10);
}

}  // namespace

int CompareUtf16Order(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    if (i == common) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
    // Back up to the start of the character the texts differ in; it starts at the same
    // place in both, since they agree up to here.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;
    const auto* pa = reinterpret_cast<const unsigned char*>(a.data() + i);
    const auto* pb = reinterpret_cast<const unsigned char*>(b.data() + i);
    std::uint32_t unitA, unitB, codeA, codeB;
    FirstUnit(pa, unitA, codeA);
    FirstUnit(pb, unitB, codeB);
    if (unitA != unitB) return unitA < unitB ? -1 : 1;
    return codeA < codeB ? -1 : codeA > codeB ? 1 : 0;
}

bool LeadingNumber(std::string_view text, char decimalSeparator, double& number) {
    std::size_t end = 0;
    std::size_t lastDigit = 0;  // one past it
    bool separatorSeen = false;
    char separator = 0;
    for (; end < text.size(); ++end) {
        const char c = text[end];
        if (c >= '0' && c <= '9') {
            lastDigit = end + 1;
        } else if ((c == '.' || c == ',') && !separatorSeen) {
            separatorSeen = true;
            separator = c;
        } else {
            break;
        }
    }
    if (lastDigit == 0) return false;
    std::string digits(text.substr(0, lastDigit));
    const std::size_t at = digits.find(separator == 0 ? '\0' : separator);
    if (at != std::string::npos) {
        if (separator != decimalSeparator) return false;  // does not read as a number here
        digits[at] = '.';
    }
    if (digits.front() == '.') digits.insert(digits.begin(), '0');
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

SortKeys::SortKeys(std::size_t rows, char decimalSeparator, TextOf textOf)
    : m_separator(decimalSeparator), m_textOf(std::move(textOf)), m_keys(rows) {}

namespace {

// A merge sort spread over the processor's cores: each sorts a share, then pairs of sorted
// shares are merged, also side by side.
template <class T, class Less>
void ParallelStableSort(std::vector<T>& items, const Less& less) {
    constexpr std::size_t kSmall = 1 << 16;
    std::size_t shares = 1;
    const unsigned cores = std::thread::hardware_concurrency();
    while (shares * 2 <= std::min<std::size_t>(cores == 0 ? 1 : cores, 4) &&
           items.size() / (shares * 2) >= kSmall) {
        shares *= 2;
    }
    std::vector<std::size_t> bounds;
    for (std::size_t k = 0; k <= shares; ++k) bounds.push_back(items.size() * k / shares);
    const auto at = [&](std::size_t k) { return items.begin() + std::ptrdiff_t(bounds[k]); };
    const auto inParallel = [](std::size_t count, const auto& work) {
        std::vector<std::jthread> helpers;
        for (std::size_t k = 1; k < count; ++k) helpers.emplace_back([&work, k] { work(k); });
        work(0);
    };
    inParallel(shares, [&](std::size_t k) { std::stable_sort(at(k), at(k + 1), less); });
    for (std::size_t width = 1; width < shares; width *= 2) {
        inParallel(shares / (2 * width), [&](std::size_t pair) {
            const std::size_t left = pair * 2 * width;
            std::inplace_merge(at(left), at(left + width), at(left + 2 * width), less);
        });
    }
}

}  // namespace

void SortKeys::Load(Key& key, std::string_view text, std::size_t offset) {
    key.high = key.low = 0;
    for (std::size_t i = 0; i < 16 && offset + i < text.size(); ++i) {
        std::uint64_t byte = static_cast<unsigned char>(text[offset + i]);
        // UTF-8 byte order is code point order; UTF-16 puts U+10000 and above (lead bytes F0
        // to F4) before U+E000 to U+FFFF (lead bytes EE and EF, which are never continuation
        // bytes). Moving EE and EF above F4, where no UTF-8 byte lies, gives UTF-16 order.
        if (byte == 0xEE || byte == 0xEF) byte += 0xF5 - 0xEE;
        (i < 8 ? key.high : key.low) |= byte << (56 - 8 * (i % 8));
    }
    key.more = text.size() > offset + 16;
}

void SortKeys::SetMissing(std::size_t place, std::uint32_t row) {
    m_keys[place] = Key{0, 0, 0.0, row, std::uint32_t(place), 0, 0};
}

void SortKeys::Set(std::size_t place, std::uint32_t row, std::string_view text) {
    Key key{0, 0, 0.0, row, std::uint32_t(place), 2, 0};
    if (TrimBlanks(text).empty()) {
        key.rank = 1;
    } else {
        Load(key, text, 0);
        if (LeadingNumber(text, m_separator, key.number)) key.rank = 3;
    }
    m_keys[place] = key;
}

std::vector<std::uint32_t> SortKeys::Sort(bool descending) {
    // Missing cells, then blank ones, then the rest; among the rest, leading numbers when both
    // have one, then the text 16 bytes at a time.
    const auto first = [descending](const Key& a, const Key& b) {
        const int rankA = a.rank < 2 ? a.rank : 2;
        const int rankB = b.rank < 2 ? b.rank : 2;
        int c = 0;
        if (rankA != rankB) {
            c = rankA < rankB ? -1 : 1;
        } else if (rankA == 2) {
            if (a.rank == 3 && b.rank == 3 && a.number != b.number) {
                c = a.number < b.number ? -1 : 1;
            } else if (a.high != b.high) {
                c = a.high < b.high ? -1 : 1;
            } else if (a.low != b.low) {
                c = a.low < b.low ? -1 : 1;
            }
        }
        return descending ? -c : c;
    };
    const auto byText = [descending](const Key& a, const Key& b) {
        int c = 0;
        if (a.high != b.high) {
            c = a.high < b.high ? -1 : 1;
        } else if (a.low != b.low) {
            c = a.low < b.low ? -1 : 1;
        }
        return descending ? -c : c;
    };
    static constexpr auto byPlace = [](const Key& a, const Key& b) { return a.place < b.place; };

    struct Run {
        std::size_t begin, end, offset;
    };
    std::vector<Run> runs;
    // Runs of keys that agree so far but whose texts go on are sorted again further in. Keys
    // that agree all through keep their present order: ties always fall to the place.
    const auto queueUndecided = [&](std::size_t begin, std::size_t end, std::size_t offset,
                                    const auto& compare) {
        for (std::size_t i = begin; i < end;) {
            std::size_t j = i + 1;
            bool more = m_keys[i].rank >= 2 && m_keys[i].more;
            while (j < end && compare(m_keys[i], m_keys[j]) == 0) {
                more |= m_keys[j].rank >= 2 && m_keys[j].more;
                ++j;
            }
            if (more) runs.push_back(Run{i, j, offset});
            i = j;
        }
    };
    const auto inOrder = [](int c, const Key& a, const Key& b) {
        return c != 0 ? c < 0 : byPlace(a, b);
    };

    // The rules are not transitive when cells with and without a leading number meet (2 < 10
    // by number, 10 < "10,5" and "10,5" < 2 by text), so the first pass must be a sort that
    // stays within bounds whatever the comparisons say; a merge sort does. Later passes
    // compare bytes only, a total order.
    ParallelStableSort(m_keys,
                       [&](const Key& a, const Key& b) { return inOrder(first(a, b), a, b); });
    queueUndecided(0, m_keys.size(), 16, first);
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        const auto begin = m_keys.begin() + std::ptrdiff_t(run.begin);
        const auto end = m_keys.begin() + std::ptrdiff_t(run.end);
        for (auto k = begin; k != end; ++k) Load(*k, m_textOf(k->row), run.offset);
        std::sort(begin, end,
                  [&](const Key& a, const Key& b) { return inOrder(byText(a, b), a, b); });
        queueUndecided(run.begin, run.end, run.offset + 16, byText);
    }

    std::vector<std::uint32_t> order;
    order.reserve(m_keys.size());
    for (const Key& key : m_keys) order.push_back(key.row);
    m_keys.clear();
    m_keys.shrink_to_fit();
    return order;
}

}  // namespace botsift
