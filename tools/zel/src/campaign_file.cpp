/*
 * Converts campaign records between the Campaign struct and their JSON files, and makes the ids
 * and signal names stored in them. campaign_json writes the end fields only once the status is no
 * longer running, and write_campaign_file puts the text in place through an OutputFile commit.
 * parse_campaign checks size, JSON and schema, then reads each field through campaign_of, and
 * turns every library exception into an error message. runs_planned is written but never read
 * back; it is recomputed from devices and repeat.
 */
#include "campaign_file.hpp"

#include <signal.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "zel_base/output_file.hpp"

namespace zel {
namespace {

using json = nlohmann::ordered_json;

// A campaign file holds a plan of a few hundred devices at most; anything far larger is not
// one, and is not parsed.
constexpr std::size_t CAMPAIGN_LIMIT = 4 << 20;

// signal and exit_status are left out when unset, and worker_of reads both back as optional.
json worker_json(const WorkerEnd& worker) {
  json entry = {{"device", worker.device},
                {"runs_done", worker.runs_done},
                {"passed", worker.passed},
                {"ended", worker.ended}};
  if (!worker.signal.empty()) entry["signal"] = worker.signal;
  if (worker.exit_status) entry["exit_status"] = *worker.exit_status;
  return entry;
}

// The text at `key` when there is one: a field of another type is an error (json::exception).
std::string optional_text(const json& object, const char* key) {
  // An absent key gives the empty string, which is also what the writers leave out, so absent and
  // empty read alike.
  const auto found = object.find(key);
  return found == object.end() ? std::string() : found->get<std::string>();
}

// A count: an unsigned integer, never a fraction or a number out of range (json::exception).
std::uint64_t count_at(const json& object, const char* key) {
  const json& value = object.at(key);
  // nlohmann keeps non-negative JSON integers as unsigned, so 5 passes while -1, 2.5 and "5" are
  // refused. at throws when the key is missing.
  if (!value.is_number_unsigned()) throw json::type_error::create(302, "not a count", nullptr);
  return value.get<std::uint64_t>();
}

WorkerEnd worker_of(const json& entry) {
  WorkerEnd worker{.device = entry.at("device").get<std::string>(),
                   .runs_done = count_at(entry, "runs_done"),
                   .passed = count_at(entry, "passed"),
                   .ended = entry.at("ended").get<std::string>(),
                   .signal = optional_text(entry, "signal")};
  if (entry.contains("exit_status")) {
    const json& status = entry.at("exit_status");
    // Checked in 64 bits before narrowing, so 3000000000 is refused rather than wrapped into an
    // int. A fraction fails is_number_integer.
    if (!status.is_number_integer() || status.get<std::int64_t>() < INT32_MIN ||
        status.get<std::int64_t>() > INT32_MAX) {
      throw json::type_error::create(302, "not an exit status", nullptr);
    }
    worker.exit_status = status.get<int>();
  }
  return worker;
}

// Required fields go through at and optional texts through optional_text. Any missing or mistyped
// field throws json::exception, which parse_campaign catches.
Campaign campaign_of(const json& file) {
  Campaign campaign{
      .id = file.at("campaign").get<std::string>(),
      .host = file.at("host").get<std::string>(),
      .version = file.at("version").get<std::string>(),
      .source_revision = file.at("source_revision").get<std::string>(),
      .kernel_release = optional_text(file, "kernel_release"),
      .started_at = file.at("started_at").get<std::string>(),
      .command_line = file.at("command_line").get<std::vector<std::string>>(),
      .repeat = count_at(file, "repeat"),
      .until_fail = file.at("until_fail").get<bool>(),
      .inputs = file.at("inputs"),
      .status = file.at("status").get<std::string>(),
      .result = optional_text(file, "result"),
      .reason = optional_text(file, "reason"),
      .signal = optional_text(file, "signal"),
      .ended_at = optional_text(file, "ended_at"),
  };
  // Each device entry is kept whole and only its identity is checked, so device_identities finds
  // one in every parsed device.
  for (const json& device : file.at("devices")) {
    device.at("identity").get<std::string>();  // every device is named
    campaign.devices.push_back(device);
  }
  // A running campaign's file has no runs_done or workers, so these stay 0 and empty.
  if (file.contains("runs_done")) campaign.runs_done = count_at(file, "runs_done");
  if (file.contains("workers")) {
    for (const json& worker : file.at("workers")) campaign.workers.push_back(worker_of(worker));
  }
  return campaign;
}

}  // namespace

std::string new_campaign_id() {
  const auto now = std::chrono::system_clock::now();
  std::uint32_t random = 0;
  // Without the random part, two campaigns started in one second would share an id; the
  // process id and the clock's finest digits stand in when the kernel cannot give one.
  if (::getrandom(&random, sizeof random, 0) != sizeof random) {
    // Used when getrandom fails or returns fewer than 4 bytes: the process id XORed with the
    // clock's tick count, cut to 32 bits.
    random = static_cast<std::uint32_t>(::getpid()) ^
             static_cast<std::uint32_t>(now.time_since_epoch().count());
  }
  // time_t drops the sub-second part, so the time is in UTC to the second; {:08x} pads the random
  // part to 8 hex digits, giving every id the same length.
  return fmt::format("{:%Y%m%dT%H%M%S}Z-{:08x}",
                     fmt::gmtime(std::chrono::system_clock::to_time_t(now)), random);
}

std::string signal_name(int signal) {
  // sigabbrev_np gives the name without its SIG prefix, or null for a number it does not know.
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? fmt::format("SIG{}", abbreviation)
                                 : fmt::format("signal {}", signal);
}

std::vector<std::string> Campaign::device_identities() const {
  std::vector<std::string> identities;
  // at throws for a device without an identity; campaign_of refuses such files, so only a Campaign
  // built otherwise can reach this.
  for (const json& device : devices) identities.push_back(device.at("identity").get<std::string>());
  return identities;
}

json campaign_json(const Campaign& campaign) {
  json file = {
      {"schema", CAMPAIGN_SCHEMA},
      {"campaign", campaign.id},
      {"host", campaign.host},
      {"version", campaign.version},
      {"source_revision", campaign.source_revision},
      {"kernel_release", campaign.kernel_release},
      {"started_at", campaign.started_at},
      {"command_line", campaign.command_line},
      {"devices", campaign.devices},
      {"repeat", campaign.repeat},
      {"until_fail", campaign.until_fail},
      {"runs_planned", campaign.runs_planned()},
      {"inputs", campaign.inputs},
      {"status", campaign.status},
  };
  // A running campaign's file stops at its status. Once ended, ended_at, runs_done and workers are
  // always written, and the other end fields only when set.
  if (campaign.status == CAMPAIGN_RUNNING) return file;
  if (!campaign.result.empty()) file["result"] = campaign.result;
  if (!campaign.reason.empty()) file["reason"] = campaign.reason;
  if (!campaign.signal.empty()) file["signal"] = campaign.signal;
  file["ended_at"] = campaign.ended_at;
  file["runs_done"] = campaign.runs_done;
  json workers = json::array();
  for (const WorkerEnd& worker : campaign.workers) workers.push_back(worker_json(worker));
  file["workers"] = std::move(workers);
  return file;
}

std::expected<Campaign, std::string> parse_campaign(std::string_view text) {
  if (text.size() > CAMPAIGN_LIMIT) {
    return std::unexpected(
        fmt::format("larger than {} bytes: not a campaign file", CAMPAIGN_LIMIT));
  }
  // With exceptions off, malformed text gives a discarded value instead of throwing. A valid array
  // or scalar is refused too.
  const json file = json::parse(text, nullptr, false);
  if (file.is_discarded() || !file.is_object()) return std::unexpected("not JSON");
  // contains comes first because operator[] on a const json with a missing key is undefined. A
  // schema of any other value or type is refused.
  if (!file.contains("schema") || file["schema"] != CAMPAIGN_SCHEMA) {
    return std::unexpected(fmt::format("no schema {}: not a campaign file", CAMPAIGN_SCHEMA));
  }
  Campaign campaign;
  try {
    campaign = campaign_of(file);
  } catch (const json::exception& error) {
    // A field missing or of another type: what the library says names it.
    return std::unexpected(fmt::format("not a campaign file: {}", error.what()));
  }
  // Runs planned are counted in 64 bits: a plan past them is no campaign zel ran.
  if (campaign.repeat > UINT64_MAX / std::max<std::uint64_t>(campaign.devices.size(), 1)) {
    // Keeps devices.size() * repeat in runs_planned from overflowing: with 4 devices, repeat may
    // be at most UINT64_MAX / 4. With no devices the divisor is 1, so any repeat passes and 0 runs
    // are planned.
    return std::unexpected("not a campaign file: more runs planned than can be counted");
  }
  return campaign;
}

std::expected<void, std::string> write_campaign_file(const std::string& folder,
                                                     const Campaign& campaign) {
  const std::string path =
      (std::filesystem::path(folder) / fmt::format("{}{}", campaign.id, CAMPAIGN_FILE_SUFFIX))
          .string();
  // open needs a stream as its second argument; what it writes there is dropped, since failures
  // come back through the expected.
  std::ostringstream unused;
  auto file = zel_base::OutputFile::open(path, unused, std::size_t{1} << 16);
  if (!file) return std::unexpected(file.error());
  // Indent 2, with ensure_ascii off so non-ASCII text stays UTF-8. The replace handler puts U+FFFD
  // for invalid UTF-8 in strings instead of throwing, so bad bytes in a device or command line
  // cannot stop the write.
  file->stream() << campaign_json(campaign).dump(2, ' ', false, json::error_handler_t::replace)
                 << '\n';
  // The write only counts once the commit succeeds; a failure returns its reason as text.
  if (auto committed = file->commit(); !committed) {
    return std::unexpected(committed.error().reason());
  }
  return {};
}

}  // namespace zel
