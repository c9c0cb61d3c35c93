/*
 * Runs the analyser from a console: arguments become a request, a controller carries it out, and
 * messages, tables and an exit status come back. RunCli starts one background run at a time (read,
 * verify, export, report) and waits for its end before asking for the next, because a new request
 * would cancel the one going on. The view prints what the controller tells it and counts the
 * problems that decide between a full and a partial success. When following, the one-off exports
 * give way to a loop that appends new rows to the outputs until interrupted. The text helpers
 * measure in console columns, not bytes, so that Chinese captions line up.
 */
#include "botsift/app/cli.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/app/windowtexts.h"
#include "botsift/base/csv.h"
#include "botsift/base/errors.h"
#include "botsift/base/platform.h"
#include "botsift/base/text.h"
#include "botsift/list/resultlist.h"
#include "botsift/report/report.h"

namespace botsift {

// RunCli prints the first line alone when the arguments are wrong, cutting at the first newline,
// so that line has to make sense by itself. The option names here are matched by hand in
// ParseArguments; change both together.
const std::string_view kCliUsage =
    "用法：botsift-cli [--verify] [--csv 文件] [--report 文件] [--html 文件] [--ndjson 文件]\n"
    "                  [--site 名称] 日志或文件夹...\n"
    "      botsift-cli --follow [--verify] [--csv 文件] [--ndjson 文件] [--site 名称] 日志或文件夹\n"
    "\n"
    "读入所列的IIS日志，以及所列文件夹中的全部日志（*.log、*.gz、*.zip，\n"
    "不含子文件夹），按文件名的顺序，如同“追加日志…”。gzip文件和zip压缩包中的\n"
    "日志直接读取，不必先解压。\n"
    "\n"
    "  --verify        验证蜘蛛（查询DNS，与窗口共用缓存）\n"
    "  --csv 文件      把列表写成CSV文件\n"
    "  --report 文件   把报告的各个表格写成CSV文件\n"
    "  --html 文件     把报告写成一个网页文件（不需联网，可直接发送、打印）\n"
    "  --ndjson 文件   把列表的每一行写成一个JSON对象（每行一个），供分析引擎读入；\n"
    "                  文件为 - 时写到标准输出\n"
    "  --site 名称     在每个JSON对象里加上 \"site\":\"名称\"（多台服务器的行放进同一张表时区分来源）\n"
    "  --follow        读完以后继续追踪日志（文件夹：其中最新的日志），IIS新写入的每一行\n"
    "                  随即写入 --ndjson 和 --csv 的文件（都不给时以JSON写到标准输出），\n"
    "                  按 Ctrl+C 结束\n"
    "  --help          显示本说明\n"
    "\n"
    "不写任何文件时，在标准输出上列出报告的类型表。\n"
    "退出状态：0 全部成功；1 有文件被跳过或只读了一部分，或有文件写不成；2 什么也没读到。\n";

// Decodes UTF-8 by hand and counts two columns for a character in the East Asian wide ranges, one
// for any other. A stray continuation byte counts as one column, and a sequence cut off at the end
// of the text is decoded from the bytes there are, without reading past them.
std::size_t ConsoleWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // The shift leaves only the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for two,
        // three or four bytes. For E7 B1 BB, E7 gives 7, B1 makes it 0x1F1 and BB makes it 0x7C7B,
        // which is in the second wide range and takes two columns.
        char32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
        i += length;
        const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                          (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                          (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                          (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
        width += wide ? 2 : 1;
    }
    return width;
}

// Makes control characters visible instead of letting the terminal act on them: ESC comes out as
// the four characters \x1B, a tab as \x09. Newlines stay, so a message may have several lines, and
// other bytes pass through unchanged.
std::string PrintableText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else if (c1) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

namespace {

// The controller's view in a console: messages go to standard error as they come, and the
// progress of a long run too when that is a terminal.
class ConsoleView : public WaitingView {
public:
    // Only a reference is kept, so the console must outlive the view.
    explicit ConsoleView(ConsoleOutput& console) : m_console(console) {}

    void ShowProgress(const ProgressView& progress) override {
        if (!m_console.ErrIsTerminal()) return;
        std::string line = progress.what;
        if (progress.shareKnown) line += "  " + std::to_string(progress.permille / 10) + "%";
        if (!progress.rows.empty()) line += "  " + progress.rows;
        const std::size_t width = ConsoleWidth(line);
        // The carriage return moves the cursor back without erasing anything, so a shorter line is
        // padded over the old one: after 30 columns, a line of 24 gets six spaces.
        if (width < m_shown) line.append(m_shown - width, ' ');
        line.insert(line.begin(), '\r');
        m_console.Err(line);
        // Keeps the widest line since the last clearing, so that ClearProgress blanks everything
        // that was drawn.
        m_shown = std::max(m_shown, width);
    }
    void RunEnded() override { ClearProgress(); }
    // Every message is printed with its control characters escaped: a name out of an archive
    // or a log may hold a terminal's escape sequences.
    void Warn(std::string_view text) override {
        Print(std::string(kWarningCaption) + "：" + std::string(text));
        ++problems;
    }
    // Lines skipped, and claims that could not be verified, are told, but the logs were read:
    // no problem for the exit status.
    void Note(std::string_view text) override {
        Print(std::string(kWarningCaption) + "：" + std::string(text));
    }
    void Inform(std::string_view text) override { Note(text); }
    void ShowError(std::string_view text) override {
        Print(ErrorBoxText(text));
        ++problems;
    }

    // Goes up by one for each warning or error. RunCli and Follow return kCliDone only while it is
    // zero.
    int problems = 0;

private:
    void Print(const std::string& message) {
        // The progress line has no newline of its own, so it is wiped first; otherwise the message
        // would be written on behind it.
        ClearProgress();
        m_console.Err(PrintableText(message) + "\n");
    }
    void ClearProgress() {
        if (m_shown == 0) return;
        // The two extra characters become the carriage returns at both ends: for a width of 3 this
        // is a return, three spaces and a return, which leaves the cursor at the start of an empty
        // line.
        std::string blank(m_shown + 2, ' ');
        blank.front() = blank.back() = '\r';
        m_console.Err(blank);
        m_shown = 0;
    }

    ConsoleOutput& m_console;
    std::size_t m_shown = 0;  // the width of the progress line shown
};

// The table in columns, the first to the left and the figures to the right.
std::string ConsoleTable(const TextTable& table) {
    // The captions decide how many columns there are: cells beyond them are neither measured nor
    // printed, and a row with fewer cells just ends early.
    std::vector<std::size_t> widths(table.captions.size(), 0);
    const auto measure = [&](const std::vector<std::string>& row) {
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], ConsoleWidth(row[c]));
    };
    measure(table.captions);
    for (const std::vector<std::string>& row : table.rows) measure(row);
    std::string text;
    const auto line = [&](const std::vector<std::string>& row) {
        std::string out;
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            // Cannot go below zero, as every row was measured before the first is written. The
            // padding is in columns: 类型 takes four of them, though it is six bytes.
            const std::string pad(widths[c] - ConsoleWidth(row[c]), ' ');
            if (c > 0) out += "  ";
            out += c == 0 ? row[c] + pad : pad + row[c];
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        text += out + "\n";
    };
    line(table.captions);
    for (const std::vector<std::string>& row : table.rows) line(row);
    return text;
}

// The widest line of a text.
std::size_t WidestLine(std::string_view text) {
    std::size_t widest = 0;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it is then measured up to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        widest = std::max(widest, ConsoleWidth(text.substr(start, end - start)));
        start = end + 1;
    }
    return widest;
}

