#include "report_summary.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <ranges>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "reset_memory/duration_form.hpp"
#include "zel_base/error.hpp"

namespace zel {
namespace {

ResetTimes reset_times(std::vector<std::uint64_t> times) {
  std::ranges::sort(times);
  return {times.front(), nearest_rank(times, 0.5), nearest_rank(times, 0.99), times.back()};
}

// Failure groups found by the hash of their text in an open-addressed table of their indexes:
// grouping is linear in the failures, and the table costs a few bytes a group besides them.
class Grouping {
 public:
  // `most`: as many groups as there can be, so the groups are never moved as they grow.
  explicit Grouping(std::size_t most) { groups_.reserve(most); }

  void add(std::string_view what, const std::string& device) {
    if ((groups_.size() + 1) * 2 > slots_.size()) grow();
    std::size_t slot = find(what, slots_);
    if (slots_[slot] == EMPTY) {
      slots_[slot] = static_cast<std::uint32_t>(groups_.size());
      groups_.push_back({.what = std::string(what)});
    }
    FailureGroup& group = groups_[slots_[slot]];
    ++group.runs;
    // A device's runs are added one after the other: a device listed already is the last one.
    if (group.devices.empty() || group.devices.back() != device) group.devices.push_back(device);
  }

  std::vector<FailureGroup> take() && { return std::move(groups_); }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;

  // The slot holding the group of `what`, or the empty one where it goes.
  std::size_t find(std::string_view what, const std::vector<std::uint32_t>& slots) const {
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(what)&mask;
    while (slots[slot] != EMPTY && groups_[slots[slot]].what != what) slot = (slot + 1) & mask;
    return slot;
  }

  // Twice the slots, so the table stays at most half full and a search ends soon.
  void grow() {
    std::vector<std::uint32_t> slots(std::max<std::size_t>(64, slots_.size() * 2), EMPTY);
    for (std::uint32_t i = 0; i < groups_.size(); ++i) slots[find(groups_[i].what, slots)] = i;
    slots_ = std::move(slots);
  }

  std::vector<FailureGroup> groups_;
  std::vector<std::uint32_t> slots_;
};

// The most frequent first; ties by their text, so the order is the same at every reading.
void order(std::vector<FailureGroup>& groups) {
  std::ranges::sort(groups, [](const FailureGroup& a, const FailureGroup& b) {
    return std::tie(b.runs, a.what) < std::tie(a.runs, b.what);
  });
}

// Rows of one device on its host are told apart by what differs between them: the inputs
// (their digests' first digits), or the campaign.
void qualify(std::vector<DeviceSummary>& devices) {
  for (auto first = devices.begin(); first != devices.end();) {
    const auto last = std::find_if(first, devices.end(), [&](const DeviceSummary& device) {
      return std::tie(device.host, device.device, device.injected, device.replay) !=
             std::tie(first->host, first->device, first->injected, first->replay);
    });
    const bool inputs_differ = std::any_of(
        first, last, [&](const DeviceSummary& device) { return device.inputs != first->inputs; });
    for (auto device = first; last - first > 1 && device != last; ++device) {
      std::vector<std::string> inputs;
      for (const auto digest : std::views::split(device->inputs, ',')) {
        inputs.push_back(shown(std::string(std::string_view(digest).substr(0, 8))));
      }
      device->qualifier = inputs_differ ? fmt::format("inputs {}", fmt::join(inputs, ","))
                                        : fmt::format("campaign {}", shown(device->campaign));
    }
    first = last;
  }
}

std::string duration(std::uint64_t ns) {
  return reset_memory::duration_form(std::chrono::nanoseconds(ns));
}

}  // namespace

std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double fraction) {
  const auto at =
      static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::max<std::size_t>(at, 1) - 1];
}

// A text from a report as it stands when it is plain, quoted and escaped when it is not, so no
// report can put a control sequence on the terminal or forge a line of the table.
std::string shown(const std::string& text) {
  const bool plain = !text.empty() && std::ranges::none_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f || byte >= 0x80 || c == ' ' || c == '"';
  });
  return plain ? text : zel_base::debug_quote(text);
}

std::string shown_line(const std::string& text) {
  const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f;
  });
  return plain ? text : zel_base::debug_quote(text);
}

std::string DeviceSummary::label() const {
  return fmt::format("{} {}{}{}{}", shown(host), shown(device),
                     qualifier.empty() ? "" : fmt::format(" [{}]", qualifier),
                     injected ? " (faults injected)" : "", replay ? " (replays)" : "");
}

std::uint64_t DeviceSummary::count(std::string_view result) const {
  if (result == RUN_RESULTS[0]) return passes;
  const auto found = failures.find(result);
  return found == failures.end() ? 0 : found->second;
}

