#include "botsift/list/sorting.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "botsift/verify/crawlercheck.h"

namespace botsift {

namespace {

// Where a cell's leading number stands: its integer digits without leading zeros, its
// fraction digits without trailing zeros.
struct Decimal {
    std::string_view integer;
    std::string_view fraction;
};

// The digits with at most one "." or ",", cut back to the last digit, when they read as a
// number with `decimalSeparator`.
bool ReadDecimal(std::string_view text, char decimalSeparator, std::size_t& length,
                 std::size_t& separatorAt) {
    length = 0;  // one past the last digit
    separatorAt = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            length = i + 1;
        } else if ((c == '.' || c == ',') && separatorAt == std::string_view::npos) {
            separatorAt = i;
        } else {
            break;
        }
    }
    if (length == 0) return false;
    if (separatorAt >= length) separatorAt = std::string_view::npos;
    return separatorAt == std::string_view::npos || text[separatorAt] == decimalSeparator;
}

Decimal DecimalOf(std::string_view text, char decimalSeparator) {
    std::size_t length = 0;
    std::size_t separatorAt = 0;
    ReadDecimal(text, decimalSeparator, length, separatorAt);
    Decimal d;
    d.integer = text.substr(0, std::min(length, separatorAt));
    if (separatorAt != std::string_view::npos) {
        d.fraction = text.substr(separatorAt + 1, length - separatorAt - 1);
    }
    while (!d.integer.empty() && d.integer.front() == '0') d.integer.remove_prefix(1);
    while (!d.fraction.empty() && d.fraction.back() == '0') d.fraction.remove_suffix(1);
    return d;
}

}  // namespace

bool LeadingNumber(std::string_view text, char decimalSeparator, double& number) {
    std::size_t lastDigit = 0;
    std::size_t separatorAt = 0;
    if (!ReadDecimal(text, decimalSeparator, lastDigit, separatorAt)) return false;
    // The digits with "." for the separator and a 0 before a leading one.
    char small[64];
    std::string large;
    char* digits = small;
    const std::size_t length = lastDigit + 1;
    if (length > sizeof small) {
        large.resize(length);
        digits = large.data();
    }
    digits[0] = '0';
    std::memcpy(digits + 1, text.data(), lastDigit);
    if (separatorAt != std::string_view::npos) digits[1 + separatorAt] = '.';
    const auto result = std::from_chars(digits, digits + length, number, std::chars_format::fixed);
    return result.ec == std::errc() && result.ptr == digits + length;
}

int CompareLeadingNumbers(std::string_view a, std::string_view b, char decimalSeparator) {
    const Decimal x = DecimalOf(a, decimalSeparator);
    const Decimal y = DecimalOf(b, decimalSeparator);
    if (x.integer.size() != y.integer.size()) return x.integer.size() < y.integer.size() ? -1 : 1;
    if (const int c = x.integer.compare(y.integer); c != 0) return c < 0 ? -1 : 1;
    if (const int c = x.fraction.compare(y.fraction); c != 0) return c < 0 ? -1 : 1;
    return 0;
}

namespace {

// A stable merge sort spread over the processor's cores, into `buffer` and back: each core
// sorts a share (short runs by insertion, then merges of doubling width), then pairs of
// sorted shares are merged, also side by side. However the comparisons answer, every step
// stays within its range.
template <class T, class Less>
void ParallelStableSort(T* items, T* buffer, std::size_t count, const Less& less) {
    constexpr std::size_t kSmall = 1 << 16;
    constexpr std::size_t kRun = 24;
    std::size_t shares = 1;
    while (shares * 2 <= WorkerCount() && count / (shares * 2) >= kSmall) shares *= 2;
    std::vector<std::size_t> bounds;
    for (std::size_t k = 0; k <= shares; ++k) bounds.push_back(count * k / shares);
    RunSideBySide(shares, [&](std::size_t k) {
        const std::size_t lo = bounds[k];
        const std::size_t hi = bounds[k + 1];
        for (std::size_t run = lo; run < hi; run += kRun) {
            const std::size_t end = std::min(hi, run + kRun);
            for (std::size_t i = run + 1; i < end; ++i) {
                T item = items[i];
                std::size_t j = i;
                for (; j > run && less(item, items[j - 1]); --j) items[j] = items[j - 1];
                items[j] = item;
            }
        }
        T* from = items;
        T* to = buffer;
        for (std::size_t width = kRun; width < hi - lo; width *= 2) {
            for (std::size_t left = lo; left < hi; left += 2 * width) {
                const std::size_t middle = std::min(hi, left + width);
                const std::size_t right = std::min(hi, left + 2 * width);
                std::merge(from + left, from + middle, from + middle, from + right, to + left, less);
            }
            std::swap(from, to);
        }
        if (from != items) std::copy(from + lo, from + hi, items + lo);
    });
    for (std::size_t width = 1; width < shares; width *= 2) {
        RunSideBySide(shares / (2 * width), [&](std::size_t pair) {
            const std::size_t left = bounds[pair * 2 * width];
            const std::size_t middle = bounds[pair * 2 * width + width];
            const std::size_t right = bounds[pair * 2 * width + 2 * width];
            std::merge(items + left, items + middle, items + middle, items + right, buffer + left,
                       less);
            std::copy(buffer + left, buffer + right, items + left);
        });
    }
}

}  // namespace

