/*
 * Builds synthetic web server logs in the IIS W3C text format from a LogSpec. WriteLog and MakeLog
 * differ only in where the text goes: both set up a Writer and hand it to Write, which puts a
 * header and then one line per request. Random choices come from a single generator seeded by the
 * spec, so the order of draws is part of the result: adding, dropping or moving one changes what
 * follows for the same seed. Write stops at a request count or, when the spec gives a size, at a
 * byte target.
 */
#include "loggen.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace botsift::loggen {
namespace {

// SplitMix64: small, fast and the same everywhere, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // An n of 0 gives 0 without using a draw; any other n uses exactly one.
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
    // Uses a draw even when p is 0. A p of 100 or more is always true.
    bool Percent(unsigned p) { return Below(100) < p; }

private:
    std::uint64_t m_state;
};

// A number's scrambled value, so that the n-th distinct URL or IP is spread out.
std::uint64_t Scramble(std::uint64_t n) {
    // Each step can be undone, so different inputs give different 64-bit results. Zero stays zero.
    n ^= n >> 33;
    n *= 0xFF51AFD7ED558CCDull;
    n ^= n >> 33;
    return n;
}

// Spaces inside an agent are written as "+", because a space separates the fields of a log line.
constexpr std::array<std::string_view, 10> kCrawlers = {
    "Mozilla/5.0+(compatible;+Baiduspider/2.0;++http://www.baidu.com/search/spider.html)",
    "Mozilla/5.0+(compatible;+Googlebot/2.1;++http://www.google.com/bot.html)",
    "Mozilla/5.0+(compatible;+bingbot/2.0;++http://www.bing.com/bingbot.htm)",
    "Sogou+web+spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)",
    "Mozilla/5.0+(compatible;+Yahoo!+Slurp;+http://help.yahoo.com/help/us/ysearch/slurp)",
    "Mozilla/5.0+(compatible;+YoudaoBot/1.0;+http://www.youdao.com/help/webmaster/spider/;+)",
    "msnbot/2.0b+(+http://search.msn.com/msnbot.htm)",
    "Sosospider+(+http://help.soso.com/webspider.htm)",
    "ia_archiver+(+http://www.alexa.com/site/help/webmasters;+crawler@alexa.com)",
    "Mozilla/5.0+(compatible;+AhrefsBot/7.0;++http://ahrefs.com/robot/)",
};
constexpr std::array<std::string_view, 4> kBrowsers = {
    "Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)+AppleWebKit/537.36+(KHTML,+like+Gecko)+"
    "Chrome/120.0.0.0+Safari/537.36",
    "Mozilla/5.0+(iPhone;+CPU+iPhone+OS+17_1+like+Mac+OS+X)+AppleWebKit/605.1.15+(KHTML,+"
    "like+Gecko)+Version/17.1+Mobile/15E148+Safari/604.1",
    "curl/8.4.0",
    "-",
};
constexpr std::array<std::string_view, 8> kFolders = {"/",        "/news/",  "/article/2024/",
                                                      "/product/", "/tag/",   "/images/",
                                                      "/css/",     "/js/"};
constexpr std::array<std::string_view, 7> kEndings = {".htm", ".aspx", ".php", ".jpg",
                                                      ".css", ".js",   "/"};
struct Failure {
    std::string_view status, substatus, win32;
};
constexpr std::array<Failure, 6> kFailures = {{{"404", "0", "2"},
                                               {"304", "0", "0"},
                                               {"301", "0", "0"},
                                               {"500", "19", "13"},
                                               {"403", "14", "5"},
                                               {"503", "0", "0"}}};

