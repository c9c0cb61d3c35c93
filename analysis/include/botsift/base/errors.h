#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace botsift {

// An error that ends an analysis. Its message is the exact text the user sees in the
// application's error box (before the box's own final-"." rule is applied).
class AnalysisError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A log with more requests than the list can hold (ThrowTooManyRows).
class TooManyRows : public AnalysisError {
public:
    using AnalysisError::AnalysisError;
};

// An export that could not be written; its message is the text of the error box.
class ExportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "<lead> "<fullPath>"：<reason>", the way a message about one file reads.
std::string FileErrorText(std::string_view lead, std::string_view fullPath, std::string_view reason);

// "无法写入文件 "%s"：%s": the file's full path and the system's reason, tidied.
[[noreturn]] void ThrowCannotWrite(std::string_view fullPath, std::string_view reason);

// "List index out of bounds (%d)": a line or a field that the data does not have.
[[noreturn]] void ThrowListIndexError(long long index);

// A log with more requests than the list can hold: the rows up to the limit stay.
[[noreturn]] void ThrowTooManyRows(std::size_t most);

// "Cannot open file "%s". %s": the file's full path and the system's reason, the reason
// stripped of trailing spaces, line breaks and periods.
[[noreturn]] void ThrowCannotOpen(std::string_view fullPath, std::string_view reason);

// "无法读取文件 "%s"：读取时文件已被删除或截断": a file that was there when the run began
// was taken away, cut short or replaced before all of it was read.
[[noreturn]] void ThrowFileVanished(std::string_view fullPath);

// The reason text with trailing blanks, line breaks and periods removed.
std::string TidyReason(std::string_view reason);

// The common causes of a failed file operation, which messages tell in the window's language;
// the system's own text stands for any other cause.
enum class SystemCause {
    kOther,
    kDiskFull,
    kFileTooLarge,
    kAccessDenied,
    kPathNotFound,
    kFileInUse,
    kIsFolder,
};

// The reason a message quotes for a system error: the cause's text, or `systemText` tidied.
std::string SystemErrorText(SystemCause cause, std::string_view systemText);

}  // namespace botsift
