#pragma once

// One analysis of a log file: header recognition, the record reader and the run that drives
// them from the analyse button.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/base/platform.h"
#include "botsift/base/progress.h"
#include "botsift/base/text.h"
#include "botsift/ingest/columnmap.h"
#include "botsift/ingest/decoding.h"
#include "botsift/rows/rowstore.h"
#include "botsift/rows/spiders.h"

namespace botsift {

// The two warnings of an analysis, shown with the caption kWarningCaption.
inline constexpr std::string_view kWarningCaption = "警告";
inline constexpr std::string_view kNoLogFileWarning = "请选择您要分析的日志文件！";
inline constexpr std::string_view kUnknownLogWarning = "未知IIS日志文件！";
// After the path that names nothing: "D:\logs\u_ex09.log：找不到该文件，请检查路径是否正确！".
inline constexpr std::string_view kMissingPathWarning = "找不到该文件，请检查路径是否正确！";

// A path as typed or pasted: blanks around it and the double quotes Explorer's "复制为路径"
// puts around it removed (on Windows, where no name holds one, any quote at either end, as a
// command line leaves after "D:\logs\").
std::string UnquotedPath(std::string_view text);

enum class HeaderResult {
    Recognised,    // the column map is set from line 3
    Missing,       // no file at the path; nothing to say
    Unrecognised,  // not an IIS log: the caller warns
};

// A file exists at the path: not empty, not a directory, no quotes or wildcards in it.
bool FileExists(const std::string& path);

inline constexpr std::size_t kMostRows = 2147483647;

// How the records pass reads a file. The defaults suit real use; tests shrink them to drive
// every boundary through small files.
struct ReadOptions {
    // Parts of the file read side by side; 0: WorkerCount().
    unsigned parts = 0;
    // A part is never smaller than this.
    std::uint64_t minimumPartBytes = std::uint64_t(16) << 20;
    // Bytes read at a time.
    std::size_t piece = kReadPiece;
    // The most rows an analysis gives: the record number is a signed 32-bit number, and so
    // is a row's place in the list. More rows end the analysis with an error.
    std::size_t mostRows = kMostRows;
};

// What reading some logs had to tell the user of one of them: a warning (the file, or an
// archive's entry, is gone or is not an IIS log or cannot be read, and was skipped) or an
// error that ended its reading part-way (its rows until then stay). Both name the log.
struct AppendNotice {
    bool warning = false;
    std::string text;
    // A log's lines skipped, not a log: the windows tell of it in the status text.
    std::uint64_t skippedLines = 0;
};

// A log's data lines that do not match their #Fields: line (an empty line, a torn one, a
// request whose quotes or spaces shift its fields): how many, and the first one's number,
// counting the file's lines from 1.
struct SkippedLines {
    std::uint64_t count = 0;
    std::uint64_t first = 0;
};
AppendNotice SkippedLinesNotice(std::string_view log, const SkippedLines& skipped);

// The warnings for an archive's entry that cannot be read, after the archive's and its names.
inline constexpr std::string_view kEncryptedEntryWarning = "文件已加密，无法读取！";
inline constexpr std::string_view kUnsupportedEntryWarning = "不支持该文件的压缩方式！";
inline constexpr std::string_view kOverlappingEntryWarning =
    "与压缩包中其他文件的数据重叠，已跳过！";

// Where the reading of a log file (not an archive) ended, so that following it goes on from
// there (LogFollower::Resume): the file as it was read, the column map in force at its end,
// the number of its next line, and its encoding.
struct ReadEnd {
    std::string path;
    platform::FileStamp file;
    ColumnMap map;
    std::uint64_t nextLine = 0;
    Encoding encoding = Encoding::Ansi;
    bool lastSkipped = false;  // its last line was a data line skipped (one written in part)
};

// The state an analysis keeps between its steps and from one analysis to the next: the
// running record number and the column map. The main window owns one.
class LogAnalysis {
public:
    std::int32_t FRecNo = 0;
    ColumnMap map;

    ReadOptions options;
    // Where a run off the window's thread counts bytes and rows and learns that it is to
    // stop: LoadRecords then throws Cancelled, keeping the rows read in order until then.
    Progress* progress = nullptr;

