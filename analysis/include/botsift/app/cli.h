#pragma once

// The console program, botsift-cli: the logs and folders of logs named on its command line
// are read as "追加日志…" reads them, on the controller the windows use, for scheduled work on
// a server (Task Scheduler, cron).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace botsift {

class Controller;

// Where the console program writes, in UTF-8: its output, and its messages and progress.
class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;
    virtual void Out(std::string_view text) = 0;
    virtual void Err(std::string_view text) = 0;
    // The messages go to a terminal, where the progress of long runs is shown too.
    virtual bool ErrIsTerminal() const = 0;
    // How many columns the terminal that standard output goes to shows; 0 when it goes to a
    // file or a pipe, which take every line whole.
    virtual std::size_t OutColumns() const { return 0; }
    // Ctrl+C (SIGINT, SIGTERM; Ctrl+Break or the console closed on Windows) asked the program
    // to end: following a log stops, after writing what it has.
    virtual bool Interrupted() const { return false; }
};

// The exit statuses: all went well; some file was skipped or read only in part, or an output
// could not be written; nothing could be read.
inline constexpr int kCliDone = 0;
inline constexpr int kCliSomeSkipped = 1;
inline constexpr int kCliNothingRead = 2;

// The usage text of --help.
extern const std::string_view kCliUsage;

// Runs the console program on its arguments (the program's name left out); returns its exit
// status. `prepare`, when given, sets up the controller before the first run (tests point the
// crawler check at their own DNS server there).
int RunCli(const std::vector<std::string>& args, ConsoleOutput& console,
           const std::function<void(Controller&)>& prepare = {});

// The text with its control characters (other than the line break) written as "\x1B", and
// the C1 ones as "\u009B": what a terminal shows, never what it obeys.
std::string PrintableText(std::string_view text);

// The display width of UTF-8 text in a console: two columns for a wide (CJK) character.
std::size_t ConsoleWidth(std::string_view text);

}  // namespace botsift
