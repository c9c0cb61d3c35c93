#include "botsift/ingest/loading.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "botsift/ingest/archive.h"
#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "records.h"

namespace botsift {
namespace {

constexpr std::size_t kHeaderPiece = std::size_t(64) << 10;
constexpr std::size_t kSplitWindow = std::size_t(1) << 20;

// How a file is cut into parts read side by side: its encoding, and where each part starts,
// just after an LF near an even share of the file, never inside a character. A share
// without a line break nearby is left to its neighbour.
struct PartPlan {
    Encoding encoding = Encoding::Ansi;
    std::vector<std::uint64_t> starts{0};
};

PartPlan PlanParts(platform::InputFile& file, unsigned parts) {
    const std::uint64_t size = file.Size();
    char head[3];
    const std::size_t headLength = file.ReadFully(head, sizeof head);
    std::size_t marker = 0;
    const Encoding encoding = DetectEncoding(std::string_view(head, headLength), marker);
    const bool utf16 = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
    const std::size_t unit = utf16 ? 2 : 1;

    PartPlan plan;
    plan.encoding = encoding;
    std::vector<std::uint64_t>& starts = plan.starts;
    const auto buffer = std::make_unique_for_overwrite<char[]>(kSplitWindow);
    char* const window = buffer.get();
    for (unsigned k = 1; k < parts; ++k) {
        std::uint64_t target = marker + (size - marker) / parts * k;
        target -= (target - marker) % unit;
        if (target <= starts.back()) continue;
        file.Seek(target);
        const std::size_t length = file.ReadFully(window, kSplitWindow);
        const auto unitAt = [&](std::size_t i) -> unsigned {
            const auto b = [&](std::size_t j) { return unsigned(static_cast<unsigned char>(window[j])); };
            if (!utf16) return b(i);
            return encoding == Encoding::Utf16Le ? b(i) | (b(i + 1) << 8u) : (b(i) << 8u) | b(i + 1);
        };
        for (std::size_t i = 0; i + unit <= length; i += unit) {
            const unsigned u = unitAt(i);
            if (u != '\r' && u != '\n') continue;
            if (i + 2 * unit > length) break;  // cannot see what follows the break
            const std::size_t next = i + unit;
            // Only after an LF: a lone CR may still become a CR LF when the line after it is
            // torn by NULs and removed, up to an LF after them.
            if (u == '\r' && unitAt(next) != '\n') continue;
            const std::size_t after = u == '\r' ? next + unit : next;
            const std::uint64_t start = target + after;
            if (start < size) starts.push_back(start);
            break;
        }
    }
    return plan;
}

// Opens the whole of a log's bytes.
using WholeOpener = std::function<std::unique_ptr<ByteSource>()>;

struct PartResult {
    RowStore rows;
    ColumnMap endMap;            // the map in force after the part's last line
    std::uint64_t firstLine = 0;  // the number its first line was read with
    std::uint64_t nextLine = 0;   // the number of the line after it
    std::uint64_t skipped = 0;    // data lines that do not match their #Fields: line
    std::uint64_t firstSkipped = 0;  // the first of them, counted from the part's first line
    std::exception_ptr error;
    bool guessedUtf8 = false;    // text was read as UTF-8 before the file's decision
    bool readAgain = false;      // the file is in the code page after all: read it again
};

// Opens the bytes of a part of a log: the range's, of a file; a whole archive's.
using PartOpener = std::function<std::unique_ptr<ByteSource>(const StreamRange&)>;

// Reads one stretch of the log into rows, keeping any error for the caller.
void ReadPart(const PartOpener& open, const StreamRange& range, const SpiderTable& spiders,
              const ColumnMap& map, std::uint64_t firstLine, const ReadOptions& options,
              Progress* progress, PartResult& result) {
    try {
        TextStream stream(open(range), range, options.piece);
        stream.SetProgress(progress);
        detail::RecordReader reader(spiders, map, firstLine);
        try {
            reader.Read(stream, result.rows, options.mostRows, progress);
        } catch (const ReadAgainAsCodePage&) {
            result.readAgain = true;
        } catch (...) {
            result.error = std::current_exception();
        }
        result.guessedUtf8 = stream.GuessedUtf8();
        result.endMap = reader.map();
        result.firstLine = firstLine;
        result.nextLine = reader.nextLine();
        result.skipped = reader.skipped();
        result.firstSkipped = reader.firstSkipped();
    } catch (...) {
        result.error = std::current_exception();
    }
}

// The facts of a whole log's bytes (CheckUtf8), read in large pieces: a character that a
// piece's end may cut is held back for the next piece. A damaged archive's bytes count up to
// the damage when `untilDamage`.
Utf8Facts CheckFileUtf8(ByteSource& file, Progress* progress, bool untilDamage) {
    std::vector<char> buffer(std::size_t(1) << 20);
    std::size_t kept = 0;
    Utf8Facts facts;
    for (;;) {
        std::size_t got = 0;
        try {
            got = file.Read(buffer.data() + kept, buffer.size() - kept);
        } catch (const AnalysisError&) {
            if (!untilDamage) throw;
            return facts;  // every whole character before the damage was UTF-8
        }
        const std::size_t end = kept + got;
        std::size_t check = end;
        for (std::size_t back = 1; got != 0 && back <= 3 && back <= end; ++back) {
            const auto byte = static_cast<unsigned char>(buffer[end - back]);
            if (byte < 0x80) break;
            if (byte >= 0xC0) {
                check = end - back;
                break;
            }
        }
        const Utf8Facts piece = CheckUtf8(std::string_view(buffer.data(), check));
        facts.longest = std::max(facts.longest, piece.longest);
        if (!piece.valid || got == 0) {
            facts.valid = piece.valid;
            return facts;
        }
        kept = end - check;
        std::memmove(buffer.data(), buffer.data() + check, kept);
        CheckProgress(progress);
    }
}

// Decides from its first lines whether a log's text is an IIS log, setting `map` from its
// line 3 when it is.
HeaderResult ReadHeader(std::unique_ptr<ByteSource> source, ColumnMap& map) {
    TextStream stream(std::move(source), {}, kHeaderPiece);
    // Line 0 is judged by its first 50 characters as soon as they are there: a file that is
    // no log is turned away after its first piece, however long its first line.
    std::string_view line0;
    for (;;) {
        const std::string_view text = stream.Available();
        line0 = text.substr(0, kSoftwareDirective.size());
        const char* eol = FindLineEnd(line0.data(), line0.data() + line0.size());
        const bool broken = eol != line0.data() + line0.size();
        line0 = line0.substr(0, std::size_t(eol - line0.data()));
        if (broken || line0.size() == kSoftwareDirective.size() || stream.Finished()) break;
        stream.Fill();
    }
    if (stream.Available().empty()) ThrowListIndexError(0);
    if (!AsciiStartsWithNoCase(line0, kSoftwareDirective)) return HeaderResult::Unrecognised;

    // Only line 3 is kept, and only while the column map is read from it.
    std::uint64_t lines = 0;
    bool fields = false;
    stream.ReadLines([&](std::string_view line) {
        if (lines == 3) {
            fields = AsciiStartsWithNoCase(line, kFieldsDirective);
            if (fields) map.ApplyFieldsDirective(line);
        }
        return ++lines < 4;
    });
    if (lines == 0) ThrowListIndexError(0);
    if (lines < 4) ThrowListIndexError(3);
    return fields ? HeaderResult::Recognised : HeaderResult::Unrecognised;
}

// Reads a log's parts side by side into `rows`, after the rows there, decides its encoding
// and reads again the parts that need it. A file's parts are planned on the file `stamp`
// names; an archive is read in one part, without one. The lines skipped are told of in one
// notice, by the log's `name`, unless the reading was cancelled.
void LoadParts(LogAnalysis& analysis, std::string_view name, const PartOpener& open,
               const WholeOpener& openWhole, const PartPlan& plan,
               std::optional<platform::FileStamp> stamp, const SpiderTable& spiders,
               RowStore& rows) {
    const ReadOptions& options = analysis.options;
    Progress* const progress = analysis.progress;
    ColumnMap& map = analysis.map;
    const std::vector<std::uint64_t>& starts = plan.starts;
    std::vector<PartResult> results(starts.size());
    // One decision for the whole log, whichever part meets its first byte above 0x7F; once
    // every part has been read, a part read again reads in the encoding decided.
    const auto utf8 = std::make_shared<Utf8Check>();
    std::optional<Encoding> decided;
    const auto rangeOf = [&](std::size_t k) {
        StreamRange range;
        range.begin = starts[k];
        if (k + 1 < starts.size()) range.end = starts[k + 1];
        if (k > 0) range.encoding = plan.encoding;  // the first part finds it in the marker
        if (decided && plan.encoding == Encoding::Ansi) range.encoding = *decided;
        range.file = stamp;
        if (!decided) range.utf8 = utf8;
        return range;
    };
    const ColumnMap headerMap = map;
    // Parts after the first start past the header: their first line number is taken as 4.
    RunSideBySide(starts.size(), [&](std::size_t k) {
        ReadPart(open, rangeOf(k), spiders, headerMap, k == 0 ? 0 : 4, options, progress,
                 results[k]);
    });
    const bool doubleByte = platform::CodePageDecoder().DoubleByte();
    bool isUtf8 = utf8->IsUtf8(doubleByte);
    // A part that stopped early (at a short line, or with the list full) left bytes unchecked.
    // When text was read as UTF-8 and no part found bytes that are not, the whole log decides:
    // how far each part got must not change how its rows read.
    const bool stoppedEarly = std::any_of(results.begin(), results.end(),
                                          [](const PartResult& part) { return part.error != nullptr; });
    const bool guessed = std::any_of(results.begin(), results.end(),
                                     [](const PartResult& part) { return part.guessedUtf8; });
    if (stoppedEarly && guessed && !utf8->CodePageFound()) {
        isUtf8 = CountsAsUtf8(CheckFileUtf8(*openWhole(), progress, !stamp), doubleByte);
    }
    decided = isUtf8 ? Encoding::Utf8 : Encoding::Ansi;

    // Parts after the first count their lines from a number of their own: the lines of the
    // parts before them place them in the file.
    std::uint64_t partStart = 0;
    SkippedLines skipped;
    // Told when the reading ends, also part-way, but not when it was cancelled: the lines
    // after the stop were never seen, and a reading asked to stop tells nothing more.
    const auto tellSkipped = [&] {
        if (skipped.count != 0) analysis.notices.push_back(SkippedLinesNotice(name, skipped));
    };
    for (std::size_t k = 0; k < results.size(); ++k) {
        PartResult& part = results[k];
        const bool misread = part.readAgain || (part.guessedUtf8 && !isUtf8);
        const bool mapChanged =
            k > 0 && (!(results[k - 1].endMap == headerMap) || results[k - 1].nextLine < 4);
        if (misread || mapChanged) {
            const ColumnMap partMap = k > 0 ? results[k - 1].endMap : headerMap;
            const std::uint64_t firstLine = k > 0 ? results[k - 1].nextLine : 0;
            part = PartResult{};
            CheckProgress(progress);
            ReadPart(open, rangeOf(k), spiders, partMap, firstLine, options, progress, part);
        }
        if (part.skipped != 0 && skipped.count == 0) skipped.first = partStart + part.firstSkipped + 1;
        skipped.count += part.skipped;
        partStart += part.nextLine - part.firstLine;
        // The limit on rows holds for the whole list, not for each part alone.
        const std::size_t room = rows.size() < options.mostRows ? options.mostRows - rows.size() : 0;
        const bool tooMany = part.rows.size() > room;
        if (tooMany) part.rows.Truncate(room);
        rows.Splice(std::move(part.rows));
        map = part.endMap;
        if (tooMany) {
            tellSkipped();
            ThrowTooManyRows(options.mostRows);
        }
        if (part.error) {
            try {
                std::rethrow_exception(part.error);
            } catch (const Cancelled&) {
                throw;
            } catch (...) {
                tellSkipped();
                throw;
            }
        }
    }
    tellSkipped();
}

void LoadFileRecords(LogAnalysis& analysis, std::unique_ptr<platform::InputFile> file,
                     const SpiderTable& spiders, RowStore& rows) {
    const std::string fileName = file->path();
    const platform::FileStamp stamp = file->Stamp();
    rows.SetSource(platform::FileNameOf(fileName));

    // Large files are read in parts side by side. A part after the first assumes that the
    // column map of line 3 is still in force where it starts, which is so unless a #Fields:
    // line with other fields comes before it; that part is then read again, in order.
    const ReadOptions& options = analysis.options;
    unsigned parts = options.parts != 0 ? options.parts : WorkerCount();
    const std::uint64_t minimum = std::max<std::uint64_t>(options.minimumPartBytes, 1);
    parts = unsigned(
        std::min<std::uint64_t>(parts, std::max<std::uint64_t>(stamp.size / minimum, 1)));
    const PartPlan plan = parts > 1 ? PlanParts(*file, parts) : PartPlan{};
    file.reset();
    LoadParts(analysis, platform::FileNameOf(fileName), [&](const StreamRange& range) { return OpenFileRange(fileName, range); },
              [&] { return OpenFileRange(fileName); }, plan, stamp, spiders, rows);
}

void LoadZipRecords(LogAnalysis& analysis, const std::string& fileName,
                    const SpiderTable& spiders, RowStore& rows) {
    ColumnMap& map = analysis.map;
    std::vector<AppendNotice>& notices = analysis.notices;
    const std::string archive(platform::FileNameOf(fileName));
    const auto budget =
        std::make_shared<ExpansionBudget>(platform::FileSize(fileName).value_or(0));
    // Entries that share their data with another are told of once, by the first.
    std::size_t overlapping = 0;
    std::string firstOverlapping;
    const auto tellOverlapping = [&] {
        if (overlapping == 0) return;
        std::string text = archive + "/" + firstOverlapping + "：";
        if (overlapping > 1) text += "等 " + GroupedNumber(overlapping) + " 个文件";
        notices.push_back({true, text + std::string(kOverlappingEntryWarning)});
    };
    for (const ZipEntry& entry : ZipEntries(fileName)) {
        CheckProgress(analysis.progress);
        // As in a folder, only logs and archives are read: a readme beside them is no fault.
        if (!IsLogFileName(entry.name)) continue;
        const std::string name = archive + "/" + entry.name;
        const std::string named = name + "：";
        if (entry.overlaps) {
            if (overlapping++ == 0) firstOverlapping = entry.name;
            continue;
        }
        if (!entry.Readable()) {
            notices.push_back({true, named + std::string(entry.encrypted ? kEncryptedEntryWarning
                                                                         : kUnsupportedEntryWarning)});
            continue;
        }
        const auto openEntry = [&] { return OpenZipEntry(fileName, entry, budget); };
        try {
            map.Reset();
            if (ReadHeader(openEntry(), map) != HeaderResult::Recognised) {
                notices.push_back({true, named + std::string(kUnknownLogWarning)});
                continue;
            }
            rows.SetSource(name);
            LoadParts(analysis, name, [&](const StreamRange&) { return ReadAhead(openEntry()); },
                      openEntry, PartPlan{}, std::nullopt, spiders, rows);
        } catch (const TooManyRows&) {
            tellOverlapping();
            throw;
        } catch (const ArchiveTooLarge& error) {
            // The archive's budget is spent: its other entries would only say so again.
            notices.push_back({false, error.what()});
            break;
        } catch (const AnalysisError& error) {
            // The entry's rows until then stay; the archive's other entries are still read.
            notices.push_back({false, named + error.what()});
        } catch (const std::bad_alloc&) {
            // So would the next entries: the archive stops at the first.
            notices.push_back({false, named + "Out of memory"});
            break;
        }
    }
    tellOverlapping();
}

// A log opened and known by its first bytes: a plain log comes with the file opened (which
// its parts then read); an archive is opened again by its own reader.
struct OpenedLog {
    ArchiveKind kind;
    std::unique_ptr<platform::InputFile> file;
};

OpenedLog OpenLog(const std::string& fileName) {
    auto file = std::make_unique<platform::InputFile>(fileName);
    const ArchiveKind kind = ArchiveKindOf(*file);
    if (kind != ArchiveKind::kNone) file.reset();
    return {kind, std::move(file)};
}

}  // namespace

AppendNotice SkippedLinesNotice(std::string_view log, const SkippedLines& skipped) {
    AppendNotice notice;
    notice.warning = true;
    notice.skippedLines = skipped.count;
    notice.text = std::string(log) + "：有 " + GroupedNumber(skipped.count) +
                  " 行的字段与 #Fields: 不符，已跳过（第一处：第 " + GroupedNumber(skipped.first) +
                  " 行）";
    return notice;
}

bool FileExists(const std::string& path) {
    // Quotes and wildcards never name a file, wherever the file system would allow them.
    return path.find_first_of("\"*?") == std::string::npos && platform::IsExistingFile(path);
}

HeaderResult LogAnalysis::LoadHeader(const std::string& fileName) {
    map.Reset();
    if (!platform::IsExistingFile(fileName)) return HeaderResult::Missing;
    OpenedLog log = OpenLog(fileName);
    switch (log.kind) {
        case ArchiveKind::kNone:
            return ReadHeader(OpenFileRange(std::move(log.file)), map);
        case ArchiveKind::kGzip:
            return ReadHeader(OpenGzip(fileName), map);
        case ArchiveKind::kZip: {
            // A log if any of its entries is one; the map is the first such entry's.
            const auto budget =
                std::make_shared<ExpansionBudget>(platform::FileSize(fileName).value_or(0));
            for (const ZipEntry& entry : ZipEntries(fileName)) {
                if (!entry.Readable() || !IsLogFileName(entry.name)) continue;
                try {
                    if (ReadHeader(OpenZipEntry(fileName, entry, budget), map) ==
                        HeaderResult::Recognised)
                        return HeaderResult::Recognised;
                } catch (const ArchiveTooLarge&) {
                    throw;  // its other entries would expand the same budget further
                } catch (const AnalysisError&) {
                    // Too short or damaged: the records pass tells of it.
                }
                map.Reset();
            }
            return HeaderResult::Unrecognised;
        }
    }
    return HeaderResult::Unrecognised;
}

void LogAnalysis::LoadRecords(const std::string& fileName, const SpiderTable& spiders,
                              RowStore& rows) {
    // The header was read a moment ago: a file not there now was taken away meanwhile.
    if (!platform::IsExistingFile(fileName)) ThrowFileVanished(platform::FullPath(fileName));
    notices.clear();
    struct SetRecordNumber {
        LogAnalysis& analysis;
        const RowStore& rows;
        ~SetRecordNumber() { analysis.FRecNo = std::int32_t(rows.size()); }
    } setRecordNumber{*this, rows};
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < spiders.size(); ++i) labels.emplace_back(spiders.Label(int(i)));
    rows.SetSpiderLabels(std::move(labels));

