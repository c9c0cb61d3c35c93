// Windows side of the platform seam.

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "inputfile.h"

namespace botsift::platform {
namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which not every SDK names.
constexpr DWORD kDirectoryNotSupported = 336;

// Converts in two passes: the first call only measures, the second fills. Since the length is
// passed in, no terminator is counted. Malformed bytes do not fail, because the flags are 0: they
// turn into replacement characters. Empty input returns early because the API rejects a length of
// 0.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

// The way back from Wide, measured and filled the same way. The length check lets callers pass on
// a failed call's 0, even with a null pointer, as SystemMessage does.
std::string Utf8(const wchar_t* wide, int length) {
    if (length <= 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer, so LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 in the
    // text, as no arguments are given for them. On failure the length is 0 and the result is
    // empty.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = Utf8(buffer, int(length));
    LocalFree(buffer);
    return message;
}

}  // namespace

namespace {

// CON, NUL, COM1 and the other names of devices, which Windows finds in any folder and with
// any extension.
bool IsDeviceName(const std::string& path) {
    // Only the last part of the path counts, cut at its first dot and stripped of trailing spaces:
    // "C:\logs\nul .txt" becomes "nul", then "NUL", and is a device.
    const std::size_t slash = path.find_last_of("\\/:");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
        name == "CONOUT$") {
        return true;
    }
    // Exactly four characters, so COM1 and LPT9 match while COM10 and COM0 do not.
    return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

}  // namespace

bool IsFolder(const std::string& path) {
    if (path.empty()) return false;
    // A path that does not exist gives INVALID_FILE_ATTRIBUTES, which has all bits set, the
    // directory bit included. It must be ruled out before the bit is tested.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string PathInFolder(const std::string& folder, std::string_view name) {
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    return (separated ? folder : folder + "\\") + std::string(name);
}

// Quotes go first and blanks second, so blanks just inside the quotes are dropped too. The result
// is a view into the caller's text and lives no longer than it does.
std::string_view WithoutQuotes(std::string_view path) {
    while (!path.empty() && path.front() == '"') path.remove_prefix(1);
    while (!path.empty() && path.back() == '"') path.remove_suffix(1);
    return TrimBlanks(path);
}

// Tells an empty result from a failed one: no match gives an empty list, while any other failure
// to start the search gives nullopt. The names come without their folder, in the order the system
// returns them.
std::optional<std::vector<std::string>> FileNamesIn(const std::string& folder) {
    std::wstring pattern = Wide(folder);
    // The search needs a pattern, not a folder: "C:\logs" becomes "C:\logs\*". An empty folder
    // gets no separator, so the pattern "*" searches the current folder and not the root of the
    // drive.
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // An ordinary folder lists at least "." and so matches something; the root of an empty
        // drive has no such entry and ends here.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> names;
    do {
        // This also drops the "." and ".." entries, which are directories. The continue still runs
        // FindNextFileW in the loop condition, so the search moves on.
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
            continue;
        names.push_back(Utf8(found.cFileName, int(wcslen(found.cFileName))));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Goes from cheap to costly: the name alone, then the attributes, then an opened handle. A device
// name is refused before the system is asked about it.
bool IsExistingFile(const std::string& path) {
    if (path.empty() || IsDeviceName(path)) return false;
    // The device namespace (\\.\pipe\..., \\.\COM1) names no file.
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return false;
    const std::wstring wide = Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return false;
    }
    // Reserved names such as CON or NUL look like files to the attribute query: ask the
    // opened handle what it is. Opening without access rights neither reads nor blocks.
    HANDLE handle = CreateFileW(wide.c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return true;  // a file all the same; opening it will say why not
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    CloseHandle(handle);
    return disk;
}

// Reads the size from the path's attributes without opening a handle, so another program's share
// mode does not get in the way. The size comes as two 32-bit halves: high 1 and low 0 make 4 GiB.
std::optional<std::uint64_t> FileSize(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    return (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The volume serial number and the file index together name the file itself, so two spellings of
// one path give the same pair. The size travels along with them.
std::optional<FileIdentity> IdentityOf(const std::string& path) {
    // Opening without access rights neither reads nor blocks.
    const HANDLE handle = CreateFileW(Wide(path).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(handle, &info) != FALSE;
    CloseHandle(handle);
    if (!known) return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                        (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

std::string FullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    // With no buffer the call returns the room needed, terminator included; the second call
    // returns the length without it. "C:\a" gives 5, then 4, so only the written part is
    // converted. The file need not exist, and on failure the path comes back as given.
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    return Utf8(full.data(), int(written));
}

// Opens the log and takes its stamp, volume, index and size, from the handle and not from the
// path, so the stamp belongs to the opened file even if the path is renamed meanwhile. Values from
// NextOpenFault can make the open fail or cap the recorded size.
InputFile::InputFile(const std::string& path) : m_path(path) {
    const detail::OpenFault fault = detail::NextOpenFault();
    if (fault.fails) Fail(ERROR_FILE_NOT_FOUND);
    // Share everything: the server goes on writing, and may rename or delete, the log it holds.
    HANDLE handle = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Kept at once, because IsFolder makes system calls of its own that can overwrite the last
        // error.
        const DWORD error = GetLastError();
        // A folder is refused as access denied: told as a folder.
        Fail(int(error == ERROR_ACCESS_DENIED && IsFolder(path) ? kDirectoryNotSupported : error));
    }
    m_handle = handle;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        // The error is read before CloseHandle can change it. The handle is closed here because a
        // destructor does not run for an object whose constructor throws.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        m_handle = nullptr;
        Fail(int(error));
    }
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    m_stamp = {info.dwVolumeSerialNumber,
               (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
               std::min(size, fault.sizeAtMost)};
    m_readEnd = fault.readEnd;
    m_heldFrom = fault.heldFrom;
}

InputFile::~InputFile() {
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
}

// Returns how many bytes were read, which may be fewer than asked for; 0 for a nonzero capacity
// means the end of the file.
std::size_t InputFile::ReadSystem(char* buffer, std::size_t capacity) {
    // ReadFile counts in 32 bits, so one call asks for at most 1 GiB. A capacity of 4 GiB cast
    // directly would become 0 and look like the end of the file.
    const DWORD want = capacity > (1u << 30) ? DWORD(1u << 30) : DWORD(capacity);
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(m_handle), buffer, want, &got, nullptr)) {
        Fail(int(GetLastError()));
    }
    return got;
}

void InputFile::SeekSystem(std::uint64_t offset) {
    LARGE_INTEGER distance;
    // The offset counts from the start of the file, whatever has been read before. Moving past the
    // end is no error in itself; a read there returns 0 bytes.
    distance.QuadPart = LONGLONG(offset);
    if (!SetFilePointerEx(static_cast<HANDLE>(m_handle), distance, nullptr, FILE_BEGIN)) {
        Fail(int(GetLastError()));
    }
}

bool WritesToStandardOutput(std::string_view path) { return path == "-"; }

// Picks one of two ways to write. In place, bytes go straight to an appended file, standard
// output, a pipe or a device; otherwise they go to a temporary file that Commit renames over the
// target. m_inPlace records the choice, and m_temporary is set only for the second way.
OutputFile::OutputFile(const std::string& path, Target target) : m_path(path) {
    if (target == Target::kAppend && !WritesToStandardOutput(path)) {
        // Shared, so that whoever reads the rows as they come may read, move or delete it.
        const HANDLE handle = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) Fail(int(GetLastError()));
        m_handle = handle;
        m_inPlace = true;
        return;
    }
    if (target != Target::kReplace && WritesToStandardOutput(path)) {
        HANDLE own = nullptr;
        // The object gets a handle of its own, so closing it in Commit or Discard leaves the
        // process's standard output open.
        if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_OUTPUT_HANDLE),
                             GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            Fail(int(GetLastError()));
        }
        m_handle = own;
        m_inPlace = true;
        return;
    }
    // A pipe or a device (NUL, CON, a named pipe) is written into as it is: never replaced.
    HANDLE existing = target == Target::kReplace ? INVALID_HANDLE_VALUE : CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (existing != INVALID_HANDLE_VALUE) {
        if (GetFileType(existing) != FILE_TYPE_DISK) {
            m_handle = existing;
            m_inPlace = true;
            return;
        }
        CloseHandle(existing);
    }
    // A name of our own next to the target, so that the rename replaces it in one step.
    for (int attempt = 1;; ++attempt) {
        m_temporary = path + "." + std::to_string(attempt) + ".tmp";
        // CREATE_NEW fails when the name is taken, so a leftover file or another writer's is never
        // overwritten: if "out.csv.1.tmp" exists, "out.csv.2.tmp" is tried next. Share mode 0
        // keeps others from opening the file while it is written.
        HANDLE handle = CreateFileW(Wide(m_temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = handle;
            return;
        }
        const DWORD error = GetLastError();
        // Only a taken name is worth another number; any other error, such as a missing folder,
        // would come back each time. The loop ends after 1000 names.
        if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 1000) {
            // The name belongs to a file this object did not create. Without clearing it, Fail
            // would call Discard, which would delete that file.
            m_temporary.clear();
            Fail(int(error));
        }
    }
}

// Without a successful Commit the temporary file is deleted and the target stays as it was. Bytes
// written in place cannot be taken back.
OutputFile::~OutputFile() { Discard(); }

// Can be called again at no cost, as it resets both members; Fail and then the destructor may both
// come here. The handle must be closed before the delete, since the temporary file was opened
// without sharing.
void OutputFile::Discard() noexcept {
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));
    m_handle = nullptr;
    if (!m_temporary.empty()) DeleteFileW(Wide(m_temporary).c_str());
    m_temporary.clear();
}

void OutputFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so a longer text goes out in pieces of at most 1 GiB.
        // The loop also carries on after a write that took only part of the bytes.
        const DWORD want = bytes.size() > (1u << 30) ? DWORD(1u << 30) : DWORD(bytes.size());
        DWORD written = 0;
        if (!WriteFile(static_cast<HANDLE>(m_handle), bytes.data(), want, &written, nullptr)) {
            Fail(int(GetLastError()));
        }
        bytes.remove_prefix(written);
    }
}

OutputFile::Way OutputFile::WrittenBy() const { return m_inPlace ? Way::kInPlace : Way::kRenamed; }

// Makes the output final. For a temporary file the order is fixed: flush, close, rename. Each
// failure goes through Fail, which removes the temporary file, so an old target is not replaced by
// an incomplete one.
void OutputFile::Commit() {
    HANDLE handle = static_cast<HANDLE>(m_handle);
    if (m_inPlace) {
        // Cleared before closing, so that Discard, reached through Fail or the destructor, does
        // not close the same handle twice.
        m_handle = nullptr;
        if (!CloseHandle(handle)) Fail(int(GetLastError()));
        return;
    }
    // A full disk may show only when the data reaches it.
    if (!FlushFileBuffers(handle)) Fail(int(GetLastError()));
    m_handle = nullptr;
    // The rename needs the file closed, because it was opened without sharing.
    if (!CloseHandle(handle)) Fail(int(GetLastError()));
    if (!MoveFileExW(Wide(m_temporary).c_str(), Wide(m_path).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Fail(int(GetLastError()));
    }
    // The name no longer belongs to this object; once it is cleared, the destructor has nothing to
    // delete.
    m_temporary.clear();
}

// The error comes as a value, read by the caller before Discard makes system calls that could
// change it. Cleaning up comes before the report because ThrowCannotWrite leaves by an exception,
// and in the constructor no destructor would follow.
void OutputFile::Fail(int error) {
    Discard();
    ThrowCannotWrite(m_path == "-" ? std::string(kStandardOutputName) : FullPath(m_path),
                     ReasonOf(error));
}

// Takes whole pages straight from the system, filled with zeros. Such a block must go back through
// FreeLarge, not free or delete. A size of 0 is refused by VirtualAlloc and ends as bad_alloc.
void* AllocateLarge(std::size_t size) {
    void* block = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void FreeLarge(void* block, std::size_t) {
    // MEM_RELEASE demands a size of 0 and the exact address AllocateLarge returned: it gives back
    // the whole block, never a part. That is why the size parameter stays unused.
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}

// The block remains allocated and its addresses stay valid; only its contents are given up. A
// caller must write a page again before relying on what it holds. The result is ignored, as
// nothing depends on the system taking the offer.
void DiscardLarge(void* block, std::size_t size) noexcept {
    // A page the system takes back comes again as zeros; until then it keeps what it held.
    if (block != nullptr) VirtualAlloc(block, size, MEM_RESET, PAGE_READWRITE);
}

// The pages come one fault at a time.
void Prefault(void*, std::size_t) {}


// A variable that is set but empty yields an empty string, while one that is not set yields
// nullopt: the measuring call counts the terminator, so it returns 1 for the first and 0 for the
// second.
std::optional<std::string> EnvironmentVariable(const char* name) {
    const std::wstring wideName = Wide(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    // On success the length excludes the terminator and is smaller than size: "abc" gives 4, then
    // 3. A length that is not smaller means the value grew between the two calls.
    if (length >= size) return std::nullopt;
    return Utf8(value.data(), int(length));
}

bool MakeFolders(const std::string& path) {
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    // Each folder from the top down; those there already are fine.
    for (std::size_t at = wide.find(L'\\', 3); ; at = wide.find(L'\\', at + 1)) {
        const std::wstring folder = wide.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            // A failure higher up is passed over, since a parent may exist without letting itself
            // be created, such as the server part of a network path. Only the last folder decides.
            if (at == std::wstring::npos) return false;
        }
        if (at == std::wstring::npos) break;
    }
    // ERROR_ALREADY_EXISTS is also given when a file has that name, so the attributes settle
    // whether a folder is really there.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// A handle of a regular file on a disk, not a link's target; false for anything else.
bool IsPlainDiskFile(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

}  // namespace

// Returns the whole content or nothing, never a cut-off part. A file of exactly most bytes is
// still accepted. The reparse flag opens a link itself and not its target, which lets
// IsPlainDiskFile refuse it.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t most) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    LARGE_INTEGER size{};
    if (!IsPlainDiskFile(file) || !GetFileSizeEx(file, &size) ||
        std::uint64_t(size.QuadPart) > most) {
        CloseHandle(file);
        return std::nullopt;
    }
    std::string content;
    char buffer[1 << 16];
    for (;;) {
        DWORD n = 0;
        // The limit is tested again while reading, because the shared file may have grown since
        // its size was taken.
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr) || content.size() + n > most) {
            CloseHandle(file);
            return std::nullopt;
        }
        if (n == 0) break;
        content.append(buffer, n);
    }
    CloseHandle(file);
    return content;
}

