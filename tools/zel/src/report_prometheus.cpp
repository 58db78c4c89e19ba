#include <tuple>

#include <fmt/format.h>

#include "report_formats.hpp"
#include "zel_base/utf8.hpp"

namespace zel {
namespace {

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

// A device with rows of several campaigns or inputs has them told apart by their qualifier.
std::string device_labels(const DeviceSummary& device) {
  return fmt::format(
      "host=\"{}\",device=\"{}\",faults_injected=\"{}\",replays=\"{}\"{}", label_value(device.host),
      label_value(device.device), device.injected, device.replay,
      device.qualifier.empty() ? ""
                               : fmt::format(",qualifier=\"{}\"", label_value(device.qualifier)));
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
    out << fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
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
  out << "# HELP zel_runs_total Runs of zel run on a device, by result.\n"
         "# TYPE zel_runs_total counter\n";
  for (const DeviceSummary& device : summary.devices) {
    for (const std::string_view result : RUN_RESULTS) {
      out << fmt::format("zel_runs_total{{{},result=\"{}\"}} {}\n", device_labels(device), result,
                         device.count(result));
    }
  }
  out << "# HELP zel_reset_duration_seconds How long the tile-memory reset took.\n"
         "# TYPE zel_reset_duration_seconds summary\n";
  for (const DeviceSummary& device : summary.devices) {
    if (!device.reset) continue;
    const std::string labels = device_labels(device);
    double sum = 0;
    std::uint64_t count = 0;
    for (const RunRecord* run : device.in_order) {
      if (!run->reset_ns) continue;
      sum += static_cast<double>(*run->reset_ns) / 1e9;
      ++count;
    }
    for (const auto& [quantile, ns] :
         {std::pair{"0", device.reset->min}, std::pair{"0.5", device.reset->median},
          std::pair{"0.99", device.reset->p99}, std::pair{"1", device.reset->max}}) {
      out << fmt::format("zel_reset_duration_seconds{{{},quantile=\"{}\"}} {:.9g}\n", labels,
                         quantile, static_cast<double>(ns) / 1e9);
    }
    out << fmt::format("zel_reset_duration_seconds_sum{{{}}} {:.9g}\n", labels, sum);
    out << fmt::format("zel_reset_duration_seconds_count{{{}}} {}\n", labels, count);
  }
  out << "# HELP zel_last_run_timestamp_seconds When the device's last run started.\n"
         "# TYPE zel_last_run_timestamp_seconds gauge\n";
  for (const DeviceSummary& device : summary.devices) {
    if (!device.last_started) continue;
    out << fmt::format("zel_last_run_timestamp_seconds{{{}}} {:.3f}\n", device_labels(device),
                       *device.last_started);
  }
  write_campaign_metrics(summary.campaigns, out);
}

}  // namespace zel
