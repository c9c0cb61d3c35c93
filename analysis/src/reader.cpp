/*
 * Turns ANSI, UTF-8 or UTF-16 bytes into UTF-8 text, a piece at a time. The caller asks
 * TextDecoder for a buffer, fills it and reports the count with Put, until the input ends or Done
 * says stop; Finish must then run once to settle what was cut short. Unless the encoding is given,
 * the first three bytes are held back to look for a byte order mark. Characters split between
 * pieces survive as state in the decoder. TextStream drives this loop from a range of a file,
 * DecodeBytes from memory, and a NUL character ends the text in each encoding.
 */
#include "botsift/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace botsift {
namespace {

// One bit or one value per byte of a word, for testing eight bytes at once.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kOnes = 0x0101010101010101ull;

// memcpy allows any alignment. The byte order of the machine does not matter, since the tests on
// the word treat its bytes alike.
std::uint64_t Load8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Index of the first byte that is 0x00 or 0x80 and above, or n.
std::size_t FirstNulOrHigh(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t w = Load8(p + i);
        // Subtracting 1 from a 00 byte borrows and sets its top bit, and ~w rules out bytes that
        // had it already: 00 gives 80, 01 gives 00. A borrow can mark a byte wrongly only above a
        // real zero, so the yes-or-no answer is exact.
        const bool hasZero = ((w - kOnes) & ~w & kHighBits) != 0;
        if (hasZero || (w & kHighBits) != 0) break;
    }
    // Finds the exact place inside the word that stopped the loop above, and covers the last bytes
    // that do not fill a word.
    for (; i < n; ++i) {
        if (p[i] == 0 || p[i] >= 0x80) return i;
    }
    return n;
}

constexpr std::size_t kUnitBatch = 4096;

}  // namespace

// Gives the encoding and how many marker bytes to skip. Heads shorter than a marker are allowed:
// EF BB alone is Ansi with marker length 0, while FF FE 41 is Utf16Le with length 2, leaving one
// byte of text.
Encoding DetectEncoding(std::string_view head, std::size_t& markerLength) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
    markerLength = 2;
    if (head.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return Encoding::Utf16Le;
    if (head.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return Encoding::Utf16Be;
    markerLength = 3;
    if (head.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        return Encoding::Utf8;
    }
    markerLength = 0;
    return Encoding::Ansi;
}

// A piece of 0 becomes 1, since an empty buffer would keep DecodeBytes looping without progress.
// With a known encoding no marker is looked for, so one at the start would be decoded as text.
TextDecoder::TextDecoder(std::size_t piece, std::optional<Encoding> known)
    : m_piece(piece == 0 ? 1 : piece) {
    if (known) {
        m_detecting = false;
        m_encoding = *known;
    }
}

std::span<char> TextDecoder::NextBuffer() {
    if (m_detecting) {
        // Offers just the bytes still missing from the head, so nothing beyond the third byte is
        // read before the encoding is known.
        return {reinterpret_cast<char*>(m_head) + m_headLength, 3 - m_headLength};
    }
    switch (m_encoding) {
        case Encoding::Ansi:
        case Encoding::Utf8: {
            // Read straight into the text; its room is reused once the reader has consumed.
            if (m_out.Room() < m_piece / 2) m_out.Reserve(m_piece);
            // Points at uncommitted room behind the text. PutAnsi and PutUtf8 find the bytes again
            // with Reserve(0), so nothing may be added to the text between this call and Put.
            char* tail = m_out.Reserve(1);
            return {tail, std::min(m_out.Room(), m_piece)};
        }
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            if (m_raw.size() != m_piece) m_raw.resize(m_piece);
            return {m_raw.data(), m_raw.size()};
    }
    return {};
}

void TextDecoder::Put(std::size_t n) {
    if (n == 0 || m_done) return;
    if (m_detecting) {
        m_headLength += n;
        if (m_headLength == 3) Decide();
        return;
    }
    switch (m_encoding) {
        case Encoding::Ansi:
            PutAnsi(n);
            break;
        case Encoding::Utf8:
            PutUtf8(n);
            break;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            PutUtf16(reinterpret_cast<const unsigned char*>(m_raw.data()), n);
            break;
    }
}

// Runs once, on three bytes or, from Finish, on fewer.
void TextDecoder::Decide() {
    std::size_t skip = 0;
    m_encoding =
        DetectEncoding(std::string_view(reinterpret_cast<const char*>(m_head), m_headLength), skip);
    // Must be cleared before the Put below, which would otherwise count the same bytes as head
    // again.
    m_detecting = false;
    const std::size_t rest = m_headLength - skip;
    if (rest == 0) return;
    if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be) {
        PutUtf16(m_head + skip, rest);
    } else {
        // Places the bytes where NextBuffer would have had them read, so that Put can treat them
        // like any other piece.
        std::memcpy(m_out.Reserve(rest), m_head + skip, rest);
        Put(rest);
    }
}