// The types table for a terminal `columns` wide (0: a file or a pipe, which take it whole).
// Where the whole table would wrap, only the main figures are shown, as many of them as fit,
// and a last line says where the rest are.
std::string ConsoleTypesTable(const TextTable& table, std::size_t columns) {
    std::string whole = ConsoleTable(table);
    // A line exactly as wide as the console counts as too wide: 80 columns take a table of at most
    // 79.
    if (columns == 0 || WidestLine(whole) < columns) return whole;
    // In order of importance, not of the table's columns: the narrowing loop drops from the end,
    // so 真实 is the first to go. The names must equal the table's captions, as one that is not
    // found there is left out silently.
    static constexpr std::string_view kMain[] = {"蜘蛛类型", "请求数", "占比", "假冒", "未能验证",
                                                 "4xx", "5xx", "真实"};
    std::vector<std::size_t> kept;
    for (const std::string_view caption : kMain) {
        const auto at = std::find(table.captions.begin(), table.captions.end(), caption);
        if (at != table.captions.end()) kept.push_back(std::size_t(at - table.captions.begin()));
    }
    std::string text;
    // The least important go first, the type and its requests stay whatever the width.
    for (; kept.size() >= 2; kept.pop_back()) {
        // The importance order is needed for dropping, the table's own order for showing, so a
        // sorted copy is used and `kept` stays as it is.
        std::vector<std::size_t> order = kept;
        std::sort(order.begin(), order.end());
        TextTable narrow{{}, std::vector<std::vector<std::string>>(table.rows.size())};
        for (const std::size_t c : order) {
            narrow.captions.push_back(table.captions[c]);
            for (std::size_t r = 0; r < table.rows.size(); ++r) {
                // A short row gets an empty cell, so that the cells after it stay under their
                // captions.
                narrow.rows[r].push_back(c < table.rows[r].size() ? table.rows[r][c] : std::string());
            }
        }
        text = ConsoleTable(narrow);
        if (WidestLine(text) < columns || kept.size() == 2) break;
    }
    return text + "（控制台较窄，只列出主要数字；全部数字：--report 文件，或把输出重定向到文件）\n";
}