    // Every part of a file reads the file opened here, whole as it was now.
    OpenedLog log = OpenLog(fileName);
    switch (log.kind) {
        case ArchiveKind::kNone:
            return LoadFileRecords(*this, std::move(log.file), spiders, rows);
        case ArchiveKind::kGzip:
            // Read in one part, expanded ahead of the reading.
            rows.SetSource(platform::FileNameOf(fileName));
            return LoadParts(*this, platform::FileNameOf(fileName),
                             [&](const StreamRange&) { return ReadAhead(OpenGzip(fileName)); },
                             [&] { return OpenGzip(fileName); }, PartPlan{}, std::nullopt,
                             spiders, rows);
        case ArchiveKind::kZip:
            return LoadZipRecords(*this, fileName, spiders, rows);
    }
}

std::optional<std::string> BeginAnalysis(std::string_view fileNameBoxText, LogAnalysis& analysis,
                                         AnalysisHost& host) {
    std::string path(TrimBlanks(fileNameBoxText));
    if (!FileExists(path)) {
        host.WarnNoLogFile();
        return std::nullopt;
    }
    analysis.FRecNo = 0;
    switch (analysis.LoadHeader(path)) {
        case HeaderResult::Recognised:
            return path;
        case HeaderResult::Unrecognised:
            host.WarnUnknownLog();
            return std::nullopt;
        case HeaderResult::Missing:
            break;
    }
    // There a moment ago, the file was taken away before its header was read.
    ThrowFileVanished(platform::FullPath(path));
}

