// The controller as a front end drives it: each operation in the background, its outcome
// delivered once it has ended, the progress window's policy, cancelling and closing.

#include "botsift/app/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "botsift/base/platform.h"
#include "test_support.h"

namespace botsift {
namespace {

// A log whose rows come from two crawlers and a browser, every third row failing.
std::string Log(int requests, const std::string& prefix = "/p") {
    static const char* const kAgents[] = {"Baiduspider", "Googlebot/2.1", "Mozilla/5.0"};
    std::string log = test::Header("date time cs-uri-stem cs(User-Agent) sc-status");
    for (int i = 0; i < requests; ++i) {
        log += "2024-03-05 08:00:01 " + prefix + std::to_string(i) + " " + kAgents[i % 3] +
               (i % 3 == 2 ? " 404\r\n" : " 200\r\n");
    }
    return log;
}

// Records what the window is told.
class RecordingView : public WaitingView {
public:
    void RunStarted() override { ++started; }
    void RunEnded() override { ++ended; }
    void ShowProgress(const ProgressView& progress) override {
        WaitingView::ShowProgress(progress);
        ++progressShown;
    }
    void ListAboutToChange(ListChange) override { ++changing; }
    void ListChanged(ListChange change, const std::vector<std::uint32_t>* placeOf) override {
        ++changed;
        lastChange = change;
        if (placeOf != nullptr) lastPlaceOf = *placeOf;
    }
    void StatusChanged() override { ++statusChanged; }
    std::string AskCsvPath(const std::string& suggestedName) override {
        suggested = suggestedName;
        return csvPath;
    }
    std::string AskJsonPath(const std::string& suggestedName) override {
        suggested = suggestedName;
        return jsonPath;
    }
    std::string AskHtmlPath(const std::string& suggestedName) override {
        suggested = suggestedName;
        return htmlPath;
    }
    std::string FileNameBoxText() override { return boxText; }
    int started = 0, ended = 0, progressShown = 0, changing = 0, changed = 0, statusChanged = 0;
    std::string boxText;    // what the file-name box holds
    std::string suggested;  // the name the last save dialog was given
    ListChange lastChange = ListChange::kReset;
    std::vector<std::uint32_t> lastPlaceOf;
};

class ControllerTest : public testing::Test {
protected:
    void Analyse(const std::string& boxText) {
        m_controller.Analyse(boxText);
        m_view.RunToEnd(m_controller);
    }
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        std::string scratch;
        for (std::size_t place = 0; place < m_controller.List().size(); ++place)
            texts.emplace_back(m_controller.List().CellText(place, column, scratch));
        return texts;
    }

    test::TempDir m_dir;
    RecordingView m_view;
    Controller m_controller{m_view};
};

TEST_F(ControllerTest, AnAnalysisRunsInTheBackgroundAndItsRowsTakeTheListsPlace) {
    Analyse(m_dir.Write("a.log", Log(6)));
    EXPECT_EQ(m_controller.List().size(), 6u);
    EXPECT_EQ(m_controller.Analysis().FRecNo, 6);
    EXPECT_EQ(Column(4),
              (std::vector<std::string>{"百度", "谷歌", "未知类型", "百度", "谷歌", "未知类型"}));
    EXPECT_EQ(m_view.started, 1);
    EXPECT_EQ(m_view.ended, 1);
    EXPECT_EQ(m_view.changing, m_view.changed);
    EXPECT_FALSE(m_controller.Busy());
    EXPECT_TRUE(m_view.warnings.empty());
    EXPECT_TRUE(m_view.errors.empty());

    // The second replaces the rows and numbers from 1 again.
    Analyse(m_dir.Write("b.log", Log(2, "/b")));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"/b0", "/b1"}));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ControllerTest, WarningsAndErrorsKeepWhatTheyShouldKeep) {
    Analyse(m_dir.Write("a.log", Log(3)));
    // Missing: the warning, and no run at all.
    Analyse("  " + m_dir.Path("none.log"));
    ASSERT_EQ(m_view.warnings,
              (std::vector<std::string>{m_dir.Path("none.log") + "：" + std::string(kMissingPathWarning)}));
    EXPECT_EQ(m_view.started, 1);
    // Not a log: the rows stay.
    Analyse(m_dir.Write("notes.txt", "hello\r\n\r\n\r\n\r\n"));
    EXPECT_EQ(m_view.warnings.back(), kUnknownLogWarning);
    EXPECT_EQ(m_controller.List().size(), 3u);
    // Lines that are no requests: skipped, told in the status text without a box, and the
    // lines after them read.
    const std::string shortLines = test::Header("date time cs-uri-stem sc-status") +
                                   "2024-03-05 00:00:01 /a 200\r\n2024-03-05 00:00:02 /b\r\n"
                                   "\r\n2024-03-05 00:00:03 /c 404\r\n";
    Analyse(m_dir.Write("short.log", shortLines));
    EXPECT_TRUE(m_view.errors.empty());
    EXPECT_EQ(m_view.warnings.size(), 2u);
    EXPECT_EQ(m_controller.List().size(), 2u);
    const std::string notice = "short.log：有 2 行的字段与 #Fields: 不符，已跳过（第一处：第 6 行）";
    EXPECT_EQ(m_view.notes, std::vector<std::string>{notice});
    EXPECT_EQ(m_controller.StatusText(), "共 2 行 · " + notice);
    // Appended logs add theirs up; a new analysis starts again.
    m_controller.Append({m_dir.Write("short2.log", shortLines)});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.StatusText(),
              "共 4 行 · 2 个文件 · 有 4 行的字段与 #Fields: 不符，已跳过（2 个文件）");
    Analyse(m_dir.Write("b.log", Log(3)));
    EXPECT_EQ(m_controller.StatusText(), "共 3 行");
    EXPECT_TRUE(m_view.errors.empty());
}

// A window shows one box for all that a run had to say: 30 files that are no logs are one
// warning that lists the first ten; the list menu's "复制全部提示" copies all of them, until
// the next analysis.
TEST_F(ControllerTest, ManyWarningsAreOneBoxAndAllAreCopied) {
    const auto copyEntry = [&] {
        for (const MenuEntry& e : m_controller.ListMenu(std::nullopt))
            if (e.command == ListCommand::kCopyNotices) return e;
        ADD_FAILURE() << "no entry";
        return MenuEntry{};
    };
    EXPECT_FALSE(copyEntry().enabled);
    m_view.gathers = true;
    std::vector<std::string> paths;
    const auto notice = [](int k) { return "u_ex" + std::to_string(10 + k) + ".txt：未知IIS日志文件！"; };
    for (int k = 0; k < 30; ++k) {
        paths.push_back(m_dir.Write("u_ex" + std::to_string(10 + k) + ".txt", "not a log\r\n"));
    }
    paths.push_back(m_dir.Write("u_ex99.log", Log(2)));
    m_controller.Append(paths);
    m_view.RunToEnd(m_controller);
    ASSERT_EQ(m_view.warnings.size(), 1u);
    std::string expected = "共 30 条：";
    for (int k = 0; k < 10; ++k) expected += "\n" + notice(k);
    expected += "\n……另有 20 条（列表右键菜单的“复制全部提示”可复制全部）";
    EXPECT_EQ(m_view.warnings[0], expected);
    EXPECT_TRUE(m_view.errors.empty());
    EXPECT_EQ(m_controller.List().size(), 2u);
    EXPECT_EQ(GatheredNotices({"one"}), "one");

    EXPECT_TRUE(copyEntry().enabled);
    EXPECT_EQ(copyEntry().text, "复制全部提示");
    m_controller.Command(ListCommand::kCopyNotices, std::nullopt);
    std::string all;
    for (int k = 0; k < 30; ++k) all += notice(k) + "\r\n";
    EXPECT_EQ(m_view.clipboard, all);
    // An append's notices join those of the list; a new analysis starts afresh.
    m_controller.Append({m_dir.Write("u_ex98.txt", "not a log\r\n")});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.Notices().size(), 31u);
    Analyse(m_dir.Write("b.log", Log(3)));
    EXPECT_TRUE(m_controller.Notices().empty());
    EXPECT_FALSE(copyEntry().enabled);
}

