/*
 * Holds growing text in one malloc block and offers helpers that cut, trim and decode text. Bytes
 * enter a Text through Reserve, which grows the block and maps pages ahead where needed, and
 * Append then counts them in. The members keep m_size and m_mapped within m_capacity, and the
 * subtractions in Reserve and Room rely on that. Several helpers return views into the caller's
 * text instead of copies, so that text must outlive them.
 */
#include "botsift/base/text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "botsift/base/platform.h"
#include "botsift/base/scan.h"

namespace botsift {

Text::~Text() { std::free(m_data); }

Text::Text(Text&& other) noexcept
    : m_data(other.m_data),
      m_size(other.m_size),
      m_capacity(other.m_capacity),
      m_mapped(other.m_mapped) {
    // The source is left empty but usable: its next Reserve starts a new block from null.
    other.m_data = nullptr;
    other.m_size = other.m_capacity = other.m_mapped = 0;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        m_mapped = other.m_mapped;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = other.m_mapped = 0;
    }
    return *this;
}

void Text::Grow(std::size_t capacity) {
    // realloc moves large blocks by remapping pages, not by copying them.
    void* grown = std::realloc(m_data, capacity == 0 ? 1 : capacity);
    if (grown == nullptr) throw std::bad_alloc();
    m_data = static_cast<char*>(grown);
    m_capacity = capacity;
    // What was mapped in stays so: realloc moves or copies the whole old block.
    if (m_mapped > capacity) m_mapped = capacity;
}

void Text::MapAhead(std::size_t end) {
    // A long line fills a big block from end to end: its pages are mapped in ahead of the
    // reading, many at a time, instead of a fault for each. Small blocks are left to faults.
    constexpr std::size_t kLongText = std::size_t(16) << 20;
    constexpr std::size_t kAhead = std::size_t(16) << 20;
    if (m_capacity < kLongText) {
        // Counting the whole block as mapped keeps Reserve from calling again before its end is
        // reached.
        m_mapped = m_capacity;
        return;
    }
    // With a capacity of 64 MiB and an end at 20 MiB, pages are mapped up to 36 MiB, and nothing
    // more happens until the text gets that far.
    const std::size_t until = std::min(m_capacity, end + kAhead);
    if (until > m_mapped) platform::Prefault(m_data + m_mapped, until - m_mapped);
    m_mapped = until;
}

// Returns where the next bytes go but leaves m_size alone; whoever writes them must count them.
// The block may move, so earlier pointers into it become invalid.
char* Text::Reserve(std::size_t extra) {
    if (extra > m_capacity - m_size) {
        // Rules out overflow before the sum below is formed.
        if (extra > SIZE_MAX / 2 - m_size) throw std::bad_alloc();
        std::size_t wanted = m_size + extra;
        // Growing by half keeps repeated appends cheap: capacity 100 with 90 used and 20 more
        // wanted gives 150, while 200 more gives 290.
        std::size_t grown = m_capacity + m_capacity / 2;
        Grow(grown > wanted ? grown : wanted);
    }
    if (m_size + extra >= m_mapped) MapAhead(m_size + extra);
    return m_data + m_size;
}

std::size_t Text::Room() const { return m_capacity - m_size; }

// The bytes must not lie in this same Text, since Reserve may move the block before they are
// copied.
void Text::Append(std::string_view bytes) {
    if (bytes.empty()) return;
    std::memcpy(Reserve(bytes.size()), bytes.data(), bytes.size());
    m_size += bytes.size();
}

void Text::Consume(std::size_t n) {
    if (n >= m_size) {
        m_size = 0;
        return;
    }
    // The two ranges can overlap, which memmove allows and memcpy does not. The capacity is kept
    // for reuse.
    std::memmove(m_data, m_data + n, m_size - n);
    m_size -= n;
}

void Text::Truncate(std::size_t newSize) {
    if (newSize < m_size) m_size = newSize;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    }
    return true;
}

namespace {

// Every byte belongs to a well-formed UTF-8 character.
bool IsWellFormedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8CharAt(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace

// Decodes percent escapes once, so "%2541" gives "%41". Returns nullopt when nothing was decoded,
// when an escape yields a control character, as "%0A" does, or when the result is not well-formed
// UTF-8. A broken escape such as "%zz" is kept as it stands.
std::optional<std::string> DecodedUrl(std::string_view url) {
    if (url.find('%') == std::string_view::npos) return std::nullopt;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string decoded;
    decoded.reserve(url.size());
    bool escaped = false;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%' && i + 2 < url.size() && hex(url[i + 1]) >= 0 && hex(url[i + 2]) >= 0) {
            const char byte = char(hex(url[i + 1]) * 16 + hex(url[i + 2]));
            if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) return std::nullopt;
            decoded += byte;
            escaped = true;
            i += 2;
        } else {
            decoded += url[i];
        }
    }
    if (!escaped || !IsWellFormedUtf8(decoded)) return std::nullopt;
    return decoded;
}

std::string GroupedNumber(std::uint64_t n) {
    std::string digits = std::to_string(n);
    // Works from the right so that the remaining positions stay valid: 1234567 becomes 1234,567
    // and then 1,234,567.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

// Control characters count as blanks too. The cast keeps bytes from 0x80 up, which may be negative
// as char, from being trimmed.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

const char* FindLineEnd(const char* begin, const char* end) {
    return detail::FindCrOrLf(begin, end);
}

std::vector<std::string_view> CutLines(std::string_view text) {
    std::vector<std::string_view> lines;
    const char* p = text.data();
    const char* const end = p + text.size();
    // A line break at the very end adds no empty line, because the loop stops once p reaches the
    // end. Empty lines in between are kept.
    while (p != end) {
        const char* eol = FindLineEnd(p, end);
        lines.emplace_back(p, std::size_t(eol - p));
        p = SkipLineBreak(eol, end);
    }
    return lines;
}

std::string ReduceQuotePairs(std::string_view slice) {
    std::string out;
    out.reserve(slice.size());
    for (std::size_t i = 0; i < slice.size(); ++i) {
        out += slice[i];
        // Skips the second quote of a pair, so a""b becomes a"b, and four quotes become two.
        if (slice[i] == '"' && i + 1 < slice.size() && slice[i + 1] == '"') ++i;
    }
    return out;
}

std::string FieldString(const RawField& field) {
    return field.pairs ? ReduceQuotePairs(field.slice) : std::string(field.slice);
}

std::vector<std::string> SplitFields(std::string_view line, char delimiter) {
    std::vector<std::string> fields;
    FieldSplitter splitter(line, delimiter);
    RawField field;
    while (splitter.Next(field)) fields.push_back(FieldString(field));
    // The fields are copies, so they may outlive the line.
    return fields;
}

}  // namespace botsift