// Creates the file if needed and waits until the lock is free, since LOCKFILE_FAIL_IMMEDIATELY is
// not given. It does not throw on a system failure: the constructor returns without storing a
// handle, so callers must ask Held.
FileLock::FileLock(const std::string& path) {
    const HANDLE file = CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    if (!IsPlainDiskFile(file)) {
        CloseHandle(file);
        return;
    }
    // The zeroed OVERLAPPED sets the start at offset 0, and the two MAXDWORD halves form the
    // longest length, so even an empty file is covered.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(file);
        return;
    }
    m_handle = file;
}

FileLock::~FileLock() {
    if (m_handle != nullptr) CloseHandle(static_cast<HANDLE>(m_handle));  // releases the lock
}

bool FileLock::Held() const { return m_handle != nullptr; }

int DefaultCodePage() { return int(GetACP()); }

// The locale name is ignored: the answer is the system's ANSI code page, the same as
// DefaultCodePage.
int CodePageForLocale(std::string_view) { return int(GetACP()); }

namespace {

bool IsDoubleBytePage(UINT codePage) {
    CPINFO info;
    return GetCPInfo(codePage, &info) && info.MaxCharSize == 2;
}

}  // namespace

// Page 0 means the system default, and a page the system does not know falls back to 1252.
// Double-byte pages are converted at run time by AppendDoubleByte; for others a table holds the
// UTF-8 form of every byte from 0x80 up.
CodePageDecoder::CodePageDecoder(int codePage)
    : m_codePage(codePage == 0 ? DefaultCodePage() : codePage) {
    CPINFO info;
    if (!GetCPInfo(UINT(m_codePage), &info)) m_codePage = 1252;
    if (IsDoubleBytePage(UINT(m_codePage))) {
        m_converter = this;  // marks the double-byte path; the system keeps no state
        return;
    }
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
        const char in = char(b);
        wchar_t wide[2];
        const int n = MultiByteToWideChar(UINT(m_codePage), 0, &in, 1, wide, 2);
        // One UTF-16 unit takes at most 3 bytes in UTF-8: in page 1252, byte 0x80 is U+20AC and is
        // stored as E2 82 AC.
        const std::string utf8 = n == 1 ? Utf8(wide, 1) : std::string();
        char* const at = m_high[b - 0x80];
        if (utf8.empty() || utf8.size() > 3) {
            // A byte that does not convert to one unit stands for the code point of the same
            // number. From 0x80 to 0xFF that takes two bytes, so the entry is never empty.
            const std::string own = Utf8(std::wstring(1, wchar_t(b)).c_str(), 1);
            std::memcpy(at, own.data(), own.size());
            m_highLength[b - 0x80] = static_cast<unsigned char>(own.size());
        } else {
            std::memcpy(at, utf8.data(), utf8.size());
            m_highLength[b - 0x80] = static_cast<unsigned char>(utf8.size());
        }
    }
}

