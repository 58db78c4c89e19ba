#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zel {

inline constexpr const char* CAMPAIGN_SCHEMA = "zel-campaign/1";
// A campaign file's name: its id and this; a run report's name never ends so.
inline constexpr std::string_view CAMPAIGN_FILE_SUFFIX = ".campaign.json";

// How a campaign ended, apart from whether its runs passed.
inline constexpr const char* CAMPAIGN_RUNNING = "running";  // or its parent was killed
inline constexpr const char* CAMPAIGN_COMPLETED = "completed";
inline constexpr const char* CAMPAIGN_INTERRUPTED = "interrupted";
inline constexpr const char* CAMPAIGN_ERROR = "error";
inline constexpr const char* CAMPAIGN_SKIPPED = "skipped";  // no run could start
// A fleet's host whose part failed before its runs (unreachable, no usable node, a step that
// failed): its record, written by the fleet's controller, plans runs that never ran.
inline constexpr const char* CAMPAIGN_HOST_FAILED = "host-failed";

// A new campaign's id: its start in UTC and a random part, so that campaigns started together
// on one host never share one ("20261213T050312Z-3f9a2c1b").
std::string new_campaign_id();

// "SIGTERM", or "signal 64" for a number without a name.
std::string signal_name(int signal);

// How one device's runs ended.
struct WorkerEnd {
  std::string device;  // its identity, as its reports give it
  std::uint64_t runs_done = 0, passed = 0;
  std::string ended;               // completed, interrupted, died, not started
  std::string signal;              // interrupted or died by it: "SIGTERM"
  std::optional<int> exit_status;  // died with it
};

// What a campaign planned, and once it is over, how it ended.
struct Campaign {
  std::string id;
  std::string host, version, source_revision, kernel_release, started_at;
  std::vector<std::string> command_line;
  std::vector<nlohmann::ordered_json> devices;  // identity, kind, and path or tiles
  std::uint64_t repeat = 1;
  bool until_fail = false;
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();  // as run reports give them

  std::string status = CAMPAIGN_RUNNING;
  std::string result;  // pass or fail, once ended
  std::string reason;  // error or skipped: why
  std::string signal;  // interrupted: the signal the campaign was stopped by
  std::string ended_at;
  std::uint64_t runs_done = 0;
  std::vector<WorkerEnd> workers;

  std::uint64_t runs_planned() const { return devices.size() * repeat; }
  // The identity of each planned device.
  std::vector<std::string> device_identities() const;
};

nlohmann::ordered_json campaign_json(const Campaign& campaign);

// A campaign file's text; why it is not one otherwise. Fields it does not know are ignored;
// every field it needs is checked for its type, so no file can make it throw.
std::expected<Campaign, std::string> parse_campaign(std::string_view text);

// Writes `campaign` whole into `folder` as ID.campaign.json (replacing the one written
// before); the reason when it could not be written.
std::expected<void, std::string> write_campaign_file(const std::string& folder,
                                                     const Campaign& campaign);

}  // namespace zel