    // Decides whether the file is an IIS log and sets the column map from its line 3 (a zip
    // archive's: whether any of its entries is one, by the first that is). The
    // map is all -1 first, whatever the outcome. Throws AnalysisError when the file cannot be
    // read or has fewer lines than the header needs.
    HeaderResult LoadHeader(const std::string& fileName);

    // Appends a row to `rows` for every line of the file that does not begin with "#" and
    // whose fields match its #Fields: line, and leaves FRecNo at the number of the last row.
    // The other data lines are skipped and told of in one notice (SkippedLinesNotice). A
    // gzip file is one log; a zip archive's logs are read one after another in the order of
    // their names, its entries that are no log, cannot be read or fail part-way told of in
    // `notices` and the others still read.
    void LoadRecords(const std::string& fileName, const SpiderTable& spiders, RowStore& rows);

    // The analyse button's reading, on the run's thread: resets the record number and the
    // column map, opens the file at `fileName` once, decides by its header whether it is an
    // IIS log (as LoadHeader) and, when it is, reads its rows into `rows` (as LoadRecords).
    // Missing: no file there, or a name no file has (quotes, wildcards); Unrecognised: no IIS
    // log, and `rows` as they were. Throws AnalysisError when the file cannot be read or has
    // fewer lines than the header needs.
    HeaderResult Analyse(const std::string& fileName, const SpiderTable& spiders, RowStore& rows);
    // What the last Analyse judged its file, set before its rows are read: Missing until then
    // (also when the header could not be read), so that a failure is known as the header's or
    // the rows'.
    HeaderResult header = HeaderResult::Missing;

    // What the last LoadRecords had to say of the lines it skipped and of an archive's entries.
    std::vector<AppendNotice> notices;
    // Where each log file read whole ended, in the order read; the caller clears it.
    std::vector<ReadEnd> ends;
};

// Whether a file in a folder or an entry in a zip is taken for a log or an archive of logs
// by its name: it ends in ".log", ".gz" or ".zip" (in any case). Others are passed over.
bool IsLogFileName(std::string_view name);

// The logs of the folder at `folder` (its files IsLogFileName takes, those of its subfolders
// not), in the order of their names; nothing when it cannot be read.
std::optional<std::vector<std::string>> LogsInFolder(const std::string& folder);

// The warnings for a folder appended that holds no log, or cannot be read; after its name.
inline constexpr std::string_view kNoLogsInFolderWarning = "文件夹中没有日志（*.log、*.gz、*.zip）！";
inline constexpr std::string_view kUnreadableFolderWarning = "无法读取该文件夹！";

// The logs `given` stands for: each file as it is, each folder's logs (LogsInFolder); a
// folder without any, or that cannot be read, is told of in `notices` instead.
std::vector<std::string> LogsOf(std::vector<std::string> given, std::vector<AppendNotice>& notices);
// A folder's path without the separators after it, for its name.
std::string_view TrimmedFolder(std::string_view path);

// Reads each of `paths`, in the order of their names, as an analysis of that file alone
// reads it (its own header, its own column map), and adds its rows to `rows` after those
// already there; `before` more rows stand before these in the list, and the list holds at
// most analysis.options.mostRows rows in all. Throws Cancelled when asked to stop, keeping
// the rows read in order until then. The notices go to `found` as they are found when it is
// given, so that a stop keeps them too. `filesRead` counts the logs whose rows were read, in
// whole or in part. `listed`, when given, holds the files whose rows the list has already:
// a file among them (by its identity and size) is not read again, and a notice names it; each
// file that gives rows joins them.
std::vector<AppendNotice> AppendLogs(std::vector<std::string> paths, LogAnalysis& analysis,
                                     const SpiderTable& spiders, RowStore& rows,
                                     std::size_t before = 0,
                                     std::vector<AppendNotice>* found = nullptr,
                                     std::size_t* filesRead = nullptr,
                                     std::set<platform::FileIdentity>* listed = nullptr);

// After a file's name: it is in the list already, and was not read again.
inline constexpr std::string_view kAlreadyListedWarning = "已在列表中，未再读取！";

}  // namespace botsift
