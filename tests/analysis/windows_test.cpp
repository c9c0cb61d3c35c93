// The Windows side of the platform seam: the code page the system reads 8-bit logs in, and a
// log that the server holds open for writing, renames or deletes while it is read.

#include <windows.h>

#include <gtest/gtest.h>

#include "botsift/ingest/decoding.h"
#include "botsift/ingest/loading.h"
#include "botsift/ingest/textstream.h"
#include "test_support.h"

namespace botsift {
namespace {

std::wstring WidePath(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

// The test runs under the Chinese and the Western locale in turn (LC_ALL for wine).
TEST(WindowsSeam, LogsWithoutAMarkerReadInTheSystemsAnsiCodePage) {
    const std::string gbk = "/\xD6\xD0\xCE\xC4.html";
    switch (GetACP()) {
        case 936:
            EXPECT_EQ(DecodeBytes(gbk, 1), "/\u4E2D\u6587.html");
            break;
        case 1252:
            EXPECT_EQ(DecodeBytes(gbk, 1), "/\u00D6\u00D0\u00CE\u00C4.html");
            EXPECT_EQ(DecodeBytes("\x80\x81", 1), "\u20AC\u0081");
            break;
        default:
            GTEST_SKIP() << "code page " << GetACP();
    }
}

// Today's log: the server has it open for writing (sharing reading) and goes on appending.
TEST(WindowsSeam, TheLiveLogIsReadWhileTheServerWritesIt) {
    test::TempDir dir;
    const std::string path =
        dir.Write("u_ex261215.log", test::Header(test::kAllFields) +
                                        "2024-03-05 08:00:01 10.0.0.5 GET /a - 80 - 1.2.3.4 "
                                        "Baiduspider 200 0 0 15\r\n");
    HANDLE server = CreateFileW(WidePath(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);

    SpiderTable spiders;
    LogAnalysis analysis;
    RowStore rows;
    ASSERT_EQ(analysis.Analyse(path, spiders, rows), HeaderResult::Recognised);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.SubItemText(0, kSpiderItem), "百度");

    // While a stream reads the log, the server appends, and rotates it away.
    TextStream stream(path);
    const char more[] = "2024-03-05 08:00:02 10.0.0.5 GET /b - 80 - 1.2.3.4 x 200 0 0 15\r\n";
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(server, more, DWORD(sizeof more - 1), &written, nullptr));
    CloseHandle(server);
    const std::string rotated = dir.Path("u_ex261215.old");
    EXPECT_TRUE(MoveFileW(WidePath(path).c_str(), WidePath(rotated).c_str()));
    std::size_t lines = 0;
    stream.ReadLines([&](std::string_view) {
        ++lines;
        return true;
    });
    EXPECT_EQ(lines, 5u);  // the header and the one request it held when opened
}

// Reading shares everything: another program may open the log for writing and delete it.
TEST(WindowsSeam, ReadingLetsOthersWriteAndDelete) {
    test::TempDir dir;
    const std::string path = dir.Write("x.log", "abc\r\n");
    TextStream stream(path);
    HANDLE writer = CreateFileW(WidePath(path).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_TRUE(DeleteFileW(WidePath(path).c_str()));
}

TEST(WindowsSeam, DevicesAreNoFiles) {
    for (const char* path : {"NUL", "CON", "\\\\.\\pipe\\botsift", "COM1"}) {
        EXPECT_FALSE(FileExists(path)) << path;
    }
}

}  // namespace
}  // namespace botsift