void TextDecoder::PutAnsi(std::size_t n) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(m_out.Reserve(0));
    // With a lead byte carried over, even a plain first byte may be its trail byte, so the
    // shortcut for ASCII is not taken.
    std::size_t plain = m_carry.empty() ? FirstNulOrHigh(bytes, n) : 0;
    if (plain == n) {
        m_out.Commit(n);
        return;
    }
    // The text ends at this NUL. With a carry, the path below handles it instead, so that the
    // carried byte is flushed too.
    if (bytes[plain] == 0 && m_carry.empty()) {
        m_out.Commit(plain);
        m_nulSeen = true;
        m_done = true;
        return;
    }
    m_out.Commit(plain);
    // Copy the rest out first: decoding may move the text.
    std::string rest(reinterpret_cast<const char*>(bytes + plain), n - plain);
    const std::size_t nul = rest.find('\0');
    if (nul != std::string::npos) {
        rest.resize(nul);
        m_nulSeen = true;
        m_done = true;
    }
    // m_done is true only if a NUL was found, which makes this the last piece: a lone lead byte is
    // then written out rather than kept.
    platform::AppendDefaultCodePage(rest, m_carry, m_done, m_out);
}

// Checks one piece and remembers an unfinished character: m_need counts the bytes still due, m_low
// and m_high bound the next one. E2 82 at the end of a piece leaves m_need at 1, and AC at the
// start of the next completes it.
bool TextDecoder::ValidateUtf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (m_need == 0) {
            while (i + 8 <= n && (Load8(p + i) & kHighBits) == 0) i += 8;
            if (i == n) break;
            const unsigned char b = p[i++];
            if (b < 0x80) continue;
            m_low = 0x80;
            m_high = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) {
                m_need = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                m_need = 2;
                if (b == 0xE0) m_low = 0xA0;   // no overlong forms
                if (b == 0xED) m_high = 0x9F;  // no surrogates
            } else if (b >= 0xF0 && b <= 0xF4) {
                m_need = 3;
                if (b == 0xF0) m_low = 0x90;
                if (b == 0xF4) m_high = 0x8F;  // nothing above U+10FFFF
            } else {
                return false;
            }
        } else {
            const unsigned char b = p[i++];
            // The narrowed limits hold for the second byte of a character alone: E0 80 fails
            // against A0, while E0 A0 80 passes because the range is reset after A0.
            if (b < m_low || b > m_high) return false;
            m_low = 0x80;
            m_high = 0xBF;
            --m_need;
        }
    }
    return true;
}

void TextDecoder::PutUtf8(std::size_t n) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(m_out.Reserve(0));
    if (!ValidateUtf8(bytes, n)) {
        // One bad byte voids the text: Finish empties the output when it sees this flag.
        m_invalid = true;
        m_done = true;
        return;
    }
    if (m_nulSeen) return;  // validated in place, not kept
    const void* nul = std::memchr(bytes, 0, n);
    if (nul == nullptr) {
        m_out.Commit(n);
        return;
    }
    // m_done stays false here, so later pieces keep coming and a bad byte after the NUL still
    // makes the text invalid.
    m_out.Commit(std::size_t(static_cast<const unsigned char*>(nul) - bytes));
    m_nulSeen = true;  // the text ends here; the rest is still validated
}

// Writes one to four bytes and moves `out` past them. The caller must have reserved the room.
void TextDecoder::EmitCodePoint(char32_t cp, char*& out) {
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
}

// A high surrogate waits in m_pendingHigh for its partner, possibly into the next piece. D83D then
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired half becomes U+FFFD, and the
// unit after a lone high one is still handled in its own right.
void TextDecoder::EmitUnit(char16_t unit, char*& out) {
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (m_pendingHigh != 0) {
        const char16_t first = m_pendingHigh;
        m_pendingHigh = 0;
        if (low) {
            EmitCodePoint(0x10000 + ((char32_t(first) - 0xD800) << 10) + (unit - 0xDC00), out);
            return;
        }
        EmitCodePoint(0xFFFD, out);
    }
    if (high) {
        m_pendingHigh = unit;
    } else {
        EmitCodePoint(low ? char32_t(0xFFFD) : char32_t(unit), out);
    }
}

