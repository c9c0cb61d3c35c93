#include "botsift/analysis.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "botsift/errors.h"
#include "botsift/parallel.h"
#include "records.h"

namespace botsift {
namespace {

constexpr std::size_t kHeaderPiece = std::size_t(1) << 20;
constexpr std::size_t kSplitWindow = std::size_t(1) << 20;

// Reads what is left of the stream only to learn whether it is valid: one bad UTF-8 sequence
// anywhere empties the whole text.
bool RestIsValid(TextStream& stream) {
    while (!stream.Finished()) {
        stream.Consume(stream.Available().size());
        stream.Fill();
    }
    return !stream.Invalid();
}

// Reads until `buffer` is full or the file ends; returns how much it got.
std::size_t ReadUpTo(platform::InputFile& file, char* buffer, std::size_t size) {
    std::size_t length = 0;
    while (length < size) {
        const std::size_t got = file.Read(buffer + length, size - length);
        if (got == 0) break;
        length += got;
    }
    return length;
}

// How a file is cut into parts read side by side: its encoding, and where each part starts,
// just after a line break near an even share of the file, never inside a character. A share
// without a line break nearby is left to its neighbour.
struct PartPlan {
    Encoding encoding = Encoding::Ansi;
    std::vector<std::uint64_t> starts{0};
};

PartPlan PlanParts(const std::string& path, unsigned parts) {
    platform::InputFile file(path);
    const std::uint64_t size = file.Size();
    char head[3];
    const std::size_t headLength = ReadUpTo(file, head, sizeof head);
    std::size_t marker = 0;
    const Encoding encoding = DetectEncoding(std::string_view(head, headLength), marker);
    const bool utf16 = encoding == Encoding::Utf16Le || encoding == Encoding::Utf16Be;
    const std::size_t unit = utf16 ? 2 : 1;

    PartPlan plan;
    plan.encoding = encoding;
    std::vector<std::uint64_t>& starts = plan.starts;
    std::string window(kSplitWindow, '\0');
    for (unsigned k = 1; k < parts; ++k) {
        std::uint64_t target = marker + (size - marker) / parts * k;
        target -= (target - marker) % unit;
        if (target <= starts.back()) continue;
        file.Seek(target);
        const std::size_t length = ReadUpTo(file, window.data(), window.size());
        const auto unitAt = [&](std::size_t i) -> unsigned {
            const auto b = [&](std::size_t j) { return static_cast<unsigned char>(window[j]); };
            if (!utf16) return b(i);
            return encoding == Encoding::Utf16Le ? b(i) | (b(i + 1) << 8) : (b(i) << 8) | b(i + 1);
        };
        for (std::size_t i = 0; i + unit <= length; i += unit) {
            const unsigned u = unitAt(i);
            if (u != '\r' && u != '\n') continue;
            if (i + 2 * unit > length) break;  // cannot see what follows the break
            const std::size_t next = i + unit;
            const std::size_t after = (u == '\r' && unitAt(next) == '\n') ? next + unit : next;
            const std::uint64_t start = target + after;
            if (start < size) starts.push_back(start);
            break;
        }
    }
    return plan;
}

struct PartResult {
    RowStore rows;
    ColumnMap endMap;            // the map in force after the part's last line
    std::uint64_t nextLine = 0;  // the number of the line after it
    std::exception_ptr error;
    bool invalid = false;
    bool endedByNul = false;
};

// Reads one stretch of the file into rows, keeping any error for the caller.
void ReadPart(const std::string& path, const StreamRange& range, const SpiderTable& spiders,
              const ColumnMap& map, std::uint64_t firstLine, std::size_t piece,
              PartResult& result) {
    try {
        TextStream stream(path, range, piece);
        detail::RecordReader reader(spiders, map, firstLine);
        try {
            reader.Read(stream, result.rows);
        } catch (const AnalysisError&) {
            result.error = std::current_exception();
            result.endMap = reader.map();
            if (stream.encoding() == Encoding::Utf8) result.invalid = !RestIsValid(stream);
            return;
        }
        result.endMap = reader.map();
        result.nextLine = reader.nextLine();
        result.invalid = stream.Invalid();
        result.endedByNul = stream.EndedByNul();
    } catch (...) {
        result.error = std::current_exception();
    }
}

}  // namespace

bool FileExists(const std::string& path) {
    // Quotes and wildcards never name a file, wherever the file system would allow them.
    return path.find_first_of("\"*?") == std::string::npos && platform::IsExistingFile(path);
}

HeaderResult LogAnalysis::LoadHeader(const std::string& fileName) {
    map.Reset();
    if (!platform::IsExistingFile(fileName)) return HeaderResult::Missing;

    TextStream stream(fileName, {}, kHeaderPiece);
    std::vector<std::string> lines;
    stream.ReadLines([&](std::string_view line) {
        lines.emplace_back(line);
        return lines.size() < 4;
    });
    if (stream.encoding() == Encoding::Utf8 && !RestIsValid(stream)) lines.clear();

    if (lines.empty()) ThrowListIndexError(0);
    if (!AsciiStartsWithNoCase(lines[0], kSoftwareDirective)) return HeaderResult::Unrecognised;
    if (lines.size() < 4) ThrowListIndexError(3);
    if (!AsciiStartsWithNoCase(lines[3], kFieldsDirective)) return HeaderResult::Unrecognised;
    map.ApplyFieldsDirective(lines[3]);
    return HeaderResult::Recognised;
}

void LogAnalysis::LoadRecords(const std::string& fileName, const SpiderTable& spiders,
                              RowStore& rows) {
    if (!platform::IsExistingFile(fileName)) return;

    std::vector<std::string> labels;
    for (std::size_t i = 0; i < spiders.size(); ++i) labels.emplace_back(spiders.Label(int(i)));
    rows.SetSpiderLabels(std::move(labels));

    // Large files are read in parts side by side. A part after the first assumes that the
    // column map of line 3 is still in force where it starts, which is so unless a #Fields:
    // line with other fields comes before it; that part is then read again, in order.
    unsigned parts = options.parts != 0 ? options.parts : WorkerCount();
    const std::uint64_t size = platform::FileSize(fileName).value_or(0);
    const std::uint64_t minimum = std::max<std::uint64_t>(options.minimumPartBytes, 1);
    parts = unsigned(std::min<std::uint64_t>(parts, std::max<std::uint64_t>(size / minimum, 1)));
    const PartPlan plan = parts > 1 ? PlanParts(fileName, parts) : PartPlan{};
    const std::vector<std::uint64_t>& starts = plan.starts;

    std::vector<PartResult> results(starts.size());
    const auto rangeOf = [&](std::size_t k) {
        StreamRange range;
        range.begin = starts[k];
        if (k + 1 < starts.size()) range.end = starts[k + 1];
        if (k > 0) range.encoding = plan.encoding;  // the first part finds it in the marker
        return range;
    };
    const ColumnMap headerMap = map;
    // Parts after the first start past the header: their first line number is taken as 4.
    RunSideBySide(starts.size(), [&](std::size_t k) {
        ReadPart(fileName, rangeOf(k), spiders, headerMap, k == 0 ? 0 : 4, options.piece,
                 results[k]);
    });

    // One bad UTF-8 sequence anywhere empties the text: no rows at all, and no error.
    const bool invalid =
        std::any_of(results.begin(), results.end(), [](const PartResult& r) { return r.invalid; });
    std::exception_ptr error;
    if (!invalid) {
        for (std::size_t k = 0; k < results.size(); ++k) {
            PartResult& part = results[k];
            if (k > 0) {
                const PartResult& before = results[k - 1];
                if (!(before.endMap == headerMap) || before.nextLine < 4) {
                    part = PartResult{};
                    ReadPart(fileName, rangeOf(k), spiders, before.endMap, before.nextLine,
                             options.piece, part);
                }
            }
            rows.Splice(std::move(part.rows));
            map = part.endMap;
            if (part.error) {
                error = part.error;
                break;
            }
            if (part.endedByNul) break;  // the text ends there
        }
    }
    FRecNo = std::int32_t(rows.size());
    if (error) std::rethrow_exception(error);
}

void RunAnalysis(std::string_view fileNameBoxText, LogAnalysis& analysis,
                 const SpiderTable& spiders, AnalysisHost& host) {
    const std::string path(TrimBlanks(fileNameBoxText));
    if (!FileExists(path)) {
        host.WarnNoLogFile();
        return;
    }
    analysis.FRecNo = 0;
    switch (analysis.LoadHeader(path)) {
        case HeaderResult::Recognised:
            break;
        case HeaderResult::Unrecognised:
            host.WarnUnknownLog();
            return;
        case HeaderResult::Missing:
            return;
    }
    host.ClearRows();
    host.BeginUpdate();
    struct ResumeRedraw {
        AnalysisHost& host;
        ~ResumeRedraw() { host.EndUpdate(); }
    } resume{host};
    analysis.LoadRecords(path, spiders, host.Rows());
}

}  // namespace botsift
