/*
 * Turns claims into verdicts and writes them to the cache. Claims without a known engine are
 * settled at once, and those with an unexpired verdict are skipped. The rest go to CheckClaims,
 * whose findings come back through a callback and are stored with an expiry. The results are saved
 * both at the end and on a cancel.
 */
#include "botsift/verify/verification.h"

#include <utility>

#include "botsift/base/platform.h"

namespace botsift {

void VerifyClaims(const RowStore& rows, const VerdictStore& known, const DnsOptions& options,
                  const std::string& cachePath, Progress& progress, Verification& outcome) {
    const std::vector<Claim> claims = CollectClaims(rows, &progress);
    std::vector<std::string> labels;
    // Labels are added in spider order, because the other overload uses claim.spider as the index.
    for (std::size_t spider = 0; spider < rows.SpiderLabelCount(); ++spider)
        labels.emplace_back(rows.SpiderLabel(spider));
    VerifyClaims(claims, labels, known, options, cachePath, progress, outcome);
}

void VerifyClaims(const std::vector<Claim>& claims, const std::vector<std::string>& labels,
                  const VerdictStore& known, const DnsOptions& options,
                  const std::string& cachePath, Progress& progress, Verification& outcome) {
    const std::int64_t now = SecondsNow();
    std::vector<CheckRequest> requests;
    std::vector<const Claim*> claimOf;
    for (const Claim& claim : claims) {
        const std::string_view label = labels[std::size_t(claim.spider)];
        const CrawlerDomains* engine = DomainsOf(label);
        if (engine == nullptr) {
            outcome.found.Put(claim.ip, label, VerdictEntry{Verdict::kNoMethod, {}, now, kNeverExpires});
            continue;
        }
        const VerdictEntry* verdict = known.Find(claim.ip, label);
        // A verdict expiring exactly now is checked again.
        if (verdict != nullptr && verdict->expires > now) continue;
        requests.push_back(CheckRequest{claim.ip, engine});
        // Kept in step with `requests`, so index k finds the claim; the pointers need `claims` to
        // stay unchanged.
        claimOf.push_back(&claim);
    }
    progress.Start(requests.size());
    const auto save = [&] {
        try {
            outcome.found.Save(cachePath, SecondsNow());
        } catch (const std::exception& e) {
            // A failed save is only noted, so it neither loses the verdicts in memory nor replaces
            // the Cancelled being handled.
            outcome.saveError = e.what();
        }
    };
    try {
        outcome.check = CheckClaims(requests, options, &progress, [&](std::size_t k, Finding finding) {
            // Taken per finding, as a run can be long: checked at 1000 and kept 3600 seconds, it
            // expires at 4600.
            const std::int64_t checked = SecondsNow();
            if (finding.verdict == Verdict::kUnverified) outcome.unverified.push_back(finding.reason);
            outcome.found.Put(claimOf[k]->ip, labels[std::size_t(claimOf[k]->spider)],
                              VerdictEntry{finding.verdict, std::move(finding.host), checked,
                                           checked + KeepSeconds(finding.verdict, finding.ttl),
                                           finding.reason});
        });
    } catch (const Cancelled&) {
        save();  // what was found before the stop is kept
        throw;
    }
    save();
}

}  // namespace botsift