SortKeys::KeyArray::KeyArray(std::size_t size) : m_size(size) {
    if (size != 0) m_keys = static_cast<Key*>(platform::AllocateLarge(size * sizeof(Key)));
}

SortKeys::KeyArray::~KeyArray() {
    if (m_keys != nullptr) platform::FreeLarge(m_keys, m_size * sizeof(Key));
}

SortKeys::SortKeys(std::size_t rows, char decimalSeparator, TextOf textOf, Prefetch prefetch)
    : m_separator(decimalSeparator),
      m_textOf(std::move(textOf)),
      m_prefetch(std::move(prefetch)),
      m_keys(rows) {}

void SortKeys::Load(Key& key, std::string_view text, std::size_t offset) {
    unsigned char bytes[16] = {};
    if (offset < text.size()) {
        std::memcpy(bytes, text.data() + offset, std::min<std::size_t>(16, text.size() - offset));
    }
    for (unsigned char& byte : bytes) {
        // UTF-8 byte order is code point order; UTF-16 puts U+10000 and above (lead bytes F0
        // to F4) before U+E000 to U+FFFF (lead bytes EE and EF, which are never continuation
        // bytes). Moving EE and EF above F4, where no UTF-8 byte lies, gives UTF-16 order.
        if (byte == 0xEE || byte == 0xEF) byte = static_cast<unsigned char>(byte + (0xF5 - 0xEE));
    }
    key.high = key.low = 0;
    for (int i = 0; i < 8; ++i) {
        key.high = (key.high << 8) | bytes[i];
        key.low = (key.low << 8) | bytes[8 + i];
    }
    key.more = text.size() > offset + 16;
}

void SortKeys::SetMissing(std::size_t place) {
    m_keys[place] = Key{0, 0, 0.0, std::uint32_t(place), 0, 0, 0};
}

void SortKeys::Set(std::size_t place, std::string_view text) {
    Key key{0, 0, 0.0, std::uint32_t(place), 2, 0, 0};
    if (TrimBlanks(text).empty()) {
        key.rank = 1;
    } else if (const std::optional<IpAddress> ip = byAddress ? ParseIp(text) : std::nullopt) {
        // 168.3.0.1 before 168.245.0.1: an address is four numbers, not a decimal fraction.
        key.rank = 4;
        key.number = ip->v6 ? 1.0 : 0.0;
        for (int i = 0; i < 8; ++i) {
            key.high = (key.high << 8) | ip->bytes[std::size_t(i)];
            key.low = (key.low << 8) | ip->bytes[std::size_t(8 + i)];
        }
    } else {
        Load(key, text, 0);
        if (LeadingNumber(text, m_separator, key.number)) {
            key.rank = 3;
            // Up to 15 significant digits a double tells every two numbers apart.
            std::size_t digits = 0;
            bool significant = false;
            for (const char c : text) {
                if (c >= '0' && c <= '9') {
                    significant |= c != '0';
                    digits += significant;
                } else if (c != '.' && c != ',') {
                    break;
                }
            }
            key.inexact = digits > 15;
        }
    }
    m_keys[place] = key;
}

int SortKeys::CompareExactly(const Key& a, const Key& b) const {
    // The text of one place is valid only until the next call on this thread: keep a copy.
    const std::string first(m_textOf(a.place));
    return CompareLeadingNumbers(first, m_textOf(b.place), m_separator);
}

// Missing cells, then blank ones, then the rest; among the rest, leading numbers when both
// have one, then the text 16 bytes at a time.
int SortKeys::CompareText(const Key& a, const Key& b, bool descending) {
    int c = 0;
    if (a.high != b.high) {
        c = a.high < b.high ? -1 : 1;
    } else if (a.low != b.low) {
        c = a.low < b.low ? -1 : 1;
    }
    return descending ? -c : c;
}