using test::InputFaultScope;

// A log taken away, cut short or replaced while it is read: the message names the file and
// what happened, the rows read before stay in file order, and the other logs of an append
// are still read. Each open in order: the header's, the records', then one for each part.
TEST_F(ControllerTest, ALogTakenAwayDuringTheRunIsToldAndTheRowsBeforeStay) {
    using Kind = platform::InputFault::Kind;
    struct Case {
        const char* name;
        platform::InputFault fault;
        unsigned parts;
        long rows;  // the rows kept; -1: some, fewer than all
    };
    const std::string log = Log(60);
    // The 4 header lines and 20 rows, and 3 bytes of the next.
    std::size_t twenty = 0;
    for (int lines = 0; lines < 24; ++lines) twenty = log.find("\r\n", twenty) + 2;
    const Case cases[] = {
        // The log is opened once (its header, its plan), then each part opens it again.
        {"the log's open fails", {Kind::kOpenFails, 0, ~0u, 0}, 1, 0},
        {"the records' open fails", {Kind::kOpenFails, 1, ~0u, 0}, 1, 0},
        {"a part's open fails", {Kind::kOpenFails, 3, ~0u, 0}, 3, -1},
        {"a read comes back short", {Kind::kReadShort, 1, ~0u, twenty + 3}, 1, 20},
        {"a part's read comes back short", {Kind::kReadShort, 1, ~0u, twenty + 3}, 3, -1},
        {"the size shrinks", {Kind::kSizeShrinks, 1, ~0u, twenty + 3}, 1, 0},
        {"a later part's size shrinks", {Kind::kSizeShrinks, 2, ~0u, twenty + 3}, 3, -1},
    };
    const std::string path = m_dir.Write("u_ex01.log", log);
    const std::string other = m_dir.Write("u_ex00.log", Log(5, "/q"));
    std::vector<std::string> all;
    for (int i = 0; i < 60; ++i) all.push_back("/p" + std::to_string(i));
    const auto expectKept = [&](const std::vector<std::string>& urls, long rows) {
        ASSERT_LE(urls.size(), all.size());
        EXPECT_TRUE(std::equal(urls.begin(), urls.end(), all.begin())) << "not in file order";
        if (rows >= 0) {
            EXPECT_EQ(long(urls.size()), rows);
        } else {
            EXPECT_LT(urls.size(), all.size());
        }
    };
    const std::string said = "无法读取文件 \"" + path + "\"：读取时文件已被删除或截断";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            RecordingView view;
            Controller controller(view);
            controller.Analysis().options.parts = c.parts;
            controller.Analysis().options.minimumPartBytes = 1;
            controller.Analysis().options.piece = 256;
            const InputFaultScope fault(c.fault);
            controller.Analyse(path);
            view.RunToEnd(controller);
            EXPECT_EQ(view.errors, std::vector<std::string>{said});
            std::vector<std::string> urls;
            std::string scratch;
            for (std::size_t i = 0; i < controller.List().size(); ++i) {
                EXPECT_EQ(controller.List().CellText(i, 0, scratch), std::to_string(i + 1));
                urls.emplace_back(controller.List().CellText(i, 1, scratch));
            }
            expectKept(urls, c.rows);
        }
        {
            // Appended after the other log, read first by its name and whole.
            RecordingView view;
            Controller controller(view);
            controller.Analysis().options.parts = c.parts;
            controller.Analysis().options.minimumPartBytes = 1;
            controller.Analysis().options.piece = 256;
            platform::InputFault fault = c.fault;
            fault.opensBefore += 1 + c.parts;  // after the other log's opens
            const InputFaultScope scope(fault);
            controller.Append({path, other});
            view.RunToEnd(controller);
            EXPECT_EQ(view.errors, std::vector<std::string>{"u_ex01.log：" + said});
            EXPECT_TRUE(view.warnings.empty());
            std::vector<std::string> urls;
            std::string scratch;
            const std::size_t rows = controller.List().size();
            ASSERT_GE(rows, 5u);
            for (std::size_t i = 0; i < rows; ++i) {
                EXPECT_EQ(controller.List().CellText(i, 0, scratch), std::to_string(i + 1));
                if (i >= 5) urls.emplace_back(controller.List().CellText(i, 1, scratch));
            }
            EXPECT_EQ(controller.List().CellText(4, 1, scratch), "/q4");
            expectKept(urls, c.rows);
        }
    }
}

