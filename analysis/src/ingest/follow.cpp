#include "botsift/ingest/follow.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "botsift/base/errors.h"
#include "botsift/base/text.h"
#include "loadsteps.h"
#include "records.h"

namespace botsift {

namespace {

// The bytes kept of a log's start to know it again: a log replaced by another (a new one of
// the same name, a copy over it) begins otherwise, with its #Date: line at the least.
constexpr std::size_t kHeadBytes = 256;
constexpr std::size_t kScanBlock = std::size_t(64) << 10;

bool IsPlainLog(std::string_view name) {
    return name.size() > 4 && AsciiEqualNoCase(name.substr(name.size() - 4), ".log");
}

bool IsArchiveName(std::string_view name) { return IsLogFileName(name) && !IsPlainLog(name); }

// How the server names a log's series: its name before the first digit ("u_ex" of
// "u_ex250101.log"), in lower case.
std::string SeriesOf(std::string_view name) {
    std::string series;
    for (const char c : name) {
        if (c >= '0' && c <= '9') break;
        series += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return series;
}

std::string FolderOf(const std::string& path) {
    const std::string_view name = platform::FileNameOf(path);
    std::string folder = path.substr(0, path.size() - name.size());
    if (folder.empty()) return ".";
    const std::string_view trimmed = TrimmedFolder(folder);
    return std::string(trimmed);
}

// The bytes of a character unit: two in UTF-16, one otherwise.
std::uint64_t UnitOf(Encoding encoding) {
    return encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be ? 2 : 1;
}

// The same file, whatever its size now.
bool SameFile(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    return a.volume == b.volume && a.file == b.file;
}

// Whether a line's LF starts at `at`: a byte, or a UTF-16 unit of two.
bool IsLineFeed(const char* at, Encoding encoding) {
    switch (encoding) {
        case Encoding::Utf16Le:
            return at[0] == '\n' && at[1] == '\0';
        case Encoding::Utf16Be:
            return at[0] == '\0' && at[1] == '\n';
        default:
            return at[0] == '\n';
    }
}

// Where the last whole line between `from` and `size` ends (just after its LF); 0 when no LF
// is there. A UTF-16 log's LF is a unit of two bytes after the marker.
std::uint64_t LastLineEnd(platform::InputFile& file, std::uint64_t from, std::uint64_t size,
                          Encoding encoding, std::size_t marker) {
    const std::uint64_t unit = UnitOf(encoding);
    from = std::max<std::uint64_t>(from, marker);
    size -= (size - marker) % unit;
    std::vector<char> block(kScanBlock);
    for (std::uint64_t end = size; end > from;) {
        std::uint64_t begin = end > from + kScanBlock ? end - kScanBlock : from;
        begin += (begin - marker) % unit;
        file.Seek(begin);
        const std::size_t got = file.ReadFully(block.data(), std::size_t(end - begin));
        for (std::size_t i = got - got % unit; i >= unit; i -= unit) {
            if (IsLineFeed(block.data() + i - unit, encoding)) return begin + i;
        }
        end = begin;
    }
    return 0;
}

// Where the first whole line from `from` ends (just after its LF), `to` at most: an LF is
// there, as LastLineEnd found.
std::uint64_t FirstLineEnd(platform::InputFile& file, std::uint64_t from, std::uint64_t to,
                           Encoding encoding, std::size_t marker) {
    const std::uint64_t unit = UnitOf(encoding);
    std::vector<char> block(kScanBlock);
    for (std::uint64_t begin = std::max<std::uint64_t>(from, marker); begin < to;) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kScanBlock, to - begin));
        file.Seek(begin);
        const std::size_t got = file.ReadFully(block.data(), want);
        for (std::size_t i = 0; i + unit <= got; i += unit) {
            if (IsLineFeed(block.data() + i, encoding)) return begin + i + unit;
        }
        if (got < want || got < unit) break;
        begin += got - got % unit;
    }
    return to;
}

}  // namespace

LogFollower::LogFollower(std::string path, ReadOptions options)
    : m_path(std::move(path)), m_options(options) {}

std::vector<ReadEnd> LogFollower::Ends() const {
    std::vector<ReadEnd> ends;
    for (const Followed& log : m_logs) {
        if (!log.identity || !log.headerRead || log.notLog || log.gone) continue;
        ReadEnd end;
        end.path = log.path;
        end.file = platform::FileStamp{log.identity->volume, log.identity->file, log.offset};
        end.map = log.map;
        end.nextLine = log.nextLine;
        end.encoding = log.encoding;
        ends.push_back(std::move(end));
    }
    return ends;
}

void LogFollower::Hold(std::vector<platform::FileIdentity> held) { m_held = std::move(held); }

