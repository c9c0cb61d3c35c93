/*
 * Turns a log's bytes, in UTF-8, UTF-16 or a code page, into one UTF-8 text, piece by piece. The
 * caller alternates NextBuffer and Put and ends with Finish; unless the encoding is given, the
 * first three bytes go to a small head buffer, where Decide looks for a marker. State kept between
 * calls joins characters that two pieces split. After each decoded piece, runs of NULs are taken
 * out with the line they tore, which can shorten text of earlier pieces too. A file without a
 * marker may be read as UTF-8 on a guess, and PutUtf8 throws ReadAgainAsCodePage once that guess
 * fails.
 */
#include "botsift/ingest/decoding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "botsift/base/errors.h"
#include "botsift/base/scan.h"

namespace botsift {
namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The copy allows any alignment of p, but all eight bytes must be readable. Byte order does not
// matter, since callers only test the top bit of every byte.
std::uint64_t Load8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return word;
}

// Index of the first byte of 0x80 and above, or n.
std::size_t FirstHigh(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i + 8 <= n && (Load8(p + i) & kHighBits) == 0) i += 8;
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Units decoded for each reservation in PutUtf16. The spare bytes there cover a high surrogate
// left from before: if the first unit does not complete it, that unit writes U+FFFD and itself,
// six bytes, so a batch takes at most 6 + 4095 * 3 = 12291 of the 12292 reserved.
constexpr std::size_t kUnitBatch = 4096;

}  // namespace

// Stops at the first byte that breaks the rules. A sequence cut by the end of the bytes or by a
// NUL is no error, so a piece may end inside a character; such a sequence does not count towards
// longest, which is the byte length of the longest whole one.
Utf8Facts CheckUtf8(std::string_view bytes) {
    const auto* const p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    Utf8Facts facts;
    std::size_t i = 0;
    while (i < n) {
        while (i + 32 <= n &&
               ((Load8(p + i) | Load8(p + i + 8) | Load8(p + i + 16) | Load8(p + i + 24)) &
                kHighBits) == 0) {
            i += 32;
        }
        while (i + 8 <= n && (Load8(p + i) & kHighBits) == 0) i += 8;
        if (i >= n) break;
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int need = 0;
        // The lead byte may narrow the range of the second byte, as E0 does to A0 to BF; the bytes
        // after it get the full range back at the end of each round.
        unsigned char low = 0x80, high = 0xBF;
        if (!Utf8LeadByte(lead, need, low, high)) {
            facts.valid = false;
            return facts;
        }
        ++i;
        int length = 1;
        for (; need > 0; --need, ++length, ++i) {
            if (i == n) return facts;  // cut by the end
            if (p[i] == 0) break;      // cut by NULs
            if (p[i] < low || p[i] > high) {
                facts.valid = false;
                return facts;
            }
            low = 0x80;
            high = 0xBF;
        }
        if (need == 0) facts.longest = std::max(facts.longest, length);
    }
    return facts;
}

// Without a marker the answer is Ansi with length 0, which callers take as "not known yet" rather
// than as proof of a code page. A head shorter than a marker does not match it.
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

// A piece of 0 becomes 1, as an empty buffer would never let the caller get on. With a known
// encoding no marker is looked for, so one in the bytes would be decoded as text.
TextDecoder::TextDecoder(std::size_t piece, std::optional<Encoding> known, int codePage,
                         std::shared_ptr<Utf8Check> utf8)
    : m_piece(piece == 0 ? 1 : piece), m_codePageNumber(codePage), m_utf8Check(std::move(utf8)) {
    if (known) {
        m_detecting = false;
        m_encoding = *known;
    }
}

