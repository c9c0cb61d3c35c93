#pragma once

// The steps of loading a log that its sources share: how a file is cut into parts read side by
// side, the parts read into rows, the header judged, and a log opened and known by its first
// bytes. Only the ingest sources include it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "botsift/ingest/archive.h"
#include "botsift/ingest/loading.h"
#include "botsift/ingest/textstream.h"

namespace botsift {

// The most bytes the header's reading asks for at a time.
constexpr std::size_t kHeaderPiece = std::size_t(64) << 10;

// How a file is cut into parts read side by side: its encoding, and where each part starts,
// just after an LF near an even share of the file, never inside a character. A share
// without a line break nearby is left to its neighbour.
struct PartPlan {
    Encoding encoding = Encoding::Ansi;
    std::vector<std::uint64_t> starts{0};
};

// Opens the whole of a log's bytes.
using WholeOpener = std::function<std::unique_ptr<ByteSource>()>;

// Opens the bytes of a part of a log: the range's, of a file; a whole archive's.
using PartOpener = std::function<std::unique_ptr<ByteSource>(const StreamRange&)>;

// A log opened and known by its first bytes: a plain log comes with the file opened (which
// its header is read from and its parts are planned on); an archive is opened again by its
// own reader; a zip comes with its entries, listed once.
struct OpenedLog {
    ArchiveKind kind;
    std::unique_ptr<platform::InputFile> file;
    std::vector<ZipEntry> entries;
};

PartPlan PlanParts(platform::InputFile& file, unsigned parts);

// The facts of a whole log's bytes (CheckUtf8), read in large pieces: a character that a
// piece's end may cut is held back for the next piece. A damaged archive's bytes count up to
// the damage when `untilDamage`.
Utf8Facts CheckFileUtf8(ByteSource& file, Progress* progress, bool untilDamage);

// Decides from its first lines whether a log's text is an IIS log, setting `map` from its
// line 3 when it is.
HeaderResult ReadHeader(std::unique_ptr<ByteSource> source, ColumnMap& map);

// Reads a log's parts side by side into `rows`, after the rows there, decides its encoding
// and reads again the parts that need it. A file's parts are planned on the file `stamp`
// names; an archive is read in one part, without one. The lines skipped are told of in one
// notice, by the log's `name`, unless the reading was cancelled.
// Returns where the reading ended: its column map, next line and encoding.
ReadEnd LoadParts(LogAnalysis& analysis, std::string_view name, const PartOpener& open,
                  const WholeOpener& openWhole, const PartPlan& plan,
                  std::optional<platform::FileStamp> stamp, const SpiderTable& spiders,
                  RowStore& rows);

void LoadFileRecords(LogAnalysis& analysis, std::unique_ptr<platform::InputFile> file,
                     const SpiderTable& spiders, RowStore& rows);

void LoadZipRecords(LogAnalysis& analysis, const std::string& fileName,
                    const std::vector<ZipEntry>& entries, const SpiderTable& spiders,
                    RowStore& rows);

OpenedLog OpenLog(const std::string& fileName);

// Whether the opened log at `fileName` is an IIS log, by its header, setting `map` from its
// line 3 when it is (a zip archive's: whether any of its entries is one, by the first that is;
// the map is all -1 otherwise).
HeaderResult HeaderOf(const std::string& fileName, OpenedLog& log, ColumnMap& map);

// The rows of the opened log at `fileName`, appended to `rows`, which take the spider table's
// labels (see LogAnalysis::LoadRecords).
void ReadRows(LogAnalysis& analysis, const std::string& fileName, OpenedLog& log,
              const SpiderTable& spiders, RowStore& rows);

}  // namespace botsift
