/*
 * Builds the message of each failure and throws it, as ExportError when writing a file failed and
 * as AnalysisError otherwise. Both file errors trim the reason they are given in the same way.
 */
#include "botsift/errors.h"

namespace botsift {

void ThrowListIndexError(long long index) {
    throw AnalysisError("List index out of bounds (" + std::to_string(index) + ")");
}

void ThrowTooManyRows(std::size_t most) {
    const std::string limit = std::to_string(most);
    throw AnalysisError("日志的请求多于" + limit + "个，只列出了前" + limit + "个");
}

// Strips spaces, line ends and full stops in any mix: "Access is denied.\r\n" gives "Access is
// denied", and "..." gives an empty string.
std::string TidyReason(std::string_view reason) {
    while (!reason.empty()) {
        const char c = reason.back();
        if (c != ' ' && c != '\r' && c != '\n' && c != '.') break;
        reason.remove_suffix(1);
    }
    return std::string(reason);
}

void ThrowCannotOpen(std::string_view fullPath, std::string_view reason) {
    std::string message = "Cannot open file \"";
    message += fullPath;
    message += "\". ";
    message += TidyReason(reason);
    throw AnalysisError(message);
}

void ThrowCannotWrite(std::string_view fullPath, std::string_view reason) {
    std::string message = "无法写入文件 \"";
    message += fullPath;
    message += "\"：";
    message += TidyReason(reason);
    throw ExportError(message);
}

}  // namespace botsift