// The span is valid for one read: the caller fills it from its start and hands the count to Put
// before asking again.
std::span<char> TextDecoder::NextBuffer() {
    if (m_detecting) {
        return {reinterpret_cast<char*>(m_head) + m_headLength, 3 - m_headLength};
    }
    switch (m_encoding) {
        case Encoding::Ansi:
        case Encoding::Utf8: {
            // Read straight into the text; its room is reused once the reader has consumed.
            if (m_out.Room() < m_piece / 2) m_out.Reserve(m_piece);
            // Makes sure of one free byte at least. With a piece of 1 the test above compares with
            // 0 and never reserves, so this call alone keeps the span from being empty.
            char* tail = m_out.Reserve(1);
            return {tail, std::min(m_out.Room(), m_piece)};
        }
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            if (!m_raw) m_raw = std::make_unique_for_overwrite<char[]>(m_piece);
            return {m_raw.get(), m_piece};
    }
    return {};
}

// For Ansi and UTF-8 the n bytes already lie just past the end of the text and only need checking
// and committing; for UTF-16 they lie in m_raw.
void TextDecoder::Put(std::size_t n) {
    if (n == 0) return;
    if (m_detecting) {
        m_headLength += n;
        if (m_headLength == 3) Decide();
        return;
    }
    // Where the new text starts. Cut lowers it when a broken character began in an earlier piece,
    // so the cleaning in Decoded starts early enough.
    m_lowWater = m_out.size();
    switch (m_encoding) {
        case Encoding::Ansi:
            PutAnsi(n);
            break;
        case Encoding::Utf8:
            PutUtf8(n);
            break;
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            PutUtf16(reinterpret_cast<const unsigned char*>(m_raw.get()), n);
            break;
    }
    Decoded(m_lowWater);
}

// Runs once, with three bytes or, from Finish, with fewer. What follows the marker is decoded as a
// first small piece: FF FE 41 leaves 41, which PutUtf16 keeps as half a unit.
void TextDecoder::Decide() {
    std::size_t skip = 0;
    m_encoding =
        DetectEncoding(std::string_view(reinterpret_cast<const char*>(m_head), m_headLength), skip);
    // Must come before the Put below, which would otherwise count the bytes into the head again.
    m_detecting = false;
    const std::size_t rest = m_headLength - skip;
    if (rest == 0) return;
    if (m_encoding == Encoding::Utf16Le || m_encoding == Encoding::Utf16Be) {
        m_lowWater = m_out.size();
        PutUtf16(m_head + skip, rest);
        Decoded(m_lowWater);
    } else {
        std::memcpy(m_out.Reserve(rest), m_head + skip, rest);
        Put(rest);
    }
}

// Shortens the text and pulls both marks back with it, so neither points past the end.
void TextDecoder::Cut(std::size_t size) {
    m_out.Truncate(size);
    m_lowWater = std::min(m_lowWater, size);
    m_unchanged = std::min(m_unchanged, size);
}

void TextDecoder::Decoded(std::size_t from) { DropNulRuns(std::min(from, m_out.size())); }

// Text "ab\ncd", two NULs and "ef\n" becomes "ab\nef\n": the run goes, and with it "cd", the torn
// line's start. What follows the run is kept as a line of its own.
void TextDecoder::DropNulRuns(std::size_t from) {
    char* const data = m_out.data();
    const std::size_t end = m_out.size();
    std::size_t read = from;
    // The run reached the end of the last piece, whose torn line is already gone; the NULs that
    // start this piece belong to it.
    if (m_inNulRun) {
        while (read < end && data[read] == '\0') ++read;
        if (read < end) m_inNulRun = false;
    }
    // The scanner, not memchr: some C libraries (wine's among them) search byte by byte.
    const auto findNul = [&](std::size_t at) -> const char* {
        const char* found = detail::FindByte(data + at, data + end, '\0');
        return found == data + end ? nullptr : found;
    };
    const char* nul = read < end ? findNul(read) : nullptr;
    if (read == from && nul == nullptr) return;  // the usual case: nothing to remove

    std::size_t write = from;
    std::size_t lowest = from;
    for (;;) {
        const std::size_t stop = nul != nullptr ? std::size_t(nul - data) : end;
        if (write != read) std::memmove(data + write, data + read, stop - read);
        write += stop - read;
        if (nul == nullptr) break;
        // The line the run tore: what it holds after the last break goes with the run.
        while (write > 0 && data[write - 1] != '\n' && data[write - 1] != '\r') --write;
        // The walk back may pass `from` into text of earlier pieces, so the lowest point reached
        // is what m_unchanged must respect.
        lowest = std::min(lowest, write);
        read = stop;
        while (read < end && data[read] == '\0') ++read;
        if (read == end) {
            m_inNulRun = true;
            break;
        }
        nul = findNul(read);
    }
    m_out.Truncate(write);
    m_unchanged = std::min(m_unchanged, lowest);
}

