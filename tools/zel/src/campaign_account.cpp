#include "campaign_account.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "report_reading.hpp"
#include "report_summary.hpp"

namespace zel {
namespace {

// How many of a device's planned runs should have reports, and what became of the others.
std::pair<std::uint64_t, std::string> expected_runs(const Campaign& campaign,
                                                    const std::string& device) {
  const auto worker = std::ranges::find(campaign.workers, device, &WorkerEnd::device);
  if (worker == campaign.workers.end()) {
    if (campaign.status == CAMPAIGN_RUNNING) return {campaign.repeat, "running"};
    if (campaign.status == CAMPAIGN_HOST_FAILED) return {campaign.repeat, "host failed"};
    return {campaign.repeat, "not reported"};
  }
  // A device that stopped at a failure by --until-fail did all it was to do.
  if (worker->ended == "completed") {
    return {std::min(worker->runs_done, campaign.repeat), "not reported"};
  }
  const std::string how = worker->signal.empty()
                              ? shown(worker->ended)
                              : fmt::format("{} ({})", shown(worker->ended), shown(worker->signal));
  return {campaign.repeat, how};
}

CampaignAccount account(const Campaign& campaign,
                        const std::map<std::pair<std::string, std::string>, std::uint64_t>& found) {
  CampaignAccount account{.campaign = campaign};
  for (const std::string& device : campaign.device_identities()) {
    const auto reported = found.find({campaign.id, device});
    const std::uint64_t runs = reported == found.end() ? 0 : reported->second;
    account.reported += runs;
    const auto [expected, why] = expected_runs(campaign, device);
    if (runs < expected) {
      account.missing += expected - runs;
      account.missing_by_device.push_back({device, expected - runs, why});
    }
  }
  for (const WorkerEnd& worker : campaign.workers) {
    if (worker.ended == "died" || worker.ended == "not started") account.dead.push_back(worker);
  }
  return account;
}

}  // namespace

bool CampaignAccount::sound() const {
  return campaign.status == CAMPAIGN_COMPLETED && missing == 0 && dead.empty();
}

std::string CampaignAccount::line() const {
  std::string line =
      fmt::format("{} on {}: {}, {} of {} runs", shown(campaign.id), shown(campaign.host),
                  shown(campaign.status), reported, campaign.runs_planned());
  if (!campaign.signal.empty()) line += fmt::format(" ({})", shown(campaign.signal));
  // A reason is a sentence: quoted only when it holds what a terminal would act on.
  if (!campaign.reason.empty()) line += fmt::format(" ({})", shown_line(campaign.reason));
  if (missing != 0) line += fmt::format(", {} missing", missing);
  return line;
}

CampaignTotals account_campaigns(std::span<const Campaign> campaigns,
                                 std::span<const RunRecord> runs) {
  std::map<std::pair<std::string, std::string>, std::uint64_t> found;
  for (const RunRecord& run : runs) ++found[{run.campaign, run.device}];
  CampaignTotals totals;
  std::map<std::string, const Campaign*> by_id;
  for (const Campaign& campaign : campaigns) by_id.try_emplace(campaign.id, &campaign);
  for (const auto& [id, campaign] : by_id) {
    totals.campaigns.push_back(account(*campaign, found));
    const CampaignAccount& added = totals.campaigns.back();
    totals.missing += added.missing;
    totals.not_completed += added.campaign.status != CAMPAIGN_COMPLETED;
    totals.dead_workers += added.dead.size();
    totals.failed_hosts += added.campaign.status == CAMPAIGN_HOST_FAILED;
  }
  std::ranges::stable_sort(totals.campaigns, {}, [](const CampaignAccount& account) {
    return std::tie(account.campaign.started_at, account.campaign.id);
  });
  for (const RunRecord& run : runs) totals.unplanned += !by_id.contains(run.campaign);
  return totals;
}

void print_campaigns(const CampaignTotals& totals, std::ostream& out) {
  if (!totals.campaigns.empty()) out << "\ncampaigns:\n";
  for (const CampaignAccount& account : totals.campaigns) {
    out << "  " << account.line() << '\n';
    for (const MissingRuns& missing : account.missing_by_device) {
      out << fmt::format("      {}: {} runs missing ({})\n", shown(missing.device), missing.runs,
                         missing.why);
    }
  }
  if (totals.unplanned != 0) {
    out << fmt::format(
        "\n{} runs unplanned: their reports name no campaign file read (single runs, older "
        "zel, or a campaign file missing)\n",
        totals.unplanned);
  }
}

}  // namespace zel
