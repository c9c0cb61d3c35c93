/*
 * Feeds a stretch of a file to the decoder, one buffer at a time. A byte source bounded by the
 * stretch hands out raw bytes, and TextStream::Fill reads them straight into the decoder's own
 * buffer and reports them as progress. The source either owns its file or borrows one, and a
 * borrowed file has to outlive it. The first read that yields nothing ends the stream for good.
 */
#include "botsift/ingest/textstream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "botsift/base/errors.h"
#include "botsift/base/scan.h"

namespace botsift {

namespace {

class FileRangeSource final : public ByteSource {
public:
    // `file` must not be null: the other constructor works through a reference to it first. Taking
    // over the pointer afterwards does not move the file itself, so m_file stays valid.
    FileRangeSource(std::unique_ptr<platform::InputFile> file, const StreamRange& range)
        : FileRangeSource(*file, range) {
        m_owned = std::move(file);
    }
    FileRangeSource(platform::InputFile& file, const StreamRange& range) : m_file(&file) {
        // Only what the file held when it was opened: a log still being written grows
        // meanwhile.
        std::uint64_t end = std::min(range.end, m_file->Size());
        if (range.file) {
            const platform::FileStamp now = m_file->Stamp();
            // A file that has grown since still passes, but only the planned bytes are read. With
            // a planned size of 1000 and a range ending at 5000, the file must still hold 1000
            // bytes, and reading ends there.
            const std::uint64_t planned = std::min(range.end, range.file->size);
            if (now.volume != range.file->volume || now.index != range.file->index ||
                now.size < planned) {
                ThrowFileVanished(platform::FullPath(m_file->path()));
            }
            end = planned;
        }
        // A stretch that begins at or past the end is empty; the test keeps the unsigned
        // subtraction from wrapping round.
        m_left = end > range.begin ? end - range.begin : 0;
        if (range.begin != 0) m_file->Seek(range.begin);
    }

    std::size_t Read(char* buffer, std::size_t capacity) override {
        // Zero comes from here alone, so to the caller it means that the stretch was read to its
        // end.
        if (m_left == 0) return 0;
        const std::size_t got =
            m_file->Read(buffer, std::size_t(std::min<std::uint64_t>(capacity, m_left)));
        // The file ended before the size it had when opened: it was cut short meanwhile.
        if (got == 0) ThrowFileVanished(platform::FullPath(m_file->path()));
        m_left -= got;
        m_read += got;
        return got;
    }

    std::uint64_t FileBytesRead() const override { return m_read; }

private:
    std::unique_ptr<platform::InputFile> m_owned;
    platform::InputFile* m_file;
    std::uint64_t m_left = 0;
    std::uint64_t m_read = 0;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileRange(const std::string& path, const StreamRange& range) {
    return OpenFileRange(std::make_unique<platform::InputFile>(path), range);
}

std::unique_ptr<ByteSource> OpenFileRange(std::unique_ptr<platform::InputFile> file,
                                          const StreamRange& range) {
    return std::make_unique<FileRangeSource>(std::move(file), range);
}

std::unique_ptr<ByteSource> OpenFileRange(platform::InputFile& file, const StreamRange& range) {
    return std::make_unique<FileRangeSource>(file, range);
}

TextStream::TextStream(const std::string& path, const StreamRange& range, std::size_t piece)
    : TextStream(OpenFileRange(path, range), range, piece) {}

TextStream::TextStream(std::unique_ptr<ByteSource> source, const StreamRange& range,
                       std::size_t piece)
    : m_source(std::move(source)), m_decoder(piece, range.encoding, 0, range.utf8) {}

bool TextStream::Fill() {
    if (m_finished) return false;
    m_decoder.MarkUnchanged();
    const std::span<char> buffer = m_decoder.NextBuffer();
    CheckProgress(m_progress);
    const std::size_t got = m_source->Read(buffer.data(), buffer.size());
    if (m_progress != nullptr) {
        const std::uint64_t read = m_source->FileBytesRead();
        // The source gives a running total, so only what came since the last call is added.
        m_progress->Advance(read - m_counted);
        m_counted = read;
    }
    if (got != 0) {
        m_decoder.Put(got);
        return true;
    }
    m_decoder.Finish();
    m_finished = true;
    return false;
}

}  // namespace botsift
