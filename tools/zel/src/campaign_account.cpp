/*
 * Checks each campaign's plan against the run reports that were read. account_campaigns builds one
 * Plan per campaign id and passes every run that names that id to the Plan's take. take sorts each
 * run into reported or unplanned, with a reason. Each Plan's account then works out the missing
 * runs per device from its workers' ends. Runs of no campaign read are counted apart. Plans hold
 * references to the campaigns and views of the runs' device names, so both spans must outlive the
 * accounting.
 */
#include "campaign_account.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "report_reading.hpp"
#include "report_summary.hpp"

namespace zel {
namespace {

// How many of a device's planned runs should have reports, and what became of the others.
std::pair<std::uint64_t, std::string> expected_runs(const Campaign& campaign,
                                                    const std::string& device) {
  // Workers are looked up by device identity, and the first one found is used. A device with no
  // worker end is expected to have its whole repeat count. The campaign's status gives the reason:
  // a running campaign's file has no workers yet, and a failed host ran none.
  const auto worker = std::ranges::find(campaign.workers, device, &WorkerEnd::device);
  if (worker == campaign.workers.end()) {
    if (campaign.status == CAMPAIGN_RUNNING) return {campaign.repeat, "running"};
    if (campaign.status == CAMPAIGN_HOST_FAILED) return {campaign.repeat, "host failed"};
    return {campaign.repeat, "not reported"};
  }
  // A device that stopped at a failure by --until-fail did all it was to do.
  if (worker->ended == "completed") {
    // Only the runs it did are expected, capped at repeat. A completed worker with runs_done 40 of
    // a repeat of 100 expects 40 reports; one claiming 120 still expects only 100.
    return {std::min(worker->runs_done, campaign.repeat), "not reported"};
  }
  // Any other end, died or interrupted, expects the whole repeat. The reason names the end and,
  // when there is one, its signal.
  const std::string how = worker->signal.empty()
                              ? shown(worker->ended)
                              : fmt::format("{} ({})", shown(worker->ended), shown(worker->signal));
  return {campaign.repeat, how};
}

// A campaign's plan, and the reports read that name it.
class Plan {
 public:
  // The planned identities go into a set so that take can test membership quickly.
  explicit Plan(const Campaign& campaign) : campaign_(campaign) {
    for (std::string& device : campaign.device_identities()) devices_.insert(std::move(device));
  }

  // A report of one of the runs planned, met for the first time, is counted as reported;
  // any other is unplanned, with why.
  void take(const RunRecord& run) {
    // The checks run in order, so a run gets only the first reason that fits: unplanned device,
    // then a sequence outside 1..repeat (0 or 101 with a repeat of 100), then a device and
    // sequence already seen. Only a run that passes the first two reaches seen_, so only its later
    // copies count as reported again.
    std::string why;
    if (!devices_.contains(run.device)) {
      why = "a device it did not plan";
    } else if (run.sequence == 0 || run.sequence > campaign_.repeat) {
      why = fmt::format("run numbers outside 1-{}", campaign_.repeat);
    } else if (!seen_.emplace(run.device, run.sequence).second) {
      why = "a run reported again";
    }
    if (why.empty()) {
      ++reported_[run.device];
    } else {
      // Unplanned runs are counted by device and reason together, so one device can appear under
      // several reasons.
      ++unplanned_[{run.device, std::move(why)}];
    }
  }

  // For each planned device, the missing runs are the expected count less the reports taken. With
  // 100 expected and 68 reported, 32 are missing under that device's reason. More reports than
  // expected add nothing.
  CampaignAccount account() const {
    CampaignAccount account{.campaign = campaign_};
    for (const std::string& device : campaign_.device_identities()) {
      const auto reported = reported_.find(device);
      const std::uint64_t runs = reported == reported_.end() ? 0 : reported->second;
      account.reported += runs;
      const auto [expected, why] = expected_runs(campaign_, device);
      if (runs < expected) {
        account.missing += expected - runs;
        account.missing_by_device.push_back({device, expected - runs, why});
      }
    }
    // These come out in map order, by device and then by reason.
    for (const auto& [where, runs] : unplanned_) {
      account.unplanned += runs;
      account.unplanned_by_device.push_back({where.first, runs, where.second});
    }
    // Only died and not started count as dead. Interrupted and completed workers show up through
    // their missing runs instead.
    for (const WorkerEnd& worker : campaign_.workers) {
      if (worker.ended == "died" || worker.ended == "not started") account.dead.push_back(worker);
    }
    return account;
  }