void RunAnalysis(std::string_view fileNameBoxText, LogAnalysis& analysis,
                 const SpiderTable& spiders, AnalysisHost& host) {
    const std::optional<std::string> path = BeginAnalysis(fileNameBoxText, analysis, host);
    if (!path) return;
    host.ClearRows();
    host.BeginUpdate();
    struct ResumeRedraw {
        AnalysisHost& host;
        ~ResumeRedraw() { host.EndUpdate(); }
    } resume{host};
    analysis.LoadRecords(*path, spiders, host.Rows());
}

std::string UnquotedPath(std::string_view text) {
    text = TrimBlanks(text);
#if defined(_WIN32)
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    text = TrimBlanks(text);
#else
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = TrimBlanks(text.substr(1, text.size() - 2));
    }
#endif
    return std::string(text);
}

bool IsLogFileName(std::string_view name) {
    const auto endsWith = [&](std::string_view extension) {
        return name.size() > extension.size() &&
               AsciiEqualNoCase(name.substr(name.size() - extension.size()), extension);
    };
    return endsWith(".log") || endsWith(".gz") || endsWith(".zip");
}

std::optional<std::vector<std::string>> LogsInFolder(const std::string& folder) {
    std::optional<std::vector<std::string>> names = platform::FileNamesIn(folder);
    if (!names) return std::nullopt;
    std::erase_if(*names, [](const std::string& name) { return !IsLogFileName(name); });
    std::sort(names->begin(), names->end());
#if defined(_WIN32)
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    const std::string prefix = separated ? folder : folder + "\\";
#else
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
#endif
    for (std::string& name : *names) name = prefix + name;
    return names;
}

