#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "markup.hpp"
#include "report_formats.hpp"

namespace zel {
namespace {

inline constexpr std::size_t MIN_SEQUENCE_DIGITS = 4;

// error and refused are errors of the run; check-failed is the check's failure.
bool is_failure(const RunRecord& run) { return run.result == "check-failed"; }
bool is_error(const RunRecord& run) { return run.result != "pass" && !is_failure(run); }

// A test case's time is the run's, not the reset's: how long the run took on its clock.
double seconds(const RunRecord& run) {
  return run.duration_ns ? static_cast<double>(*run.duration_ns) / 1e9 : 0.0;
}

// Times in seconds with at most three decimals, as the importers' schemas take them.
std::string time_attribute(double seconds) { return fmt::format("time=\"{:.3f}\"", seconds); }

// The class CI systems group a device's runs under; runs with faults injected and replays are
// classes of their own, so they never count among a board's tests unmarked.
std::string class_name(const DeviceSummary& device) {
  return fmt::format("zel.{}.{}{}{}", device.host, device.device,
                     device.injected ? " (faults injected)" : "",
                     device.replay ? " (replays)" : "");
}

// The suite's first start as a date and time without a zone (UTC), the form importers take:
// none when there is no start or its year is not one of the four digits that form allows.
std::optional<std::string> timestamp(const DeviceSummary& device) {
  const auto started = device.in_order.front()->started;
  if (!started) return std::nullopt;
  const auto seconds = static_cast<std::time_t>(std::floor(*started));
  std::tm time{};
  if (::gmtime_r(&seconds, &time) == nullptr || time.tm_year + 1900 < 1 ||
      time.tm_year + 1900 > 9999) {
    return std::nullopt;
  }
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}", time);
}

void write_property(const char* name, const std::string& value, std::ostream& out,
                    std::string_view indent = "      ") {
  out << fmt::format("{}<property name=\"{}\" value=\"{}\"/>\n", indent, name, markup_text(value));
}

// Times on the simulated device are its virtual clock's, not the time the run took.
bool virtual_time(const DeviceSummary& device) {
  return std::ranges::any_of(device.in_order, &RunRecord::virtual_time);
}

void write_properties(const DeviceSummary& device, bool timestamped, std::ostream& out) {
  out << "    <properties>\n";
  write_property("host", device.host, out);
  write_property("device", device.device, out);
  if (!device.campaign.empty()) write_property("campaign", device.campaign, out);
  write_property("faults_injected", device.injected ? "true" : "false", out);
  write_property("time_is_virtual", virtual_time(device) ? "true" : "false", out);
  // A start the timestamp cannot carry is kept as the report wrote it.
  const std::string& started_at = device.in_order.front()->started_at;
  if (!timestamped && !started_at.empty()) write_property("started_at", started_at, out);
  out << "    </properties>\n";
}

// How many digits a suite's case names take: those of the campaign's planned runs (or of its
// largest sequence when no campaign file was read), at least four. Names sorted as text then
// keep the runs' order, and a run keeps its name from one build to the next.
std::size_t sequence_width(const DeviceSummary& device, const CampaignTotals& totals) {
  std::uint64_t largest = 0;
  for (const RunRecord* run : device.in_order) largest = std::max(largest, run->sequence);
  for (const CampaignAccount& account : totals.campaigns) {
    if (!device.campaign.empty() && account.campaign.id == device.campaign)
      largest = std::max(largest, account.campaign.repeat);
  }
  return std::max<std::size_t>(MIN_SEQUENCE_DIGITS, fmt::formatted_size("{}", largest));
}

// "run 0007"; a sequence met again in the suite (single runs without a campaign each have 1)
// is "run 0001 (2)", so no two cases of a class share a name.
class CaseNames {
 public:
  explicit CaseNames(std::size_t width) : width_(width) {}
  std::string next(const RunRecord& run) {
    const std::uint64_t seen = ++seen_[run.sequence];
    std::string name = fmt::format("run {:0{}}", run.sequence, width_);
    return seen == 1 ? name : fmt::format("{} ({})", name, seen);
  }