void TextDecoder::PutAnsi(std::size_t n) {
    if (!m_codePage) m_codePage.emplace(m_codePageNumber);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(m_out.Reserve(0));
    // With a character begun in the last piece, even a first byte below 0x80 may be its second
    // half, so everything goes through the decoder.
    const std::size_t plain = m_codePage->Pending() ? 0 : FirstHigh(bytes, n);
    if (plain != n && m_utf8Check) {
        // Only ASCII so far, which reads the same either way. The rest of the piece being
        // UTF-8, it is read as UTF-8 until the file's decision; otherwise the file is in the
        // code page.
        if (!m_utf8Check->CodePageFound()) {
            const Utf8Facts facts = CheckUtf8(
                std::string_view(reinterpret_cast<const char*>(bytes + plain), n - plain));
            if (facts.valid) {
                m_encoding = Encoding::Utf8;
                m_guessedUtf8 = true;
                // Takes all n bytes, the ASCII ones included, as nothing of this piece is
                // committed yet.
                PutUtf8(n);
                return;
            }
            m_utf8Check->FoundCodePage();
        }
        // The code page is settled, so later pieces skip the check.
        m_utf8Check.reset();
    }
    m_out.Commit(plain);
    if (plain == n) return;
    // Copy the rest out first: decoding may move the text.
    const std::string rest(reinterpret_cast<const char*>(bytes + plain), n - plain);
    m_codePage->Append(rest, false, m_out);
}

// Returns the index of the first byte that cannot go on the text, or n. m_need, m_have and the
// range outlive the call, so a character may span pieces; the bytes of an unfinished one count as
// accepted.
std::size_t TextDecoder::ScanUtf8(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (m_need == 0) {
            while (i + 8 <= n && (Load8(p + i) & kHighBits) == 0) i += 8;
            if (i == n) break;
            const unsigned char lead = p[i];
            if (lead < 0x80) {
                ++i;
                continue;
            }
            if (!Utf8LeadByte(lead, m_need, m_low, m_high)) return i;  // begins no character
            m_have = 1;
            ++i;
        } else {
            if (b < m_low || b > m_high) return i;  // cannot go on the sequence
            m_low = 0x80;
            m_high = 0xBF;
            ++i;
            if (--m_need == 0) {
                m_longest = std::max(m_longest, m_have + 1);
                m_have = 0;
            } else {
                ++m_have;
            }
        }
    }
    return n;
}

void TextDecoder::ReplaceUtf8Error() {
    // The sequence under way is a maximal invalid subpart: its bytes, the last ones in the
    // text, become one U+FFFD.
    const std::size_t have = std::size_t(m_have);
    // The bytes may have been committed with an earlier piece. The comparison keeps the unsigned
    // subtraction from wrapping.
    Cut(m_out.size() > have ? m_out.size() - have : 0);
    m_need = 0;
    m_have = 0;
    m_out.Append(kReplacementCharacter);
}

