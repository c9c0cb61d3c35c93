#pragma once

// The reading rule: how a file's bytes become text.
//
// The encoding comes from the first bytes: FF FE is UTF-16 little-endian, FE FF UTF-16
// big-endian, EF BB BF UTF-8 (markers are not part of the text). A file without a marker is
// UTF-8 when all its bytes are valid UTF-8 and hold a character of more than one byte (see
// Utf8Check); anything else is the system's default 8-bit code page. In UTF-16 an odd last
// byte is ignored and a lone surrogate becomes U+FFFD. In UTF-8 each maximal invalid subpart becomes one U+FFFD; the rest reads normally.
//
// A server that stopped while writing leaves a block of NUL bytes in its log and goes on
// writing after it once it runs again. A run of U+0000, together with the torn piece of line
// just before it (what follows the last line break), is removed from the text, which goes on
// after the run; so a CR before a run and an LF after it make one CR LF.
//
// Files are read as a stream, a piece at a time, so that a log of gigabytes never has to be
// held in memory whole.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "botsift/base/platform.h"
#include "botsift/base/progress.h"
#include "botsift/base/text.h"

namespace botsift {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

// The encoding that a file beginning with `head` (its first three bytes, or all of a shorter
// file) is read in, and the length of its marker.
Encoding DetectEncoding(std::string_view head, std::size_t& markerLength);

// Whether a file without a marker is UTF-8. Logs copied from elsewhere, written by other
// tools or cut from a bigger file are UTF-8 without one. The whole file decides, once, so that
// every part of a large file read side by side is read alike, even when its first byte above
// 0x7F comes late.
//
// The file is UTF-8 when its bytes are valid UTF-8 and hold a character of more than one byte.
// Under a double-byte code page it takes a character of three or four bytes: many Chinese,
// Japanese or Korean characters of two bytes are also a valid two-byte UTF-8 character (页,
// D2 B3 in GBK, reads as U+04B3), while Chinese in UTF-8 takes three bytes. A character cut by
// NUL bytes (a server that stopped while writing) or by the file's end is no fault.
//
// No pass of its own reads the file for it. The parts of the file, read side by side, share one
// Utf8Check: a part meeting its first byte above 0x7F reads on as UTF-8 while the bytes allow
// it, and tells the check what it saw; bytes that are not UTF-8 turn the whole file to the code
// page. A part that read text as UTF-8 before that is then read again (ReadAgainAsCodePage),
// which is rare: in a code-page log the first few bytes above 0x7F are nearly always no UTF-8.
// A file of ASCII only reads the same either way.
// Whether a file's bytes are valid UTF-8 (a character cut by NULs or by their end being no
// fault), and the bytes of their longest character.
struct Utf8Facts {
    bool valid = true;
    int longest = 1;
};
Utf8Facts CheckUtf8(std::string_view bytes);
// The rule above: bytes of these facts are UTF-8 under a code page of one or two bytes.
inline bool CountsAsUtf8(const Utf8Facts& facts, bool doubleBytePage) {
    return facts.valid && (facts.longest >= 3 || (facts.longest == 2 && !doubleBytePage));
}

class Utf8Check {
public:
    // Bytes that are not UTF-8 were seen: the file is read in the code page.
    void FoundCodePage() { m_codePage.store(true, std::memory_order_relaxed); }
    bool CodePageFound() const { return m_codePage.load(std::memory_order_relaxed); }
    // A part read a character of `bytes` bytes as UTF-8.
    void Saw(int bytes) {
        int longest = m_longest.load(std::memory_order_relaxed);
        while (bytes > longest &&
               !m_longest.compare_exchange_weak(longest, bytes, std::memory_order_relaxed)) {
        }
    }
    // The decision, once every part has been read.
    bool IsUtf8(bool doubleBytePage) const {
        return CountsAsUtf8({!CodePageFound(), m_longest.load(std::memory_order_relaxed)},
                            doubleBytePage);
    }

private:
    std::atomic<bool> m_codePage{false};
    std::atomic<int> m_longest{1};
};

// Thrown by a part's reading when the file turned out to be in the code page after the part
// had read text as UTF-8: the part is to be read again in the code page.
struct ReadAgainAsCodePage {};

// Turns a file's bytes, fed piece by piece in file order, into text. Pieces are written straight
// into the space NextBuffer() hands out, so 8-bit and UTF-8 bytes land in the text without a
// copy. The decoded text collects in Output(), from which the reader may consume whole lines:
// the piece of text after the last line break must stay, since a NUL run may remove it.
class TextDecoder {
public:
    // `piece`: the most bytes NextBuffer() asks for at a time. `known`: the encoding of bytes
    // that start after the marker (a part of a file); without it the marker decides.
    // `codePage`: the 8-bit code page, 0 for the system's default. `utf8`: the file's check
    // whether bytes without a marker are UTF-8 (see Utf8Check); without it they are read in
    // the code page.
    explicit TextDecoder(std::size_t piece, std::optional<Encoding> known = std::nullopt,
                         int codePage = 0, std::shared_ptr<Utf8Check> utf8 = nullptr);