// Appending gives each row its spider type whatever the list held before: nothing yet, the
// rows of an analysis, or no rows after an analysis of an empty log.
TEST_F(ControllerTest, AppendedRowsKeepTheirSpiderTypes) {
    const std::string logs[] = {m_dir.Write("u_ex02.log", Log(3, "/second")),
                                m_dir.Write("u_ex01.log", Log(3, "/first"))};
    const std::string kinds[] = {"fresh", "analysed", "emptied"};
    for (const std::string& before : kinds) {
        SCOPED_TRACE(before);
        RecordingView view;
        Controller controller(view);
        std::size_t there = 0;
        if (before == "analysed") {
            controller.Analyse(m_dir.Write("a.log", Log(2, "/a")));
            there = 2;
        } else if (before == "emptied") {
            controller.Analyse(m_dir.Write("empty.log", Log(0)));
        }
        view.RunToEnd(controller);
        controller.Append({logs[0], logs[1]});
        view.RunToEnd(controller);
        ASSERT_EQ(controller.List().size(), there + 6);
        std::string scratch;
        const auto cell = [&](std::size_t place, int column) {
            return std::string(controller.List().CellText(place, column, scratch));
        };
        EXPECT_EQ(cell(there, 1), "/first0");  // in the order of the names
        EXPECT_EQ(cell(there + 3, 1), "/second0");
        EXPECT_EQ(cell(there, 0), std::to_string(there + 1));
        const std::string types[] = {"百度", "谷歌", "未知类型"};
        for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(cell(there + i, 4), types[i % 3]);
        // The filter, the copy and the export read the same labels.
        controller.ApplyFilter({0});
        view.RunToEnd(controller);
        EXPECT_EQ(controller.List().size(), before == "analysed" ? 3u : 2u);
        const std::string csv = m_dir.Path("out-" + before + ".csv");
        controller.Export(csv);
        view.RunToEnd(controller);
        std::ifstream in(csv, std::ios::binary);
        const std::string written((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(written.find(",百度,"), std::string::npos);
        EXPECT_EQ(written.find("未知类型"), std::string::npos);
    }
}

// An export suggests the log's name, or for several logs their folder's name and the span of
// their dates (never a text of the log that is no date); at its end the status text says what
// it wrote and where, until the next run.
TEST_F(ControllerTest, AnExportSuggestsANameAndTellsWhatItWrote) {
    std::filesystem::create_directories(m_dir.path() / "W3SVC7");
    const std::string header = test::Header("date time cs-uri-stem sc-status");
    const std::string first = m_dir.Write("W3SVC7/u_ex240307.log",
                                          header + "2024-03-07 08:00:00 /a 200\r\n"
                                                   "2024-03-05 08:00:00 /b 404\r\n");
    m_dir.Write("W3SVC7/u_ex240309.log", header + "a/b/c 08:00:00 /c 200\r\n"
                                                  "2024-03-09 08:00:00 /d 200\r\n");
    m_view.boxText = "\"" + first + "\"";
    Analyse(m_view.boxText);
    m_view.csvPath = m_dir.Path("out.csv");
    m_controller.Command(ListCommand::kExport, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.suggested, "u_ex240307.csv");
    EXPECT_EQ(m_view.statusChanged, 1);
    EXPECT_EQ(m_controller.StatusText(), "共 2 行 · 已导出 2 行到 " + platform::FullPath(m_view.csvPath));
    // The next run takes the word away.
    m_controller.SortByColumn(1);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.StatusText(), "共 2 行");

    // The folder appended: its name and the dates' span.
    m_view.folderPath = (m_dir.path() / "W3SVC7").string();
    m_controller.Command(ListCommand::kAppendFolder, std::nullopt);
    m_view.RunToEnd(m_controller);
    m_view.jsonPath = m_dir.Path("out.ndjson");
    m_controller.Command(ListCommand::kExportJson, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.suggested, "W3SVC7_2024-03-05_2024-03-09.ndjson");
    // The folder analysed from the box, and a failed export, which says nothing of writing.
    m_view.boxText = m_view.folderPath;
    Analyse(m_view.boxText);
    m_view.csvPath = m_dir.path().string();  // a folder: cannot be written
    m_controller.Command(ListCommand::kExport, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.suggested, "W3SVC7_2024-03-05_2024-03-09.csv");
    EXPECT_EQ(m_view.errors.size(), 1u);
    EXPECT_EQ(m_controller.StatusText(), "共 4 行 · 2 个文件");
    // The logs of a zip: the zip's name.
    m_view.boxText = m_dir.Path("site.zip");
    m_controller.Command(ListCommand::kExport, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.suggested, "site_2024-03-05_2024-03-09.csv");
}

// A line taken off the chart leaves the request axis to the lines shown: the browsers' many
// requests no longer flatten a crawler's few.
TEST_F(ControllerTest, TheChartsAxisFitsTheLinesShown) {
    std::string log = test::Header("time cs(User-Agent)");
    for (int i = 0; i < 1000; ++i) log += "08:00:00 Mozilla/5.0+(Windows+NT+10.0)\r\n";
    for (int i = 0; i < 7; ++i) log += "09:00:00 Baiduspider\r\n";
    Analyse(m_dir.Write("a.log", log));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    const SpiderReport& report = m_controller.Report();
    const ChartData all = ReportChart(report, ChartKind::kHours);
    ASSERT_EQ(all.lines.size(), 2u);  // 百度 and the unknown type
    EXPECT_EQ(all.ceiling, 1000u);
    const std::size_t unknown = all.lines[1].type;
    const ChartData crawlers = ReportChart(report, ChartKind::kHours, {unknown});
    EXPECT_TRUE(crawlers.lines[1].hidden);
    EXPECT_FALSE(crawlers.lines[0].hidden);
    EXPECT_EQ(crawlers.lines[1].values, all.lines[1].values);  // still there, to be shown again
    EXPECT_EQ(crawlers.ceiling, 10u);
}

TEST_F(ControllerTest, AFolderAppendsItsLogsInNameOrder) {
    std::filesystem::create_directories(m_dir.path() / "W3SVC1" / "old");
    std::filesystem::create_directories(m_dir.path() / "empty");
    std::filesystem::create_directories(m_dir.path() / "bare");
    m_dir.Write("W3SVC1/u_ex02.log", Log(2, "/second"));
    m_dir.Write("W3SVC1/u_ex01.LOG", Log(1, "/first"));
    m_dir.Write("W3SVC1/notes.txt", "no log");
    m_dir.Write("W3SVC1/old/u_ex00.log", Log(1, "/older"));
    const std::string other = m_dir.Write("u_ex00.log", Log(1, "/alone"));
    Analyse(m_dir.Write("a.log", Log(1, "/a")));
    // Through the menu, the folder's name ending in a separator as a dialog may give it.
    m_view.folderPath = (m_dir.path() / "W3SVC1").string() + "/";
    m_controller.Command(ListCommand::kAppendFolder, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"/a0", "/first0", "/second0", "/second1"}));
    EXPECT_TRUE(m_view.warnings.empty());
    EXPECT_EQ(m_controller.StatusText(), "共 4 行 · 3 个文件");
    // Dropped with a file, and a folder without logs: the logs by their names, those listed
    // already passed over, and a warning for each.
    m_controller.Append({(m_dir.path() / "empty").string(), (m_dir.path() / "W3SVC1").string(), other});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(Column(1).size(), 5u);
    EXPECT_EQ(Column(1)[4], "/alone0");
    EXPECT_EQ(m_view.warnings, (std::vector<std::string>{"empty：文件夹中没有日志（*.log、*.gz、*.zip）！",
                                                         "u_ex01.LOG：已在列表中，未再读取！",
                                                         "u_ex02.log：已在列表中，未再读取！"}));
    // Only folders without logs: the warnings, and no run.
    m_view.warnings.clear();
    m_controller.Append({(m_dir.path() / "empty").string(), (m_dir.path() / "bare").string()});
    EXPECT_FALSE(m_controller.Busy());
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.warnings.size(), 2u);
    // A cancelled dialog appends nothing.
    m_view.folderPath.clear();
    m_controller.Command(ListCommand::kAppendFolder, std::nullopt);
    EXPECT_FALSE(m_controller.Busy());
}