 private:
  // A reference, so the Campaign must outlive the Plan. In account_campaigns it is an element of
  // the caller's span.
  const Campaign& campaign_;
  std::set<std::string, std::less<>> devices_;
  // Views of the runs' devices: the runs outlive the accounting.
  std::set<std::pair<std::string_view, std::uint64_t>> seen_;
  std::map<std::string, std::uint64_t, std::less<>> reported_;
  // Keyed by device and reason.
  std::map<std::pair<std::string, std::string>, std::uint64_t> unplanned_;
};

}  // namespace

// Stricter than the counts alone. An interrupted campaign with every run reported still fails, and
// so does one whose workers died even when all their runs were reported.
bool CampaignAccount::sound() const {
  return campaign.status == CAMPAIGN_COMPLETED && missing == 0 && unplanned == 0 && dead.empty();
}

std::string CampaignAccount::line() const {
  std::string line =
      fmt::format("{} on {}: {}, {} of {} runs", shown(campaign.id), shown(campaign.host),
                  shown(campaign.status), reported, campaign.runs_planned());
  // Signal and reason follow in parentheses; missing and unplanned are added only when non-zero.
  if (!campaign.signal.empty()) line += fmt::format(" ({})", shown(campaign.signal));
  // A reason is a sentence: quoted only when it holds what a terminal would act on.
  if (!campaign.reason.empty()) line += fmt::format(" ({})", shown_line(campaign.reason));
  if (missing != 0) line += fmt::format(", {} missing", missing);
  if (unplanned != 0) line += fmt::format(", {} unplanned", unplanned);
  return line;
}

CampaignTotals account_campaigns(std::span<const Campaign> campaigns,
                                 std::span<const RunRecord> runs) {
  // try_emplace keeps the first campaign read for an id, so a later file with the same id is not
  // accounted.
  std::map<std::string, Plan, std::less<>> plans;
  for (const Campaign& campaign : campaigns) plans.try_emplace(campaign.id, campaign);
  CampaignTotals totals;
  std::map<std::string, std::uint64_t, std::less<>> without_file;
  for (const RunRecord& run : runs) {
    const auto plan = plans.find(run.campaign);
    if (plan != plans.end()) {
      plan->second.take(run);
      continue;
    }
    // A run naming an id with no plan, or naming none, counts as unplanned. It also goes to
    // without_file only when it names a campaign and some campaign file was read. With files for A
    // read, 3 runs of B give unplanned 3, without_file B:3 and not_in_plan 3.
    ++totals.unplanned;
    // Where campaign files were gathered, one missing among them is a plan lost on the way.
    if (!run.campaign.empty() && !plans.empty()) ++without_file[run.campaign];
  }
  for (const auto& [id, plan] : plans) {
    totals.campaigns.push_back(plan.account());
    const CampaignAccount& added = totals.campaigns.back();
    totals.missing += added.missing;
    // Every status but completed counts here, running included.
    totals.not_completed += added.campaign.status != CAMPAIGN_COMPLETED;
    totals.dead_workers += added.dead.size();
    totals.failed_hosts += added.campaign.status == CAMPAIGN_HOST_FAILED;
    totals.not_in_plan += added.unplanned;
  }
  // started_at is compared as text, so timestamps of one format sort in time order.
  std::ranges::stable_sort(totals.campaigns, {}, [](const CampaignAccount& account) {
    return std::tie(account.campaign.started_at, account.campaign.id);
  });
  // without_file comes from a map, so it is in id order.
  for (const auto& [id, runs] : without_file) {
    totals.without_file.push_back({id, runs});
    totals.not_in_plan += runs;
  }
  return totals;
}

void print_campaigns(const CampaignTotals& totals, std::ostream& out) {
  // The heading appears only when there is an account. without_file entries exist only when a
  // campaign file was read, so they always follow it.
  if (!totals.campaigns.empty()) out << "\ncampaigns:\n";
  for (const CampaignAccount& account : totals.campaigns) {
    out << "  " << account.line() << '\n';
    for (const MissingRuns& missing : account.missing_by_device) {
      out << fmt::format("      {}: {} runs missing ({})\n", shown(missing.device), missing.runs,
                         missing.why);
    }
    for (const UnplannedRuns& unplanned : account.unplanned_by_device) {
      out << fmt::format("      {}: {} runs unplanned ({})\n", shown(unplanned.device),
                         unplanned.runs, unplanned.why);
    }
  }
  for (const CampaignWithoutFile& campaign : totals.without_file) {
    out << fmt::format("  {}: {} runs unplanned (its campaign file was not read)\n",
                       shown(campaign.id), campaign.runs);
  }
  // This count includes the runs already listed under without_file, so those appear in both
  // places.
  if (totals.unplanned != 0) {
    out << fmt::format(
        "\n{} runs unplanned: their reports name no campaign file read (single runs, older "
        "zel, or a campaign file missing)\n",
        totals.unplanned);
  }
}

}  // namespace zel
