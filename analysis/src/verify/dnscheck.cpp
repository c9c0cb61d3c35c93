// The DNS side of the crawler check: one c-ares channel, driven by the thread of the run.

#include <ares.h>
#if !defined(_WIN32)
#include <netdb.h>
#include <sys/select.h>
#endif

#include <algorithm>
#include <climits>
#include <chrono>
#include <cstring>

#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "botsift/base/errors.h"
#include "botsift/verify/crawlercheck.h"

namespace botsift {
namespace {

constexpr int kTypeA = 1;
constexpr int kTypePtr = 12;
constexpr int kTypeAaaa = 28;
constexpr int kClassIn = 1;

// Both results sit in function-local statics, so the start-up runs once per process, even when
// threads race here, and a failure is remembered: each later call throws the same error without
// trying again.
void InitialiseLibrary() {
#if defined(_WIN32)
    // c-ares leaves starting Windows sockets to the program.
    static const int sockets = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (sockets != 0) throw AnalysisError("无法使用DNS：Windows 套接字不可用");
#endif
    static const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) {
        throw AnalysisError(std::string("无法使用DNS：") + ares_strerror(status));
    }
}

// Reads two bytes in network order whatever the host's own order: 0x51, 0x80 gives 0x5180 = 20864.
std::uint16_t Word(const unsigned char* at) { return std::uint16_t(at[0] << 8 | at[1]); }

// The smallest TTL of an answer's records; 0 when it has none or cannot be read.
std::uint32_t SmallestTtl(const unsigned char* answer, int length) {
    // A DNS header is 12 bytes; the question count is at offset 4 and the answer count at offset
    // 6. The authority and additional sections are not looked at.
    if (length < 12) return 0;
    const int questions = Word(answer + 4);
    const int records = Word(answer + 6);
    const unsigned char* at = answer + 12;
    const unsigned char* const end = answer + length;
    auto skipName = [&]() {
        char* name = nullptr;
        long used = 0;
        // The name is expanded only to learn how many bytes it takes up here. A compressed name
        // may be a two-byte pointer, so the length of the expanded text would move `at` to the
        // wrong place.
        if (ares_expand_name(at, answer, length, &name, &used) != ARES_SUCCESS) return false;
        ares_free_string(name);
        at += used;
        return at <= end;
    };
    for (int q = 0; q < questions; ++q) {
        if (!skipName() || end - at < 4) return 0;
        // Steps over the question's type and class, two bytes each.
        at += 4;
    }
    std::uint32_t smallest = 0;
    for (int r = 0; r < records; ++r) {
        // Ten fixed bytes follow a record's name: type (2), class (2), TTL (4), data length (2). A
        // record cut off here ends the walk, and the smallest TTL read so far stands.
        if (!skipName() || end - at < 10) break;
        // The TTL is put together from two words: 0x0001 and 0x5180 give 65536 + 20864 = 86400
        // seconds. Widening to 32 bits before the shift keeps a high top bit out of the sign.
        const std::uint32_t ttl = std::uint32_t(Word(at + 4)) << 16 | Word(at + 6);
        // The test for the first record is needed because `smallest` starts at 0, which no TTL
        // could be below.
        if (r == 0 || ttl < smallest) smallest = ttl;
        at += 10 + Word(at + 8);
        if (at > end) break;
    }
    return smallest;
}

// A reply as the check reads it.
DnsAnswer ReadAnswer(int type, const IpAddress& client, int status, const unsigned char* buffer,
                     int length) {
    DnsAnswer answer;
    switch (status) {
        case ARES_SUCCESS:
            break;
        case ARES_ENODATA:
            answer.kind = DnsAnswer::Kind::kNoRecords;
            answer.ttl = SmallestTtl(buffer, length);
            return answer;
        case ARES_ENOTFOUND:
            answer.kind = DnsAnswer::Kind::kNoSuchName;
            answer.ttl = SmallestTtl(buffer, length);
            return answer;
        case ARES_EREFUSED:
        case ARES_ESERVFAIL:
        case ARES_ECONNREFUSED:
            // The kind keeps its default; only the flag tells a server that turned the question
            // down from one that stayed silent.
            answer.refused = true;
            return answer;
        default:  // timeout, a bad reply
            return answer;
    }
    answer.ttl = SmallestTtl(buffer, length);
    if (type == kTypePtr) {
        hostent* host = nullptr;
        const int parsed =
            ares_parse_ptr_reply(buffer, length, client.bytes.data(), client.v6 ? 16 : 4,
                                 client.v6 ? AF_INET6 : AF_INET, &host);
        if (parsed == ARES_SUCCESS && host != nullptr) {
            // Every PTR name is among the aliases, in the answer's order.
            for (char** alias = host->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
                answer.names.emplace_back(*alias);
            }
            // The main name is used only when the alias list is empty, so a name is not listed
            // twice.
            if (answer.names.empty() && host->h_name != nullptr) answer.names.emplace_back(host->h_name);
            ares_free_hostent(host);
        }
        answer.kind = parsed == ARES_SUCCESS ? DnsAnswer::Kind::kRecords
                      : parsed == ARES_ENODATA ? DnsAnswer::Kind::kNoRecords
                                               : DnsAnswer::Kind::kNoAnswer;
        return answer;
    }
    // Every address of the answer, however many it has.
    hostent* host = nullptr;
    const bool v6 = type == kTypeAaaa;
    const int parsed = v6 ? ares_parse_aaaa_reply(buffer, length, &host, nullptr, nullptr)
                          : ares_parse_a_reply(buffer, length, &host, nullptr, nullptr);
    if (parsed == ARES_SUCCESS && host != nullptr) {
        for (char** address = host->h_addr_list; address != nullptr && *address != nullptr; ++address) {
            IpAddress ip;
            ip.v6 = v6;
            // An IPv4 address fills only the first 4 bytes; the rest stay as IpAddress set them,
            // and `v6` says how many count.
            std::memcpy(ip.bytes.data(), *address, v6 ? 16 : 4);
            answer.addresses.push_back(ip);
        }
    }
    // Tested separately from the status, because the parser leaves `host` null when it fails.
    if (host != nullptr) ares_free_hostent(host);
    answer.kind = parsed == ARES_SUCCESS ? DnsAnswer::Kind::kRecords
                  : parsed == ARES_ENODATA ? DnsAnswer::Kind::kNoRecords
                                           : DnsAnswer::Kind::kNoAnswer;
    return answer;
}

}  // namespace

