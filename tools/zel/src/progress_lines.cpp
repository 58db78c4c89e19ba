/*
 * Formats a campaign's progress display from its workers' counters: a line per device, one line
 * summing the devices that do not fit, and a totals line with the elapsed time and an estimate.
 * device_state decides whether a worker is still running and feeds both the per-device suffix and
 * the running counts. progress_lines fits these lines to the terminal, never using its last row
 * and cutting each line one column short of its width.
 */
#include "progress_lines.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "report_reading.hpp"
#include "report_summary.hpp"

namespace zel {
namespace {

// ", 2 check-failed, 1 error": the runs that did not pass, by result, in RUN_RESULTS order.
std::string failed_counts(const std::map<std::string_view, std::uint64_t>& failed) {
  std::string text;
  // Iterating RUN_RESULTS instead of the map fixes the order, and a result missing from
  // RUN_RESULTS is never shown.
  for (const std::string_view result : RUN_RESULTS) {
    const auto found = failed.find(result);
    if (found != failed.end()) text += fmt::format(", {} {}", found->second, result);
  }
  return text;
}

bool running(const Worker& worker, const CampaignOptions& options) {
  return device_state(worker, options).empty();
}

// "+ 12 more: 10 running, 2 ended, 1 with failures"
std::string more_line(std::span<const Worker> hidden, const CampaignOptions& options) {
  // Workers that have not started count as ended here, because device_state gives them a non-empty
  // state.
  const auto going =
      std::ranges::count_if(hidden, [&](const Worker& worker) { return running(worker, options); });
  // A worker with fewer passes than runs has failed at least once, whatever its state.
  const auto failing = std::ranges::count_if(
      hidden, [](const Worker& worker) { return worker.passed != worker.done; });
  return fmt::format("+ {} more: {} running, {} ended, {} with failures", hidden.size(), going,
                     static_cast<std::ptrdiff_t>(hidden.size()) - going, failing);
}

std::string fitted(std::string line, std::size_t columns) {
  // One column is left free so the line cannot wrap; with 0 or 1 columns the line becomes empty.
  line.resize(std::min(line.size(), columns > 1 ? columns - 1 : 0));
  return line;
}

}  // namespace

std::string_view device_state(const Worker& worker, const CampaignOptions& options) {
  if (worker.pid < 0) return "not started";
  // progress is checked before stopped_by, so a worker with progress at zero or above reads as
  // running even when stopped_by is set.
  if (worker.progress >= 0) return "";
  if (worker.stopped_by != 0) return "stopped";
  const bool stopped_at_failure = options.until_fail && worker.passed != worker.done;
  // With repeat 50, a worker that ended after 12 runs is "died", unless until_fail is on and one
  // of those runs failed.
  return worker.done == options.repeat || stopped_at_failure ? "done" : "died";
}

std::string device_line(const Worker& worker, const CampaignOptions& options) {
  const std::string_view state = device_state(worker, options);
  return fmt::format("{}: {} of {} runs, {} passed{}{}{}", shown(worker.name), worker.done,
                     options.repeat, worker.passed, failed_counts(worker.failed),
                     state.empty() ? "" : ", ", state);
}

std::string totals_line(std::span<const Worker> workers, const CampaignOptions& options,
                        std::chrono::nanoseconds elapsed) {
  std::uint64_t done = 0, passed = 0, remaining = 0;
  std::map<std::string_view, std::uint64_t> failed;
  for (const Worker& worker : workers) {
    done += worker.done;
    passed += worker.passed;
    for (const auto& [result, runs] : worker.failed) failed[result] += runs;
    // The min keeps a worker that ran past repeat from wrapping the unsigned subtraction.
    if (running(worker, options))
      remaining += options.repeat - std::min(worker.done, options.repeat);
  }
  std::string line =
      fmt::format("all: {} of {} runs, {} passed{}, {}", done, options.repeat * workers.size(),
                  passed, failed_counts(failed), short_duration(elapsed));
  // At the pace of the runs so far; none before the first run has ended.
  if (remaining > 0 && done > 0) {
    // Example: 65 s elapsed over 37 done runs, with 363 remaining, gives about 1.76 s a run and an
    // ETA of 637 s, shown as 10m37s.
    const double per_run = static_cast<double>(elapsed.count()) / static_cast<double>(done);
    line += fmt::format(", ETA {}",
                        short_duration(std::chrono::nanoseconds(
                            static_cast<std::int64_t>(per_run * static_cast<double>(remaining)))));
  }
  return line;
}

std::string short_duration(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  if (seconds < 60) return fmt::format("{}s", seconds);
  // Minutes are shown below an hour and hours beyond it. Seconds are truncated, so 3599.9 s shows
  // as 59m59s and 3725 s as 1h02m.
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  return fmt::format("{}h{:02}m", seconds / 3600, seconds % 3600 / 60);
}

std::vector<std::string> progress_lines(std::span<const Worker> workers,
                                        const CampaignOptions& options,
                                        std::chrono::nanoseconds elapsed, TerminalSize size) {
  // A terminal of under two rows still gets one line, the totals.
  const std::size_t room = std::max<std::size_t>(size.rows, 2) - 1;
  std::vector<std::string> lines;
  // Every device when they fit beside the totals; otherwise as many as fit beside the line
  // that counts the others.
  const std::size_t shown_devices =
      workers.size() + 1 <= room ? workers.size() : (room >= 2 ? room - 2 : 0);
  // Example: with 24 rows, room is 23. Up to 22 devices are all shown beside the totals, while 23
  // devices show 21 lines and a line counting the other 2.
  for (const Worker& worker : workers.first(shown_devices))
    lines.push_back(fitted(device_line(worker, options), size.columns));
  // With room under 2, no device line fits and the more line is dropped as well, leaving the
  // totals alone.
  if (shown_devices < workers.size() && room >= 2)
    lines.push_back(fitted(more_line(workers.subspan(shown_devices), options), size.columns));
  lines.push_back(fitted(totals_line(workers, options, elapsed), size.columns));
  return lines;
}

}  // namespace zel