TEST_F(ControllerTest, ASortMovesTheRowsAndTellsWhereEachWent) {
    Analyse(m_dir.Write("a.log", Log(4)));
    m_controller.SortByColumn(1);  // URL, ascending
    m_view.RunToEnd(m_controller);
    m_controller.SortByColumn(1);  // descending
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"/p3", "/p2", "/p1", "/p0"}));
    EXPECT_EQ(m_view.lastChange, ListChange::kReordered);
    EXPECT_EQ(m_view.lastPlaceOf, (std::vector<std::uint32_t>{3, 2, 1, 0}));
    EXPECT_EQ(m_controller.List().sortState().column, 1);
    EXPECT_TRUE(m_controller.List().sortState().descending);
}

TEST_F(ControllerTest, TheMenuFollowsTheListAndItsFilters) {
    const auto entry = [&](std::optional<std::size_t> row, ListCommand command) {
        for (const MenuEntry& e : m_controller.ListMenu(row))
            if (e.command == command) return e;
        ADD_FAILURE() << "no entry";
        return MenuEntry{};
    };
    EXPECT_FALSE(entry(0, ListCommand::kOnlyType).enabled);  // no rows
    EXPECT_FALSE(entry(0, ListCommand::kOnlyNotOk).enabled);
    EXPECT_TRUE(entry(std::nullopt, ListCommand::kReport).enabled);
    EXPECT_EQ(m_controller.StatusText(), "");
    EXPECT_TRUE(entry(std::nullopt, ListCommand::kAppend).enabled);

    Analyse(m_dir.Write("a.log", Log(6)));
    EXPECT_TRUE(entry(1, ListCommand::kOnlyType).enabled);
    EXPECT_FALSE(entry(std::nullopt, ListCommand::kOnlyType).enabled);
    // The entry names the type it shows; off every row it names none.
    EXPECT_EQ(entry(1, ListCommand::kOnlyType).text, "只看此蜘蛛类型（谷歌）");
    EXPECT_EQ(entry(2, ListCommand::kOnlyType).text, "只看此蜘蛛类型（未知类型）");
    EXPECT_EQ(entry(std::nullopt, ListCommand::kOnlyType).text, "只看此蜘蛛类型");
    EXPECT_FALSE(entry(0, ListCommand::kShowAll).enabled);
    EXPECT_EQ(m_controller.StatusText(), "共 6 行");
    const auto command = [&](ListCommand c, std::optional<std::size_t> row) {
        m_controller.Command(c, row);
        m_view.RunToEnd(m_controller);
    };
    // The filters combine, each entry turning its own condition on and off.
    command(ListCommand::kOnlyType, 1);  // 谷歌
    EXPECT_EQ(Column(0), (std::vector<std::string>{"2", "5"}));
    EXPECT_TRUE(entry(0, ListCommand::kOnlyType).checked);
    EXPECT_TRUE(entry(0, ListCommand::kShowAll).enabled);
    EXPECT_EQ(m_controller.StatusText(), "显示 2 / 6 行 · 谷歌");
    command(ListCommand::kOnlyNotOk, std::nullopt);
    EXPECT_EQ(Column(0), std::vector<std::string>{});
    EXPECT_TRUE(entry(std::nullopt, ListCommand::kOnlyNotOk).checked);
    EXPECT_EQ(m_controller.StatusText(), "显示 0 / 6 行 · 谷歌 · 非200");
    command(ListCommand::kOnlyNotOk, std::nullopt);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"2", "5"}));
    command(ListCommand::kShowAll, std::nullopt);
    command(ListCommand::kOnlyNotOk, std::nullopt);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "6"}));
    EXPECT_FALSE(entry(0, ListCommand::kOnlyType).checked);
    command(ListCommand::kOnlyType, 0);  // 未知类型, and still non-200
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "6"}));
    EXPECT_TRUE(entry(0, ListCommand::kOnlyType).checked);
    EXPECT_TRUE(entry(0, ListCommand::kOnlyNotOk).checked);
    EXPECT_EQ(m_controller.StatusText(), "显示 2 / 6 行 · 未知类型 · 非200");
    command(ListCommand::kOnlyType, 0);
    EXPECT_EQ(m_controller.StatusText(), "显示 2 / 6 行 · 非200");
    command(ListCommand::kShowAll, std::nullopt);
    EXPECT_EQ(m_controller.List().size(), 6u);
    EXPECT_EQ(m_controller.StatusText(), "共 6 行");
    EXPECT_FALSE(entry(0, ListCommand::kShowAll).enabled);

    // Appended logs are counted; one that is no log is not.
    m_view.logPaths = {m_dir.Write("b.log", Log(4)), m_dir.Write("c.log", "no log")};
    command(ListCommand::kAppend, std::nullopt);
    EXPECT_EQ(m_controller.StatusText(), "共 10 行 · 2 个文件");
    m_view.logPaths.clear();

    // Export and append ask the view; a cancelled dialog does nothing.
    m_controller.Command(ListCommand::kExport, std::nullopt);
    m_controller.Command(ListCommand::kAppend, std::nullopt);
    EXPECT_FALSE(m_controller.Busy());
    m_view.csvPath = m_dir.Path("rows.csv");
    m_controller.Command(ListCommand::kExport, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(std::filesystem::exists(m_view.csvPath));
}

TEST_F(ControllerTest, TheProgressWindowShowsOnlyAfterTheDelayAndCancelStopsTheRun) {
    const std::string path = m_dir.Write("u_ex261214.log", Log(300000));
    // The reads past the log's first 64 KiB wait until the cancel is in: caught running.
    InputFaultScope held(test::ReadsHeldFrom(64 * 1024));
    // Not before the delay (here longer than any test), then once it has passed.
    m_controller.progressDelay = std::chrono::hours(1);
    m_controller.Analyse(path);
    m_controller.Tick();
    EXPECT_EQ(m_view.progressShown, 0);  // too early
    m_controller.progressDelay = std::chrono::milliseconds(0);
    bool cancelled = false;
    m_view.RunToEnd(m_controller, [&] {
        if (m_view.progressShown == 0 || cancelled) return;
        EXPECT_EQ(m_view.lastProgress->what, "正在分析 u_ex261214.log");
        EXPECT_TRUE(m_view.lastProgress->shareKnown);
        EXPECT_EQ(m_view.lastProgress->rows.rfind("行数：", 0), 0u);
        m_controller.Cancel();
        cancelled = true;
        EXPECT_EQ(m_view.lastProgress->what, "正在取消…");
        held.Release();
    });
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(m_view.errors.empty());  // a stop is no error
    const std::size_t kept = m_controller.List().size();
    EXPECT_LT(kept, 300000u);
    EXPECT_EQ(m_controller.Analysis().FRecNo, std::int32_t(kept));
    if (kept > 0) {
        EXPECT_EQ(Column(1).back(), "/p" + std::to_string(kept - 1));
    }
    // The footer says the list holds only the first rows.
    EXPECT_EQ(m_controller.StatusText(),
              "共 " + GroupedNumber(kept) + " 行 · 分析已取消，只读入了日志前面的行");
}

