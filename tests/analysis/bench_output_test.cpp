// botsift-bench --tsv over the fixtures: the whole text that Ctrl+C would copy, the error and
// warning texts, and the exit codes.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace botsift {
namespace {

// What one run of the program left behind. The exit code stays -1 if the pipe could not be opened,
// and is -1 too if the shell was ended by a signal.
struct Outcome {
    std::string out;
    std::string err;
    int exitCode = -1;
};

// Reads in binary, so line ends are compared as they stand. A file that can't be opened reads as
// an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `shell`: what the shell does first (a limit, say).
Outcome RunBench(const std::string& args, const std::string& shell = {}) {
    // Must outlive the run: the file that catches standard error lies in it and is read just
    // before the return.
    test::TempDir dir;
    const std::string errPath = dir.Path("stderr");
    // popen gives back standard output alone, so standard error goes to a file. The text in front
    // runs in the same shell, so a limit set there holds for the program but not for this test.
    const std::string command =
        shell + std::string(BOTSIFT_BENCH) + " " + args + " 2>'" + errPath + "'";
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.out.append(buffer, got);
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code itself.
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = Slurp(errPath);
    return outcome;
}

const std::string kData = BOTSIFT_TEST_DATA;

// One log and all it should produce. The error text is compared whole, so an empty one demands
// silence.
struct TsvCase {
    const char* name;
    const char* log;
    const char* tsv;  // nullptr: nothing on standard output
    std::string err;
    int exitCode;
};

class BenchTsvTest : public testing::TestWithParam<TsvCase> {};

// The log's path is quoted for the shell, so a data folder with spaces in its name still works.
TEST_P(BenchTsvTest, WritesTheCopyText) {
    const TsvCase& c = GetParam();
    const Outcome outcome = RunBench("--tsv '" + kData + "/" + c.log + "'");
    EXPECT_EQ(outcome.exitCode, c.exitCode);
    EXPECT_EQ(outcome.out, c.tsv ? Slurp(kData + "/" + c.tsv) : std::string());
    EXPECT_EQ(outcome.err, c.err);
}

// Basic and Utf16 expect the same table, as the encoding must not change the rows. The function at
// the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, BenchTsvTest,
    testing::Values(TsvCase{"Basic", "basic.log", "basic.tsv", "", 0},
                    TsvCase{"Utf16", "basic-utf16le.log", "basic.tsv", "", 0},
                    TsvCase{"ShortLine", "short-line.log", "short-line.tsv",
                            "short-line.log：有 1 行的字段与 #Fields: 不符，已跳过（第一处：第 6 行）\n",
                            0},
                    TsvCase{"NotIis", "not-iis.log", nullptr, "未知IIS日志文件！\n", 2},
                    TsvCase{"Missing", "no-such.log", nullptr,
                            kData + "/no-such.log：找不到该文件，请检查路径是否正确！\n", 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BenchSummary, CountsRowsAndNon200Rows) {
    const Outcome outcome = RunBench("'" + kData + "/basic.log'");
    EXPECT_EQ(outcome.exitCode, 0);
    // Only the start is compared, up to the seconds, which differ from run to run.
    EXPECT_EQ(outcome.out.rfind("rows=7 nonok=4 bytes=1315 seconds=", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find(" peak_rss_mb="), std::string::npos);
}

// A file-size limit (as a full disk) fails the export with its message; the program ends
// normally and leaves no temporary file.
TEST(BenchSummary, AnExportBeyondTheFileSizeLimitFailsWithoutEndingTheProgram) {
    test::TempDir dir;
    std::string log = test::Header("date time cs-uri-stem sc-status");
    // 20,000 URLs of at least 20 bytes make 400,000 bytes, well past 100 blocks of 512 or 1,024
    // bytes.
    for (int i = 0; i < 20000; ++i) log += "2024-03-05 08:00:01 /a-long-enough-url/" + std::to_string(i) + " 200\r\n";
    const std::string path = dir.Write("u_ex1.log", log);
    const std::string csv = dir.Path("out.csv");
    const Outcome outcome = RunBench("--list '" + path + "' '" + csv + "'", "ulimit -f 100; ");
    // Exit code 1 shows that the program reported the failure itself; an end by the limit's signal
    // would give another code.
    EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
    EXPECT_NE(outcome.err.find("无法写入文件"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("\"：文件超过了允许的大小"), std::string::npos) << outcome.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("")))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    EXPECT_FALSE(std::filesystem::exists(csv));
}

}  // namespace
}  // namespace botsift