 private:
  std::size_t width_;
  std::map<std::uint64_t, std::uint64_t> seen_;
};

// When the run started and whether its time is virtual: kept out of the name, which stays
// the same from one build to the next.
void write_case_properties(const RunRecord& run, std::ostream& out) {
  if (run.started_at.empty() && !run.virtual_time) return;
  const std::string_view indent = "        ";
  out << "      <properties>\n";
  if (!run.started_at.empty()) write_property("started_at", run.started_at, out, indent);
  if (run.virtual_time) write_property("time_is_virtual", "true", out, indent);
  out << "      </properties>\n";
}

void write_case(const DeviceSummary& device, const RunRecord& run, const std::string& name,
                std::ostream& out) {
  out << fmt::format("    <testcase name=\"{}\" classname=\"{}\" {}>\n", markup_text(name),
                     markup_text(class_name(device)), time_attribute(seconds(run)));
  write_case_properties(run, out);
  if (run.result != "pass") {
    const char* element = is_failure(run) ? "failure" : "error";
    const std::string body = run.report.empty() ? run.error : run.report;
    out << fmt::format("      <{0} message=\"{1}\" type=\"{2}\">{3}</{0}>\n", element,
                       markup_text(run.error), markup_text(run.result), markup_text(body));
    out << fmt::format("      <system-out>{}</system-out>\n", markup_text(run.path));
  }
  out << "    </testcase>\n";
}

// Each report that could not be read is an error of its own, so CI shows it.
void write_unreadable(std::span<const UnreadableReport> unreadable, std::ostream& out) {
  if (unreadable.empty()) return;
  out << fmt::format(
      "  <testsuite name=\"reports that could not be read\" tests=\"{0}\" failures=\"0\" "
      "errors=\"{0}\" skipped=\"0\" time=\"0.000\">\n",
      unreadable.size());
  for (const UnreadableReport& report : unreadable) {
    out << fmt::format(
        "    <testcase name=\"{0}\" classname=\"zel.unreadable\" time=\"0.000\">\n"
        "      <error message=\"{1}\" type=\"unreadable\">{1}</error>\n    </testcase>\n",
        markup_text(report.path), markup_text(report.reason));
  }
  out << "  </testsuite>\n";
}

// The campaigns suite's cases: one per campaign, and one per campaign named whose file was
// not read.
std::size_t campaign_cases(const CampaignTotals& totals) {
  return totals.campaigns.size() + totals.without_file.size();
}

// Its errors: each campaign that did not run as planned, and each whose file was not read.
std::size_t campaign_errors(const CampaignTotals& totals) {
  return static_cast<std::size_t>(std::ranges::count_if(
             totals.campaigns, [](const CampaignAccount& account) { return !account.sound(); })) +
         totals.without_file.size();
}

// A test case per campaign: an error when it did not end as planned (interrupted, a worker
// lost, runs missing or unplanned), so CI counts what never ran.
void write_campaign_suite(const CampaignTotals& totals, std::ostream& out) {
  if (totals.campaigns.empty()) return;
  out << fmt::format(
      "  <testsuite name=\"campaigns\" tests=\"{}\" failures=\"0\" errors=\"{}\" skipped=\"0\" "
      "{}>\n",
      campaign_cases(totals), campaign_errors(totals), time_attribute(0));
  for (const CampaignAccount& account : totals.campaigns) {
    out << fmt::format("    <testcase name=\"campaign {}\" classname=\"zel.campaigns.{}\" {}",
                       markup_text(account.campaign.id), markup_text(account.campaign.host),
                       time_attribute(0));
    if (account.sound()) {
      out << "/>\n";
      continue;
    }
    std::string body;
    for (const MissingRuns& missing : account.missing_by_device) {
      body += fmt::format("{}: {} runs missing ({})\n", missing.device, missing.runs, missing.why);
    }
    for (const UnplannedRuns& unplanned : account.unplanned_by_device) {
      body += fmt::format("{}: {} runs unplanned ({})\n", unplanned.device, unplanned.runs,
                          unplanned.why);
    }
    out << fmt::format(">\n      <error message=\"{}\" type=\"{}\">{}</error>\n    </testcase>\n",
                       markup_text(account.line()), markup_text(account.campaign.status),
                       markup_text(body));
  }
  for (const CampaignWithoutFile& campaign : totals.without_file) {
    out << fmt::format(
        "    <testcase name=\"campaign {0}\" classname=\"zel.campaigns\" {1}>\n      <error "
        "message=\"{2} runs of campaign {0}, whose campaign file was not read\" "
        "type=\"unplanned\"/>\n    </testcase>\n",
        markup_text(campaign.id), time_attribute(0), campaign.runs);
  }
  out << "  </testsuite>\n";
}

}  // namespace

void write_junit(const Summary& summary, std::span<const UnreadableReport> unreadable,
                 std::ostream& out) {
  std::uint64_t failures = 0, errors = unreadable.size();
  for (const DeviceSummary& device : summary.devices) {
    for (const RunRecord* run : device.in_order) {
      failures += is_failure(*run);
      errors += is_error(*run);
    }
  }
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::size_t unsound_campaigns = campaign_errors(summary.campaigns);
  out << fmt::format("<testsuites name=\"zel\" tests=\"{}\" failures=\"{}\" errors=\"{}\">\n",
                     summary.runs + unreadable.size() + campaign_cases(summary.campaigns), failures,
                     errors + unsound_campaigns);
  for (const DeviceSummary& device : summary.devices) {
    std::uint64_t device_failures = 0, device_errors = 0;
    double time = 0;
    for (const RunRecord* run : device.in_order) {
      device_failures += is_failure(*run);
      device_errors += is_error(*run);
      time += seconds(*run);
    }
    const auto started = timestamp(device);
    out << fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"{}\" skipped=\"0\" {} "
        "hostname=\"{}\"{}>\n",
        markup_text(device.label()), device.runs, device_failures, device_errors,
        time_attribute(time), markup_text(device.host),
        started ? fmt::format(" timestamp=\"{}\"", *started) : "");
    write_properties(device, started.has_value(), out);
    CaseNames names(sequence_width(device, summary.campaigns));
    for (const RunRecord* run : device.in_order) write_case(device, *run, names.next(*run), out);
    out << "  </testsuite>\n";
  }
  write_unreadable(unreadable, out);
  write_campaign_suite(summary.campaigns, out);
  out << "</testsuites>\n";
}

}  // namespace zel
