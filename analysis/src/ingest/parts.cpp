#include "botsift/ingest/loading.h"

#include <algorithm>
#include <exception>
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

}  // namespace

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

}  // namespace botsift