Summary summarize(std::span<const RunRecord> runs) {
  Summary summary;
  std::size_t words = 0, warnings = 0;
  for (const RunRecord& run : runs) {
    words += run.words.size();
    warnings += run.warnings.size();
  }
  Grouping by_error(runs.size()), by_word(words), by_warning(warnings);
  // Replays are the stack's runs against a recorded device, never mixed into a device's own.
  std::map<std::tuple<std::string, std::string, bool, bool, std::string, std::string>,
           std::vector<const RunRecord*>>
      by_device;
  std::set<std::string> versions;
  for (const RunRecord& run : runs) {
    by_device[{run.host, run.device, run.injected, run.replay, run.inputs, run.campaign}].push_back(
        &run);
    versions.insert(run.version);
  }
  summary.versions.assign(versions.begin(), versions.end());
  for (auto& [key, device_runs] : by_device) {
    summary.devices.push_back({.host = std::get<0>(key),
                               .device = std::get<1>(key),
                               .injected = std::get<2>(key),
                               .campaign = std::get<5>(key),
                               .inputs = std::get<4>(key),
                               .replay = std::get<3>(key)});
    summary.devices.back().in_order = std::move(device_runs);
  }
  qualify(summary.devices);
  for (DeviceSummary& device : summary.devices) {
    std::vector<const RunRecord*>& device_runs = device.in_order;
    std::ranges::stable_sort(device_runs, [](const RunRecord* a, const RunRecord* b) {
      return std::tie(a->started_at, a->sequence) < std::tie(b->started_at, b->sequence);
    });
    std::vector<std::uint64_t> times;
    const std::string label = device.label();
    std::string word_group;
    for (const RunRecord* run : device_runs) {
      ++device.runs;
      if (run->result == "pass") {
        ++device.passes;
      } else {
        ++device.failures[run->result];
        by_error.add(run->error, label);
        for (const FailedWord& word : run->words) {
          word_group.clear();
          fmt::format_to(std::back_inserter(word_group), "tile {} address {}", word.tile,
                         word.address);
          by_word.add(word_group, label);
        }
      }
      for (const std::string& warning : run->warnings) {
        by_warning.add(warning, label);
      }
      if (run->reset_ns) times.push_back(*run->reset_ns);
      if (run->started)
        device.last_started = std::max(device.last_started.value_or(0), *run->started);
    }
    if (!times.empty()) device.reset = reset_times(std::move(times));
    summary.runs += device.runs;
    summary.passes += device.passes;
    if (device.injected) summary.injected_runs += device.runs;
    if (device.replay) summary.replay_runs += device.runs;
  }
  summary.by_error = std::move(by_error).take();
  summary.by_word = std::move(by_word).take();
  summary.by_warning = std::move(by_warning).take();
  order(summary.by_error);
  order(summary.by_word);
  order(summary.by_warning);
  return summary;
}

void print_device_table(const Summary& summary, std::ostream& out) {
  out << fmt::format("{:<36} {:>6} {:>6} {:>6} {:>12} {:>7}  {:>11} {:>11} {:>11} {:>11}\n",
                     "device", "runs", "passed", "error", "check-failed", "refused", "reset min",
                     "median", "p99", "max");
  for (const DeviceSummary& device : summary.devices) {
    std::string times = fmt::format("{:>11} {:>11} {:>11} {:>11}", "-", "-", "-", "-");
    if (device.reset) {
      times = fmt::format("{:>11} {:>11} {:>11} {:>11}", duration(device.reset->min),
                          duration(device.reset->median), duration(device.reset->p99),
                          duration(device.reset->max));
    }
    out << fmt::format("{:<36} {:>6} {:>6} {:>6} {:>12} {:>7}  {}\n", device.label(), device.runs,
                       device.passes, device.count("error"), device.count("check-failed"),
                       device.count("refused"), times);
  }
}

std::string totals_line(const Summary& summary) {
  std::set<std::string> hosts;
  for (const DeviceSummary& device : summary.devices) hosts.insert(device.host);
  // Runs with faults injected and replays are in the totals, so the totals say how many.
  return fmt::format("{} runs on {} devices of {} host{}: {} passed, {} did not{}", summary.runs,
                     summary.devices.size(), hosts.size(), hosts.size() == 1 ? "" : "s",
                     summary.passes, summary.runs - summary.passes,
                     summary.injected_runs == 0
                         ? ""
                         : fmt::format("; {} with faults injected", summary.injected_runs)) +
         (summary.replay_runs == 0 ? "" : fmt::format("; {} replays", summary.replay_runs)) +
         (summary.versions.size() < 2
              ? ""
              : fmt::format("; zel {}",
                            fmt::join(summary.versions | std::views::transform(shown), ", "))) +
         (summary.campaigns.not_in_plan == 0
              ? ""
              : fmt::format("; {} not planned by the campaign they name",
                            summary.campaigns.not_in_plan)) +
         // Hosts that failed before their runs have no runs to count: said here, so the
         // totals never read as the whole fleet's.
         (summary.campaigns.failed_hosts == 0
              ? ""
              : fmt::format("; {} host{} failed", summary.campaigns.failed_hosts,
                            summary.campaigns.failed_hosts == 1 ? "" : "s"));
}

void print_summary(const Summary& summary, std::ostream& out) {
  out << totals_line(summary) << "\n\n";
  print_device_table(summary, out);
  for (const auto& [title, groups] : {std::pair{"failures by error", &summary.by_error},
                                      std::pair{"failures by tile and address", &summary.by_word},
                                      std::pair{"warnings", &summary.by_warning}}) {
    if (groups->empty()) continue;
    out << fmt::format("\n{}:\n", title);
    for (const FailureGroup& group : *groups) {
      out << fmt::format("  {:>6} runs  {}\n          on {}\n", group.runs, shown_line(group.what),
                         fmt::join(group.devices, ", "));
    }
  }
  print_campaigns(summary.campaigns, out);
}

}  // namespace zel
