#pragma once

// The reading rule: how a file's bytes become text.
//
// The encoding comes from the first bytes: FF FE is UTF-16 little-endian, FE FF UTF-16
// big-endian, EF BB BF UTF-8 (markers are not part of the text); anything else is the system's
// default 8-bit code page. In UTF-16 an odd last byte is ignored and a lone surrogate becomes
// U+FFFD. UTF-8 is decoded strictly: one invalid sequence anywhere empties the whole text. The
// first U+0000 ends the text.
//
// Files are read as a stream, a piece at a time, so that a log of gigabytes never has to be
// held in memory whole.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "botsift/platform.h"
#include "botsift/text.h"

namespace botsift {

enum class Encoding { Ansi, Utf8, Utf16Le, Utf16Be };

// The encoding that a file beginning with `head` (its first three bytes, or all of a shorter
// file) is read in, and the length of its marker.
Encoding DetectEncoding(std::string_view head, std::size_t& markerLength);

// Turns a file's bytes, fed piece by piece in file order, into text. Pieces are written straight
// into the space NextBuffer() hands out, so 8-bit and UTF-8 bytes land in the text without a
// copy. The decoded text collects in Output(), from which the reader may consume.
class TextDecoder {
public:
    // `piece`: the most bytes NextBuffer() asks for at a time. `known`: the encoding of bytes
    // that start after the marker (a part of a file); without it the marker decides.
    explicit TextDecoder(std::size_t piece, std::optional<Encoding> known = std::nullopt);

    // True once no further byte can change the text; the rest of the file need not be read.
    bool Done() const { return m_done; }
    std::span<char> NextBuffer();
    // `n` bytes were written to the buffer NextBuffer() returned.
    void Put(std::size_t n);
    // The input has ended.
    void Finish();

    Text& Output() { return m_out; }
    const Text& Output() const { return m_out; }
    // A UTF-8 text held an invalid sequence: the text is empty (known for sure after Finish).
    bool Invalid() const { return m_invalid; }
    // A U+0000 ended the text.
    bool EndedByNul() const { return m_nulSeen; }
    Encoding encoding() const { return m_encoding; }

private:
    void Decide();
    void PutAnsi(std::size_t n);
    void PutUtf8(std::size_t n);
    void PutUtf16(const unsigned char* bytes, std::size_t n);
    void EmitUnit(char16_t unit, char*& out);
    static void EmitCodePoint(char32_t cp, char*& out);
    bool ValidateUtf8(const unsigned char* p, std::size_t n);

    Text m_out;
    bool m_detecting = true;
    Encoding m_encoding = Encoding::Ansi;
    bool m_done = false;
    std::size_t m_piece;

    unsigned char m_head[3] = {};
    std::size_t m_headLength = 0;

    std::string m_carry;  // 8-bit: a cut double-byte character (never on single-byte pages)

    // UTF-8 validation state across pieces.
    int m_need = 0;              // continuation bytes still due
    unsigned char m_low = 0x80;  // allowed range of the next continuation byte
    unsigned char m_high = 0xBF;
    bool m_invalid = false;
    bool m_nulSeen = false;  // the text has ended; later UTF-8 bytes are only validated

    // UTF-16 state across pieces.
    std::string m_raw;
    bool m_hasOdd = false;
    unsigned char m_odd = 0;
    char16_t m_pendingHigh = 0;
};

constexpr std::size_t kReadPiece = std::size_t(4) << 20;

// Which bytes of a file a stream reads. A range that does not start at the beginning needs
// the file's encoding and must start at a character boundary after the marker.
struct StreamRange {
    std::uint64_t begin = 0;
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    std::optional<Encoding> encoding;
};

// A file's text, read and decoded as it is consumed.
class TextStream {
public:
    // Throws AnalysisError ("Cannot open file ...") when the file cannot be opened or read.
    explicit TextStream(const std::string& path, const StreamRange& range = {},
                        std::size_t piece = kReadPiece);

    // Decoded text not consumed yet.
    std::string_view Available() const { return m_decoder.Output().view(); }
    void Consume(std::size_t n) { m_decoder.Output().Consume(n); }
    // Reads and decodes another piece; false once nothing more will come.
    bool Fill();
    bool Finished() const { return m_finished; }

    // Calls onLine(line) for each line of the text, without its break, reading as it goes,
    // until the text ends or onLine returns false. Lines already consumed are not seen again.
    template <class OnLine>
    void ReadLines(OnLine&& onLine);

    bool Invalid() const { return m_decoder.Invalid(); }
    bool EndedByNul() const { return m_decoder.EndedByNul(); }
    Encoding encoding() const { return m_decoder.encoding(); }

private:
    platform::InputFile m_file;
    TextDecoder m_decoder;
    std::uint64_t m_left;
    bool m_finished = false;
};

template <class OnLine>
void TextStream::ReadLines(OnLine&& onLine) {
    for (;;) {
        const bool last = Finished();
        const std::string_view available = Available();
        const char* const begin = available.data();
        const char* const end = begin + available.size();
        const char* p = begin;
        bool more = true;
        while (p != end && more) {
            const char* eol = FindLineEnd(p, end);
            // Until the text is complete, a line is whole only when its break is: a CR at the
            // very end may still be followed by its LF.
            if (!last && (eol == end || (eol + 1 == end && *eol == '\r'))) break;
            const std::string_view line(p, std::size_t(eol - p));
            p = SkipLineBreak(eol, end);
            more = onLine(line);
        }
        Consume(std::size_t(p - begin));
        if (last || !more) return;
        Fill();
    }
}

// The whole text of bytes held in memory, fed to the decoder in pieces of `piece` bytes.
std::string DecodeBytes(std::string_view raw, std::size_t piece = kReadPiece);

}  // namespace botsift