void LogFollower::Resume(const ReadEnd& end) {
    if (!m_started) {
        m_started = true;
        m_folder = FolderOf(end.path);
        m_series = SeriesOf(platform::FileNameOf(end.path));
    } else if (FolderOf(end.path) != m_folder || SeriesOf(platform::FileNameOf(end.path)) != m_series) {
        return;  // not of the logs followed
    }
    for (const Followed& followed : m_logs)
        if (followed.path == end.path) return;
    Followed log;
    log.path = end.path;
    log.identity = platform::FileIdentity{end.file.volume, end.file.index, end.file.size};
    log.offset = end.file.size;
    log.map = end.map;
    log.nextLine = end.nextLine;
    log.headerRead = true;
    log.decided = true;
    log.encoding = end.encoding;
    try {
        platform::InputFile file(end.path);
        log.head.resize(std::size_t(std::min<std::uint64_t>(file.Size(), kHeadBytes)));
        log.head.resize(file.ReadFully(log.head.data(), log.head.size()));
        log.head.resize(std::size_t(std::min<std::uint64_t>(log.head.size(), end.file.size)));
        // A marker says the encoding; without one, the reading decided it.
        const Encoding marked = DetectEncoding(std::string_view(log.head).substr(0, 3), log.marker);
        if (marked != Encoding::Ansi) log.encoding = marked;
        if (end.file.size > log.marker) {
            char last[2] = {};
            const std::uint64_t unit = UnitOf(log.encoding);
            file.Seek(end.file.size - unit);
            if (file.ReadFully(last, std::size_t(unit)) == unit) log.inLine = !IsLineFeed(last, log.encoding);
            if (log.inLine && end.lastSkipped) {
                // The line written in part was skipped, so no row has it: it is read again
                // from its start once whole.
                log.offset = std::max<std::uint64_t>(LastLineEnd(file, 0, end.file.size, log.encoding, log.marker),
                                                     log.marker);
                log.nextLine = end.nextLine > 0 ? end.nextLine - 1 : 0;
                log.inLine = false;
            }
        }
    } catch (const AnalysisError&) {
        // Gone or unreadable since: the first poll finds out which.
    }
    // In the order of the names, as they are read.
    const auto at = std::find_if(m_logs.begin(), m_logs.end(), [&](const Followed& followed) {
        return platform::FileNameOf(followed.path) > platform::FileNameOf(log.path);
    });
    m_logs.insert(at, std::move(log));
}

void LogFollower::FindNewLogs(std::vector<AppendNotice>& notices) {
    const auto follow = [&](const std::string& path) {
        Followed log;
        log.path = path;
        m_logs.push_back(std::move(log));
    };
    if (!m_started) {
        m_started = true;
        if (platform::IsFolder(m_path)) {
            m_folder = m_path;
        } else if (IsArchiveName(platform::FileNameOf(m_path))) {
            notices.push_back({true, std::string(platform::FileNameOf(m_path)) + "：" +
                                         std::string(kArchiveNotFollowedWarning)});
            return;
        } else {
            m_folder = FolderOf(m_path);
            m_series = SeriesOf(platform::FileNameOf(m_path));
            follow(m_path);
            return;
        }
    }
    if (m_folder.empty()) return;
    const std::optional<std::vector<std::string>> found = LogsInFolder(m_folder);
    if (!found) return;
    std::vector<std::string> logs;
    for (const std::string& path : *found)
        if (IsPlainLog(platform::FileNameOf(path))) logs.push_back(path);
    if (m_logs.empty()) {
        // A folder: its newest log first, and the logs of its series after it.
        if (logs.empty()) {
            if (!m_toldNothing) {
                notices.push_back({true, std::string(platform::FileNameOf(TrimmedFolder(m_path))) +
                                             "：" + std::string(kNothingToFollowWarning)});
            }
            m_toldNothing = true;
            return;
        }
        m_series = SeriesOf(platform::FileNameOf(logs.back()));
        follow(logs.back());
        return;
    }
    // Logs of the series after the first followed, not followed yet.
    const std::string first(platform::FileNameOf(m_logs.front().path));
    for (const std::string& path : logs) {
        const std::string_view name = platform::FileNameOf(path);
        if (name <= first || SeriesOf(name) != m_series) continue;
        const bool followed = std::any_of(m_logs.begin(), m_logs.end(), [&](const Followed& log) {
            return platform::FileNameOf(log.path) == name;
        });
        if (followed) continue;
        // A log the list holds in part (its reading stopped) is not read again from its start.
        const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
        const bool held = identity && std::any_of(m_held.begin(), m_held.end(), [&](const platform::FileIdentity& h) {
            return SameFile(h, *identity);
        });
        if (!held) follow(path);
    }
}

void LogFollower::Poll(const SpiderTable& spiders, RowStore& rows,
                       std::vector<AppendNotice>& notices) {
    FindNewLogs(notices);
    if (rows.SpiderLabelCount() == 0) rows.SetSpiderLabels(spiders.Labels());
    // A log that cannot be read now does not hold up the others.
    std::exception_ptr failed;
    for (std::size_t k = 0; k < m_logs.size(); ++k) {
        try {
            PollLog(m_logs[k], spiders, rows, notices, k + 1 < m_logs.size());
        } catch (const AnalysisError&) {
            if (!failed) failed = std::current_exception();
        }
    }
    if (failed) std::rethrow_exception(failed);
}