// Every run's figure moves: the rows read, the addresses checked, or how far a sort, filter,
// export or report is through the rows.
TEST(Controller, TheProgressFigureMovesInEveryRun) {
    Progress progress;
    progress.Start(1000);
    progress.AddRows(1234);
    progress.Advance(250);
    EXPECT_EQ(ProgressFigure(progress, 0), "行数：1,234");
    EXPECT_EQ(ProgressFigure(progress, kCountsIps), "IP：250 / 1,000");
    EXPECT_EQ(ProgressFigure(progress, 5476340), "行数：1,369,085 / 5,476,340");
    progress.Start(0);  // nothing to go through
    EXPECT_EQ(ProgressFigure(progress, 10), "行数：0 / 10");
    // A filter of many rows counts its passes over them.
    ResultList list;
    RowCells cells;
    cells.text[RowCells::Slot(kStatusItem)] = "404";
    cells.count = kSubItemCount;
    for (int i = 0; i < 200000; ++i) list.Rows().Append(cells);
    list.RowsReplaced();
    Progress filtering;
    const ResultList::PreparedFilter prepared = list.PrepareFilter({std::nullopt, true}, '.', &filtering);
    EXPECT_EQ(prepared.order.size(), 200000u);
    EXPECT_EQ(filtering.Total(), 200000u);
    EXPECT_GT(filtering.Done(), 150000u);
}

TEST_F(ControllerTest, ClosingDuringARunStopsItAndClosesOnceItHasEnded) {
    const std::string path = m_dir.Write("big.log", Log(300000));
    m_controller.Analysis().options.piece = 64;
    m_controller.Analysis().options.parts = 1;
    m_controller.Analyse(path);
    EXPECT_FALSE(m_controller.RequestClose());
    EXPECT_FALSE(m_view.closed);
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_view.closed);
    EXPECT_LT(m_controller.List().size(), 300000u);
    EXPECT_TRUE(m_controller.RequestClose());
}

// The window's close button while the error box of an outcome is up: the close follows the
// box.
TEST(Controller, ClosingWhileAnOutcomeIsShownClosesAfterIt) {
    struct View : RecordingView {
        Controller* controller = nullptr;
        bool mayCloseAtOnce = true;
        void ShowError(std::string_view text) override {
            RecordingView::ShowError(text);
            mayCloseAtOnce = controller->RequestClose();
        }
    } view;
    Controller controller(view);
    view.controller = &controller;
    test::TempDir dir;
    controller.Analysis().options.mostRows = 1;
    controller.Analyse(dir.Write("long.log", test::Header("date time cs-uri-stem sc-status") +
                                                 "2024-03-05 00:00:01 /a 200\r\n"
                                                 "2024-03-05 00:00:02 /b 200\r\n"));
    view.RunToEnd(controller);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_FALSE(view.mayCloseAtOnce);
    EXPECT_TRUE(view.closed);
}

// A sort cancelled before its work could end keeps the order the list had, and its arrow:
// cancelled as soon as asked for, it is cut off at its first look at the flag.
TEST_F(ControllerTest, ACancelledSortKeepsTheOrderItHad) {
    Analyse(m_dir.Write("a.log", Log(200000)));
    m_controller.SortByColumn(1);  // by URL: /p0, /p1, /p10, ...
    m_view.RunToEnd(m_controller);
    const std::vector<std::string> before = Column(0);
    ASSERT_EQ(before[2], "11");
    m_controller.SortByColumn(1);  // descending, cancelled
    m_controller.Cancel();
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_view.errors.empty());
    EXPECT_EQ(m_controller.List().sortState().column, 1);
    EXPECT_FALSE(m_controller.List().sortState().descending);
    EXPECT_TRUE(Column(0) == before);
}

TEST_F(ControllerTest, ACancelledAppendStillTellsWhatItFound) {
    const std::string notes = m_dir.Write("u_ex00.txt", "hello\r\n\r\n\r\n\r\n");
    const std::string big = m_dir.Write("u_ex01.log", Log(300000));
    // The big log's reads past its first 64 KiB wait until the cancel is in.
    InputFaultScope held(test::ReadsHeldFrom(64 * 1024));
    m_controller.progressDelay = std::chrono::milliseconds(0);
    m_controller.Append({big, notes});
    m_view.RunToEnd(m_controller, [&] {
        if (!m_view.lastProgress) return;
        m_controller.Cancel();
        held.Release();
    });
    // Cancelled somewhere in the big log: the notice of the text file, read first, shows.
    EXPECT_LT(m_controller.List().size(), 300000u);
    EXPECT_EQ(m_view.warnings, (std::vector<std::string>{"u_ex00.txt：未知IIS日志文件！"}));
}

TEST_F(ControllerTest, TheReportFollowsTheRowsWhileItsWindowIsOpen) {
    Analyse(m_dir.Write("a.log", Log(6)));
    EXPECT_EQ(m_view.reports, 0);
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.reports, 1);
    EXPECT_EQ(m_controller.Report().total.requests, 6u);
    EXPECT_EQ(m_controller.Report().types[0].requests, 2u);
    // A new analysis refreshes it; the kept choice stays while the report has its line.
    m_controller.SetReportChoice({1, Detail::kByDate});
    Analyse(m_dir.Write("b.log", Log(3)));
    EXPECT_EQ(m_view.reports, 2);
    EXPECT_EQ(m_controller.Report().total.requests, 3u);
    EXPECT_EQ(m_controller.reportChoice().type, 1);
    EXPECT_EQ(m_controller.reportChoice().detail, Detail::kByDate);

    // Closed during its refresh: the refresh stops and nothing is delivered.
    const std::string big = m_dir.Write("big.log", Log(600000));
    m_controller.Analyse(big);
    m_view.RunToEnd(m_controller, [&] {
        if (m_controller.Running() == "正在统计") m_controller.ReportClosed();
    });
    EXPECT_EQ(m_view.reports, 2);
    EXPECT_TRUE(m_view.errors.empty());
    // Opened again, it is worked out afresh.
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.reports, 3);
    EXPECT_EQ(m_controller.Report().total.requests, 600000u);
}