void TextDecoder::PutUtf16(const unsigned char* bytes, std::size_t n) {
    const bool little = m_encoding == Encoding::Utf16Le;
    std::size_t i = 0;
    while (i < n && !m_done) {
        // Each unit writes at most three bytes; a surrogate pair writes four for two units.
        char* const start = m_out.Reserve(kUnitBatch * 3 + 4);
        // The four spare bytes leave room for the U+FFFD of a high surrogate left waiting by an
        // earlier batch.
        char* out = start;
        for (std::size_t units = 0; units < kUnitBatch && i < n; ++units) {
            unsigned char first;
            if (m_hasOdd) {
                first = m_odd;
                m_hasOdd = false;
            } else {
                first = bytes[i++];
                // The last byte has no partner yet, so it waits for the next piece: 41 00 42 in
                // little-endian order emits "A" and keeps 42.
                if (i == n) {
                    m_hasOdd = true;
                    m_odd = first;
                    break;
                }
            }
            const unsigned char second = bytes[i++];
            const char16_t unit =
                little ? char16_t(first | (second << 8)) : char16_t((first << 8) | second);
            if (unit == 0) {
                if (m_pendingHigh != 0) EmitCodePoint(0xFFFD, out);
                m_pendingHigh = 0;
                m_nulSeen = true;
                m_done = true;
                break;
            }
            EmitUnit(unit, out);
        }
        m_out.Commit(std::size_t(out - start));
    }
}

void TextDecoder::Finish() {
    // Input shorter than three bytes never reached Decide through Put.
    if (m_detecting) Decide();
    switch (m_encoding) {
        case Encoding::Ansi:
            if (!m_carry.empty()) platform::AppendDefaultCodePage({}, m_carry, true, m_out);
            break;
        case Encoding::Utf8:
            // The input stopped inside a character, which counts as invalid like a wrong byte.
            if (m_need != 0) m_invalid = true;
            if (m_invalid) m_out.Truncate(0);
            break;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            if (m_pendingHigh != 0) {
                char* const start = m_out.Reserve(4);
                char* out = start;
                EmitCodePoint(0xFFFD, out);
                m_pendingHigh = 0;
                m_out.Commit(std::size_t(out - start));
            }
            break;
    }
    m_done = true;
}

TextStream::TextStream(const std::string& path, const StreamRange& range, std::size_t piece)
    : m_file(path),
      m_decoder(piece, range.encoding),
      m_left(range.end > range.begin ? range.end - range.begin : 0) {
    if (range.begin != 0) m_file.Seek(range.begin);
}

// True means bytes were taken, not that text was added: the first three may just settle the
// encoding. Finish can still add text on the call that returns false, so the output has to be
// looked at once more after it.
bool TextStream::Fill() {
    if (m_finished) return false;
    if (!m_decoder.Done() && m_left != 0) {
        const std::span<char> buffer = m_decoder.NextBuffer();
        // Compared in 64 bits, so a range longer than size_t can hold is not cut before the
        // minimum is taken.
        const std::size_t want = std::size_t(std::min<std::uint64_t>(buffer.size(), m_left));
        const std::size_t got = m_file.Read(buffer.data(), want);
        // A read of 0 means the file ended before the range did; the text is finished with what
        // came.
        if (got != 0) {
            m_left -= got;
            m_decoder.Put(got);
            return true;
        }
    }
    m_decoder.Finish();
    m_finished = true;
    return false;
}

std::string DecodeBytes(std::string_view raw, std::size_t piece) {
    TextDecoder decoder(piece);
    // Stops early once the decoder is done, for example after a NUL, and ignores the remaining
    // input.
    while (!decoder.Done() && !raw.empty()) {
        const std::span<char> buffer = decoder.NextBuffer();
        const std::size_t n = std::min(buffer.size(), raw.size());
        std::memcpy(buffer.data(), raw.data(), n);
        raw.remove_prefix(n);
        decoder.Put(n);
    }
    decoder.Finish();
    return std::string(decoder.Output().view());
}

}  // namespace botsift