// Runs a raw reply through the same reading as a live one. The status is passed as success, so the
// kind comes from the parser's result alone. The size is capped at INT_MAX because c-ares takes an
// int length.
DnsAnswer ParseDnsReply(int type, const IpAddress& client, std::string_view reply) {
    return ReadAnswer(type, client, ARES_SUCCESS, reinterpret_cast<const unsigned char*>(reply.data()),
                      int(std::min<std::size_t>(reply.size(), INT_MAX)));
}

namespace {

// Takes each claim through a PTR question and, where that does not settle it, an address question
// for the name found. Ask sends, c-ares calls Answered, and Take judges; Finish then retries or
// Tell reports. Callbacks run inside c-ares calls made by the thread in Run, so the queues and
// counters need no lock. The requests, options and `found` are held by reference and must outlive
// the object.
class Checker {
public:
    Checker(const std::vector<CheckRequest>& requests, const DnsOptions& options,
            Progress* progress, const std::function<void(std::size_t, Finding)>& found)
        : m_requests(requests), m_options(options), m_progress(progress), m_found(found) {
        InitialiseLibrary();
        ares_options settings{};
        settings.timeout = int(options.timeout.count());
        settings.tries = options.tries;
        // The mask names the fields of `settings` that c-ares reads; a field set without its flag
        // would be ignored.
        const int status = ares_init_options(&m_channel, &settings, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
        if (status != ARES_SUCCESS) {
            m_channel = nullptr;
            throw AnalysisError(std::string("无法使用DNS：") + ares_strerror(status));
        }
        if (!options.servers.empty() &&
            ares_set_servers_ports_csv(m_channel, options.servers.c_str()) != ARES_SUCCESS) {
            // The destructor does not run for a constructor that throws.
            ares_destroy(m_channel);
            m_channel = nullptr;
            throw AnalysisError("无法使用DNS服务器 \"" + options.servers + "\"");
        }
    }
    ~Checker() {
        // Queries still waiting end here; their callbacks only free what they carry.
        m_ending = true;
        if (m_channel != nullptr) ares_destroy(m_channel);
    }
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    CheckOutcome Run() {
        // Sized before any claim is asked or told, since Take, Finish and Tell index it by claim.
        m_steps.resize(m_requests.size());
        // Returns at the first answer, so other probes may still be in flight during the loop
        // below. They take up places in m_inFlight until they end, but are not counted in
        // m_asking.
        if (!Probe()) {
            // Nothing answered a question of our own: no server is there to ask.
            TellUnchecked();
            return CheckOutcome{false, 0};
        }
        for (std::size_t k = 0; k < m_requests.size(); ++k) m_waiting.push_back(k);
        // The clock starts after the probe, so time spent finding a server is not taken from the
        // claims.
        const auto deadline = std::chrono::steady_clock::now() + m_options.deadline;
        for (;;) {
            CheckProgress(m_progress);
            // A claim's second question goes before the next claim's first.
            while (m_inFlight < m_options.inFlight && !m_forward.empty()) {
                // Taken off the queue before asking, because c-ares may call back within Ask and
                // that callback may add to m_forward.
                const Forward next = std::move(m_forward.front());
                m_forward.pop_front();
                Ask(next.index, next.type, next.name);
            }
            // m_forward is tested again on each turn: an answer given during Ask can put a second
            // question there, and that one goes first.
            while (m_inFlight < m_options.inFlight && m_forward.empty() && !m_waiting.empty()) {
                const std::size_t index = m_waiting.front();
                m_waiting.pop_front();
                Ask(index, kTypePtr, ReverseName(m_requests[index].ip));
            }
            if (m_inFlight == 0 && m_waiting.empty() && m_forward.empty()) {
                // Retries wait until everything else has ended, which gives a struggling server
                // time to recover. They rejoin m_waiting and so start over with the PTR question,
                // even if it was the address question that failed. As a claim is retried once at
                // most, the loop ends.
                if (m_retries.empty()) break;
                m_waiting.insert(m_waiting.end(), m_retries.begin(), m_retries.end());
                m_retries.clear();
                continue;
            }
            // Checked after the queues are filled and before waiting. Claims still open at this
            // point are told as unchecked by the return below.
            if (std::chrono::steady_clock::now() >= deadline) break;
            if (m_progress != nullptr) m_progress->SetWaiting(m_asking);
            Wait(deadline);
        }
        if (m_progress != nullptr) m_progress->SetWaiting(0);
        return CheckOutcome{true, TellUnchecked()};
    }

private:
    // What is remembered of a claim between its questions; `ptr` holds the judged PTR answer until
    // the address answer can be compared with it.
    struct Step {
        bool done = false;
        bool retried = false;
        PtrStep ptr;
    };
    // Travels through c-ares as the callback's argument. Ask allocates it and Answered frees it,
    // on every path, including the channel's destruction.
    struct Query {
        Checker* checker;
        std::size_t index;  // kProbe: a question of our own
        int type;
    };
    struct Forward {
        std::size_t index;
        int type;
        std::string name;
    };
    // The largest size_t, which no index into m_requests can reach. It must be tested for before
    // indexing m_steps or m_requests.
    static constexpr std::size_t kProbe = ~std::size_t(0);

    // Whether a server answers at all, asked in the engines' own zones (the address of each
    // engine's first domain), never in the claimants' reverse zones, which whoever owns the
    // addresses may leave silent. Any answer counts, "no such name" too.
    bool Probe() {
        std::vector<std::string_view> asked;
        for (const CheckRequest& request : m_requests) {
            const std::string_view domain = request.engine->domains[0];
            // Each domain is asked once however many claims name its engine: 500 claims for two
            // engines make two probes.
            if (std::find(asked.begin(), asked.end(), domain) != asked.end()) continue;
            asked.push_back(domain);
            Ask(kProbe, kTypeA, std::string(domain));
        }
        // There is no deadline here; the loop ends because c-ares gives up on each query after its
        // timeouts and tries, which brings m_inFlight down to 0.
        while (m_inFlight != 0 && !m_serverAnswered) {
            CheckProgress(m_progress);
            Wait(std::chrono::steady_clock::time_point::max());
        }
        return m_serverAnswered;
    }

    // Every claim without a finding is told as unchecked; how many there were.
    std::size_t TellUnchecked() {
        std::size_t left = 0;
        for (std::size_t k = 0; k < m_requests.size(); ++k) {
            if (m_steps[k].done) continue;
            // Goes straight to Tell, since Finish would queue an unanswered claim for a retry that
            // nobody would run.
            Tell(k, Finding{Verdict::kUnverified, {}, 0, false, VerdictReason::kTimeout});
            ++left;
        }
        return left;
    }

    void Ask(std::size_t index, int type, const std::string& name) {
        // Counted before ares_query, which may call Answered before it returns; counting
        // afterwards would let the unsigned counters wrap below 0.
        ++m_inFlight;
        if (index != kProbe) ++m_asking;
        ares_query(m_channel, name.c_str(), kClassIn, type, &Checker::Answered,
                   new Query{this, index, type});
    }

    static void Answered(void* arg, int status, int, unsigned char* buffer, int length) {
        const std::unique_ptr<Query> query(static_cast<Query*>(arg));
        Checker& checker = *query->checker;
        // The counters go down before any early return, so that each Ask is matched whatever the
        // outcome.
        --checker.m_inFlight;
        if (query->index != kProbe) --checker.m_asking;
        if (checker.m_ending || status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
        if (query->index == kProbe) {
            // Or-ed in, so a later probe that fails does not undo an earlier answer. The empty
            // address will do, as ReadAnswer uses the client only for PTR replies.
            checker.m_serverAnswered |= ReadAnswer(query->type, IpAddress{}, status, buffer, length).kind !=
                                        DnsAnswer::Kind::kNoAnswer;
            return;
        }
        checker.Take(*query, ReadAnswer(query->type, checker.m_requests[query->index].ip, status,
                                        buffer, length));
    }

    void Take(const Query& query, const DnsAnswer& answer) {
        const CheckRequest& request = m_requests[query.index];
        Step& step = m_steps[query.index];
        if (step.done) return;  // told as unchecked when the time ran out
        if (query.type == kTypePtr) {
            step.ptr = JudgePtr(*request.engine, answer);
            if (step.ptr.finding) return Finish(query.index, std::move(*step.ptr.finding));
            // The address question matches the claim's family: AAAA for an IPv6 client, A for an
            // IPv4 one. It is only queued here; Run sends it when a place is free.
            m_forward.push_back({query.index, request.ip.v6 ? kTypeAaaa : kTypeA, step.ptr.forwardName});
            return;
        }
        Finish(query.index, JudgeForward(*request.engine, request.ip, step.ptr, answer));
    }

    void Finish(std::size_t index, Finding finding) {
        Step& step = m_steps[index];
        // The first unanswered finding is dropped and the claim queued again; the second is told
        // as it stands.
        if (!finding.answered && !step.retried) {
            step.retried = true;
            m_retries.push_back(index);
            return;
        }
        Tell(index, std::move(finding));
    }

    void Tell(std::size_t index, Finding finding) {
        // Marked before `found` is called, so the claim is already closed for TellUnchecked and
        // for a late answer.
        m_steps[index].done = true;
        if (m_progress != nullptr) m_progress->Advance(1);
        m_found(index, std::move(finding));
    }

    // Waits a little for answers (and timeouts), never past `deadline`, and hands them to the
    // channel.
    void Wait(std::chrono::steady_clock::time_point deadline) {
        fd_set reading, writing;
        FD_ZERO(&reading);
        FD_ZERO(&writing);
        const int sockets = ares_fds(m_channel, &reading, &writing);
        // The longest wait, so that a cancel is seen in time.
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        // At most 50 ms and never negative: 2 s left gives 50000 µs, 12 ms gives 12000, a passed
        // deadline gives 0. As this stays under a second, tv_sec can be 0.
        timeval most{0, long(std::clamp<std::int64_t>(left.count(), 0, 50 * 1000))};
        timeval chosen{};
        // Points to the shorter of `most` and the time until the next query times out, so a
        // timeout is handled when due.
        timeval* const wait = ares_timeout(m_channel, &most, &chosen);
        // With no sockets to watch, select on Windows fails at once instead of waiting, and the
        // loop would spin; sleeping keeps the pace.
        if (sockets == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(
                std::int64_t(wait->tv_sec) * 1000000 + wait->tv_usec));
        } else {
            select(sockets, &reading, &writing, nullptr, wait);
        }
        // Called even when nothing arrived, because this is also where c-ares resends or ends
        // queries whose time is up.
        ares_process(m_channel, &reading, &writing);
    }

    const std::vector<CheckRequest>& m_requests;
    const DnsOptions& m_options;
    Progress* m_progress;
    const std::function<void(std::size_t, Finding)>& m_found;
    ares_channel m_channel = nullptr;
    std::vector<Step> m_steps;
    // Claims whose PTR question is still to be sent, as indexes into m_requests; m_forward holds
    // the second questions and m_retries the claims for the next round.
    std::deque<std::size_t> m_waiting;
    std::deque<Forward> m_forward;
    std::vector<std::size_t> m_retries;
    std::size_t m_inFlight = 0;
    std::size_t m_asking = 0;  // the claims with a question not answered yet, of m_inFlight
    bool m_serverAnswered = false;
    bool m_ending = false;
};

}  // namespace

// Blocks until each claim has been told or an exception leaves; `found` is called on this thread,
// in the order answers come. With no requests, neither c-ares nor the network is touched.
CheckOutcome CheckClaims(const std::vector<CheckRequest>& requests, const DnsOptions& options,
                         Progress* progress,
                         const std::function<void(std::size_t, Finding)>& found) {
    if (requests.empty()) return {};
    Checker checker(requests, options, progress, found);
    return checker.Run();
}

}  // namespace botsift
