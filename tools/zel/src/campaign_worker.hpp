#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "campaign_file.hpp"
#include "zel/commands.hpp"

namespace zel {

// One device of a campaign: the options of its runs, and how far they have got.
struct Worker {
  RunOptions run;
  std::string name;                // as the progress and the report names show it
  nlohmann::ordered_json planned;  // the device as the campaign file plans it
  pid_t pid = -1;
  int progress = -1;  // the read end of the pipe the worker reports each run on
  std::uint64_t done = 0, passed = 0;
  std::map<std::string_view, std::uint64_t> failed;  // runs that did not pass, by result
  std::string received;                              // bytes of a message not yet whole
  std::vector<std::string> reports;
  int stopped_by = 0;  // the signal its runs stopped at, between two of them
};

// The signals that stop a campaign between runs. Blocked in the parent before a worker
// starts, so every worker inherits them blocked and finds them pending after a run.
sigset_t stop_signals();

// HOST_DEVICE_CAMPAIGN_SEQUENCE.json in `folder`, made empty with O_EXCL so that a name taken
// already is never written over (the run's report then replaces this empty file); the next of
// NAME.1.json, NAME.2.json, ... when it is. None when no name could be taken.
std::optional<std::string> claim_report_name(const Worker& worker, const std::string& folder,
                                             std::uint64_t sequence);

// The names claimed for the report of run `sequence` that hold nothing: a worker that died in
// that run leaves no empty file to be taken for a report.
void release_report_name(const Worker& worker, const std::string& folder, std::uint64_t sequence);

// Forks the worker's process, which makes its runs one after the other, each report in
// `options.report_dir` under a name no other campaign's report has.
[[nodiscard]] std::expected<void, std::string> start(Worker& worker,
                                                     const CampaignOptions& options);

// The result a run's exit status stands for: "pass", "check-failed", "refused" or "error".
std::string_view result_of_status(int exit_status);

// Takes what a worker reported; false once it has finished.
bool take_progress(Worker& worker);

// How the worker's runs ended, from its process's wait status.
WorkerEnd worker_end(const Worker& worker, int wait_status);

}  // namespace zel
