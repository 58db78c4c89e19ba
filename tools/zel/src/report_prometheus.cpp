#include <array>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "report_formats.hpp"
#include "zel_base/utf8.hpp"

namespace zel {
namespace {

// Upper bounds of the reset-time histogram, in seconds: fine around the milliseconds a board
// takes, coarse up to the ten seconds of the longest wait, then +Inf. The same on every host and
// in every version, so a fleet's histograms add up bucket by bucket.
inline constexpr std::array<double, 21> RESET_BUCKETS_SECONDS = {
    0.0005, 0.001, 0.00125, 0.0015, 0.00175, 0.002, 0.0025, 0.003, 0.004, 0.005, 0.0075,
    0.01,   0.025, 0.05,    0.1,    0.25,    0.5,   1,      2.5,   5,     10};

// A label value as the format reads it: backslash, double quote and line feed escaped. What
// would still act on a terminal (other controls) or is no UTF-8 is written as text, "\u{1b}"
// or "\x80", its backslash escaped in turn.
std::string label_value(std::string_view text) {
  std::string out;
  zel_base::for_each_utf8(
      text,
      [&](char32_t c, std::string_view bytes) {
        if (c == '\\' || c == '"') {
          out += '\\';
          out += bytes;
        } else if (c == '\n') {
          out += "\\n";
        } else if (zel_base::is_control(c)) {
          out += fmt::format("\\\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out += bytes;
        }
      },
      [&](unsigned char byte) { out += fmt::format("\\\\x{:02x}", byte); });
  return out;
}

// A device row's labels: whether its runs are replays, its campaign (empty for runs of none),
// and its qualifier when the device has rows of several inputs.
std::string device_labels(const DeviceSummary& device) {
  return fmt::format(
      "host=\"{}\",device=\"{}\",faults_injected=\"{}\",replays=\"{}\",campaign=\"{}\"{}",
      label_value(device.host), label_value(device.device), device.injected, device.replay,
      label_value(device.campaign),
      device.qualifier.empty() ? ""
                               : fmt::format(",qualifier=\"{}\"", label_value(device.qualifier)));
}

void write_header(const char* name, const char* type, const char* help, std::ostream& out) {
  out << fmt::format("# HELP {0} {2}\n# TYPE {0} {1}\n", name, type, help);
}

// Gauges, not counters: the runs of the reports read, which a campaign replaced or a folder
// cleaned can lower. Per campaign, they only grow while the campaign runs.
void write_runs(const Summary& summary, std::ostream& out) {
  write_header("zel_runs", "gauge", "Runs of zel run read, by device, campaign and result.", out);
  for (const DeviceSummary& device : summary.devices) {
    for (const std::string_view result : RUN_RESULTS) {
      out << fmt::format("zel_runs{{{},result=\"{}\"}} {}\n", device_labels(device), result,
                         device.count(result));
    }
  }
}

// Every device has its series, all zero when none of its runs got to time a reset.
void write_reset_histogram(const Summary& summary, std::ostream& out) {
  write_header("zel_reset_duration_seconds", "histogram", "How long the tile-memory reset took.",
               out);
  for (const DeviceSummary& device : summary.devices) {
    std::array<std::uint64_t, RESET_BUCKETS_SECONDS.size()> at_most{};
    double sum = 0;
    std::uint64_t count = 0;
    for (const RunRecord* run : device.in_order) {
      if (!run->reset_ns) continue;
      const double seconds = static_cast<double>(*run->reset_ns) / 1e9;
      for (std::size_t i = 0; i < RESET_BUCKETS_SECONDS.size(); ++i)
        at_most[i] += seconds <= RESET_BUCKETS_SECONDS[i];
      sum += seconds;
      ++count;
    }
    const std::string labels = device_labels(device);
    for (std::size_t i = 0; i < RESET_BUCKETS_SECONDS.size(); ++i) {
      out << fmt::format("zel_reset_duration_seconds_bucket{{{},le=\"{}\"}} {}\n", labels,
                         RESET_BUCKETS_SECONDS[i], at_most[i]);
    }
    out << fmt::format("zel_reset_duration_seconds_bucket{{{},le=\"+Inf\"}} {}\n", labels, count);
    out << fmt::format("zel_reset_duration_seconds_sum{{{}}} {:.9g}\n", labels, sum);
    out << fmt::format("zel_reset_duration_seconds_count{{{}}} {}\n", labels, count);
  }
}

// What ran: each zel build, host kernel and set of inputs met among the runs, once.
void write_info(const Summary& summary, std::ostream& out) {
  std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
  for (const DeviceSummary& device : summary.devices) {
    for (const RunRecord* run : device.in_order) {
      seen.emplace(run->host, run->version, run->source_revision, run->kernel_release, run->inputs);
    }
  }
  write_header("zel_info", "gauge",
               "The zel version and revision, kernel and input digests the runs were made with.",
               out);
  for (const auto& [host, version, revision, kernel, inputs] : seen) {
    out << fmt::format(
        "zel_info{{host=\"{}\",version=\"{}\",revision=\"{}\",kernel=\"{}\",inputs=\"{}\"}} 1\n",
        label_value(host), label_value(version), label_value(revision), label_value(kernel),
        label_value(inputs));
  }
}

// Per campaign: its runs planned and missing and its lost workers, labelled with its status.
void write_campaign_metrics(const CampaignTotals& totals, std::ostream& out) {
  const auto labels = [](const Campaign& campaign) {
    return fmt::format("campaign=\"{}\",host=\"{}\",status=\"{}\"", label_value(campaign.id),
                       label_value(campaign.host), label_value(campaign.status));
  };
  for (const auto& [name, help, value] :
       {std::tuple{"zel_campaign_runs_planned", "Runs the campaign planned.",
                   +[](const CampaignAccount& a) { return a.campaign.runs_planned(); }},
        std::tuple{"zel_campaign_runs_missing", "Runs planned that left no report.",
                   +[](const CampaignAccount& a) { return a.missing; }},
        std::tuple{"zel_campaign_runs_unplanned",
                   "Reports naming the campaign that it did not plan.",
                   +[](const CampaignAccount& a) { return a.unplanned; }},
        std::tuple{"zel_campaign_dead_workers", "Devices whose runs died or never started.",
                   +[](const CampaignAccount& a) -> std::uint64_t { return a.dead.size(); }}}) {
    write_header(name, "gauge", help, out);
    for (const CampaignAccount& account : totals.campaigns) {
      out << fmt::format("{}{{{}}} {}\n", name, labels(account.campaign), value(account));
    }
  }
  out << fmt::format(
      "# HELP zel_runs_unplanned Runs whose reports name no campaign file read.\n"
      "# TYPE zel_runs_unplanned gauge\nzel_runs_unplanned {}\n"
      "# HELP zel_runs_not_in_plan Runs naming a campaign that no campaign file read planned.\n"
      "# TYPE zel_runs_not_in_plan gauge\nzel_runs_not_in_plan {}\n"
      "# HELP zel_hosts_failed Hosts of a fleet whose part failed before their runs.\n"
      "# TYPE zel_hosts_failed gauge\nzel_hosts_failed {}\n",
      totals.unplanned, totals.not_in_plan, totals.failed_hosts);
}

}  // namespace

void write_prometheus(const Summary& summary, std::ostream& out) {
  write_runs(summary, out);
  write_reset_histogram(summary, out);
  write_header("zel_last_run_timestamp_seconds", "gauge", "When the device's last run started.",
               out);
  for (const DeviceSummary& device : summary.devices) {
    if (!device.last_started) continue;
    out << fmt::format("zel_last_run_timestamp_seconds{{{}}} {:.3f}\n", device_labels(device),
                       *device.last_started);
  }
  write_info(summary, out);
  write_campaign_metrics(summary.campaigns, out);
}

}  // namespace zel
