#include "botsift/ingest/loading.h"

#include "botsift/base/errors.h"
#include "loadsteps.h"

namespace botsift {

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

HeaderResult HeaderOf(const std::string& fileName, OpenedLog& log, ColumnMap& map) {
    map.Reset();
    switch (log.kind) {
        case ArchiveKind::kNone:
            return ReadHeader(OpenFileRange(*log.file), map);
        case ArchiveKind::kGzip:
            return ReadHeader(OpenGzip(fileName), map);
        case ArchiveKind::kZip: {
            // A log if any of its entries is one; the map is the first such entry's.
            const auto budget =
                std::make_shared<ExpansionBudget>(platform::FileSize(fileName).value_or(0));
            for (const ZipEntry& entry : log.entries) {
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

HeaderResult LogAnalysis::LoadHeader(const std::string& fileName) {
    map.Reset();
    if (!platform::IsExistingFile(fileName)) return HeaderResult::Missing;
    OpenedLog log = OpenLog(fileName);
    return HeaderOf(fileName, log, map);
}

}  // namespace botsift
