#pragma once

// The few things the analysis needs from the operating system, behind one seam so that the
// core builds on POSIX systems and on Windows alike. Paths are UTF-8.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/base/errors.h"

namespace botsift {
class Text;
}

namespace botsift::platform {

// A regular file, or a link to one, exists at `path`. Directories, pipes, devices and sockets
// do not count: reading one could block for ever or never end.
bool IsExistingFile(const std::string& path);

// A folder exists at `path`.
bool IsFolder(const std::string& path);

// The names of the regular files directly in the folder at `path` (those of its subfolders
// not), in no set order; nothing when the folder cannot be read.
std::optional<std::vector<std::string>> FileNamesIn(const std::string& folder);
// The path of `name` in `folder`, joined by the system's separator unless `folder` ends in one.
std::string PathInFolder(const std::string& folder, std::string_view name);
// A path as typed or pasted without the quotes around it: on Windows every '"' at either end
// (and the blanks inside them), elsewhere one pair of quotes around the whole.
std::string_view WithoutQuotes(std::string_view path);

// The size in bytes of the file at `path` now, or nothing when there is none.
std::optional<std::uint64_t> FileSize(const std::string& path);

// Which file a path names, whatever path names it (a link, another spelling, another
// drive letter for the same volume), with its size: two equal ones are one file, unchanged.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    std::uint64_t size = 0;
    auto operator<=>(const FileIdentity&) const = default;
};
// Nothing when there is no file at `path`, or it cannot be asked.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// The characters that end a folder's name in a path.
#if defined(_WIN32)
inline constexpr const char* kFolderSeparators = "/\\";
#else
inline constexpr const char* kFolderSeparators = "/";
#endif

// The file's name: what follows the last folder separator of `path`.
inline std::string_view FileNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of(kFolderSeparators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `path` made absolute against the current folder, for messages.
std::string FullPath(const std::string& path);

// Which file an open file is, and its size when opened. Two opens of one path read the same
// bytes only when they agree on the file and the later one is no shorter.
struct FileStamp {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
};

// A file opened for reading only, sharing reading, writing, renaming and deleting with
// others, so that a log the server still writes (and may rotate) can be read. Opening or
// reading failures throw AnalysisError with the "Cannot open file" message; a file not found
// throws the message of a file taken away (ThrowFileVanished): every file is opened after a
// check that it is there.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // The size when the file was opened; what is appended later is not read.
    std::uint64_t Size() const { return m_stamp.size; }
    FileStamp Stamp() const { return m_stamp; }
    // Reads up to `capacity` bytes; 0 at the end of the file.
    std::size_t Read(char* buffer, std::size_t capacity);
    // Reads until `size` bytes are in or the file ends; how many it got.
    std::size_t ReadFully(char* buffer, std::size_t size);
    // Moves to `offset` bytes from the start of the file.
    void Seek(std::uint64_t offset);
    const std::string& path() const { return m_path; }

private:
    [[noreturn]] void Fail(int error) const;
    std::size_t ReadSystem(char* buffer, std::size_t capacity);
    void SeekSystem(std::uint64_t offset);

    std::string m_path;
    FileStamp m_stamp;
    std::uint64_t m_position = 0;
    std::uint64_t m_readEnd = ~std::uint64_t(0);  // reads stop here: the end a fault sets
    std::uint64_t m_heldFrom = ~std::uint64_t(0);  // reads from here wait: a fault's hold
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// Faults of a file taken away while it is read, made on demand for tests. After `opensBefore`
// more opens of any file go well, each of the next `opens` opens: fails as for a file not
// found (kOpenFails), sees the file at most `at` bytes long (kSizeShrinks), has its reads
// come back empty from byte `at` on (kReadShort), or has its reads from byte `at` on wait, as
// on a disk that does not answer, until the fault is set to another (kReadHeld): a run then
// outlasts whatever a test does meanwhile. kNone, the default, turns faults off.
struct InputFault {
    enum class Kind { kNone, kOpenFails, kSizeShrinks, kReadShort, kReadHeld };
    Kind kind = Kind::kNone;
    unsigned opensBefore = 0;
    unsigned opens = ~0u;
    std::uint64_t at = 0;
};
void SetInputFault(const InputFault& fault);

// The names of standard output as an output path: "-", and on Linux "/dev/stdout".
bool WritesToStandardOutput(std::string_view path);
// How standard output is named in messages.
inline constexpr std::string_view kStandardOutputName = "标准输出";
// Why a path is not written through a symbolic link another user left in a shared folder.
inline constexpr std::string_view kForeignLinkReason =
    "该路径是其他用户放在公共文件夹中的链接，为防止覆盖别的文件，不写入";

// A file written whole or not at all: the bytes go to a new file of a temporary name in the
// same folder, which Commit() renames to `path`, replacing any file there (through a
// symbolic link: the file it names) and keeping that file's permissions. A file that is not
// committed is removed. Standard output, a pipe or a device at `path` is written into
// directly and never replaced. A symbolic link that another user left in a sticky shared
// folder (/tmp) is not followed. Failures throw ExportError with the system's reason.
class OutputFile {
public:
    // kReplace: whatever is at `path` (a link, a pipe) is replaced by the new file, for the
    // program's own files. kAppend: the bytes go to the end of the file at `path` (made when
    // missing) as they are written, for rows written as they come; standard output, a pipe or
    // a device as with kFollow.
    enum class Target { kFollow, kReplace, kAppend };
    explicit OutputFile(const std::string& path, Target target = Target::kFollow);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::string_view bytes);
    void Commit();

    // How the bytes went so far: into the target as it is (standard output, a pipe, a
    // device), or into a file of our own that Commit renames over the target, some of them
    // in whole blocks past the page cache where the file system takes that.
    enum class Way { kInPlace, kRenamed, kRenamedPastTheCache };
    Way WrittenBy() const;

private:
    [[noreturn]] void Fail(int error);
    void Discard() noexcept;

    std::string m_path;
    std::string m_temporary;
    // Standard output, a pipe or a device: written into directly, never replaced.
    bool m_inPlace = false;
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
    // Large outputs go to the disk past the page cache, whole blocks at a time, written on a
    // thread of their own while the next block fills; the last part, and everything where
    // the file system refuses that, goes the usual way.
    class DirectWriter;
    void LeaveDirect();
    void WriteBuffered(std::string_view bytes);
    std::unique_ptr<DirectWriter> m_direct;
    bool m_wentPastTheCache = false;  // a block written by the direct writer
#endif
};

