#include "report_reading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "report_parse.hpp"
#include "report_walk.hpp"
#include "run_report.hpp"
#include "run_result.hpp"
#include "zel_base/error.hpp"
#include "zel_base/os_error.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel {
namespace {

using nlohmann::json;

// A report is a page of JSON, up to about 16 MiB when its check failure lists a million words;
// a file larger is not one, and is not read whole.
constexpr std::size_t REPORT_LIMIT = 16 << 20;
// What one file can cost while it is parsed: its text, the texts of the values held at once
// (within the text's size) and its words (40 bytes each, one per 12 bytes of text at most).
constexpr std::size_t FILE_MEMORY_BOUND = 2 * REPORT_LIMIT + REPORT_LIMIT / 12 * 40;

// Files parsed at once: one per core, no more than the free memory holds at the bound, and
// at least 64 files each, since a thread costs more than a small report.
std::size_t parse_workers(std::size_t files) {
  const long free_pages = ::sysconf(_SC_AVPHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  const std::size_t by_memory = free_pages > 0 && page > 0
                                    ? static_cast<std::size_t>(free_pages) *
                                          static_cast<std::size_t>(page) / FILE_MEMORY_BOUND
                                    : 1;
  return std::max<std::size_t>(
      1, std::min({std::size_t{std::thread::hardware_concurrency()}, by_memory, files / 64}));
}

// A report is read field by field and every field may be missing or of another type: nothing
// here indexes a member it has not found, so a malformed report is read as far as it goes.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found != object.end() ? &*found : nullptr;
}

// The text at `key`; `fallback` when there is none, or it is empty.
std::string text_at(const json& object, const char* key, std::string fallback = {}) {
  const json* found = member(object, key);
  if (found == nullptr || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return fallback;
  }
  return found->get<std::string>();
}

std::optional<std::uint64_t> unsigned_at(const json& object, const char* key) {
  const json* found = member(object, key);
  if (found == nullptr || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

// Where the run's last phase ended on its clock: how long the run took.
std::optional<std::uint64_t> run_duration(const json& report) {
  const json* phases = member(report, "phases");
  if (phases == nullptr || !phases->is_array() || phases->empty()) return std::nullopt;
  const auto start = unsigned_at(phases->back(), "start_ns");
  const auto duration = unsigned_at(phases->back(), "duration_ns");
  if (!start || !duration) return std::nullopt;
  return *start + *duration;
}

// "2026-12-10T22:05:01.123Z" in seconds since 1970.
std::optional<double> seconds_of(const std::string& text) {
  std::tm time{};
  int milliseconds = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &time.tm_year, &time.tm_mon,
                  &time.tm_mday, &time.tm_hour, &time.tm_min, &time.tm_sec, &milliseconds) != 7) {
    return std::nullopt;
  }
  time.tm_year -= 1900;
  time.tm_mon -= 1;
  return static_cast<double>(::timegm(&time)) + milliseconds / 1000.0;
}

// What tells the run's inputs apart: each one's digest (or its path, without one), in order.
std::string inputs_of(const json& report) {
  const json* inputs = member(report, "inputs");
  std::string key;
  if (inputs == nullptr || !inputs->is_array()) return key;
  for (const json& input : *inputs) {
    if (!key.empty()) key += ',';
    key += text_at(input, "sha256", text_at(input, "path"));
  }
  return key;
}

std::vector<std::string> texts_at(const json& report, const char* key) {
  std::vector<std::string> texts;
  const json* list = member(report, key);
  if (list == nullptr || !list->is_array()) return texts;
  for (const json& text : *list) {
    if (text.is_string()) texts.push_back(text.get<std::string>());
  }
  return texts;
}

// The device's name on its host: its identity, or what a report of zel 0.5 says of it.
std::string device_of(const json& report) {
  const json* device = member(report, "device");
  if (device == nullptr) return "unknown";
  std::string identity = text_at(*device, "identity");
  if (identity.empty()) identity = text_at(*device, "path");
  return identity.empty() ? text_at(*device, "kind", "unknown") : identity;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::optional<std::string> read_file(const std::string& path, std::string& reason) {
  const zel_base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat status;
  if (!file || ::fstat(file.get(), &status) != 0) {
    reason = zel_base::OsError::last().reason();
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    reason = "not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(status.st_size) > REPORT_LIMIT) {
    reason = fmt::format("larger than {} bytes: not a run report", REPORT_LIMIT);
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = zel_base::OsError::last().reason();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace

std::optional<RunRecord> parse_report(std::string_view text, std::string path,
                                      std::string& reason) {
  std::string refused;
  ParsedReport parsed = parse_report_text(text, refused);
  if (!refused.empty()) {
    reason = std::move(refused);
    return std::nullopt;
  }
  const json& report = parsed.json;
  if (report.is_discarded() || !report.is_object()) {
    reason = "not JSON";
    return std::nullopt;
  }
  const std::string schema = text_at(report, "schema");
  if (schema != REPORT_SCHEMA) {
    reason = schema.empty()
                 ? std::string("no schema: not a run report")
                 : fmt::format("schema {} is not {}", zel_base::debug_quote(schema), REPORT_SCHEMA);
    return std::nullopt;
  }
  RunRecord run{.path = std::move(path)};
  run.result = text_at(report, "result");
  const json* exit_status = member(report, "exit_status");
  if (run.result.empty() || exit_status == nullptr || !exit_status->is_number_integer()) {
    reason = "no result or exit status";
    return std::nullopt;
  }
  if (!result_named(run.result)) {
    reason = fmt::format("result {} is none of {}", zel_base::debug_quote(run.result),
                         result_names_text());
    return std::nullopt;
  }
  run.exit_status = exit_status->get<std::int64_t>();
  run.host = text_at(report, "host", "unknown");
  run.device = device_of(report);
  if (const json* device = member(report, "device"))
    run.virtual_time = text_at(*device, "kind") == "simulated";
  const json* faults = member(report, "faults");
  run.injected = faults != nullptr && faults->is_array() && !faults->empty();
  const json* recorded = member(report, "recorded");
  run.replay = recorded != nullptr && recorded->is_object();
  run.started_at = text_at(report, "started_at");
  run.started = seconds_of(run.started_at);
  run.sequence = unsigned_at(report, "sequence").value_or(1);
  run.duration_ns = run_duration(report);
  run.campaign = text_at(report, "campaign");
  run.version = text_at(report, "version");
  run.source_revision = text_at(report, "source_revision");
  run.kernel_release = text_at(report, "kernel_release");
  run.inputs = inputs_of(report);
  run.warnings = texts_at(report, "warnings");
  if (const json* reset = member(report, "reset"))
    run.reset_ns = unsigned_at(*reset, "duration_ns");
  if (const json* error = member(report, "error")) run.error = text_at(*error, "debug");
  if (const json* failure = member(report, "check_failure")) {
    run.report = text_at(*failure, "report");
    if (run.error.empty()) run.error = first_line(run.report);
    run.words = std::move(parsed.words);
  }
  const json* refusals = member(report, "refusals");
  if (run.result == "refused" && run.error.empty() && refusals != nullptr && refusals->is_array() &&
      !refusals->empty() && refusals->front().is_string()) {
    run.error = "refused: " + refusals->front().get<std::string>();
  }
  // Every run that did not pass has a line that says how, if only its result.
  if (run.result != RUN_RESULTS[0] && run.error.empty()) run.error = run.result;
  return run;
}

ReadReports read_reports(std::span<const std::string> paths) {
  ReadReports read;
  std::vector<std::string> files;
  ReportWalk walk(files, read.unreadable);
  for (const std::string& path : paths) walk.walk(path);
  // A fleet's reports run to the hundred thousand: parsed on several cores, each file into its
  // own place, then taken in path order, so the result is the same however the work was split.
  std::vector<std::optional<RunRecord>> runs(files.size());
  std::vector<std::string> reasons(files.size());
  std::vector<std::expected<Campaign, std::string>> campaigns(files.size(),
                                                              std::unexpected(std::string()));
  const std::size_t workers = parse_workers(files.size());
  {
    std::vector<std::jthread> threads;
    for (std::size_t worker = 0; worker < workers; ++worker) {
      threads.emplace_back([&, worker] {
        for (std::size_t i = worker; i < files.size(); i += workers) {
          if (const auto text = read_file(files[i], reasons[i])) {
            if (files[i].ends_with(CAMPAIGN_FILE_SUFFIX)) {
              campaigns[i] = parse_campaign(*text);
              if (!campaigns[i]) reasons[i] = campaigns[i].error();
            } else {
              runs[i] = parse_report(*text, files[i], reasons[i]);
            }
          }
        }
      });
    }
  }
  read.runs.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (runs[i]) {
      read.runs.push_back(std::move(*runs[i]));
    } else if (campaigns[i]) {
      read.campaigns.push_back(std::move(*campaigns[i]));
    } else {
      read.unreadable.push_back({std::move(files[i]), std::move(reasons[i])});
    }
  }
  std::ranges::stable_sort(read.unreadable, {}, &UnreadableReport::path);
  return read;
}

}  // namespace zel