int SortKeys::CompareFirst(const Key& a, const Key& b, bool descending) const {
    const int rankA = a.rank < 2 ? a.rank : 2;
    const int rankB = b.rank < 2 ? b.rank : 2;
    int c = 0;
    if (rankA != rankB) {
        c = rankA < rankB ? -1 : 1;
    } else if (rankA < 2) {
        c = 0;
    } else if ((a.rank == 4) != (b.rank == 4)) {
        c = a.rank == 4 ? -1 : 1;
    } else if (a.rank == 4) {
        c = a.number != b.number ? (a.number < b.number ? -1 : 1) : 0;
        if (c == 0) return CompareText(a, b, descending);
    } else if (a.rank == 3 && b.rank == 3 && a.number != b.number) {
        c = a.number < b.number ? -1 : 1;
    } else {
        // Long numbers that the doubles could not tell apart.
        if (a.rank == 3 && b.rank == 3 && (a.inexact || b.inexact)) c = CompareExactly(a, b);
        if (c == 0) return CompareText(a, b, descending);
    }
    return descending ? -c : c;
}

// Runs of keys that agree so far but whose texts go on are sorted again further in. Keys that
// agree all through keep their present order: ties always fall to the place.
template <class Compare>
void SortKeys::QueueUndecided(std::vector<Run>& runs, std::size_t begin, std::size_t end,
                              std::size_t offset, const Compare& compare) const {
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
}

void SortKeys::Refine(std::vector<Run> runs, bool descending, Progress* progress) {
    const auto byText = [descending](const Key& a, const Key& b) { return CompareText(a, b, descending); };
    while (!runs.empty()) {
        const Run run = runs.back();
        runs.pop_back();
        CheckProgress(progress);
        Key* const begin = m_keys.begin() + run.begin;
        Key* const end = m_keys.begin() + run.end;
        // The texts lie all over the store: each is asked for ahead of its turn.
        for (Key* k = begin; k != end; ++k) {
            if (m_prefetch) {
                if (end - k > 32) m_prefetch(k[32].place, 0);
                if (end - k > 16) m_prefetch(k[16].place, 1);
            }
            Load(*k, m_textOf(k->place), run.offset);
        }
        std::sort(begin, end, [&](const Key& a, const Key& b) {
            const int c = byText(a, b);
            return c != 0 ? c < 0 : a.place < b.place;
        });
        QueueUndecided(runs, run.begin, run.end, run.offset + 16, byText);
    }
}

std::vector<std::uint32_t> SortKeys::Sort(bool descending, Progress* progress) {
    const auto first = [this, descending](const Key& a, const Key& b) {
        return CompareFirst(a, b, descending);
    };
    // The rules are not transitive when cells with and without a leading number meet (2 < 10
    // by number, 10 < "10,5" and "10,5" < 2 by text), so the first pass must be a sort that
    // stays within bounds whatever the comparisons say; a merge sort does. Later passes
    // compare bytes only, a total order.
    {
        const KeyArray buffer(m_keys.size());
        ParallelStableSort(m_keys.data(), buffer.data(), m_keys.size(), [&](const Key& a, const Key& b) {
            const int c = first(a, b);
            return c != 0 ? c < 0 : a.place < b.place;
        });
    }
    CheckProgress(progress);
    if (progress != nullptr) progress->Advance(m_keys.size());
    std::vector<Run> undecided;
    QueueUndecided(undecided, 0, m_keys.size(), 16, first);

    // The runs are apart from each other, so they are refined side by side: each helper takes
    // a share of about the same number of keys.
    std::size_t undecidedKeys = 0;
    for (const Run& run : undecided) undecidedKeys += run.end - run.begin;
    const std::size_t shares = SharesOf(undecidedKeys);
    std::vector<std::vector<Run>> shared(shares);
    std::size_t given = 0;
    for (const Run& run : undecided) {
        shared[std::min(shares - 1, given * shares / std::max<std::size_t>(undecidedKeys, 1))]
            .push_back(run);
        given += run.end - run.begin;
    }
    RunSideBySide(shares, [&](std::size_t k) { Refine(std::move(shared[k]), descending, progress); });

    std::vector<std::uint32_t> order;
    order.reserve(m_keys.size());
    for (const Key& key : m_keys) order.push_back(key.place);
    return order;
}

}  // namespace botsift
