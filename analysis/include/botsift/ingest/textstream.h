#pragma once

// A log's text as a stream: which bytes of a file are read, and the text they decode to,
// consumed a line at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "botsift/base/platform.h"
#include "botsift/base/progress.h"
#include "botsift/base/text.h"
#include "botsift/ingest/bytesource.h"
#include "botsift/ingest/decoding.h"

namespace botsift {

// Which bytes of a file a stream reads. A range that does not start at the beginning needs
// the file's encoding and must start at a character boundary after the marker.
struct StreamRange {
    std::uint64_t begin = 0;
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    std::optional<Encoding> encoding;
    // The file the range was planned on: read from another file, or from a shorter one, the
    // range would be other text. Unset: whatever the path names now, read whole.
    std::optional<platform::FileStamp> file;
    // Whether the file is UTF-8 when it has no marker, shared by all its parts; without it,
    // such a file is read in the code page.
    std::shared_ptr<Utf8Check> utf8;
};

// The bytes of the file at `path` within `range`. Throws AnalysisError ("Cannot open file
// ...") when the file cannot be opened or read, and the message of a file taken away
// (ThrowFileVanished) when it is not the file the range was planned on or ends before its end.
std::unique_ptr<ByteSource> OpenFileRange(const std::string& path, const StreamRange& range = {});
// The same of a file opened already, from its start.
std::unique_ptr<ByteSource> OpenFileRange(std::unique_ptr<platform::InputFile> file,
                                          const StreamRange& range = {});
// The same of a file opened already that stays the caller's, from where it stands; the
// caller keeps it open while the bytes are read.
std::unique_ptr<ByteSource> OpenFileRange(platform::InputFile& file, const StreamRange& range = {});

// A file's text, read and decoded as it is consumed.
class TextStream {
public:
    // The text of the file at `path` within `range` (OpenFileRange).
    explicit TextStream(const std::string& path, const StreamRange& range = {},
                        std::size_t piece = kReadPiece);
    // The text of the bytes of `source`, in the encoding of `range` and with its UTF-8
    // decision; the range's bytes are the source's business.
    TextStream(std::unique_ptr<ByteSource> source, const StreamRange& range,
               std::size_t piece = kReadPiece);

    // Decoded text not consumed yet.
    std::string_view Available() const { return m_decoder.Output().view(); }
    // Drops the first n bytes of it, which must end at a line break.
    void Consume(std::size_t n) {
        m_decoder.Output().Consume(n);
        m_decoder.Consumed(n);
    }
    // Reads and decodes another piece; false once nothing more will come.
    bool Fill();
    bool Finished() const { return m_finished; }

    // Calls onLine(line) for each line of the text, without its break, reading as it goes,
    // until the text ends or onLine returns false. Lines already consumed are not seen again.
    template <class OnLine>
    void ReadLines(OnLine&& onLine);

    Encoding encoding() const { return m_decoder.encoding(); }
    // Text was read as UTF-8 before the file's decision (see Utf8Check).
    bool GuessedUtf8() const { return m_decoder.GuessedUtf8(); }

    // Bytes read are counted in `progress`, which may stop the reading (Cancelled).
    void SetProgress(Progress* progress) { m_progress = progress; }

private:
    Progress* m_progress = nullptr;
    std::unique_ptr<ByteSource> m_source;
    std::uint64_t m_counted = 0;  // the source's file bytes counted in the progress
    TextDecoder m_decoder;
    bool m_finished = false;
};

template <class OnLine>
void TextStream::ReadLines(OnLine&& onLine) {
    // Bytes at the start of the text known to hold no line break: a long line is searched
    // once, not again from its start with every piece. When that search stopped at a lone CR,
    // `beyond` bytes after it are known to hold none either.
    std::size_t scanned = 0;
    std::size_t beyond = 0;
    for (;;) {
        const bool last = Finished();
        const std::string_view available = Available();
        const char* const begin = available.data();
        const char* const end = begin + available.size();
        const char* p = begin;
        bool more = true;
        while (p != end && more) {
            const char* const eol = FindLineEnd(p + scanned, end);
            // Where the next line starts once this line's break is final. Until the text is
            // complete, a CR at its very end may still be followed by its LF; and a lone CR
            // may still become a CR LF while no break follows it, since a NUL run may remove
            // what follows it up to an LF.
            const char* next = nullptr;
            if (eol == end) {
                if (last) next = end;
            } else if (*eol == '\n') {
                next = eol + 1;
            } else if (eol + 1 == end) {
                if (last) next = end;
            } else if (eol[1] == '\n') {
                next = eol + 2;
            } else if (last) {
                next = eol + 1;
            } else if (FindLineEnd(eol + 1 + beyond, end) != end) {
                next = eol + 1;
            } else {
                beyond = std::size_t(end - eol - 1);
            }
            if (next == nullptr) {
                scanned = std::size_t(eol - p);
                break;
            }
            scanned = 0;
            beyond = 0;
            const std::string_view line(p, std::size_t(eol - p));
            p = next;
            more = onLine(line);
        }
        Consume(std::size_t(p - begin));
        if (last || !more) return;
        Fill();
        // A removed torn line changes the text after the last break: search it again.
        const std::size_t unchanged = m_decoder.Unchanged();
        scanned = std::min(scanned, unchanged);
        beyond = unchanged > scanned + 1 ? std::min(beyond, unchanged - scanned - 1) : 0;
    }
}

}  // namespace botsift