// An option that was not given stays empty, which differs from any given value, since
// ParseArguments refuses empty ones. An option given twice keeps its last value.
struct CliRequest {
    bool verify = false;
    bool follow = false;
    std::optional<std::string> csv, report, html, ndjson, site;
    std::vector<std::string> inputs;
};

// The request of the arguments; nothing, with the reason told, when they make none.
std::optional<CliRequest> ParseArguments(const std::vector<std::string>& args,
                                         ConsoleOutput& console, bool& help) {
    CliRequest request;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as inputs, and after "--" everything does, so a
        // log whose name begins with a dash can still be named.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            request.inputs.push_back(UnquotedPath(arg));
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h" || arg == "/?") {
            // Returns nothing, just as an error does; only the flag tells the two apart, so the
            // caller must look at it first.
            help = true;
            return std::nullopt;
        } else if (arg == "--verify") {
            request.verify = true;
        } else if (arg == "--follow") {
            request.follow = true;
        } else if (const std::string name = arg.substr(0, arg.find('='));
                   name == "--csv" || name == "--report" || name == "--html" || name == "--ndjson" ||
                   name == "--site") {
            // Only the first equals sign separates: --csv=a=b.csv names the file a=b.csv.
            const std::size_t equals = arg.find('=');
            std::string value;
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
            } else if (i + 1 < args.size()) {
                // The next argument is taken whatever it begins with, which is what lets "--ndjson
                // -" name the standard output.
                value = args[++i];
            }
            if (value.empty()) {
                console.Err("botsift-cli：" + name + (name == "--site" ? " 需要一个名称\n" : " 需要一个文件名\n"));
                return std::nullopt;
            }
            (name == "--csv"      ? request.csv
             : name == "--report" ? request.report
             : name == "--html"   ? request.html
             : name == "--site"   ? request.site
                                  : request.ndjson) = value;
        } else {
            // A switch given a value ends here too: --verify=1 is neither the plain switch nor one
            // of the options that take a value.
            console.Err("botsift-cli：未知的选项 " + arg + "\n");
            return std::nullopt;
        }
    }
    if (request.inputs.empty()) {
        console.Err("botsift-cli：请给出要读的日志或文件夹\n");
        return std::nullopt;
    }
    if (request.follow && (request.inputs.size() != 1 || request.report || request.html)) {
        console.Err(std::string("botsift-cli：") +
                    (request.report ? "--follow 不能与 --report 同用\n"
                     : request.html ? "--follow 不能与 --html 同用\n"
                                    : "--follow 只追踪一个日志或文件夹\n"));
        return std::nullopt;
    }
    // Comes after the checks, so from here on a follow has at least one output.
    if (request.follow && !request.csv && !request.ndjson) request.ndjson = "-";
    return request;
}