// "实时追踪": the rows the server adds join the list, numbered on, after the rows shown, which
// keep their places; the filter in force applies to them; the report open takes them in, as a
// fresh analysis of the same bytes counts them; the status text says when the list last grew;
// another analysis ends it.
TEST_F(ControllerTest, AFollowedLogsNewRowsJoinTheList) {
    const std::string path = m_dir.Write("u_ex240305.log", Log(6));
    const auto append = [&](const std::string& lines) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << lines;
    };
    const auto waitFor = [&](std::size_t rows) {
        for (int i = 0; i < 500 && m_controller.List().Rows().size() < rows; ++i)
            m_view.WaitForWake(m_controller, std::chrono::milliseconds(20));
        return m_controller.List().Rows().size();
    };
    const auto menuEntry = [&] {
        for (const MenuEntry& entry : m_controller.ListMenu(std::nullopt))
            if (entry.command == ListCommand::kFollow) return entry;
        return MenuEntry{};
    };
    EXPECT_FALSE(menuEntry().enabled);  // nothing listed yet
    Analyse(path);
    m_controller.followInterval = std::chrono::milliseconds(10);
    EXPECT_TRUE(menuEntry().enabled);
    EXPECT_TRUE(menuEntry().checkable);
    EXPECT_FALSE(menuEntry().checked);
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    m_controller.ApplyFilter({std::nullopt, true, false});  // only the red rows
    m_view.RunToEnd(m_controller);
    ASSERT_EQ(Column(1), (std::vector<std::string>{"/p2", "/p5"}));

    m_controller.Command(ListCommand::kFollow, std::nullopt);
    EXPECT_TRUE(m_controller.Following());
    EXPECT_TRUE(menuEntry().checked);
    EXPECT_NE(m_controller.StatusText().find("实时追踪中"), std::string::npos);
    // A line in two writes: nothing of it until it is whole.
    append("2024-03-05 08:00:02 /n0 Baiduspider 5");
    m_view.WaitForWake(m_controller, std::chrono::milliseconds(100));
    EXPECT_EQ(m_controller.List().Rows().size(), 6u);
    const int changesBefore = m_view.changed;
    append("03\r\n2024-03-05 08:00:02 /n1 Googlebot/2.1 200\r\n");
    ASSERT_EQ(waitFor(8), 8u);
    EXPECT_EQ(m_view.lastChange, ListChange::kAppended);
    EXPECT_GT(m_view.changed, changesBefore);
    EXPECT_EQ(Column(1), (std::vector<std::string>{"/p2", "/p5", "/n0"}));
    EXPECT_EQ(Column(0), (std::vector<std::string>{"3", "6", "7"}));
    EXPECT_NE(m_controller.StatusText().find("实时追踪中 · 最后更新 "), std::string::npos);
    // The report open took them in.
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.Report().total.requests, 8u);

    // Turned off: what the server writes then stays out, until the next analysis.
    m_controller.Command(ListCommand::kFollow, std::nullopt);
    EXPECT_FALSE(m_controller.Following());
    EXPECT_EQ(m_controller.StatusText().find("实时追踪"), std::string::npos);
    append("2024-03-05 08:00:03 /n2 Baiduspider 500\r\n");
    m_view.WaitForWake(m_controller, std::chrono::milliseconds(50));
    EXPECT_EQ(m_controller.List().Rows().size(), 8u);

    // On again, from where the list's log was read, then ended by another analysis.
    Analyse(path);
    EXPECT_EQ(m_controller.List().Rows().size(), 9u);
    m_controller.StartFollowing();
    m_controller.Analyse(m_dir.Write("other.log", Log(2)));
    m_view.RunToEnd(m_controller);
    EXPECT_FALSE(m_controller.Following());
    EXPECT_EQ(m_controller.Report().total.requests, 2u);
}

// A followed log replaced by another is read anew from its start: the status text names it,
// and the rows before stay.
TEST_F(ControllerTest, AFollowedLogReplacedIsToldAndReadAnew) {
    const std::string path = m_dir.Write("u_ex240305.log", Log(6));
    Analyse(path);
    m_controller.followInterval = std::chrono::milliseconds(10);
    m_controller.StartFollowing();
    m_dir.Write("u_ex240305.log", Log(2, "/new"));  // shorter: another log
    for (int i = 0; i < 500 && m_controller.List().Rows().size() < 8; ++i)
        m_view.WaitForWake(m_controller, std::chrono::milliseconds(20));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"/p0", "/p1", "/p2", "/p3", "/p4", "/p5", "/new0", "/new1"}));
    EXPECT_NE(m_controller.StatusText().find("u_ex240305.log：日志文件已被替换，从头重新读取"), std::string::npos)
        << m_controller.StatusText();
    m_controller.StopFollowing();
    EXPECT_EQ(m_controller.StatusText().find("已被替换"), std::string::npos);
}

// The slowest URLs of a line are worked out once its tab is shown for it, in a run of their
// own, and again for each new report while the tab stays.
TEST_F(ControllerTest, TheSlowestUrlsAreWorkedOutWhenTheirTabShows) {
    const auto costLog = [](int slowMs) {
        std::string log = test::Header("cs-uri-stem cs(User-Agent) time-taken");
        for (int i = 0; i < 3; ++i) log += "/slow Baiduspider " + std::to_string(slowMs + i) + "\r\n";
        return log + "/fast Baiduspider 5\r\n/fast Baiduspider 5\r\n/fast Baiduspider 5\r\n";
    };
    Analyse(m_dir.Write("a.log", costLog(900)));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    ASSERT_EQ(m_view.reports, 1);
    EXPECT_FALSE(m_controller.Report().types[0].slowCounted);
    const int started = m_view.started;
    m_controller.SetReportChoice({0, Detail::kSlowUrls});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.started, started + 1);
    EXPECT_EQ(m_view.reports, 2);
    EXPECT_TRUE(m_controller.Report().types[0].slowCounted);
    EXPECT_EQ(m_controller.Report().types[0].slowUrls,
              (std::vector<SlowUrl>{{"/slow", 3, 901}, {"/fast", 3, 5}}));
    // Shown again: nothing to work out.
    m_controller.SetReportChoice({0, Detail::kTopUrls});
    m_controller.SetReportChoice({0, Detail::kSlowUrls});
    EXPECT_EQ(m_view.started, started + 1);
    // A new report, the tab still shown: worked out after it.
    Analyse(m_dir.Write("b.log", costLog(2000)));
    EXPECT_TRUE(m_controller.Report().types[0].slowCounted);
    EXPECT_EQ(m_controller.Report().types[0].slowUrls.front(), (SlowUrl{"/slow", 3, 2001}));
    // The totals line, too.
    m_controller.SetReportChoice({int(m_controller.Report().types.size()), Detail::kSlowUrls});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.Report().total.slowUrls.size(), 2u);
    EXPECT_TRUE(m_view.errors.empty());
}

