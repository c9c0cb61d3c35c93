// The console program, run in this process on its arguments.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "botsift/app/cli.h"
#include "botsift/app/controller.h"
#include "test_support.h"

namespace botsift {
namespace {

class CapturedConsole : public ConsoleOutput {
public:
    explicit CapturedConsole(bool terminal = false) : m_terminal(terminal) {}
    void Out(std::string_view text) override { out += text; }
    void Err(std::string_view text) override {
        err += text;
        if (afterErr) afterErr();
    }
    bool ErrIsTerminal() const override { return m_terminal; }
    std::size_t OutColumns() const override { return columns; }
    std::string out, err;
    std::size_t columns = 0;  // a file or a pipe
    std::function<void()> afterErr;  // called after each text on standard error

private:
    bool m_terminal;
};

// Binary mode keeps \r\n as written, which the checks on CSV line ends depend on.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A log of a single request. The values must follow the order of the fields in the header line;
// time and address are fixed, so tests differ only in URL, agent and status.
std::string LogOf(const std::string& url, const std::string& agent, const std::string& status) {
    return test::Header("date time cs-uri-stem c-ip cs(User-Agent) sc-status") + "2024-03-05 08:00:00 " +
           url + " 220.181.108.75 " + agent + " " + status + "\r\n";
}

struct CliRun {
    int status;
    CapturedConsole console;
};

CliRun RunOn(const std::vector<std::string>& args, bool terminal = false,
          const std::function<void(Controller&)>& prepare = {},
          const std::function<void(const std::string& err)>& afterErr = {}) {
    CliRun run{0, CapturedConsole(terminal)};
    if (afterErr) run.console.afterErr = [&run, afterErr] { afterErr(run.console.err); };
    run.status = RunCli(args, run.console, prepare);
    return run;
}

TEST(Cli, AFolderStandsForItsLogsInNameOrder) {
    test::TempDir dir;
    // Creates logs and its subfolder old together, before the files are written into them.
    std::filesystem::create_directories(dir.path() / "logs" / "old");
    const std::string logs = dir.Path("logs");
    // Written before u_ex01, so that the order of creation differs from the order of names.
    dir.Write("logs/u_ex02.log", LogOf("/second", "Baiduspider", "200"));
    // The capital extension checks that case doesn't matter in finding logs.
    dir.Write("logs/u_ex01.LOG", LogOf("/first", "Googlebot", "404"));
    dir.Write("logs/notes.txt", "not a log\r\n");
    dir.Write("logs/old/u_ex00.log", LogOf("/older", "Baiduspider", "200"));
    const std::string csv = dir.Path("list.csv");
    const CliRun run = RunOn({logs, "--csv", csv});
    EXPECT_EQ(run.status, kCliDone) << run.console.err;
    EXPECT_EQ(run.console.err, "");
    EXPECT_EQ(run.console.out, "");  // a file was asked for: nothing on the console
    const std::string list = ReadAll(csv);
    const std::size_t first = list.find("/first"), second = list.find("/second");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    // Positions in the CSV stand for row order: the URL of u_ex01 must come before that of u_ex02.
    EXPECT_LT(first, second);
    EXPECT_EQ(list.find("/older"), std::string::npos);  // subfolders are not read
}

TEST(Cli, WithoutAnOutputFileTheTypesTableIsPrinted) {
    test::TempDir dir;
    const std::string log = dir.Write("u_ex01.log", LogOf("/a", "Baiduspider", "200"));
    const CliRun run = RunOn({log});
    EXPECT_EQ(run.status, kCliDone);
    const std::string& out = run.console.out;
    // A search from the end limited to position 0 finds only a match at the very start, so this
    // reads as "starts with". The other tests use the same form.
    EXPECT_EQ(out.rfind("蜘蛛类型", 0), 0u) << out;
    // Columns line up by the width the console gives each character.
    std::istringstream lines(out);
    std::string captions, baidu;
    std::getline(lines, captions);
    std::getline(lines, baidu);
    EXPECT_EQ(baidu.rfind("百度", 0), 0u) << out;
    // The requests column ends at one place on screen, after a wide name as after its caption.
    EXPECT_EQ(ConsoleWidth(baidu.substr(0, baidu.find("  100.00%"))),
              ConsoleWidth(captions.substr(0, captions.find("请求数") + std::string("请求数").size())))
        << out;
    // The leading line break makes sure the totals begin a line of their own.
    EXPECT_NE(out.find("\n合计"), std::string::npos);
}

// In a terminal narrower than the whole table, the main figures, as many as fit, and a word
// on where the rest are; a pipe gets the whole table whatever its width.
TEST(Cli, TheTableFitsTheConsolesWidth) {
    test::TempDir dir;
    const std::string log = dir.Write("u_ex01.log", LogOf("/a", "Baiduspider", "200"));
    // The widest line in screen columns, not bytes: a Chinese character takes three bytes in UTF-8
    // but two columns.
    const auto widest = [](const std::string& text) {
        std::size_t most = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) most = std::max(most, ConsoleWidth(line));
        return most;
    };
    // 0 stands for a pipe and 300 for a terminal with room to spare, so both expect the whole
    // table; the other three must drop columns.
    for (const std::size_t columns : {std::size_t(0), std::size_t(300), std::size_t(80), std::size_t(40),
                                      std::size_t(20)}) {
        SCOPED_TRACE(columns);
        // Built by hand instead of through RunOn, because the width must be set before RunCli asks
        // for it.
        CliRun run{0, CapturedConsole()};
        run.console.columns = columns;
        run.status = RunCli({log}, run.console);
        EXPECT_EQ(run.status, kCliDone);
        const std::string& out = run.console.out;
        const std::string captions = out.substr(0, out.find('\n'));
        EXPECT_EQ(captions.rfind("蜘蛛类型  请求数", 0), 0u) << out;
        EXPECT_NE(out.find("\n合计"), std::string::npos);
        const bool whole = columns == 0 || columns == 300;
        // The last-visit caption is the sign of the whole table. It must be there exactly when the
        // note on the shortened table, checked next, is not.
        EXPECT_EQ(captions.find("最近访问") != std::string::npos, whole) << out;
        EXPECT_EQ(out.find("只列出主要数字") != std::string::npos, !whole) << out;
        if (columns == 80) {
            EXPECT_NE(captions.find("假冒"), std::string::npos) << out;
            EXPECT_NE(captions.find("5xx"), std::string::npos) << out;
        }
        // The table's lines fit (the last, a sentence, may wrap); two columns stay however narrow.
        if (columns == 80 || columns == 40) {
            // Cuts the text at its last opening bracket, where the closing note starts. The
            // comparison is strict: at 80 columns a line may take 79 at most. Width 20 is left
            // out, since the two columns that stay may need more.
            EXPECT_LT(widest(out.substr(0, out.rfind("（"))), columns) << out;
        }
    }
}

// Each output file holds what its option names, and nothing goes to the console: the report
// (the types table, then the totals' tabs) and the rows as JSON lines, named with their logs
// (read in the order of their names).
TEST(Cli, EachOutputFileHoldsWhatItNames) {
    struct Log {
        const char* name;
        const char* url;
        const char* agent;
        const char* status;
    };
    const struct {
        const char* what;
        std::vector<Log> logs;
        std::vector<std::string> options;  // the file's path follows the last
        const char* file;
        const char* starts;
        std::vector<const char*> holds;
    } cases[] = {
        {"report as CSV",
         {{"u_ex01.log", "/a", "Baiduspider", "404"}},
         {"--report="},
         "report.csv",
         "\xEF\xBB\xBF蜘蛛统计\r\n蜘蛛类型,请求数",
         {"\r\n百度,1,100.00%", "\r\n合计 - 访问最多的URL\r\n"}},
        {"report as a page",
         {{"u_ex01.log", "/a", "Baiduspider", "404"}},
         {"--html", ""},
         "report.html",
         "<!DOCTYPE html>\n<html lang=\"zh-CN\">",
         {"<td>u_ex01.log</td><td class=\"n\">1</td>", "data-csv=\"百度 - IP段\"", "</html>\n"}},
        {"rows as JSON lines of a site",
         {{"u_ex01.log", "/a", "Baiduspider", "404"}},
         {"--site", "web-01", "--ndjson", ""},
         "rows.ndjson",
         "{\"n\":1,\"url\":\"/a\",",
         {"\"file\":\"u_ex01.log\",\"site\":\"web-01\"}\n"}},
        {"rows as JSON lines",
         {{"u_ex02.log", "/b", "Googlebot", "200"}, {"u_ex01.log", "/a", "Baiduspider", "404"}},
         {"--ndjson", ""},
         "rows.ndjson",
         "{\"n\":1,\"url\":\"/a\",",
         {"\"spider\":\"谷歌\",\"status\":\"200\"", "\"file\":\"u_ex01.log\"}\n{\"n\":2,",
          "\"file\":\"u_ex02.log\"}\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string file = dir.Path(c.file);
        std::vector<std::string> args = c.options;
        args.back() += file;
        for (const Log& log : c.logs) args.push_back(dir.Write(log.name, LogOf(log.url, log.agent, log.status)));
        const CliRun run = RunOn(args);
        EXPECT_EQ(run.status, kCliDone) << run.console.err;
        EXPECT_EQ(run.console.out, "");
        const std::string text = ReadAll(file);
        EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
        for (const char* part : c.holds) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}

TEST(Cli, ExitStatusAndMessages) {
    test::TempDir dir;
    const std::string good = dir.Write("u_ex01.log", LogOf("/a", "Baiduspider", "200"));
    const std::string other = dir.Write("notes.log", "hello\r\n\r\n\r\n\r\n");
    std::filesystem::create_directories(dir.path() / "empty");
    const std::string missing = dir.Path("u_ex09.log");
    std::ifstream gz(std::string(BOTSIFT_TEST_DATA) + "/basic.log.gz", std::ios::binary);
    const std::string gzipped{std::istreambuf_iterator<char>(gz), std::istreambuf_iterator<char>()};
    // A gzip file ends in 8 bytes of check sum and length, so cutting 20 also takes 12 bytes
    // before them. The rows that still expand count as read, which is why the case expects some
    // skipped and not nothing read.
    const std::string cut = dir.Write("u_ex03.log.gz", gzipped.substr(0, gzipped.size() - 20));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;  // a part of what goes to standard error
    };
    // The status depends on what was achieved: done if all went well, some skipped if logs were
    // read but an input or an output failed, nothing read if no log gave rows. A wrong command
    // line belongs to the last kind, even with a good log beside it.
    const Case cases[] = {
        {"all read", {good}, kCliDone, ""},
        {"one missing", {good, missing}, kCliSomeSkipped, "u_ex09.log：找不到该文件，请检查路径是否正确！\n"},
        {"only missing", {missing}, kCliNothingRead, "警告：" + missing + "：找不到该文件，请检查路径是否正确！"},
        {"no log", {other}, kCliNothingRead, "警告：notes.log：未知IIS日志文件！\n"},
        {"a damaged gzip file", {cut}, kCliSomeSkipped, "u_ex03.log.gz：无法读完文件"},
        {"a folder without logs", {dir.Path("empty")}, kCliNothingRead, "警告：empty：文件夹中没有日志（*.log、*.gz、*.zip）！\n"},
        // A readme beside the logs of a zip is no fault: a scheduled run succeeds.
        {"a zip with a text file", {std::string(BOTSIFT_TEST_DATA) + "/site.zip"}, kCliDone, ""},
        {"a quoted path", {"\"" + good + "\""}, kCliDone, ""},
        {"no input", {"--verify"}, kCliNothingRead, "请给出要读的日志或文件夹"},
        {"an unknown option", {"--gzip", good}, kCliNothingRead, "未知的选项 --gzip"},
        {"a file name missing", {good, "--csv"}, kCliNothingRead, "--csv 需要一个文件名"},
        {"the list not written", {good, "--csv", dir.Path("no/such/folder/list.csv")}, kCliSomeSkipped,
         "list.csv"},
#if !defined(_WIN32)
        // A device is written into, never replaced: one that refuses the bytes fails the run.
        {"the list into a full device", {good, "--csv", "/dev/full"}, kCliSomeSkipped, "/dev/full"},
        {"the list into the null device", {good, "--csv", "/dev/null"}, kCliDone, ""},
        {"a folder as output", {good, "--csv", dir.Path("empty")}, kCliSomeSkipped, "：这是一个文件夹"},
#endif
    };
    for (const Case& c : cases) {
        const CliRun run = RunOn(c.args);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.console.err;
        // An empty expected part is found in any text, so this check alone would pass whatever was
        // printed; the one below demands silence for those cases.
        EXPECT_NE(run.console.err.find(c.err), std::string::npos) << c.name << "\n" << run.console.err;
        if (c.err.empty()) {
            EXPECT_EQ(run.console.err, "") << c.name;
        }
    }
    const CliRun help = RunOn({"--help"});
    EXPECT_EQ(help.status, kCliDone);
    EXPECT_EQ(help.console.out, kCliUsage);
}

// A name out of an archive reaches the terminal as text, never as the escape sequences it
// holds.
TEST(Cli, MessagesAreEscapedForTheTerminal) {
    EXPECT_EQ(PrintableText("a\x1B]0;x\x07" "b\nc\x7F\xC2\x9B日志"), "a\\x1B]0;x\\x07b\nc\\x7F\\u009B日志");
    test::TempDir dir;
    // ESC [2J clears a terminal's screen, so printing this name raw would wipe what stands there.
    const std::string named = dir.Write("\x1B[2Jevil.log", "not a log\r\n\r\n\r\n\r\n");
    const CliRun run = RunOn({named});
    EXPECT_EQ(run.console.err.find('\x1B'), std::string::npos) << run.console.err;
    EXPECT_NE(run.console.err.find("\\x1B[2Jevil.log"), std::string::npos) << run.console.err;
}

TEST(Cli, ProgressGoesToATerminalOnly) {
    test::TempDir dir;
    std::string log = test::Header("date time cs-uri-stem sc-status");
    for (int i = 0; i < 100000; ++i) log += "2024-03-05 08:00:01 /p" + std::to_string(i) + " 200\r\n";
    const std::string path = dir.Write("u_ex01.log", log);
    const auto now = [](Controller& controller) { controller.progressDelay = std::chrono::milliseconds(0); };
    // The reads past the log's first 64 KiB wait until the progress has been printed: the
    // reading lasts past the first look at it.
    {
        test::InputFaultScope held(test::ReadsHeldFrom(64 * 1024));
        const CliRun terminal = RunOn({path, "--csv", dir.Path("a.csv")}, true, now, [&](const std::string& err) {
            if (err.find("\r正在追加日志") != std::string::npos) held.Release();
        });
        EXPECT_EQ(terminal.status, kCliDone);
        EXPECT_NE(terminal.console.err.find("\r正在追加日志"), std::string::npos) << terminal.console.err;
        // Each progress line is wiped once its run ends.
        EXPECT_EQ(terminal.console.err.back(), '\r');
    }
    const CliRun piped = RunOn({path, "--csv", dir.Path("b.csv")}, false, now);
    EXPECT_EQ(piped.console.err, "");
}

TEST(Cli, ConsoleWidthCountsWideCharactersTwice) {
    EXPECT_EQ(ConsoleWidth("abc"), 3u);
    EXPECT_EQ(ConsoleWidth("百度"), 4u);
    // The box-drawing character counts as one column: 1, a space and the 9 letters make 11.
    EXPECT_EQ(ConsoleWidth("└ YandexBot"), 11u);
    // Full-width digits and the full-width percent sign take two columns each, so three of them
    // make 6.
    EXPECT_EQ(ConsoleWidth("９５％"), 6u);
}

// --follow: the rows read first, then each row the server writes, go to the JSON lines and the
// CSV as they come; an interrupt (Ctrl+C) ends it with exit 0 after what it has is written.
TEST(Cli, FollowWritesEachRowAsItComesUntilInterrupted) {
    class Interruptible : public CapturedConsole {
    public:
        bool Interrupted() const override { return interrupted; }
        std::atomic<bool> interrupted{false};
    };
    test::TempDir dir;
    const std::string log = dir.Write("u_ex240305.log", LogOf("/a", "Baiduspider", "200"));
    const std::string json = dir.Path("rows.json"), csv = dir.Path("rows.csv");
    Interruptible console;
    int status = -1;
    std::thread run([&] {
        status = RunCli({"--follow", dir.path().string(), "--ndjson", json, "--csv", csv}, console,
                        [](Controller& controller) { controller.followInterval = std::chrono::milliseconds(20); });
    });
    const auto lines = [&](const std::string& path) {
        const std::string text = ReadAll(path);
        return std::size_t(std::count(text.begin(), text.end(), '\n'));
    };
    const auto waitFor = [&](std::size_t count) {
        for (int i = 0; i < 500 && lines(json) < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return lines(json);
    };
    EXPECT_EQ(waitFor(1), 1u);
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << "2024-03-05 08:00:01 /b 66.249.66.1 Googlebot 404\r\n2024-03-05 08:00:02 /c";
    }
    EXPECT_EQ(waitFor(2), 2u);
    // The unfinished line waits; finished just before the interrupt, it is still written.
    {
        std::ofstream out(log, std::ios::binary | std::ios::app);
        out << " 10.0.0.1 Mozilla/5.0 200\r\n";
    }
    EXPECT_EQ(waitFor(3), 3u);
    console.interrupted = true;
    run.join();
    EXPECT_EQ(status, kCliDone) << console.err;
    const std::string rows = ReadAll(json);
    EXPECT_NE(rows.find("{\"n\":2,\"url\":\"/b\",\"date\":\"2024-03-05\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("\"n\":3,\"url\":\"/c\""), std::string::npos) << rows;
    EXPECT_EQ(lines(csv), 4u);  // the captions and three rows
    EXPECT_NE(ReadAll(csv).find("2,/b,2024-03-05,08:00:01,谷歌,404"), std::string::npos) << ReadAll(csv);
}

TEST(Cli, FollowTakesOneLogOrFolder) {
    test::TempDir dir;
    const std::string a = dir.Write("a.log", LogOf("/a", "Baiduspider", "200"));
    const std::string b = dir.Write("b.log", LogOf("/b", "Baiduspider", "200"));
    const CliRun two = RunOn({"--follow", a, b});
    EXPECT_EQ(two.status, kCliNothingRead);
    EXPECT_NE(two.console.err.find("--follow 只追踪一个日志或文件夹"), std::string::npos) << two.console.err;
    const CliRun page = RunOn({"--follow", "--html", dir.Path("x.html"), a});
    EXPECT_EQ(page.status, kCliNothingRead);
    EXPECT_NE(page.console.err.find("--follow 不能与 --html 同用"), std::string::npos) << page.console.err;
}

}  // namespace
}  // namespace botsift
