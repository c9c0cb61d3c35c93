#pragma once

// Text rules shared by the whole analysis: the decoded text buffer, the ASCII comparisons,
// line cutting and field splitting.
//
// A log's text is held as UTF-8. Every delimiter, marker, field name and signature of the
// format is ASCII, and an ASCII byte never occurs inside a UTF-8 multi-byte sequence, so
// cutting and matching on these bytes gives the same lines, fields and matches as working
// on the UTF-16 code units the text stands for. For the same reason a prefix compared with
// an ASCII constant is equal in bytes exactly when it is equal in code units.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/base/scan.h"

namespace botsift {

// A growable byte buffer holding decoded text. Unlike std::string it never zero-fills what it
// reserves, and it grows large blocks in place, so a file can be read straight into it.
class Text {
public:
    Text() = default;
    ~Text();
    Text(Text&& other) noexcept;
    Text& operator=(Text&& other) noexcept;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    const char* data() const { return m_data; }
    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::string_view view() const { return {m_data, m_size}; }

    // Makes room for at least `extra` more bytes and returns where they go; Commit() says how
    // many were written. Grows by half again when it has to, so appends stay linear.
    char* Reserve(std::size_t extra);
    // Bytes free after the end without growing.
    std::size_t Room() const;
    void Commit(std::size_t n) { m_size += n; }
    // Drops the first n bytes.
    void Consume(std::size_t n);
    void Append(std::string_view bytes);
    void Truncate(std::size_t newSize);

private:
    void Grow(std::size_t capacity);
    void MapAhead(std::size_t end);

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_mapped = 0;  // the bytes from the start known to be mapped in
};

// U+FFFD, which stands for what could not be decoded, in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Writes a code point as UTF-8 and returns where the next one goes.
inline char* PutCodePoint(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

// A quick hash of a text, eight bytes at a time; for tables of a log's repeated texts.
inline std::uint64_t HashText(std::string_view text) {
    std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ text.size();
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 32;
    }
    for (; i < text.size(); ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 0x100000001B3ull;
    return hash ^ (hash >> 29);
}

// The same bytes: a compare for short texts that needs no library call.
inline bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) return false;
    }
    for (; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

// Same length, and equal once a to z are changed to A to Z.
bool AsciiEqualNoCase(std::string_view a, std::string_view b);

// The first prefix.size() characters of `text` (all of it when shorter) equal `prefix`,
// ignoring the case of a to z. A shorter text never matches.
inline bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

// What a byte of 0x80 and above that starts a UTF-8 character needs after it: the number of
// continuation bytes, and the range of the first of them (the others take 0x80 to 0xBF), which
// rules out overlong forms, surrogates and anything above U+10FFFF. False: it starts none.
inline bool Utf8LeadByte(unsigned char lead, int& need, unsigned char& low, unsigned char& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return false;
    }
    return true;
}

// The length of the UTF-8 character at text[at] (1 to 4) when it is whole and well formed (see
// Utf8LeadByte); otherwise 0, and `bad`, when given, the length of the longest start of a
// character there (at least 1), which stands as one U+FFFD.
inline std::size_t Utf8CharAt(std::string_view text, std::size_t at, std::size_t* bad = nullptr) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    int need = 0;
    unsigned char low = 0, high = 0;
    std::size_t end = at + 1;
    if (Utf8LeadByte(lead, need, low, high)) {
        for (; need > 0 && end < text.size(); --need, ++end) {
            const auto next = static_cast<unsigned char>(text[end]);
            if (next < low || next > high) break;
            low = 0x80;
            high = 0xBF;
        }
        if (need == 0) return end - at;
    }
    if (bad != nullptr) *bad = end - at;
    return 0;
}

// A URL written with percent-escapes, decoded: "/%E6%96%B0%E9%97%BB/" is "/新闻/". Nothing
// when it holds no escape, or when what they stand for is no UTF-8 text or holds a control
// character; an escape that is not "%" and two hex digits stays as it is.
std::optional<std::string> DecodedUrl(std::string_view url);

// The number with "," between groups of three digits: "5,476,341".
std::string GroupedNumber(std::uint64_t n);

// Removes leading and trailing characters up to and including the space (U+0000 to U+0020).
std::string_view TrimBlanks(std::string_view text);

