#include "botsift/ingest/loading.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>

#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "loadsteps.h"
#include "records.h"

namespace botsift {

namespace {

constexpr std::size_t kSplitWindow = std::size_t(1) << 20;

struct PartResult {
    RowStore rows;
    ColumnMap endMap;            // the map in force after the part's last line
    std::uint64_t firstLine = 0;  // the number its first line was read with
    std::uint64_t nextLine = 0;   // the number of the line after it
    std::uint64_t skipped = 0;    // data lines that do not match their #Fields: line
    std::uint64_t firstSkipped = 0;  // the first of them, counted from the part's first line
    bool lastSkipped = false;        // its last line was one of them
    std::exception_ptr error;
    bool guessedUtf8 = false;    // text was read as UTF-8 before the file's decision
    bool readAgain = false;      // the file is in the code page after all: read it again
};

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
        result.lastSkipped = reader.lastSkipped();
    } catch (...) {
        result.error = std::current_exception();
    }
}

}  // namespace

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

// Reads a log's parts side by side into `rows`, after the rows there, decides its encoding
// and reads again the parts that need it. A file's parts are planned on the file `stamp`
// names; an archive is read in one part, without one. The lines skipped are told of in one
// notice, by the log's `name`, unless the reading was cancelled.
namespace {

// The parts of one log as they are read: where each starts and ends, and in which encoding.
struct PartRanges {
    const PartPlan& plan;
    std::optional<platform::FileStamp> stamp;
    // One decision for the whole log, whichever part meets its first byte above 0x7F; once
    // every part has been read, a part read again reads in the encoding decided.
    std::shared_ptr<Utf8Check> utf8 = std::make_shared<Utf8Check>();
    std::optional<Encoding> decided;

    StreamRange Of(std::size_t k) const {
        const std::vector<std::uint64_t>& starts = plan.starts;
        StreamRange range;
        range.begin = starts[k];
        if (k + 1 < starts.size()) range.end = starts[k + 1];
        if (k > 0) range.encoding = plan.encoding;  // the first part finds it in the marker
        if (decided && plan.encoding == Encoding::Ansi) range.encoding = *decided;
        range.file = stamp;
        if (!decided) range.utf8 = utf8;
        return range;
    }
};

// Whether the log is UTF-8, once its parts have been read. A part that stopped early (at a
// short line, or with the list full) left bytes unchecked: when text was read as UTF-8 and no
// part found bytes that are not, the whole log decides, so that how far each part got does not
// change how its rows read.
bool DecideUtf8(const std::vector<PartResult>& results, const PartRanges& ranges,
                const WholeOpener& openWhole, Progress* progress) {
    const bool doubleByte = platform::CodePageDecoder().DoubleByte();
    const bool stoppedEarly = std::any_of(results.begin(), results.end(),
                                          [](const PartResult& part) { return part.error != nullptr; });
    const bool guessed = std::any_of(results.begin(), results.end(),
                                     [](const PartResult& part) { return part.guessedUtf8; });
    if (stoppedEarly && guessed && !ranges.utf8->CodePageFound())
        return CountsAsUtf8(CheckFileUtf8(*openWhole(), progress, !ranges.stamp), doubleByte);
    return ranges.utf8->IsUtf8(doubleByte);
}

// Throws the error a part stopped at; the lines skipped are told first unless it is a stop.
void RethrowPartError(const std::exception_ptr& error, const std::function<void()>& tellSkipped) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        tellSkipped();
        throw;
    }
}

}  // namespace

ReadEnd LoadParts(LogAnalysis& analysis, std::string_view name, const PartOpener& open,
                  const WholeOpener& openWhole, const PartPlan& plan,
                  std::optional<platform::FileStamp> stamp, const SpiderTable& spiders,
                  RowStore& rows) {
    const ReadOptions& options = analysis.options;
    Progress* const progress = analysis.progress;
    ColumnMap& map = analysis.map;
    std::vector<PartResult> results(plan.starts.size());
    PartRanges ranges{plan, stamp, std::make_shared<Utf8Check>(), std::nullopt};
    const ColumnMap headerMap = map;
    // The parts add to the texts of `rows`, so that splicing them moves ids alone.
    for (PartResult& part : results) part.rows.ShareTextsOf(rows);
    // 1. The parts side by side. Parts after the first start past the header: their first
    // line number is taken as 4.
    RunSideBySide(results.size(), [&](std::size_t k) {
        ReadPart(open, ranges.Of(k), spiders, headerMap, k == 0 ? 0 : 4, options, progress,
                 results[k]);
    });
    // 2. The encoding of the whole log.
    const bool isUtf8 = DecideUtf8(results, ranges, openWhole, progress);
    ranges.decided = isUtf8 ? Encoding::Utf8 : Encoding::Ansi;
    // 3. The parts' rows in order, each read again where it read in the wrong encoding or
    // under another column map than the one in force where it starts. Parts after the first
    // count their lines from a number of their own: the lines of the parts before them place
    // them in the file.
    std::uint64_t partStart = 0;
    SkippedLines skipped;
    // Told when the reading ends, also part-way, but not when it was cancelled: the lines
    // after the stop were never seen, and a reading asked to stop tells nothing more.
    const std::function<void()> tellSkipped = [&] {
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
            part.rows.ShareTextsOf(rows);
            CheckProgress(progress);
            ReadPart(open, ranges.Of(k), spiders, partMap, firstLine, options, progress, part);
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
        if (part.error) RethrowPartError(part.error, tellSkipped);
    }
    tellSkipped();
    ReadEnd end;
    end.map = map;
    end.nextLine = partStart;
    end.encoding = plan.encoding == Encoding::Ansi ? *ranges.decided : plan.encoding;
    end.lastSkipped = !results.empty() && results.back().lastSkipped;
    return end;
}

}  // namespace botsift