// An export of every tab holds the slowest URLs and the crawler names, whatever tab the
// window showed; the totals line names the unknown type's crawlers too.
TEST_F(ControllerTest, TheExportOfEveryTabHoldsWhatNoTabShowed) {
    Analyse(m_dir.Write("a.log", test::Header("cs-uri-stem cs(User-Agent) time-taken") +
                                     "/slow Baiduspider 900\r\n/slow Baiduspider 901\r\n"
                                     "/slow Baiduspider 902\r\n/x AhrefsBot 5\r\n"));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    const std::size_t totals = m_controller.Report().types.size();
    ASSERT_FALSE(m_controller.Report().total.slowCounted);
    const std::string path = m_dir.Path("all.csv");
    m_controller.ExportReportTabs(totals, path);
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_view.errors.empty());
    const std::string csv = test::ReadFile(path);
    EXPECT_NE(csv.find("\r\n\r\n合计 - 最慢的URL\r\nURL,请求数,中位耗时(ms)\r\n/slow,3,901\r\n"),
              std::string::npos)
        << csv;
    EXPECT_NE(csv.find("\r\n\r\n合计 - 爬虫名称\r\n爬虫名称,次数\r\nAhrefsBot,1\r\n"), std::string::npos)
        << csv;
    // What was worked out for the file is kept for the tab.
    EXPECT_TRUE(m_controller.Report().total.slowCounted);
    EXPECT_EQ(m_controller.Report().total.slowUrls, (std::vector<SlowUrl>{{"/slow", 3, 901}}));

    // Every line's tabs: each type's in the table's order, the totals line's last, the
    // slowest URLs of the lines no tab showed worked out and kept.
    ASSERT_FALSE(m_controller.Report().types[0].slowCounted);
    const std::string every = m_dir.Path("every.csv");
    m_controller.ExportEveryLineTabs(every);
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_view.errors.empty());
    const std::string everyCsv = test::ReadFile(every);
    const std::size_t baidu = everyCsv.find("\r\n\r\n百度 - 最慢的URL\r\nURL,请求数,中位耗时(ms)\r\n/slow,3,901\r\n");
    const std::size_t unknown = everyCsv.find("\r\n\r\n未知类型 - 爬虫名称\r\n爬虫名称,次数\r\nAhrefsBot,1\r\n");
    const std::size_t total = everyCsv.find("\r\n\r\n合计 - 最慢的URL\r\nURL,请求数,中位耗时(ms)\r\n/slow,3,901\r\n");
    EXPECT_LT(baidu, unknown) << everyCsv;
    EXPECT_LT(unknown, total) << everyCsv;
    EXPECT_NE(total, std::string::npos) << everyCsv;
    EXPECT_TRUE(m_controller.Report().types[0].slowCounted);
    EXPECT_EQ(m_controller.Report().types[0].slowUrls, (std::vector<SlowUrl>{{"/slow", 3, 901}}));
}

// The address blocks are worked out once their tab is first shown, for every line at once; an
// export of every tab then has them without another pass.
TEST_F(ControllerTest, TheAddressBlocksAreWorkedOutWhenTheirTabShows) {
    Analyse(m_dir.Write("a.log", test::Header("c-ip cs-uri-stem cs(User-Agent)") +
                                     "220.181.108.1 /a Baiduspider\r\n220.181.108.2 /b Baiduspider\r\n"
                                     "1.2.3.4 /x AhrefsBot\r\n"));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    const int started = m_view.started;
    m_controller.SetReportChoice({0, Detail::kIpBlocks});
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.started, started + 1);
    const SpiderReport& report = m_controller.Report();
    for (std::size_t line = 0; line <= report.types.size(); ++line) EXPECT_TRUE(report.Line(line).blocksCounted);
    ASSERT_EQ(report.types[0].blocks.blocks.size(), 1u);
    EXPECT_EQ(report.types[0].blocks.blocks[0].block, "220.181.108.0/24");
    EXPECT_EQ(report.types[0].blocks.blocks[0].requests, 2u);
    EXPECT_EQ(report.total.blocks.count, 2u);
    // Another line's tab: nothing more to work out.
    m_controller.SetReportChoice({1, Detail::kIpBlocks});
    const std::string path = m_dir.Path("all.csv");
    m_controller.ExportEveryLineTabs(path);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.started, started + 2);  // the export alone
    EXPECT_NE(test::ReadFile(path).find("\r\n\r\n百度 - IP段\r\nIP段,请求数,占比,真实,假冒,未能验证,2xx,3xx,4xx,5xx,"
                                        "URL数,最早访问,最近访问\r\n220.181.108.0/24,2,100.00%,—,—,—,0,0,0,0,2,—,—\r\n"),
              std::string::npos)
        << test::ReadFile(path);
    EXPECT_TRUE(m_view.errors.empty());
}

// The page, from the list's menu with no report window opened, and from the report's: the
// same file, its figures those of the report; the save dialog suggests the log's name.
TEST_F(ControllerTest, ThePageIsWrittenFromEitherMenu) {
    const std::string log = m_dir.Write("u_ex240305.log", test::Header("date time c-ip cs-uri-stem cs(User-Agent) time-taken") +
                                                              "2024-03-05 08:00:00 220.181.108.1 /a Baiduspider 5\r\n"
                                                              "2024-03-05 08:00:01 220.181.108.1 /a Baiduspider 6\r\n"
                                                              "2024-03-05 08:00:02 220.181.108.1 /a Baiduspider 9\r\n"
                                                              "2024-03-05 09:00:00 1.2.3.4 /x AhrefsBot 7\r\n");
    m_view.boxText = log;
    Analyse(log);
    ASSERT_TRUE(m_controller.ReportStale());
    m_view.htmlPath = m_dir.Path("list.html");
    m_controller.Command(ListCommand::kExportPage, std::nullopt);
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_view.suggested, "u_ex240305.html");
    EXPECT_TRUE(m_view.errors.empty());
    const std::string fromList = test::ReadFile(m_view.htmlPath);
    EXPECT_NE(fromList.find("<td>220.181.108.0/24</td>"), std::string::npos);
    EXPECT_NE(fromList.find("data-csv=\"百度 - 最慢的URL\""), std::string::npos);
    EXPECT_NE(m_controller.StatusText().find("list.html"), std::string::npos) << m_controller.StatusText();

    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    const std::string path = m_dir.Path("report.html");
    m_controller.ExportPage(path);
    m_view.RunToEnd(m_controller);
    std::string fromReport = test::ReadFile(path);
    // The same but for when each was made.
    const auto made = [](std::string page) {
        const std::size_t at = page.find("生成于 ");
        return at == std::string::npos ? page : page.erase(at, page.find('<', at) - at);
    };
    EXPECT_EQ(made(fromReport), made(fromList));
    // Worked out for the file, kept for the tabs.
    EXPECT_TRUE(m_controller.Report().types[0].blocksCounted);
    EXPECT_TRUE(m_controller.Report().types[0].slowCounted);
}

// A page whose export is cancelled leaves no file and no figures half worked out; the file
// written before stays as it was.
TEST_F(ControllerTest, ACancelledPageLeavesTheFileBefore) {
    Analyse(m_dir.Write("u_ex240305.log", test::Header("c-ip cs-uri-stem cs(User-Agent) time-taken") +
                                              "220.181.108.1 /a Baiduspider 5\r\n1.2.3.4 /x AhrefsBot 7\r\n"));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    const std::string path = m_dir.Write("report.html", "earlier");
    m_controller.beforeWork = [](std::string_view what, Progress& progress) {
        if (what.starts_with("正在导出")) progress.Cancel();
    };
    m_controller.ExportPage(path);
    m_view.RunToEnd(m_controller);
    m_controller.beforeWork = nullptr;
    EXPECT_EQ(test::ReadFile(path), "earlier");
    EXPECT_TRUE(m_view.errors.empty());
    EXPECT_FALSE(m_controller.Report().types[0].blocksCounted);
    EXPECT_EQ(m_controller.StatusText().find("report.html"), std::string::npos) << m_controller.StatusText();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path("")), {}), 2);  // the log, the file
}