void TextDecoder::PutUtf8(std::size_t n) {
    // The check is shared, so the code page may have been found elsewhere since the last piece.
    if (m_guessedUtf8 && m_utf8Check->CodePageFound()) throw ReadAgainAsCodePage{};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(m_out.Reserve(0));
    std::size_t valid = ScanUtf8(bytes, n);
    m_out.Commit(valid);
    if (m_guessedUtf8) m_utf8Check->Saw(m_longest);
    if (valid == n) return;
    // Copy the rest out first: a U+FFFD is longer than the byte it stands for.
    const std::string rest(reinterpret_cast<const char*>(bytes + valid), n - valid);
    std::string_view left = rest;
    for (;;) {
        // left[0] cannot go on the text: it ends the sequence under way, or begins none. Read
        // as UTF-8 on a guess, the file is no UTF-8 after all; but a character cut by NULs is
        // a torn line, which goes.
        if (m_guessedUtf8 && left[0] != '\0') {
            m_utf8Check->FoundCodePage();
            throw ReadAgainAsCodePage{};
        }
        const bool startsNothing = m_have == 0;
        ReplaceUtf8Error();
        // A byte that only ended a sequence stays, as it may begin a character: E2 82 41 gives
        // U+FFFD and "A". One that begins nothing must go, or the loop would not advance.
        if (startsNothing) left.remove_prefix(1);
        valid = ScanUtf8(reinterpret_cast<const unsigned char*>(left.data()), left.size());
        m_out.Append(left.substr(0, valid));
        left.remove_prefix(valid);
        if (m_guessedUtf8) m_utf8Check->Saw(m_longest);
        if (left.empty()) return;
    }
}

void TextDecoder::EmitCodePoint(char32_t cp, char*& out) { out = PutCodePoint(out, cp); }

// A high surrogate waits in m_pendingHigh, across pieces if need be: D83D then DE00 gives 0x10000
// + 0xF400 + 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD, and the unit after a
// lone high one is still handled.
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
    while (i < n) {
        // Each unit writes at most three bytes; a surrogate pair writes four for two units.
        char* const start = m_out.Reserve(kUnitBatch * 3 + 4);
        char* out = start;
        for (std::size_t units = 0; units < kUnitBatch && i < n; ++units) {
            unsigned char first;
            // A byte left from the last piece is the first half of this unit; i < n holds here, so
            // the second half is there.
            if (m_hasOdd) {
                first = m_odd;
                m_hasOdd = false;
            } else {
                first = bytes[i++];
                if (i == n) {
                    m_hasOdd = true;
                    m_odd = first;
                    break;
                }
            }
            const unsigned char second = bytes[i++];
            const char16_t unit =
                little ? char16_t(first | (second << 8)) : char16_t((first << 8) | second);
            EmitUnit(unit, out);
        }
        m_out.Commit(std::size_t(out - start));
    }
}

// Settles what still waited for more bytes. Decide comes first, as a file under three bytes has
// not been decoded at all and may itself leave a character open.
void TextDecoder::Finish() {
    if (m_detecting) Decide();
    m_lowWater = m_out.size();
    switch (m_encoding) {
        case Encoding::Ansi:
            if (m_codePage && m_codePage->Pending()) m_codePage->Append({}, true, m_out);
            break;
        case Encoding::Utf8:
            if (m_need != 0) ReplaceUtf8Error();  // cut short by the end of the file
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
    Decoded(m_lowWater);
}

std::string DecodeBytes(std::string_view raw, std::size_t piece, int codePage) {
    // Without a marker the bytes decide at once, all of them being here.
    std::size_t marker = 0;
    std::optional<Encoding> known;
    // With a marker, known stays empty, so that the decoder finds the marker itself and passes
    // over it.
    if (DetectEncoding(raw.substr(0, 3), marker) == Encoding::Ansi) {
        const bool doubleByte = platform::CodePageDecoder(codePage).DoubleByte();
        known = CountsAsUtf8(CheckUtf8(raw), doubleByte) ? Encoding::Utf8 : Encoding::Ansi;
    }
    TextDecoder decoder(piece, known, codePage);
    while (!raw.empty()) {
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
