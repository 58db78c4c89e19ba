/*
 * Writes the summary of the reports read as one JSON object, indented by two spaces. Devices,
 * failure groups, unreadable files and campaign accounts each become arrays. Because ordered_json
 * keeps keys in the order they were inserted, the output follows the order written in this code.
 */
#include <nlohmann/json.hpp>

#include "report_formats.hpp"

namespace zel {
namespace {

using json = nlohmann::ordered_json;

// Each group becomes an object with its text, its run count and its devices. Starting from
// json::array() means an empty list is written as [] rather than null.
json groups(const std::vector<FailureGroup>& list) {
  json out = json::array();
  for (const FailureGroup& group : list) {
    out.push_back({{"what", group.what}, {"runs", group.runs}, {"devices", group.devices}});
  }
  return out;
}

// Each campaign account becomes one object holding its campaign's fields, its planned, reported,
// missing and unplanned counts, and the per-device breakdowns behind those counts. The fleet-wide
// totals and the campaigns without a file are then added beside that list.
json campaigns_json(const CampaignTotals& totals) {
  json campaigns = json::array();
  for (const CampaignAccount& account : totals.campaigns) {
    const Campaign& campaign = account.campaign;
    json missing = json::array();
    for (const MissingRuns& device : account.missing_by_device) {
      missing.push_back({{"device", device.device}, {"runs", device.runs}, {"why", device.why}});
    }
    json unplanned = json::array();
    for (const UnplannedRuns& device : account.unplanned_by_device) {
      unplanned.push_back({{"device", device.device}, {"runs", device.runs}, {"why", device.why}});
    }
    json dead = json::array();
    // Only the device of each lost worker is written, so dead_workers is a flat array of names.
    for (const WorkerEnd& worker : account.dead) dead.push_back(worker.device);
    // The per-account arrays are moved in, since each one is built fresh for this campaign alone.
    campaigns.push_back({{"campaign", campaign.id},
                         {"host", campaign.host},
                         {"version", campaign.version},
                         {"status", campaign.status},
                         {"result", campaign.result},
                         {"signal", campaign.signal},
                         {"reason", campaign.reason},
                         {"runs_planned", campaign.runs_planned()},
                         {"runs_reported", account.reported},
                         {"runs_missing", account.missing},
                         {"missing", std::move(missing)},
                         {"runs_unplanned", account.unplanned},
                         {"unplanned", std::move(unplanned)},
                         {"dead_workers", std::move(dead)}});
  }
  json without_file = json::array();
  for (const CampaignWithoutFile& campaign : totals.without_file) {
    without_file.push_back({{"campaign", campaign.id}, {"runs", campaign.runs}});
  }
  return {{"campaigns", std::move(campaigns)},      {"without_file", std::move(without_file)},
          {"runs_not_in_plan", totals.not_in_plan}, {"runs_missing", totals.missing},
          {"not_completed", totals.not_completed},  {"dead_workers", totals.dead_workers},
          {"failed_hosts", totals.failed_hosts},    {"runs_unplanned", totals.unplanned}};
}

}  // namespace

void write_json(const Summary& summary, const ReadReports& read, std::ostream& out) {
  json devices = json::array();
  for (const DeviceSummary& device : summary.devices) {
    // reset_ns starts as null so every device entry has the key even when none of its runs timed a
    // reset. Readers then always find the key and can test it for null.
    json entry = {{"host", device.host},
                  {"device", device.device},
                  {"faults_injected", device.injected},
                  {"campaign", device.campaign},
                  {"qualifier", device.qualifier},
                  {"replays", device.replay},
                  {"runs", device.runs},
                  {"passes", device.passes},
                  {"failures", device.failures},
                  {"reset_ns", nullptr}};
    // When reset times exist, the null is replaced by their min, median, p99 and max in
    // nanoseconds.
    if (device.reset) {
      entry["reset_ns"] = {{"min", device.reset->min},
                           {"median", device.reset->median},
                           {"p99", device.reset->p99},
                           {"max", device.reset->max}};
    }
    devices.push_back(std::move(entry));
  }
  json unreadable = json::array();
  for (const UnreadableReport& report : read.unreadable) {
    unreadable.push_back({{"path", report.path}, {"reason", report.reason}});
  }
  // With error_handler_t::replace, invalid UTF-8 in any report text is written as U+FFFD instead
  // of making dump throw.
  const json object = {
      {"runs", summary.runs},
      {"passes", summary.passes},
      {"runs_with_faults_injected", summary.injected_runs},
      {"replay_runs", summary.replay_runs},
      {"devices", std::move(devices)},
      {"failures_by_error", groups(summary.by_error)},
      {"failures_by_word", groups(summary.by_word)},
      {"unreadable", std::move(unreadable)},
      {"warnings", groups(summary.by_warning)},
      {"versions", summary.versions},
      {"campaigns", campaigns_json(summary.campaigns)},
  };
  // In ASCII: a C1 control in a report's text reaches a terminal as an escape, never raw.
  out << object.dump(2, ' ', true, json::error_handler_t::replace) << '\n';
}

}  // namespace zel