// A verdict shown stays shown when it expires: expiry only decides what the next check asks
// again, not what the list and the report show.
TEST_F(ControllerTest, AShownVerdictOutlivesItsExpiry) {
    m_controller.verdictCachePath = m_dir.Path("verdicts.tsv");
    const std::int64_t now = SecondsNow();
    m_dir.Write("verdicts.tsv", "# Botsift crawler verdicts 1\n192.0.2.10\t百度\tfake\tscan.example.net\t" +
                                    std::to_string(now - 60) + "\t" + std::to_string(now + 1) + "\n");
    const std::string header = test::Header("c-ip cs-uri-stem cs(User-Agent) sc-status");
    Analyse(m_dir.Write("u_ex01.log", header + "192.0.2.10 /a Baiduspider 200\r\n"));
    ASSERT_TRUE(m_controller.List().IsFake(0));
    std::this_thread::sleep_until(std::chrono::system_clock::from_time_t(std::time_t(now + 2)));
    m_controller.Append({m_dir.Write("u_ex02.log", header + "192.0.2.10 /b Baiduspider 200\r\n")});
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_controller.List().IsFake(0));
    EXPECT_TRUE(m_controller.List().IsFake(1));
    m_controller.OpenReport();
    m_view.RunToEnd(m_controller);
    EXPECT_EQ(m_controller.Report().types[0].byVerdict[1], 2u);  // both requests 假冒
}

// An append takes in the cache as it is then: a verdict another window saved after the
// analysis marks the appended rows, the rows listed before too.
TEST_F(ControllerTest, AnAppendTakesInTheCacheAsItIsThen) {
    m_controller.verdictCachePath = m_dir.Path("verdicts.tsv");
    const std::string header = test::Header("c-ip cs-uri-stem cs(User-Agent) sc-status");
    Analyse(m_dir.Write("u_ex01.log", header + "192.0.2.10 /a Baiduspider 200\r\n"));
    ASSERT_FALSE(m_controller.List().IsFake(0));
    const std::int64_t now = SecondsNow();
    m_dir.Write("verdicts.tsv", "# Botsift crawler verdicts 1\n192.0.2.10\t百度\tfake\tscan.example.net\t" +
                                    std::to_string(now) + "\t" + std::to_string(now + 3600) + "\n");
    m_controller.Append({m_dir.Write("u_ex02.log", header + "192.0.2.10 /b Baiduspider 200\r\n")});
    m_view.RunToEnd(m_controller);
    EXPECT_TRUE(m_controller.List().IsFake(1));
    EXPECT_TRUE(m_controller.List().IsFake(0));
}

// What the file-name box takes: a path in the double quotes "复制为路径" puts around it, a
// folder (its logs start a new list), and a path that names nothing (said so, with it).
TEST_F(ControllerTest, TheFileNameBoxTakesQuotesFoldersAndSaysWhatIsMissing) {
    std::filesystem::create_directories(m_dir.Path("logs"));
    const std::string log = m_dir.Write("logs/u_ex01.log", Log(3));
    m_dir.Write("logs/u_ex02.log", Log(2));
    m_dir.Write("logs/readme.txt", "readme\r\n");
    Analyse(m_dir.Write("other.log", Log(6)));
    struct Case {
        std::string typed;
        std::size_t rows;    // the list's after it
        std::size_t logs;    // the logs it holds
        std::string warning;  // none when empty
    };
    const std::string missing = m_dir.Path("logs/u_ex09.log");
    const Case cases[] = {
        {"  \"" + log + "\"  ", 3, 1, ""},
        {m_dir.Path("logs"), 5, 2, ""},
        {"\"" + m_dir.Path("logs") + "/\"", 5, 2, ""},
        {missing, 5, 2, missing + "：找不到该文件，请检查路径是否正确！"},
        {"  ", 5, 2, "请选择您要分析的日志文件！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        m_view.warnings.clear();
        Analyse(c.typed);
        EXPECT_EQ(m_controller.List().size(), c.rows);
        EXPECT_EQ(m_controller.LogsRead(), c.logs);
        EXPECT_EQ(m_view.warnings, c.warning.empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.warning});
        EXPECT_TRUE(m_view.errors.empty());
    }
    // A folder's list is numbered from 1, as a log's.
    Analyse(m_dir.Path("logs"));
    EXPECT_EQ(Column(0).front(), "1");
    EXPECT_EQ(Column(0).back(), "5");
}

// A log the list holds already is not read again, whichever way it comes (by itself, in its
// folder, twice in one append), and a notice names it; a changed one is a new log.
TEST_F(ControllerTest, ALogAlreadyListedIsNotReadAgain) {
    std::filesystem::create_directories(m_dir.Path("logs"));
    const std::string a = m_dir.Write("logs/u_ex01.log", Log(3));
    m_dir.Write("logs/u_ex02.log", Log(2));
    Analyse(a);
    const auto append = [&](std::vector<std::string> paths) {
        m_view.warnings.clear();
        m_controller.Append(std::move(paths));
        m_view.RunToEnd(m_controller);
    };
    append({a});
    EXPECT_EQ(m_controller.List().size(), 3u);
    EXPECT_EQ(m_view.warnings, std::vector<std::string>{"u_ex01.log：已在列表中，未再读取！"});
    append({m_dir.Path("logs"), a});
    EXPECT_EQ(m_controller.List().size(), 5u);  // u_ex02.log's two
    EXPECT_EQ(m_view.warnings, (std::vector<std::string>{"u_ex01.log：已在列表中，未再读取！",
                                                         "u_ex01.log：已在列表中，未再读取！"}));
    EXPECT_EQ(m_controller.LogsRead(), 2u);
    // Grown since, it is read again; a new analysis starts the count afresh.
    m_dir.Write("logs/u_ex01.log", Log(4));
    append({a});
    EXPECT_EQ(m_controller.List().size(), 9u);
    Analyse(m_dir.Write("other.log", Log(1)));
    append({a});
    EXPECT_EQ(m_controller.List().size(), 5u);
    EXPECT_TRUE(m_view.warnings.empty());
}

TEST(BuildReport, StopsWhenAskedTo) {
    test::TempDir dir;
    WaitingView view;
    Controller controller(view);
    controller.Analyse(dir.Write("a.log", Log(10000)));
    view.RunToEnd(controller);
    Progress progress;
    progress.Cancel();
    EXPECT_THROW(BuildReport(controller.List().Rows(), controller.Spiders(), &progress), Cancelled);
}

TEST(ControllerTexts, NumbersAreGroupedAndErrorsNamed) {
    EXPECT_EQ(GroupedNumber(0), "0");
    EXPECT_EQ(GroupedNumber(999), "999");
    EXPECT_EQ(GroupedNumber(1000), "1,000");
    EXPECT_EQ(GroupedNumber(5070848), "5,070,848");
    EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::bad_alloc())), "Out of memory");
    EXPECT_EQ(ErrorMessage(std::make_exception_ptr(std::runtime_error("x"))), "x");
}

}  // namespace
}  // namespace botsift