// Collects text and passes it to the file in large blocks, or keeps it all when there is no file.
// It does not close the file. The destructor drops Flush's result, so a caller that needs to know
// about errors must call Flush itself.
class Writer {
public:
    explicit Writer(std::FILE* out) : m_out(out) {}
    ~Writer() { Flush(); }
    void Put(std::string_view text) {
        // Without a file, the whole log stays in the buffer.
        if (m_out != nullptr && m_buffer.size() + text.size() > kFlushAt) Flush();
        m_buffer.append(text);
        // Counts bytes put, not bytes that reached the file, so a size target works the same with
        // and without one.
        m_written += text.size();
    }
    // The width is a minimum: Number(7, 2) puts "07", while a longer number is put whole because
    // pad is then zero or negative.
    void Number(std::uint64_t n, int width = 0) {
        char text[24];
        const auto [end, error] = std::to_chars(text, text + sizeof text, n);
        (void)error;  // 24 characters hold any 64-bit number
        for (std::ptrdiff_t pad = width - (end - text); pad > 0; --pad) Put("0");
        Put(std::string_view(text, std::size_t(end - text)));
    }
    bool Flush() {
        if (m_out == nullptr) return true;
        if (!m_buffer.empty() &&
            std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_out) != m_buffer.size()) {
            // A failure is remembered: the block is dropped below and every later Flush with a
            // file returns false too.
            m_failed = true;
        }
        m_buffer.clear();
        return !m_failed;
    }
    std::uint64_t written() const { return m_written; }
    std::string& buffer() { return m_buffer; }
    bool failed() const { return m_failed; }

private:
    static constexpr std::size_t kFlushAt = std::size_t(1) << 20;
    std::FILE* m_out;
    std::string m_buffer;
    std::uint64_t m_written = 0;
    bool m_failed = false;
};

// The day counts from 0 and is moved on by spec.firstDay. A sum of 59 loses January's 31, leaving
// 28, which is below February's 29, so it gives 2024-02-29. A sum of 366 uses up all of 2024 and
// gives 2025-01-01.
void Date(Writer& w, unsigned day, const LogSpec& spec) {
    day += spec.firstDay;
    // From 2024-01-01, a leap year; days past its end stay in its last month's numbers.
    static constexpr unsigned kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned year = 2024, month = 0;
    for (;;) {
        const unsigned length = month == 1 && year % 4 != 0 ? 28 : kMonthDays[month];
        if (day < length) break;
        day -= length;
        if (++month == 12) {
            month = 0;
            ++year;
        }
    }
    w.Number(year);
    w.Put("-");
    w.Number(month + 1, 2);
    w.Put("-");
    w.Number(day + 1, 2);
}

void Header(Writer& w, const LogSpec& spec, unsigned day, std::uint64_t second,
            std::string_view eol) {
    w.Put("#Software: Microsoft Internet Information Services 10.0");
    w.Put(eol);
    w.Put("#Version: 1.0");
    w.Put(eol);
    w.Put("#Date: ");
    Date(w, day, spec);
    w.Put(" ");
    w.Number(second / 3600 % 24, 2);
    w.Put(":");
    w.Number(second / 60 % 60, 2);
    w.Put(":");
    w.Number(second % 60, 2);
    w.Put(eol);
    // These names must stay in the order in which Write puts the values, with sc-bytes present
    // under the same spec.sizes test.
    w.Put("#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
          "cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status");
    if (spec.sizes) w.Put(" sc-bytes");
    w.Put(" time-taken");
    w.Put(eol);
}

