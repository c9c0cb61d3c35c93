// Fuzz target over the reader and the record reader, and the archive readers under them. The
// first byte of an input chooses how it is read (the piece size and the 8-bit code page); the
// rest is the file, read as a gzip file or a zip archive when its first bytes say so. Decoding in small
// pieces must give the text decoding whole gives, valid UTF-8 without a NUL; analysing the file
// in parts side by side must give the rows and the error that reading it in one pass gives,
// and rows read again and spliced after them must show the same texts.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "botsift/base/csv.h"
#include "botsift/base/errors.h"
#include "botsift/ingest/decoding.h"
#include "botsift/ingest/loading.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"
#include "botsift/verify/crawlercheck.h"

namespace {

using namespace botsift;

struct Page {
    int codePage;
    const char* locale;
};

constexpr Page kPages[] = {{1252, "C"},     {936, "zh_CN"},  {950, "zh_TW"},
                           {932, "ja_JP"},  {949, "ko_KR"},  {1251, "ru_RU"},
                           {1255, "he_IL"}, {1258, "vi_VN"}};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz_reader: %s\n", what);
    std::abort();
}

bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                   : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

// The whole outcome of an analysis, as text: the warning or error and every row as Ctrl+C
// copies it.
std::string Analyse(const std::string& path, const ReadOptions& options) {
    std::string events;
    ResultList list;
    RowStore& rows = list.Rows();
    const SpiderTable spiders;
    LogAnalysis analysis;
    analysis.options = options;
    RowStore read;
    try {
        analysis.Analyse(path, spiders, read);
        if (analysis.header == HeaderResult::Missing) events += "no-file;";
        if (analysis.header == HeaderResult::Unrecognised) events += "unknown;";
    } catch (const AnalysisError& e) {
        events += e.what();
    }
    // The rows take the list's place when the file is a log, also when its reading failed.
    if (analysis.header == HeaderResult::Recognised) rows = std::move(read);
    for (const AppendNotice& notice : analysis.notices) {
        events += ';';
        events += notice.text;
    }
    if (std::size_t(analysis.FRecNo) != rows.size()) Fail("record number");
    const std::string out = events + "\n" + list.CopyText(std::nullopt);
    if (options.parts == 1) {
        // Once per input: the writers and the report over the rows.
        const std::string written = path + ".out";
        list.ExportCsv(written);
        list.ExportNdjson(written);
        const SpiderReport report = BuildReport(rows, spiders);
        ExportReportTabs(report, report.types.size(), written);
        std::remove(written.c_str());
    }
    if (options.parts == 1 && analysis.header == HeaderResult::Recognised) {
        // The rows read again into a store of their own and spliced after the list's, as an
        // appended log's are: their texts take ids anew, and each row shows what it showed.
        RowStore again;
        LogAnalysis second;
        second.options = options;
        try {
            second.Analyse(path, spiders, again);
        } catch (const AnalysisError&) {
        }
        const std::size_t n = rows.size();
        if (again.size() != n) Fail("a second reading");
        rows.Seal();
        rows.Splice(std::move(again));
        for (std::size_t row = 0; row < n; ++row) {
            for (int k = 0; k < kSubItemCount; ++k) {
                if (rows.SubItemText(row, k) != rows.SubItemText(n + row, k)) Fail("a splice changed a text");
            }
            if (rows.CostOf(row).Word() != rows.CostOf(n + row).Word()) Fail("a splice changed a cost");
        }
        rows.Truncate(n);
    }
    // Sorting a column must show every row once.
    const int column = int(rows.size() % kListColumnCount);
    list.Sort(ResultList::SortState{column, options.parts != 1}, '.');
    std::string seen(rows.size(), '\0');
    for (std::size_t place = 0; place < list.size(); ++place) {
        const std::size_t row = list.StoreRow(place);
        if (row >= seen.size() || seen[row] != '\0') Fail("sort order");
        seen[row] = '\1';
    }
    return out;
}

std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr ? dir : "/tmp") + "/botsift-fuzz-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("no temporary file");
    ::close(fd);
    g_path = pattern;
    std::atexit([] { std::remove(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned choice = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Page& page = kPages[choice & 7];
    const std::size_t piece = 1 + (choice >> 3) % 7;

    const std::string whole = DecodeBytes(bytes, bytes.size() + 1, page.codePage);
    if (DecodeBytes(bytes, piece, page.codePage) != whole) Fail("pieces change the text");
    if (whole.find('\0') != std::string::npos) Fail("a NUL in the text");
    if (!IsUtf8(whole)) Fail("text is not UTF-8");

    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    if (file == nullptr) Fail("cannot write the file");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    ::setenv("LC_ALL", page.locale, 1);
    const VerdictStore cached = VerdictStore::Load(g_path, 1700000000);
    cached.ForEach([](const IpAddress&, std::string_view label, const VerdictEntry& entry) {
        if (label.empty() || entry.expires > 1700000000 + kLongestKeep) Fail("cache entry unbounded");
    });
    IpAddress client;
    client.bytes[0] = 192;
    for (const int type : {12, 1, 28}) {
        const DnsAnswer answer = ParseDnsReply(type, client, bytes);
        for (const IpAddress& ip : answer.addresses) {
            if (ip.v6 != (type == 28)) Fail("an address of the other family");
        }
    }
    const std::string one = Analyse(g_path, ReadOptions{1, 1, 4096});
    const std::string parts = Analyse(g_path, ReadOptions{3, 1, piece});
    if (one != parts) {
        std::fprintf(stderr, "in one pass:\n%s\nin parts:\n%s\n", one.c_str(), parts.c_str());
        Fail("parts change the outcome");
    }
    return 0;
}
