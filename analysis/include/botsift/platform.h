#pragma once

// The few things the analysis needs from the operating system, behind one seam so that the
// core builds on POSIX systems and on Windows alike. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace botsift {
class Text;
}

namespace botsift::platform {

// A file (not a directory) exists at `path`.
bool IsExistingFile(const std::string& path);

// The size in bytes of the file at `path` now, or nothing when there is none.
std::optional<std::uint64_t> FileSize(const std::string& path);

// `path` made absolute against the current folder, for messages.
std::string FullPath(const std::string& path);

// A file opened for reading. Opening or reading failures throw AnalysisError with the
// "Cannot open file" message.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t Size() const { return m_size; }
    // Reads up to `capacity` bytes; 0 at the end of the file.
    std::size_t Read(char* buffer, std::size_t capacity);
    // Moves to `offset` bytes from the start of the file.
    void Seek(std::uint64_t offset);

private:
    [[noreturn]] void Fail(int error) const;

    std::string m_path;
    std::uint64_t m_size = 0;
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Memory for big blocks that are filled once and kept: where the system offers it, backed by
// large pages, which makes the first touch of each page far cheaper. Throws std::bad_alloc.
void* AllocateLarge(std::size_t size);
void FreeLarge(void* block, std::size_t size);

// Decodes bytes of the system's default 8-bit code page (none of them 0x00) to UTF-8, appending
// to `out`. `carry` holds the bytes of a character cut by the end of the previous piece and
// must be kept between calls; `last` says no further piece follows.
void AppendDefaultCodePage(std::string_view bytes, std::string& carry, bool last, Text& out);

}  // namespace botsift::platform