// Where the line that starts at `begin` ends: the first CR or LF, or `end`.
const char* FindLineEnd(const char* begin, const char* end);

// Where the next line starts after the line break at `eol` (CR LF, lone CR or lone LF).
inline const char* SkipLineBreak(const char* eol, const char* end) {
    if (eol == end) return end;
    if (*eol == '\r' && eol + 1 != end && eol[1] == '\n') return eol + 2;
    return eol + 1;
}

// The text's lines, without their breaks. A break at the very end starts no further line.
std::vector<std::string_view> CutLines(std::string_view text);

// One field of a line as the splitter finds it: a slice of the line. A quoted field's slice
// lies between its quotes; when `pairs` is set it still holds doubled quotes ("") that stand
// for one quote each.
struct RawField {
    std::string_view slice;
    bool pairs = false;
};

// Cuts a line into fields at a one-character delimiter. A field that begins with a double
// quote runs to the next quote not directly followed by another one, or to the end of the
// line; reading goes on right after the closing quote, where a delimiter ends the field and
// any other character starts the next field at once. Nothing is trimmed; a delimiter that is
// the line's last character is followed by one more, empty, field; an empty line has none.
// With `quotes` false, a quote is an ordinary character: the line is cut at every delimiter.
class FieldSplitter {
public:
    FieldSplitter(std::string_view line, char delimiter, bool quotes = true)
        : m_pos(line.data()),
          m_end(line.data() + line.size()),
          m_delimiter(delimiter),
          m_quotes(quotes),
          m_state(line.empty() ? State::Done : State::Field) {}

    // The next field, or false when the line has no more.
    bool Next(RawField& field);
    // Where the rest of the line begins (the start of the next field).
    const char* Position() const { return m_pos; }

private:
    enum class State { Field, TrailingEmpty, Done };
    const char* m_pos;
    const char* m_end;
    char m_delimiter;
    bool m_quotes;
    State m_state;
};

inline bool FieldSplitter::Next(RawField& field) {
    switch (m_state) {
        case State::Done:
            return false;
        case State::TrailingEmpty:
            field = RawField{std::string_view(m_end, 0), false};
            m_state = State::Done;
            return true;
        case State::Field:
            break;
    }

    if (m_quotes && *m_pos == '"') {
        const char* const open = m_pos + 1;
        const char* p = open;
        bool pairs = false;
        for (;;) {
            const char* quote = detail::FindByte(p, m_end, '"');
            if (quote == m_end) {
                // Never closed: the field takes the rest of the line.
                field = RawField{std::string_view(open, std::size_t(m_end - open)), pairs};
                m_pos = m_end;
                m_state = State::Done;
                return true;
            }
            if (quote + 1 != m_end && quote[1] == '"') {
                pairs = true;
                p = quote + 2;
                continue;
            }
            field = RawField{std::string_view(open, std::size_t(quote - open)), pairs};
            m_pos = quote + 1;
            break;
        }
        if (m_pos == m_end) {
            m_state = State::Done;
        } else if (*m_pos == m_delimiter) {
            ++m_pos;
            if (m_pos == m_end) m_state = State::TrailingEmpty;
        }
        // Any other character starts the next field at once.
        return true;
    }

    const char* delimiter = detail::FindByte(m_pos, m_end, m_delimiter);
    field = RawField{std::string_view(m_pos, std::size_t(delimiter - m_pos)), false};
    if (delimiter == m_end) {
        m_pos = m_end;
        m_state = State::Done;
    } else {
        m_pos = delimiter + 1;
        if (m_pos == m_end) m_state = State::TrailingEmpty;
    }
    return true;
}

// A quoted field's slice with each pair of double quotes reduced to one.
std::string ReduceQuotePairs(std::string_view slice);

// The field's text: its slice, with quote pairs reduced when it has any.
std::string FieldString(const RawField& field);

// All fields of a line, as texts.
std::vector<std::string> SplitFields(std::string_view line, char delimiter);

// `seconds` since 1970 in local time, as strftime's `format` writes it.
inline std::string LocalTimeText(std::int64_t seconds, const char* format) {
    const std::time_t time = std::time_t(seconds);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &time);
#else
    localtime_r(&time, &local);
#endif
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &local));
}

}  // namespace botsift
