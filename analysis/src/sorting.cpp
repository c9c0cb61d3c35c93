#include "botsift/sorting.h"

#include <algorithm>
#include <charconv>
#include <string>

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

void SortKeys::AddMissing(std::uint32_t row) { m_keys.push_back(Key{nullptr, 0, row, 0.0, 0}); }

void SortKeys::Add(std::uint32_t row, std::string_view text) {
    Key key{text.data(), std::uint32_t(text.size()), row, 0.0, 2};
    if (TrimBlanks(text).empty()) {
        key.rank = 1;
    } else if (LeadingNumber(text, m_separator, key.number)) {
        key.rank = 3;
    }
    m_keys.push_back(key);
}

std::vector<std::uint32_t> SortKeys::Sort(bool descending) {
    const auto compare = [](const Key& a, const Key& b) -> int {
        const int rankA = a.rank < 2 ? a.rank : 2;
        const int rankB = b.rank < 2 ? b.rank : 2;
        if (rankA != rankB) return rankA < rankB ? -1 : 1;
        if (rankA < 2) return 0;
        if (a.rank == 3 && b.rank == 3 && a.number != b.number) return a.number < b.number ? -1 : 1;
        return CompareUtf16Order(std::string_view(a.text, a.length), std::string_view(b.text, b.length));
    };
    if (descending) {
        std::stable_sort(m_keys.begin(), m_keys.end(),
                         [&](const Key& a, const Key& b) { return compare(b, a) < 0; });
    } else {
        std::stable_sort(m_keys.begin(), m_keys.end(),
                         [&](const Key& a, const Key& b) { return compare(a, b) < 0; });
    }
    std::vector<std::uint32_t> order;
    order.reserve(m_keys.size());
    for (const Key& key : m_keys) order.push_back(key.row);
    m_keys.clear();
    m_keys.shrink_to_fit();
    return order;
}

}  // namespace botsift