void LogFollower::PollLog(Followed& log, const SpiderTable& spiders, RowStore& rows,
                          std::vector<AppendNotice>& notices, bool rolledOver) {
    const std::string name(platform::FileNameOf(log.path));
    const auto startAgain = [&] {
        Followed fresh;
        fresh.path = std::move(log.path);
        log = std::move(fresh);
    };
    const std::optional<platform::FileIdentity> identity = platform::IdentityOf(log.path);
    if (!identity || platform::IsFolder(log.path)) {
        if (log.identity && !log.gone) notices.push_back({false, name + "：" + std::string(kLogDeletedNotice)});
        log.gone = log.identity.has_value();
        return;
    }
    if (log.gone) {
        // A log of the same name again: a new one.
        notices.push_back({false, name + "：" + std::string(kLogReplacedNotice)});
        startAgain();
    }
    platform::InputFile file(log.path);
    const std::uint64_t size = file.Size();
    std::string head(std::size_t(std::min<std::uint64_t>(size, kHeadBytes)), '\0');
    head.resize(file.ReadFully(head.data(), head.size()));
    if (log.identity) {
        const bool other = !SameFile(*identity, *log.identity);
        const std::size_t same = std::min(head.size(), log.head.size());
        if (other || size < log.offset || head.compare(0, same, log.head, 0, same) != 0) {
            notices.push_back({false, name + "：" + std::string(kLogReplacedNotice)});
            startAgain();
        }
    }
    log.identity = identity;
    log.head = head;
    if (size <= log.offset || log.notLog) return;
    if (log.offset == 0 && !log.decided) {
        log.encoding = DetectEncoding(std::string_view(head).substr(0, 3), log.marker);
        if (head.size() < 3) return;  // the marker may not be whole yet
        log.decided = log.encoding != Encoding::Ansi;
    }
    std::uint64_t end = LastLineEnd(file, log.offset, size, log.encoding, log.marker);
    // Once the server has gone on in the next log, a line this one ends with unfinished is
    // read as it is: nothing more of it may come.
    const bool flush = rolledOver && log.headerRead && !log.inLine && end < size;
    if (flush) end = size;
    if (end <= log.offset) return;  // the line begun is not whole yet
    if (log.inLine) {
        // The rest of a line read unfinished: up to the first line end after it.
        const std::uint64_t first = FirstLineEnd(file, log.offset, end, log.encoding, log.marker);
        log.inLine = false;  // the reading counted that line
        log.offset = first;
        if (first >= end) return;
    }
    if (!log.headerRead) {
        file.Seek(0);
        try {
            if (ReadHeader(OpenFileRange(file, StreamRange{0, end, {}, {}, {}}), log.map) !=
                HeaderResult::Recognised) {
                notices.push_back({true, name + "：" + std::string(kUnknownLogWarning)});
                log.notLog = true;  // passed over, unless it is replaced
                return;
            }
        } catch (const AnalysisError&) {
            return;  // the header's four lines are not all written yet
        }
        log.headerRead = true;
    }
    // A log without a marker is UTF-8 or in the code page, by its first bytes above 0x7F.
    if (!log.decided) {
        file.Seek(log.offset);
        const std::unique_ptr<ByteSource> bytes =
            OpenFileRange(file, StreamRange{log.offset, end, Encoding::Ansi, {}, {}});
        const Utf8Facts facts = CheckFileUtf8(*bytes, nullptr, false);
        if (!facts.valid || facts.longest >= 2) {
            log.decided = true;
            log.encoding = CountsAsUtf8(facts, platform::CodePageDecoder().DoubleByte())
                               ? Encoding::Utf8
                               : Encoding::Ansi;
        }
    }
    StreamRange range{log.offset, end, {}, {}, {}};
    // From its start a log with a marker is read as any log is, the marker passed over.
    if (log.offset != 0 || log.marker == 0) range.encoding = log.encoding;
    file.Seek(log.offset);
    TextStream stream(OpenFileRange(file, range), range, m_options.piece);
    const std::size_t before = rows.size();
    rows.SetSource(name);
    detail::RecordReader reader(spiders, log.map, log.nextLine);
    try {
        reader.Read(stream, rows, m_options.mostRows);
    } catch (...) {
        // The next poll reads these lines again, so none of them is taken now.
        rows.Truncate(before);
        throw;
    }
    if (reader.skipped() != 0) {
        notices.push_back(SkippedLinesNotice(
            name, SkippedLines{reader.skipped(), log.nextLine + reader.firstSkipped() + 1}));
    }
    log.map = reader.map();
    log.nextLine = reader.nextLine();
    log.offset = end;
    log.inLine = flush;  // what may come of that line after all is passed over
}

}  // namespace botsift
