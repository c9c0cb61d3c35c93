#pragma once

// Following a log as the server writes it: each poll reads the whole lines added since the
// last one, and goes on in the next log of the folder when the server starts one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "botsift/base/platform.h"
#include "botsift/ingest/columnmap.h"
#include "botsift/ingest/decoding.h"
#include "botsift/ingest/loading.h"
#include "botsift/rows/rowstore.h"
#include "botsift/rows/spiders.h"

namespace botsift {

// After a log's name: it was replaced or cut short, and is read again from its start.
inline constexpr std::string_view kLogReplacedNotice = "日志文件已被替换，从头重新读取";
// After a log's name: it was deleted; its rows stay in the list.
inline constexpr std::string_view kLogDeletedNotice = "日志文件已被删除，不再追踪";
// After an archive's name: a log in an archive is not written any more.
inline constexpr std::string_view kArchiveNotFollowedWarning = "压缩文件中的日志不能实时追踪";
// After a folder's name: it holds no log that is being written (*.log).
inline constexpr std::string_view kNothingToFollowWarning = "文件夹中没有可以追踪的日志（*.log）";

// Follows a log file, or the newest log of a folder, from its start. The server buffers and
// writes whole batches and may leave a line unfinished for a while: only whole lines are read,
// the rest waits for the next poll, or is read as it is once the next log has begun. A header block written again mid-file (after the server
// closed the log for a while, or restarted) takes effect where it stands. When a log of the
// same series with a later name appears in the folder (the next day's u_exYYMMDD.log, the
// next hour's), it is followed too, after the logs before it: rows of a log written late
// still come. The files are opened for each poll only, sharing everything, so that nothing
// the server, a cleaning script or an archiver does is ever held up.
class LogFollower {
public:
    // `path`: a log file, or a folder. Nothing is read until Poll.
    explicit LogFollower(std::string path, ReadOptions options = {});

    // The log `end.path` was read up to `end` already (an analysis read it): it is followed
    // from there, before any poll, and the later logs of its series after it. A line the
    // reading found unfinished at its end is read again once whole when the reading skipped
    // it; when the reading took it for a row, the rest the server writes of it is passed over. Called again, it adds another log of the same folder and series
    // read already (one of them is the first followed; the others' ends are not read again).
    void Resume(const ReadEnd& end);
    // The files the list holds rows of (by volume and file; their sizes do not matter): a
    // later log of the series among them that Resume was not given (its reading stopped
    // part-way) is not read from its start, which would take its first rows again.
    void Hold(std::vector<platform::FileIdentity> held);

    // Reads into `rows`, after the rows there, the whole lines the logs gained since the last
    // poll, log by log in the order of their names; the first poll reads every log from its
    // start. What there was to tell (a log replaced, deleted, lines skipped, nothing that can
    // be followed) goes to `notices`, each thing once. Throws AnalysisError when a log cannot
    // be read, once the others have been: none of that log's lines of this poll is taken, and
    // the next poll tries them again.
    void Poll(const SpiderTable& spiders, RowStore& rows, std::vector<AppendNotice>& notices);

    // Where the reading of each log followed has got, for a follow that resumes them later.
    std::vector<ReadEnd> Ends() const;

private:
    // One log and how far it has been read.
    struct Followed {
        std::string path;
        std::optional<platform::FileIdentity> identity;  // none: not opened yet
        std::string head;  // its first bytes as last seen, which a replaced log changes
        std::uint64_t offset = 0;  // the end of the last whole line read
        ColumnMap map;
        std::uint64_t nextLine = 0;
        bool headerRead = false;
        bool gone = false;    // deleted; told once
        bool notLog = false;  // no IIS log; told once
        bool inLine = false;  // the offset is inside a line: its rest is passed over
        Encoding encoding = Encoding::Ansi;
        std::size_t marker = 0;
        bool decided = false;  // the encoding is known, or the file has no marker and was
                               // all ASCII so far (then not)
    };

    void FindNewLogs(std::vector<AppendNotice>& notices);
    // `rolledOver`: a later log of the series is followed, so this one is written no more.
    void PollLog(Followed& log, const SpiderTable& spiders, RowStore& rows,
                 std::vector<AppendNotice>& notices, bool rolledOver);

    std::string m_path;
    ReadOptions m_options;
    std::string m_folder;  // the folder looked in for the next logs; empty: none
    std::string m_series;  // the name's start before its first digit, as the server names logs
    std::vector<Followed> m_logs;
    std::vector<platform::FileIdentity> m_held;  // see Hold
    bool m_started = false;
    bool m_toldNothing = false;
};

}  // namespace botsift
