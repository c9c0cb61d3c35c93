#include "botsift/ingest/loading.h"

#include "botsift/base/errors.h"
#include "loadsteps.h"

namespace botsift {

void LoadZipRecords(LogAnalysis& analysis, const std::string& fileName,
                    const std::vector<ZipEntry>& entries, const SpiderTable& spiders,
                    RowStore& rows) {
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
    for (const ZipEntry& entry : entries) {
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

}  // namespace botsift