// Following: the rows the list has are written, then each row the log gains as it comes, to
// each output, until the console is interrupted; what came last is written too.
int Follow(const CliRequest& request, Controller& controller, ConsoleView& view,
           ConsoleOutput& console) {
    if (!controller.CanFollow()) {
        view.ShowError("无法追踪：" + request.inputs.front() + " 不是正在写入的日志（*.log）");
        return kCliSomeSkipped;
    }
    struct Output {
        ExportFormat format;
        std::unique_ptr<platform::OutputFile> file;
    };
    std::vector<Output> outputs;
    // How many rows of the list every output already has. With 1000 written and 1003 in the list,
    // the next call writes from 1000 up to 1003 and then moves the mark.
    std::size_t written = 0;
    const auto writeNew = [&] {
        // Read once for all outputs, so that each gets the same rows.
        const std::size_t rows = controller.List().Rows().size();
        for (Output& output : outputs) {
            controller.List().WriteRows(output.format, written, rows,
                                        [&](std::string_view text) { output.file->Write(text); });
        }
        written = rows;
    };
    try {
        for (const auto& [path, format] : {std::pair(request.ndjson, ExportFormat::kNdjson),
                                           std::pair(request.csv, ExportFormat::kCsv)}) {
            if (!path) continue;
            // A file starts anew, then grows as the rows come.
            if (!platform::WritesToStandardOutput(*path)) platform::OutputFile(*path).Commit();
            outputs.push_back(
                {format, std::make_unique<platform::OutputFile>(*path, platform::OutputFile::Target::kAppend)});
            // Written once, before any row; NDJSON has no head.
            if (format == ExportFormat::kCsv) outputs.back().file->Write(ResultList::CsvHead());
        }
        // The rows read before the follow go out first, so the outputs keep the list's order.
        writeNew();
        controller.StartFollowing();
        while (!console.Interrupted() && controller.Following()) {
            // The time limit lets the loop look at the interruption about five times a second even
            // when the log gains nothing.
            view.WaitForWake(controller, std::chrono::milliseconds(200));
            writeNew();
        }
        // Stopping also moves the rows the follow's thread had found, but not yet handed over,
        // into the list. The write after it is therefore needed, or those last rows would be
        // missing from the outputs.
        controller.StopFollowing();
        writeNew();
        for (Output& output : outputs) output.file->Commit();
    } catch (const ExportError& error) {
        // Does nothing if the error came before the follow began. The error shown next counts as a
        // problem, so the status is kCliSomeSkipped.
        controller.StopFollowing();
        view.ShowError(error.what());
    }
    return view.problems == 0 ? kCliDone : kCliSomeSkipped;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, ConsoleOutput& console,
           const std::function<void(Controller&)>& prepare) {
    bool help = false;
    const std::optional<CliRequest> request = ParseArguments(args, console, help);
    if (help) {
        console.Out(kCliUsage);
        return kCliDone;
    }
    if (!request) {
        console.Err(std::string(kCliUsage.substr(0, kCliUsage.find('\n') + 1)) +
                    "详见 botsift-cli --help\n");
        return kCliNothingRead;
    }
    // Declared before the controller and so destroyed after it: the controller keeps a reference
    // to the view, and its background job may wake the view until the controller's destructor has
    // stopped it.
    ConsoleView view(console);
    Controller controller(view);
    if (prepare) prepare(controller);
    if (request->site) controller.SetSite(*request->site);
    controller.Append(request->inputs);
    view.RunToEnd(controller);
    // Ends here only when no log at all was read. If some were skipped, the rest is still
    // exported, and the warnings show in the exit status.
    if (controller.LogsRead() == 0) return kCliNothingRead;

    // Done before anything is written, so that the exports and the report can use the verdicts. A
    // follow also looks, when it starts, at whether the list was verified, and only then checks
    // the claims in new rows.
    if (request->verify) {
        controller.Verify();
        view.RunToEnd(controller);
    }
    // Leaves before the exports below, as Follow writes the CSV and NDJSON outputs itself.
    if (request->follow) return Follow(*request, controller, view, console);
    if (request->csv) {
        controller.Export(*request->csv);
        view.RunToEnd(controller);
    }
    if (request->ndjson) {
        controller.Export(*request->ndjson, ExportFormat::kNdjson);
        view.RunToEnd(controller);
    }
    const bool files = request->report || request->html;
    // The report is built when a report file is asked for, or when no output is named at all. With
    // --csv alone it is skipped; with --csv and --report both are made.
    if (files || (!request->csv && !request->ndjson)) {
        controller.OpenReport();
        view.RunToEnd(controller);
        const SpiderReport& report = controller.Report();
        // Asked before the report's contents are used, as a failed run leaves no up-to-date
        // report. Each file that was asked for then gets its own error, and each counts as a
        // problem.
        if (controller.ReportStale()) {
            // The report failed, and said why: an earlier report file stays as it was.
            for (const std::optional<std::string>& file : {request->report, request->html})
                if (file) view.ShowError("未写入 " + *file + "：报告未能生成");
        } else if (files) {
            if (request->report) {
                controller.ExportReportTabs(report.types.size(), *request->report);
                view.RunToEnd(controller);
            }
            if (request->html) {
                controller.ExportPage(*request->html);
                view.RunToEnd(controller);
            }
        } else {
            // Reached only when no output file was named, so a plain call still shows a result.
            console.Out(ConsoleTypesTable(TypesTable(report), console.OutColumns()));
            const std::string notes = ReportNotes(report);
            if (!notes.empty()) console.Out(notes + "\n");
        }
    }
    return view.problems == 0 ? kCliDone : kCliSomeSkipped;
}

}  // namespace botsift
