#include "botsift/ingest/loading.h"

#include <algorithm>
#include <memory>

#include "botsift/base/errors.h"
#include "botsift/base/parallel.h"
#include "loadsteps.h"

namespace botsift {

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
    ReadEnd end = LoadParts(analysis, platform::FileNameOf(fileName),
                            [&](const StreamRange& range) { return OpenFileRange(fileName, range); },
                            [&] { return OpenFileRange(fileName); }, plan, stamp, spiders, rows);
    end.path = fileName;
    end.file = stamp;
    analysis.ends.push_back(std::move(end));
}

OpenedLog OpenLog(const std::string& fileName) {
    auto file = std::make_unique<platform::InputFile>(fileName);
    const ArchiveKind kind = ArchiveKindOf(*file);
    if (kind != ArchiveKind::kNone) file.reset();
    std::vector<ZipEntry> entries;
    if (kind == ArchiveKind::kZip) entries = ZipEntries(fileName);
    return {kind, std::move(file), std::move(entries)};
}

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

namespace {

// Leaves the record number at the rows' count when the reading ends, however it ends.
struct SetRecordNumber {
    LogAnalysis& analysis;
    const RowStore& rows;
    ~SetRecordNumber() { analysis.FRecNo = std::int32_t(rows.size()); }
};

}  // namespace

void ReadRows(LogAnalysis& analysis, const std::string& fileName, OpenedLog& log,
              const SpiderTable& spiders, RowStore& rows) {
    rows.SetSpiderLabels(spiders.Labels());
    // Its header may have been read from the file opened: its parts are planned from the start.
    if (log.file != nullptr) log.file->Seek(0);
    switch (log.kind) {
        case ArchiveKind::kNone:
            // Every part of a file reads the file opened here, whole as it was then.
            return LoadFileRecords(analysis, std::move(log.file), spiders, rows);
        case ArchiveKind::kGzip:
            // Read in one part, expanded ahead of the reading.
            rows.SetSource(platform::FileNameOf(fileName));
            LoadParts(analysis, platform::FileNameOf(fileName),
                      [&](const StreamRange&) { return ReadAhead(OpenGzip(fileName)); },
                      [&] { return OpenGzip(fileName); }, PartPlan{}, std::nullopt, spiders, rows);
            return;
        case ArchiveKind::kZip:
            return LoadZipRecords(analysis, fileName, log.entries, spiders, rows);
    }
}

void LogAnalysis::LoadRecords(const std::string& fileName, const SpiderTable& spiders,
                              RowStore& rows) {
    // The header was read a moment ago: a file not there now was taken away meanwhile.
    if (!platform::IsExistingFile(fileName)) ThrowFileVanished(platform::FullPath(fileName));
    notices.clear();
    const SetRecordNumber setRecordNumber{*this, rows};
    OpenedLog log = OpenLog(fileName);
    ReadRows(*this, fileName, log, spiders, rows);
}

HeaderResult LogAnalysis::Analyse(const std::string& fileName, const SpiderTable& spiders,
                                  RowStore& rows) {
    FRecNo = 0;
    map.Reset();
    notices.clear();
    header = HeaderResult::Missing;
    if (!FileExists(fileName)) return header;
    OpenedLog log = OpenLog(fileName);
    header = HeaderOf(fileName, log, map);
    if (header != HeaderResult::Recognised) return header;
    const SetRecordNumber setRecordNumber{*this, rows};
    ReadRows(*this, fileName, log, spiders, rows);
    return header;
}

}  // namespace botsift