CodePageDecoder::~CodePageDecoder() = default;

// Decodes a stream handed over in arbitrary pieces. A lead byte at the end of a piece waits in
// m_carry: in page 932, 0x82 now and 0xA0 in the next call make U+3042. The final call must pass
// last as true, even with no bytes, or a waiting byte would be lost.
void CodePageDecoder::AppendDoubleByte(std::string_view bytes, bool last, Text& out) {
    const UINT page = UINT(m_codePage);
    std::string piece = m_carry;
    piece.append(bytes);
    m_carry.clear();
    std::wstring wide;
    wide.reserve(piece.size());
    std::size_t i = 0;
    while (i < piece.size()) {
        const unsigned char b = static_cast<unsigned char>(piece[i]);
        if (b < 0x80) {
            wide.push_back(wchar_t(b));
            ++i;
            continue;
        }
        // A high byte that leads no pair is a character by itself, such as 0xB1 in page 932, or
        // becomes U+FFFD if the page does not define it.
        if (!IsDBCSLeadByteEx(page, b)) {
            wchar_t unit;
            wide.push_back(MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &piece[i], 1, &unit, 1) == 1
                               ? unit
                               : wchar_t(0xFFFD));
            ++i;
            continue;
        }
        if (i + 1 == piece.size()) {
            if (!last) {
                m_carry.assign(1, piece[i]);  // completed by the next call
            } else {
                wide.push_back(wchar_t(0xFFFD));
            }
            ++i;
            continue;
        }
        // A second byte below 0x40 (a line break, a space) belongs to no character.
        wchar_t unit;
        if (static_cast<unsigned char>(piece[i + 1]) >= 0x40 &&
            MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, &piece[i], 2, &unit, 1) == 1) {
            wide.push_back(unit);
            i += 2;
        } else {
            // Only the lead byte is replaced; the second is read again on its own. For 0x82 0x0A
            // this gives U+FFFD and then the line feed, so a damaged character does not join two
            // lines.
            wide.push_back(wchar_t(0xFFFD));
            ++i;
        }
    }
    out.Append(Utf8(wide.data(), int(wide.size())));
}

// Folds system codes into the causes that messages distinguish. kDirectoryNotSupported arrives
// here from InputFile, which puts it in place of access denied when the path is a folder.
SystemCause CauseOf(int error) {
    switch (DWORD(error)) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return SystemCause::kDiskFull;
        case ERROR_FILE_TOO_LARGE:
            return SystemCause::kFileTooLarge;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return SystemCause::kAccessDenied;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return SystemCause::kPathNotFound;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return SystemCause::kFileInUse;
        case kDirectoryNotSupported:
            return SystemCause::kIsFolder;
        default:
            return SystemCause::kOther;
    }
}

std::string ReasonOf(int error) {
    return SystemErrorText(CauseOf(error), SystemMessage(DWORD(error)));
}

void IgnoreFileSizeSignal() {}  // Windows has no such signal

char DecimalSeparator() {
    wchar_t separator[8] = {};
    // The returned count includes the terminator, so 2 means a separator of exactly one unit. A
    // longer one, one outside ASCII or a failed call gives the point.
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) == 2 &&
        separator[0] < 0x80) {
        return char(separator[0]);
    }
    return '.';
}

}  // namespace botsift::platform