    std::span<char> NextBuffer();
    // `n` bytes were written to the buffer NextBuffer() returned.
    void Put(std::size_t n);
    // The input has ended.
    void Finish();

    Text& Output() { return m_out; }
    const Text& Output() const { return m_out; }
    Encoding encoding() const { return m_encoding; }
    bool GuessedUtf8() const { return m_guessedUtf8; }

    // How many bytes at the start of the output are as they were at the last MarkUnchanged():
    // removing a torn line or a cut UTF-8 sequence changes text that was there before.
    void MarkUnchanged() { m_unchanged = m_out.size(); }
    std::size_t Unchanged() const { return m_unchanged; }
    void Consumed(std::size_t n) { m_unchanged = m_unchanged > n ? m_unchanged - n : 0; }

private:
    void Decide();
    void Decoded(std::size_t from);
    void PutAnsi(std::size_t n);
    void PutUtf8(std::size_t n);
    void PutUtf16(const unsigned char* bytes, std::size_t n);
    std::size_t ScanUtf8(const unsigned char* p, std::size_t n);
    void ReplaceUtf8Error();
    void EmitUnit(char16_t unit, char*& out);
    static void EmitCodePoint(char32_t cp, char*& out);
    void DropNulRuns(std::size_t from);
    void Cut(std::size_t size);

    Text m_out;
    bool m_detecting = true;
    Encoding m_encoding = Encoding::Ansi;
    std::size_t m_piece;
    int m_codePageNumber;
    std::optional<platform::CodePageDecoder> m_codePage;
    std::shared_ptr<Utf8Check> m_utf8Check;  // until the code page is chosen
    bool m_guessedUtf8 = false;              // read as UTF-8 before the file's decision
    int m_longest = 1;                       // bytes of the longest UTF-8 character read

    unsigned char m_head[3] = {};
    std::size_t m_headLength = 0;

    std::size_t m_unchanged = 0;
    std::size_t m_lowWater = 0;  // the lowest output offset a Put has changed
    bool m_inNulRun = false;     // the last byte decoded was a NUL

    // UTF-8 state across pieces: the sequence under way.
    int m_need = 0;              // continuation bytes still due
    int m_have = 0;              // bytes of it seen, all in the output already
    unsigned char m_low = 0x80;  // allowed range of the next continuation byte
    unsigned char m_high = 0xBF;

    // UTF-16 state across pieces.
    std::unique_ptr<char[]> m_raw;  // the undecoded piece
    bool m_hasOdd = false;
    unsigned char m_odd = 0;
    char16_t m_pendingHigh = 0;
};

constexpr std::size_t kReadPiece = std::size_t(256) << 10;

// The whole text of bytes held in memory, fed to the decoder in pieces of `piece` bytes; bytes
// without a marker are UTF-8 or code page as a file's are.
std::string DecodeBytes(std::string_view raw, std::size_t piece = kReadPiece, int codePage = 0);

}  // namespace botsift
