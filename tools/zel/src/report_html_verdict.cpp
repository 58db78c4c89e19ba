/*
 * Turns the summary and the read reports into the page's banner. page_verdict decides the verdict,
 * VERDICTS supplies its word and CSS class, and counts lists what the verdict rests on. VERDICTS
 * is indexed by the enum's value cast to an index, so it must stay in the order of Verdict.
 */
#include "report_html_verdict.hpp"

#include <array>
#include <tuple>

#include <fmt/format.h>

#include "report_html_kinds.hpp"

namespace zel {
namespace {

struct VerdictText {
  std::string_view name, css;
};

// By the order of Verdict.
constexpr std::array<VerdictText, 3> VERDICTS = {
    {{"PASS", "pass"}, {"FAIL", "fail"}, {"INCOMPLETE", "incomplete"}}};

// "1997 of 2000 runs passed", then each failure kind that happened, the runs missing, the
// campaigns not completed and the reports not read.
std::string counts(const Summary& summary, const ReadReports& read) {
  // For example, 1997 passes out of 2000 runs give "1997 of 2000 runs passed".
  std::string line = fmt::format("{} of {} passed", summary.passes, counted(summary.runs, "run"));
  std::array<std::uint64_t, RUN_KINDS.size()> failed{};
  for (const DeviceSummary& device : summary.devices) {
    // Failures are keyed by result string and summed across devices. A result not in RUN_KINDS is
    // added to the error count.
    for (const auto& [result, count] : device.failures) failed[kind_of_result(result)] += count;
  }
  // The loop starts after PASS_KIND, and a failure kind is listed only when it happened.
  for (std::size_t kind = PASS_KIND + 1; kind < RUN_KINDS.size(); ++kind) {
    if (failed[kind] != 0) {
      line += fmt::format(", <span class=\"count k-{}\">{} {}</span>", RUN_KINDS[kind].name,
                          failed[kind], RUN_KINDS[kind].label);
    }
  }
  const CampaignTotals& campaigns = summary.campaigns;
  for (const auto& [count, noun, what] :
       {std::tuple{campaigns.missing, "run", "missing"},
        std::tuple{campaigns.not_completed, "campaign", "not completed"},
        std::tuple{campaigns.not_in_plan, "run", "not planned"},
        std::tuple{campaigns.failed_hosts, "host", "failed"},
        std::tuple{std::uint64_t{read.unreadable.size()}, "report", "not read"}}) {
    if (count != 0) {
      line += fmt::format(", <span class=\"count\">{} {}</span>", counted(count, noun), what);
    }
  }
  return line;
}

}  // namespace

Verdict page_verdict(const Summary& summary, const ReadReports& read) {
  // Any run that did not pass decides FAIL before completeness is looked at, so failures together
  // with missing runs still give FAIL.
  if (summary.passes != summary.runs) return Verdict::Fail;
  // With no runs, passes equals runs (both 0), so the check above does not fire; this runs != 0
  // test then makes an empty page INCOMPLETE rather than PASS.
  const bool whole = summary.runs != 0 && summary.campaigns.sound() && read.unreadable.empty();
  return whole ? Verdict::Pass : Verdict::Incomplete;
}

std::string_view verdict_name(Verdict verdict) {
  return VERDICTS[static_cast<std::size_t>(verdict)].name;
}

void write_verdict(const Summary& summary, const ReadReports& read, std::ostream& out) {
  const VerdictText& verdict = VERDICTS[static_cast<std::size_t>(page_verdict(summary, read))];
  out << fmt::format(
      "<section id=\"verdict\" class=\"verdict {}\"><strong>{}</strong> <span>{}</span>"
      "</section>\n",
      verdict.css, verdict.name, counts(summary, read));
}

}  // namespace zel