// The value of an environment variable, UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

// Makes the folder at `path` and the folders above it that are missing; false on failure.
bool MakeFolders(const std::string& path);

// The whole content of the regular file at `path`, when it holds at most `most` bytes;
// nothing when it cannot be read, is larger, or is anything but a regular file: a symbolic
// link is not followed, and a pipe or a device is not waited on.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t most);

// An exclusive lock on the file at `path` (made when missing), held while the object lives,
// for programs that share a file. Waits for another holder; without a lock (the file cannot
// be made, or is a symbolic link or anything but a regular file) the object holds nothing and
// the work goes on.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const;

private:
#if defined(_WIN32)
    void* m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

// The cause of a system error code (errno; GetLastError() on Windows), and the reason a
// message quotes for it.
SystemCause CauseOf(int error);
std::string ReasonOf(int error);

// A write beyond the process's file-size limit fails (EFBIG) instead of ending the process,
// so that an export ends with its message and leaves no file. For the whole process.
void IgnoreFileSizeSignal();

// The user's decimal separator, for sorting numbers: one ASCII character, '.' when the
// user's is another.
char DecimalSeparator();

// Memory for big blocks that are filled once and kept: where the system offers it, backed by
// large pages, which makes the first touch of each page far cheaper. Throws std::bad_alloc.
void* AllocateLarge(std::size_t size);
void FreeLarge(void* block, std::size_t size);
// Gives the memory of a block from AllocateLarge back to the system while its addresses stay
// readable: each of its words then reads as it was or as zero. Nothing where the system cannot.
void DiscardLarge(void* block, std::size_t size) noexcept;
// Maps in, ready to be written, the whole pages of a block about to be filled: one call
// instead of a fault for every page. Nothing where the system cannot.
void Prefault(void* block, std::size_t size);

// The 8-bit code page that files without an encoding marker are read in: the system's ANSI
// code page on Windows; elsewhere the page Windows would pick for the user's language, taken
// from LC_ALL, LC_CTYPE or LANG (the first one set).
int DefaultCodePage();

// The code page Windows uses for the language of a POSIX locale name such as "zh_CN.UTF-8";
// 1252 for any other language and for the C locale.
int CodePageForLocale(std::string_view locale);

// Decodes the bytes of one 8-bit code page to UTF-8. Single-byte pages map bytes they leave
// unassigned to the code point of the same value; in double-byte pages a byte that begins no
// valid character becomes U+FFFD and the bytes after it are read afresh, so a line break is
// never taken into a character. A character cut by the end of one call's bytes is completed
// by the next call's.
class CodePageDecoder {
public:
    // `codePage` 0: DefaultCodePage(). A page the system cannot decode reads as 1252.
    explicit CodePageDecoder(int codePage = 0);
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    int codePage() const { return m_codePage; }
    // A page of double-byte characters (Chinese, Japanese, Korean).
    bool DoubleByte() const { return m_converter != nullptr; }
    // A character cut by the end of the last call waits for its next byte.
    bool Pending() const { return !m_carry.empty(); }
    // Appends the text of `bytes` to `out`. `last`: no bytes follow, so a cut character ends
    // here and becomes U+FFFD.
    void Append(std::string_view bytes, bool last, Text& out);

private:
    void AppendDoubleByte(std::string_view bytes, bool last, Text& out);

    int m_codePage = 1252;
    // Single-byte pages: the UTF-8 bytes of 0x80..0xFF, up to three each, and their lengths.
    char m_high[128][3] = {};
    unsigned char m_highLength[128] = {};
    // Double-byte pages: the system's converter, and a character cut by the last call's end.
    void* m_converter = nullptr;
    std::string m_carry;
};

}  // namespace botsift::platform
