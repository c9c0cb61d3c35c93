#include "counting.h"

namespace botsift::reporting {

// The checked crawlers of the rows, with their verdicts, and the requests of each verdict.
// `lineOf` gives the line of each spider table entry.
void AddVerdicts(SpiderReport& report, const RowStore& rows, const VerdictStore* verdicts,
                 const std::vector<std::size_t>& lineOf, const ClaimCounter& counted) {
    if (verdicts == nullptr || verdicts->empty()) return;
    report.verified = true;
    // Each type's label in the store of verdicts, looked up once.
    std::vector<int> labelOf(rows.SpiderLabelCount());
    for (std::size_t spider = 0; spider < labelOf.size(); ++spider)
        labelOf[spider] = verdicts->LabelId(rows.SpiderLabel(spider));
    for (const Claim& claim : ClaimsOf(rows, counted)) {
        if (std::size_t(claim.spider) >= labelOf.size()) continue;
        const VerdictEntry* entry = verdicts->Find(claim.ip, labelOf[std::size_t(claim.spider)]);
        if (entry == nullptr || entry->verdict == Verdict::kNone) continue;  // not checked
        if (std::size_t(claim.spider) >= lineOf.size()) continue;
        const std::size_t type = lineOf[std::size_t(claim.spider)];
        if (type >= report.types.size()) continue;
        const int column = VerdictColumn(entry->verdict);
        if (column >= 0) {
            report.types[type].byVerdict[std::size_t(column)] += claim.requests;
            report.total.byVerdict[std::size_t(column)] += claim.requests;
        } else if (entry->verdict == Verdict::kNoMethod) {
            report.types[type].uncheckable += claim.requests;
            report.total.uncheckable += claim.requests;
        }
        report.claims.push_back(
            ClaimLine{IpText(claim.ip), type, entry->verdict, entry->reason, entry->host,
                      claim.requests, entry->checked});
    }
    std::stable_sort(report.claims.begin(), report.claims.end(),
                     [](const ClaimLine& a, const ClaimLine& b) { return a.requests > b.requests; });
}

}  // namespace botsift::reporting
