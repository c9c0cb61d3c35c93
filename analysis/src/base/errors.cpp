/*
 * Builds the texts of failures and throws them as exceptions. A system error arrives as a cause
 * plus the system's own words, becomes a short reason here, and is joined with the file's full
 * path by the function that throws. Nothing is kept between calls.
 */
#include "botsift/base/errors.h"

namespace botsift {

void ThrowListIndexError(long long index) {
    throw AnalysisError("List index out of bounds (" + std::to_string(index) + ")");
}

void ThrowTooManyRows(std::size_t most) {
    const std::string limit = std::to_string(most);
    throw TooManyRows("日志的请求多于" + limit + "个，只列出了前" + limit + "个");
}

// Cuts only from the end, so "Denied.\r\n" gives "Denied" and a reason of nothing but dots gives
// an empty string. Tidied text passes unchanged, so tidying twice does no harm.
std::string TidyReason(std::string_view reason) {
    while (!reason.empty()) {
        const char c = reason.back();
        if (c != ' ' && c != '\r' && c != '\n' && c != '.') break;
        reason.remove_suffix(1);
    }
    return std::string(reason);
}

std::string SystemErrorText(SystemCause cause, std::string_view systemText) {
    switch (cause) {
        case SystemCause::kDiskFull:
            return "磁盘空间不足";
        case SystemCause::kFileTooLarge:
            return "文件超过了允许的大小";
        case SystemCause::kAccessDenied:
            return "拒绝访问";
        case SystemCause::kPathNotFound:
            return "找不到指定的文件或路径";
        case SystemCause::kFileInUse:
            return "文件正被另一个程序使用";
        case SystemCause::kIsFolder:
            return "这是一个文件夹";
        case SystemCause::kOther:
            break;
    }
    // kOther has no wording of its own and keeps the system's.
    return TidyReason(systemText);
}

void ThrowCannotOpen(std::string_view fullPath, std::string_view reason) {
    std::string message = "Cannot open file \"";
    message += fullPath;
    message += "\". ";
    message += TidyReason(reason);
    throw AnalysisError(message);
}

// `reason` goes in as given: system text must be tidied first.
std::string FileErrorText(std::string_view lead, std::string_view fullPath, std::string_view reason) {
    std::string message(lead);
    message += " \"";
    message += fullPath;
    message += "\"：";
    message += reason;
    return message;
}

void ThrowCannotWrite(std::string_view fullPath, std::string_view reason) {
    throw ExportError(FileErrorText("无法写入文件", fullPath, TidyReason(reason)));
}

void ThrowFileVanished(std::string_view fullPath) {
    throw AnalysisError(FileErrorText("无法读取文件", fullPath, "读取时文件已被删除或截断"));
}

}  // namespace botsift
