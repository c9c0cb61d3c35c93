#pragma once

// One crawler check of a list's rows, as the check button runs it: the claims whose verdicts
// are not known or have expired are asked by DNS, those of engines without a way to check are
// marked so, and what was found is kept in the verdict cache.

#include <string>
#include <vector>

#include "botsift/base/progress.h"
#include "botsift/rows/rowstore.h"
#include "botsift/verify/crawlercheck.h"

namespace botsift {

// What a check found, filled in as it goes, so that a stop keeps what came before it.
struct Verification {
    VerdictStore found;
    CheckOutcome check;
    std::vector<VerdictReason> unverified;  // why each claim found "未能验证" was
    std::string saveError;                  // the cache could not be written: why
};

// Checks the claims of `rows` that `known` has no verdict on, or one that has expired, through
// the DNS of `options`, into `outcome`, and writes what was found to the cache at `cachePath`
// (also when the check was cancelled, before Cancelled goes on). `progress` counts the claims
// asked.
void VerifyClaims(const RowStore& rows, const VerdictStore& known, const DnsOptions& options,
                  const std::string& cachePath, Progress& progress, Verification& outcome);
// The same for claims collected already (CollectClaims), each type named by `labels` (the
// rows' spider labels, by entry).
void VerifyClaims(const std::vector<Claim>& claims, const std::vector<std::string>& labels,
                  const VerdictStore& known, const DnsOptions& options,
                  const std::string& cachePath, Progress& progress, Verification& outcome);

}  // namespace botsift