bool Write(const LogSpec& spec, Writer& w) {
    Random random(spec.seed);
    const std::string_view eol = spec.crlf ? "\r\n" : "\n";
    const unsigned days = spec.days == 0 ? 1 : spec.days;
    const std::uint64_t target = spec.bytes;
    // With a size target the count is out of reach, so the check at the top of the loop ends the
    // log.
    const std::uint64_t count = target != 0 ? ~std::uint64_t(0) : spec.requests;
    // The requests are spread evenly over the days' seconds; a log of a size has about one
    // request for every 200 bytes.
    const double span = double(std::max<std::uint64_t>(target != 0 ? target / 200 : count, 1));
    const std::uint64_t seconds = 86400ull * days;
    Header(w, spec, 0, 0, eol);
    std::uint64_t clock = 0;  // seconds since the first day's start
    for (std::uint64_t i = 0; i < count; ++i) {
        // Checked only between requests, so the last line is always whole and the log may run
        // somewhat past the target. A target smaller than the first header gives a header alone.
        if (target != 0 && w.written() >= target) break;
        // With 4 requests over one day, request 1 falls at 0.25 * 86400 = 21600, or 06:00:00. In a
        // log of a given size, lines shorter than 200 bytes on average let i pass span; the limit
        // then holds the time at the last second of the last day.
        clock = std::min(std::uint64_t(double(i) / span * double(seconds)), seconds - 1);
        // Repeats the header in mid-log, stamped with the coming request's time. Request 0 is left
        // out because the first header was just written.
        if (spec.restartEvery != 0 && i != 0 && i % spec.restartEvery == 0) {
            Header(w, spec, unsigned(clock / 86400), clock % 86400, eol);
        }
        const unsigned day = unsigned(clock / 86400);
        const std::uint64_t second = clock % 86400;
        Date(w, day, spec);
        w.Put(" ");
        w.Number(second / 3600, 2);
        w.Put(":");
        w.Number(second / 60 % 60, 2);
        w.Put(":");
        w.Number(second % 60, 2);
        w.Put(" 10.0.0.5 GET ");
        // Few distinct numbers mean many repeated URLs. Number 0 scrambles to 0 and gives
        // "/p0.htm".
        const std::uint64_t url = Scramble(random.Below(spec.distinctUrls == 0 ? 1 : spec.distinctUrls));
        w.Put(kFolders[url % kFolders.size()]);
        w.Put("p");
        w.Number(url % 1000003);
        w.Put(kEndings[(url >> 20) % kEndings.size()]);
        if (random.Percent(15)) {
            w.Put(" id=");
            w.Number(random.Below(10000));
            w.Put("&page=");
            w.Number(random.Below(50));
        } else {
            w.Put(" -");
        }
        w.Put(random.Percent(50) ? " 80 - " : " 443 - ");
        const std::uint64_t ip =
            Scramble(random.Below(spec.distinctIps == 0 ? 1 : spec.distinctIps) + 7);
        // Keeps the first part within 1 to 223, below the multicast range.
        w.Number(1 + (ip >> 8) % 223);
        w.Put(".");
        w.Number((ip >> 16) % 256);
        w.Put(".");
        w.Number((ip >> 24) % 256);
        w.Put(".");
        w.Number(ip % 256);
        w.Put(" ");
        if (random.Percent(spec.crawlerPercent)) {
            w.Put(kCrawlers[random.Below(kCrawlers.size())]);
        } else {
            w.Put(kBrowsers[random.Below(kBrowsers.size())]);
        }
        w.Put(random.Percent(30) ? " https://www.example.com/news/ " : " - ");
        if (random.Percent(spec.failPercent)) {
            const Failure& f = kFailures[random.Below(kFailures.size())];
            w.Put(f.status);
            w.Put(" ");
            w.Put(f.substatus);
            w.Put(" ");
            w.Put(f.win32);
        } else {
            w.Put("200 0 0");
        }
        if (spec.sizes) {
            w.Put(" ");
            w.Number(200 + random.Below(60000));
        }
        w.Put(" ");
        // About one request in four draws from the wider range, up to 2999; the others stay below
        // 200.
        w.Number(random.Below(4) == 0 ? random.Below(3000) : random.Below(200));
        w.Put(eol);
        // Errors show up only when a block is flushed, so this stops the log soon after a failed
        // one instead of generating the rest.
        if (w.failed()) return false;
    }
    // Sends the last partial block and reports any error in it.
    return w.Flush();
}

}  // namespace

// The file stays open for the caller. True means fwrite took every byte; the stream itself is not
// flushed here.
bool WriteLog(const LogSpec& spec, std::FILE* out) {
    Writer w(out);
    return Write(spec, w);
}

std::string MakeLog(const LogSpec& spec) {
    Writer w(nullptr);
    // The result can be ignored, since nothing can fail to be written without a file.
    Write(spec, w);
    return std::move(w.buffer());
}

// Takes digits and at most one unit letter, in powers of 1024: "64M" gives 64 << 20 = 67108864.
// Signs, leading spaces and longer units such as "MB" return false, and bytes is then left
// unchanged.
bool ParseSize(const std::string& text, std::uint64_t& bytes) {
    if (text.empty()) return false;
    std::uint64_t n = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        n = n * 10 + std::uint64_t(text[i] - '0');
    }
    if (i == 0) return false;
    const std::string unit = text.substr(i);
    int shift = 0;
    if (unit == "K" || unit == "k") shift = 10;
    else if (unit == "M" || unit == "m") shift = 20;
    else if (unit == "G" || unit == "g") shift = 30;
    else if (!unit.empty()) return false;
    bytes = n << shift;
    return true;
}

}  // namespace botsift::loggen
