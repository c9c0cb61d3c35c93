/*
 * Turns the paths a user gives into the list of logs to read. LogsOf keeps files as they are and
 * replaces a folder with its logs from LogsInFolder, or with a notice when there are none or it
 * cannot be read.
 */
#include "botsift/ingest/loading.h"

#include <algorithm>

#include "botsift/base/platform.h"
#include "botsift/base/text.h"

namespace botsift {

std::string UnquotedPath(std::string_view text) {
    return std::string(platform::WithoutQuotes(TrimBlanks(text)));
}

bool IsLogFileName(std::string_view name) {
    const auto endsWith = [&](std::string_view extension) {
        // The name must be longer than the extension, so ".log" alone is no log.
        return name.size() > extension.size() &&
               AsciiEqualNoCase(name.substr(name.size() - extension.size()), extension);
    };
    return endsWith(".log") || endsWith(".gz") || endsWith(".zip");
}

// Empty optional means the folder could not be read, an empty list that it holds no logs; LogsOf
// words its notice by that.
std::optional<std::vector<std::string>> LogsInFolder(const std::string& folder) {
    std::optional<std::vector<std::string>> names = platform::FileNamesIn(folder);
    if (!names) return std::nullopt;
    std::erase_if(*names, [](const std::string& name) { return !IsLogFileName(name); });
    std::sort(names->begin(), names->end());
    for (std::string& name : *names) name = platform::PathInFolder(folder, name);
    return names;
}

// Keeps the last character, so "/" stays "/". The result points into path.
std::string_view TrimmedFolder(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    return path;
}

std::vector<std::string> LogsOf(std::vector<std::string> given, std::vector<AppendNotice>& notices) {
    std::vector<std::string> paths;
    for (std::string& path : given) {
        if (!platform::IsFolder(path)) {
            paths.push_back(std::move(path));
            continue;
        }
        const std::optional<std::vector<std::string>> logs = LogsInFolder(path);
        if (logs && !logs->empty()) {
            paths.insert(paths.end(), logs->begin(), logs->end());
        } else {
            // Trimmed first, since "logs/" has no file name after its slash.
            notices.push_back({true, std::string(platform::FileNameOf(TrimmedFolder(path))) + "：" +
                                         std::string(logs ? kNoLogsInFolderWarning
                                                          : kUnreadableFolderWarning)});
        }
    }
    return paths;
}

}  // namespace botsift
