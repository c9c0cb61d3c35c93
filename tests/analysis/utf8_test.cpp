// Files without a marker: UTF-8 when the whole file is, the code page otherwise.

#include <gtest/gtest.h>

#include <cstdlib>
#if defined(_WIN32)
#include <windows.h>
#endif

#include "botsift/base/errors.h"
#include "botsift/ingest/decoding.h"
#include "botsift/ingest/loading.h"
#include "test_support.h"

namespace botsift {
namespace {

using namespace std::string_literals;

std::string CodePageText(std::string_view raw, int codePage) {
    platform::CodePageDecoder decoder(codePage);
    Text out;
    decoder.Append(raw, true, out);
    return std::string(out.view());
}

struct DecideCase {
    const char* name;
    std::string bytes;
    bool singleByte;  // read as UTF-8 under a single-byte code page
    bool doubleByte;  // under a double-byte one
};

class DecideTest : public testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, ReadsAsUtf8OrInTheCodePage) {
    const DecideCase& c = GetParam();
    for (const auto& [page, utf8] : {std::pair{1252, c.singleByte}, std::pair{936, c.doubleByte}}) {
        const std::string expected = utf8 ? DecodeBytes("\xEF\xBB\xBF" + c.bytes, 1, page)
                                          : CodePageText(c.bytes, page);
        for (const std::size_t piece : {std::size_t(1), std::size_t(4), kReadPiece}) {
            EXPECT_EQ(DecodeBytes(c.bytes, piece, page), expected) << page << ", piece " << piece;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecideTest,
    testing::Values(
        DecideCase{"AsciiOnly", "GET /index.htm 200\r\n", false, false},
        DecideCase{"Chinese", "GET /old/\u65E7\u9875\u9762.htm 200\r\n", true, true},
        DecideCase{"Emoji", "/\U0001F600\r\n", true, true},
        // Accents only: under a double-byte page as likely to be two Chinese bytes.
        DecideCase{"TwoByteOnly", "/caf\u00E9\r\n", true, false},
        DecideCase{"GbkName", "/\xD6\xD0\xCE\xC4.htm\r\n", false, false},
        // 页 in GBK is a valid two-byte UTF-8 character.
        DecideCase{"GbkThatIsTwoByteUtf8", "/\xD2\xB3.htm\r\n", true, false},
        DecideCase{"ChineseThenGbk", "/\u4E2D\r\n/\xD6\xD0\r\n", false, false},
        DecideCase{"Overlong", "/\xC0\x80\u4E2D", false, false},
        DecideCase{"Surrogate", "/\xED\xA0\x80\u4E2D", false, false},
        DecideCase{"AboveUnicode", "/\xF4\x90\x80\x80\u4E2D", false, false},
        DecideCase{"LoneContinuation", "/\u4E2D\x80", false, false},
        // A server that stopped mid-character, and a log cut mid-character.
        DecideCase{"CutByNuls", "/\u4E2D\r\n/\xE4\xB8\0\0\0\r\n/a\r\n"s, true, true},
        DecideCase{"CutByTheEnd", "/\u4E2D\r\n/\xE4\xB8", true, true}),
    [](const auto& p) { return std::string(p.param.name); });

std::string Line(std::string_view url) {
    return "2024-03-05 08:00:01 10.0.0.5 GET " + std::string(url) +
           " - 80 - 1.2.3.4 Mozilla/5.0 200 0 0 15\r\n";
}

// The URLs of the rows read. A reading that ends in an error is a failure, unless `error` is
// given: it then gets the message, and the rows read before are returned.
std::vector<std::string> UrlsRead(const std::string& path, unsigned parts, std::size_t piece,
                                  std::string* error = nullptr, std::size_t mostRows = kMostRows) {
    SpiderTable spiders;
    LogAnalysis analysis;
    analysis.options.mostRows = mostRows;
    analysis.options.parts = parts;
    analysis.options.minimumPartBytes = 1;
    analysis.options.piece = piece;
    EXPECT_EQ(analysis.LoadHeader(path), HeaderResult::Recognised);
    RowStore rows;
    try {
        analysis.LoadRecords(path, spiders, rows);
    } catch (const AnalysisError& e) {
        if (error == nullptr) throw;
        *error = e.what();
    }
    std::vector<std::string> urls;
    for (const test::RowTexts& row : test::RowsOf(rows))
        urls.push_back(row.size() > 1 ? row[1] : std::string());
    return urls;
}

// Chinese at the start, only in the last part of a file read in four, or nowhere: every
// part reads the file alike, whole or in pieces of a few bytes.
TEST(Utf8Log, ReadAsUtf8WhereverItsFirstCharacterComes) {
    test::TempDir dir;
    const std::string chinese = "/old/\u65E7\u9875\u9762.htm";
    const std::string accents = "/caf\u00E9.htm";
    std::vector<std::string> plain;
    for (int i = 0; i < 40; ++i) plain.push_back("/page" + std::to_string(i) + ".htm");
    struct Case {
        const char* name;
        std::size_t at;  // where the Chinese URL goes; past the end: nowhere
    } cases[] = {{"early", 0}, {"late", 39}, {"never", 99}};
    for (const Case& c : cases) {
        std::vector<std::string> urls = plain;
        if (c.at < urls.size()) urls[c.at] = chinese;
        if (c.at == 39) urls[20] = accents;  // two-byte characters in an earlier part
        std::string log = test::Header(test::kAllFields);
        for (const std::string& url : urls) log += Line(url);
        const std::string path = dir.Write(std::string(c.name) + ".log", log);
        for (const unsigned parts : {1u, 4u}) {
            for (const std::size_t piece : {std::size_t(3), kReadPiece}) {
                EXPECT_EQ(UrlsRead(path, parts, piece), urls)
                    << c.name << ", parts " << parts << ", piece " << piece;
            }
        }
    }
}

// UTF-8 early and a GBK name late: the whole file is in the code page, also the part that
// began as UTF-8, whole or in parts.
TEST(Utf8Log, BytesThatAreNoUtf8LateTurnTheWholeFileToTheCodePage) {
    test::TempDir dir;
    std::vector<std::string> raw;
    for (int i = 0; i < 40; ++i) raw.push_back("/page" + std::to_string(i) + ".htm");
    raw[1] = "/\u65E7\u9875\u9762.htm";
    raw[38] = "/\xD6\xD0\xCE\xC4.htm";
    std::string log = test::Header(test::kAllFields);
    std::vector<std::string> expected;
    for (const std::string& url : raw) {
        log += Line(url);
        expected.push_back(CodePageText(url, 0));
    }
    const std::string path = dir.Write("mixed.log", log);
    for (const unsigned parts : {1u, 4u}) {
        for (const std::size_t piece : {std::size_t(3), kReadPiece}) {
            EXPECT_EQ(UrlsRead(path, parts, piece), expected) << "parts " << parts << ", piece " << piece;
        }
    }
}

// A reading that stops early (the list full) still decides by the whole file: a UTF-8 name
// early, the stop, and a GBK name after it; the rows before the stop read in the code page,
// however far each part got before it stopped.
TEST(Utf8Log, AReadingStoppedEarlyDecidesByTheWholeFile) {
    test::TempDir dir;
    std::vector<std::string> raw;
    for (int i = 0; i < 40; ++i) raw.push_back("/page" + std::to_string(i) + ".htm");
    raw[1] = "/\u65E7\u9875\u9762.htm";
    raw[38] = "/\xD6\xD0\xCE\xC4.htm";
    std::string log = test::Header(test::kAllFields);
    for (const std::string& url : raw) log += Line(url);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i <= 5; ++i) expected.push_back(CodePageText(raw[i], 0));
    const std::string path = dir.Write("stopped.log", log);
    for (const unsigned parts : {1u, 4u}) {
        for (const std::size_t piece : {std::size_t(3), std::size_t(64), kReadPiece}) {
            std::string error;
            const std::vector<std::string> urls = UrlsRead(path, parts, piece, &error, 6);
            EXPECT_EQ(error, "日志的请求多于6个，只列出了前6个") << "parts " << parts << ", piece " << piece;
            EXPECT_EQ(urls, expected) << "parts " << parts << ", piece " << piece;
        }
    }
}

// A GBK log whose names are all valid two-byte UTF-8 (页, 品) is read as UTF-8 by its parts
// at first; under a double-byte code page the file is in the code page, and those parts are
// read again. Under a single-byte page it is UTF-8.
TEST(Utf8Log, TwoByteCharactersOnlyAreUtf8UnderASingleBytePageOnly) {
#if !defined(_WIN32)
    // The system's code page comes from the locale here: Chinese, then Western.
    const char* const before = std::getenv("LC_ALL");
    const std::string kept = before != nullptr ? before : "";
    for (const char* locale : {"zh_CN.UTF-8", "en_US.UTF-8"}) {
        ::setenv("LC_ALL", locale, 1);
#endif
        test::TempDir dir;
        std::vector<std::string> raw;
        for (int i = 0; i < 40; ++i) raw.push_back("/page" + std::to_string(i) + ".htm");
        raw[3] = "/\xD2\xB3.htm";       // 页
        raw[37] = "/\xC6\xB7\xD2\xB3";  // 品页
        std::string log = test::Header(test::kAllFields);
#if defined(_WIN32)
        const bool doubleByte = GetACP() == 936;
#else
        const bool doubleByte = std::string_view(locale) == "zh_CN.UTF-8";
#endif
        // As GBK: 页 and 品页; as UTF-8 the same bytes are ҳ (U+04B3) and Ʒҳ (U+01B7 U+04B3).
        std::vector<std::string> expected;
        for (const std::string& url : raw) {
            log += Line(url);
            expected.push_back(url);
        }
        expected[3] = doubleByte ? "/\u9875.htm" : "/\u04B3.htm";
        expected[37] = doubleByte ? "/\u54C1\u9875" : "/\u01B7\u04B3";
        const std::string path = dir.Write("pages.log", log);
        for (const unsigned parts : {1u, 4u}) {
            EXPECT_EQ(UrlsRead(path, parts, 5), expected) << "double-byte " << doubleByte << ", parts " << parts;
        }
#if !defined(_WIN32)
    }
    if (before != nullptr) {
        ::setenv("LC_ALL", kept.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
#endif
}

// Every GB2312 character of level 1, alone and with the next one, as the name in a line of
// a GBK log: not one line reads as UTF-8.
TEST(CodePageLog, EveryGb2312LevelOneNameStaysGbk) {
    std::vector<std::string> characters;
    for (int lead = 0xB0; lead <= 0xD7; ++lead) {
        for (int trail = 0xA1; trail <= (lead == 0xD7 ? 0xF9 : 0xFE); ++trail) {
            characters.push_back({char(lead), char(trail)});
        }
    }
    ASSERT_EQ(characters.size(), 3755u);
    int wrong = 0;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        for (const std::string& name :
             {characters[i], characters[i] + characters[(i + 1) % characters.size()]}) {
            const std::string line = Line("/" + name + ".htm");
            if (DecodeBytes(line, kReadPiece, 936) != CodePageText(line, 936)) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Logs of real words in other double-byte pages stay in the code page they were read in.
TEST(CodePageLog, Big5AndShiftJisWordsStayInTheCodePage) {
    const struct {
        const char* name;
        int codePage;
        std::string raw;
        std::string text;
    } cases[] = {
        {"Big5", 950, "/\xB7\x73\xBB\x44/\xB2\xA3\xAB\x7E\xA4\xB6\xB2\xD0.htm /\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5\r\n",
         "/\u65B0\u805E/\u7522\u54C1\u4ECB\u7D39.htm /\u7E41\u9AD4\u4E2D\u6587\r\n"},
        {"ShiftJis", 932,
         "/\x93\xFA\x96\x7B\x8C\xEA/\x90\xBB\x95\x69\x8F\xEE\x95\xF1.htm "
         "/\x83\x6A\x83\x85\x81\x5B\x83\x58/\x82\xA8\x96\xE2\x82\xA2\x8D\x87\x82\xED\x82\xB9\r\n",
         "/\u65E5\u672C\u8A9E/\u88FD\u54C1\u60C5\u5831.htm "
         "/\u30CB\u30E5\u30FC\u30B9/\u304A\u554F\u3044\u5408\u308F\u305B\r\n"},
    };
    for (const auto& c : cases) {
        const std::string log = test::Header(test::kAllFields) + c.raw + c.raw;
        EXPECT_EQ(DecodeBytes(log, 5, c.codePage), test::Header(test::kAllFields) + c.text + c.text)
            << c.name;
        for (const int other : {936, 1252}) {
            EXPECT_EQ(DecodeBytes(log, 5, other), CodePageText(log, other)) << c.name << " in " << other;
        }
    }
}

}  // namespace
}  // namespace botsift