std::vector<AppendNotice> AppendLogs(std::vector<std::string> paths, LogAnalysis& analysis,
                                     const SpiderTable& spiders, RowStore& rows,
                                     std::size_t before, std::vector<AppendNotice>* found,
                                     std::size_t* filesRead,
                                     std::set<platform::FileIdentity>* listed) {
    std::stable_sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        return platform::FileNameOf(a) < platform::FileNameOf(b);
    });
    std::vector<AppendNotice> own;
    std::vector<AppendNotice>& notices = found != nullptr ? *found : own;
    const std::size_t most = analysis.options.mostRows;
    for (const std::string& path : paths) {
        CheckProgress(analysis.progress);
        const std::string named = std::string(platform::FileNameOf(path)) + "：";
        if (!FileExists(path)) {
            notices.push_back({true, path + "：" + std::string(kMissingPathWarning)});
            continue;
        }
        // A log the list holds already (given twice, or once in a folder and once by itself)
        // would count its requests twice.
        const std::optional<platform::FileIdentity> identity =
            listed != nullptr ? platform::IdentityOf(path) : std::nullopt;
        if (identity && listed->count(*identity) != 0) {
            notices.push_back({true, named + std::string(kAlreadyListedWarning)});
            continue;
        }
        RowStore tail;
        // Rows beyond what the list may still take are dropped, and end the appending.
        const auto keep = [&] {
            const std::size_t inList = before + rows.size();
            const std::size_t room = inList < most ? most - inList : 0;
            const bool tooMany = tail.size() > room;
            if (tooMany) tail.Truncate(room);
            // A log with rows in the list is not read again; one that gave none may be.
            if (identity && tail.size() != 0) listed->insert(*identity);
            rows.Splice(std::move(tail));
            return !tooMany;
        };
        // What an archive had to say of its entries is told after them, a stop or not.
        const auto takeEntryNotices = [&] {
            std::move(analysis.notices.begin(), analysis.notices.end(), std::back_inserter(notices));
            analysis.notices.clear();
        };
        try {
            const HeaderResult header = analysis.LoadHeader(path);
            if (header == HeaderResult::Missing) ThrowFileVanished(platform::FullPath(path));
            if (header != HeaderResult::Recognised) {
                notices.push_back({true, named + std::string(kUnknownLogWarning)});
                continue;
            }
            if (filesRead != nullptr) ++*filesRead;
            analysis.LoadRecords(path, spiders, tail);
            takeEntryNotices();
        } catch (const Cancelled&) {
            takeEntryNotices();
            keep();
            throw;
        } catch (const std::bad_alloc&) {
            takeEntryNotices();
            notices.push_back({false, named + "Out of memory"});
        } catch (const std::exception& error) {
            takeEntryNotices();
            notices.push_back({false, named + error.what()});
        }
        if (!keep()) {
            try {
                ThrowTooManyRows(most);
            } catch (const std::exception& error) {
                notices.push_back({false, named + error.what()});
            }
            break;
        }
    }
    analysis.FRecNo = std::int32_t(before + rows.size());
    return notices;
}

}  // namespace botsift
