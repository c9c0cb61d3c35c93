// The log generator the benchmarks and the stress test use: the same bytes for a seed, and
// logs that read as what they were asked to be.

#include "loggen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "botsift/app/controller.h"
#include "test_support.h"

namespace botsift {
namespace {

// Runs the generated log through the Controller, so that what the LogSpec asked for can be
// compared with the list and the report.
TEST(LogGenerator, TheSameSeedGivesTheSameLogAndItReadsAsAsked) {
    loggen::LogSpec spec;
    spec.seed = 7;
    spec.requests = 3000;
    spec.days = 3;
    spec.restartEvery = 1000;
    spec.sizes = true;
    spec.crlf = false;
    const std::string log = loggen::MakeLog(spec);
    EXPECT_EQ(loggen::MakeLog(spec), log);
    loggen::LogSpec other = spec;
    other.seed = 8;
    EXPECT_NE(loggen::MakeLog(other), log);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_NE(log.find(" sc-bytes time-taken\n"), std::string::npos);

    test::TempDir dir;
    WaitingView view;
    Controller controller(view);
    controller.Analyse(dir.Write("gen.log", log));
    // The list and the report are read after the view has run the controller to its end, so each
    // of the two steps is followed by its own wait.
    view.RunToEnd(controller);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(view.warnings.empty());
    ASSERT_EQ(controller.List().size(), 3000u);
    controller.OpenReport();
    view.RunToEnd(controller);
    const SpiderReport& report = controller.Report();
    EXPECT_EQ(report.total.requests, 3000u);
    EXPECT_EQ(report.total.byDate.size(), 3u);
    // About 40 % from crawlers, nearly all of them of a known type.
    const auto unknown = std::find_if(report.types.begin(), report.types.end(), [](const TypeFigures& t) {
        return t.kind == LineKind::kUnknown;
    });
    ASSERT_NE(unknown, report.types.end());
    // One less the share of unknown requests: 1860 unknown of 3000 would give 0.38. Crawlers
    // without a known type count as unknown, which lowers the figure a little.
    const double known = 1.0 - double(unknown->requests) / 3000.0;
    EXPECT_GT(known, 0.30);
    EXPECT_LT(known, 0.42);
}

TEST(LogGenerator, ALogOfASizeEndsAtTheFirstLineEndPastIt) {
    test::TempDir dir;
    const std::string path = dir.Path("sized.log");
    loggen::LogSpec spec;
    spec.bytes = std::uint64_t(1) << 20;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_TRUE(loggen::WriteLog(spec, out));
    // Closed before the size is taken, as buffered bytes may not be in the file until then.
    ASSERT_EQ(std::fclose(out), 0);
    const auto size = std::filesystem::file_size(path);
    EXPECT_GE(size, spec.bytes);
    // The log may run over by the rest of its last line, for which 400 bytes are allowed.
    EXPECT_LT(size, spec.bytes + 400);
    std::uint64_t bytes = 0;
    EXPECT_TRUE(loggen::ParseSize("500M", bytes));
    // M counts in units of 2^20, so 500M is 524288000 bytes.
    EXPECT_EQ(bytes, std::uint64_t(500) << 20);
    EXPECT_FALSE(loggen::ParseSize("5T", bytes));
}

}  // namespace
}  // namespace botsift
