#pragma once

// Helpers for the core's tests: files in a private temporary folder, and rows as texts.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "botsift/app/controller.h"
#include "botsift/base/parallel.h"
#include "botsift/base/platform.h"
#include "botsift/ingest/loading.h"

namespace botsift::test {

class TempDir {
public:
    TempDir() {
        std::random_device random;
        // create_directories accepts a folder that already exists, so keeping test runs apart
        // rests on the two random numbers in the name.
        m_path = std::filesystem::temp_directory_path() /
                 ("botsift-test-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // With an error code, a folder that cannot be removed is left behind; an exception leaving
        // a destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path file = m_path / name;
        // Binary mode keeps "\n" and "\r\n" as given on Windows too. A file of the same name is
        // replaced, and the stream is closed by the time the caller has the path.
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        return file.string();
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// An environment variable set to `value` (unset for nothing) while the guard lives, then as
// it was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* before = std::getenv(name)) m_before = before;
        Set(value);
    }
    ~ScopedVariable() { Set(m_before); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const std::optional<std::string>& value) const {
#if defined(_WIN32)
        _putenv_s(m_name, value ? value->c_str() : "");
#else
        if (value) {
            ::setenv(m_name, value->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
#endif
    }
    const char* m_name;
    std::optional<std::string> m_before;
};

// At most `count` more threads may start while the guard lives (-1: any number), as on a
// system that has no more to give.
class ThreadLimit {
public:
    explicit ThreadLimit(int count) { detail::g_threadStartsLeft = count; }
    ~ThreadLimit() { detail::g_threadStartsLeft = -1; }
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;
};

// A fault of the file layer for as long as the guard lives, or until it is let go.
class InputFaultScope {
public:
    explicit InputFaultScope(const platform::InputFault& fault) { platform::SetInputFault(fault); }
    ~InputFaultScope() { Release(); }
    InputFaultScope(const InputFaultScope&) = delete;
    InputFaultScope& operator=(const InputFaultScope&) = delete;
    void Release() { platform::SetInputFault({}); }
};

// Reads of every file from byte `at` on wait until the guard lets them go: a run started then
// outlasts whatever the test does before.
inline platform::InputFault ReadsHeldFrom(std::uint64_t at) {
    platform::InputFault fault;
    fault.kind = platform::InputFault::Kind::kReadHeld;
    fault.at = at;
    return fault;
}

// While it lives, until Release(), a run of `controller` that does `what` ("正在统计") waits
// before its work until it is cancelled (at most 20 seconds): it outlasts whatever the test
// does meanwhile, and cancelled() tells whether it was.
class RunHeldUntilCancelled {
public:
    RunHeldUntilCancelled(Controller& controller, std::string what) : m_controller(controller) {
        controller.beforeWork = [this, what = std::move(what)](std::string_view doing,
                                                                Progress& progress) {
            if (doing != what) return;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!progress.IsCancelled() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (progress.IsCancelled()) m_cancelled = true;
        };
    }
    ~RunHeldUntilCancelled() { Release(); }
    void Release() { m_controller.beforeWork = nullptr; }
    RunHeldUntilCancelled(const RunHeldUntilCancelled&) = delete;
    RunHeldUntilCancelled& operator=(const RunHeldUntilCancelled&) = delete;
    bool cancelled() const { return m_cancelled; }

private:
    Controller& m_controller;
    std::atomic<bool> m_cancelled{false};
};

// A file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // After a failed open the first iterator already equals the end one, which gives the empty
    // string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A row as the list shows it: its number, then its sub-items.
using RowTexts = std::vector<std::string>;

inline std::vector<RowTexts> RowsOf(const RowStore& rows) {
    std::vector<RowTexts> out;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        // The number takes place 0, so sub-item k lands at k + 1.
        RowTexts texts{std::to_string(RowStore::Number(row))};
        for (int k = 0; k < rows.SubItemCount(row); ++k) {
            texts.emplace_back(rows.SubItemText(row, k));
        }
        out.push_back(std::move(texts));
    }
    return out;
}

// The header of a log with the given #Fields: names.
inline std::string Header(std::string_view fields, std::string_view eol = "\r\n") {
    std::string text = "#Software: Microsoft Internet Information Services 10.0";
    text += eol;
    text += "#Version: 1.0";
    text += eol;
    text += "#Date: 2024-03-05 00:00:00";
    text += eol;
    // This line gets its line end too, so records can be appended directly.
    text += "#Fields: ";
    text += fields;
    text += eol;
    return text;
}

// Fourteen names; a record under this header needs its values in the same order.
inline constexpr std::string_view kAllFields =
    "date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip cs(User-Agent) "
    "sc-status sc-substatus sc-win32-status time-taken";

}  // namespace botsift::test
