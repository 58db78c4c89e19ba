/*
 * Writes a run's identity and its outcome as compact JSON lines and reads them back. RecordedRun
 * carries the command line, device, arguments and inputs; RecordedEnd carries the exit status,
 * faults, warnings and refusals. Each read parses the text as one JSON object and checks the
 * fields in a fixed order, failing on the first that is missing or of the wrong kind with text
 * such as "no "device" object". Each text() writes those same fields under the same names, so its
 * output is what read() accepts.
 */
#include "trace_account.hpp"

#include <fmt/format.h>

#include "run_result.hpp"
#include "zel_base/try.hpp"

namespace zel {
namespace {

using json = nlohmann::ordered_json;

std::string compact(const json& object) {
  // Single-line output with non-ASCII kept as is; invalid UTF-8 is replaced rather than throwing,
  // so any recorded text can be written.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The field `name` of `object`, of the kind `is` tells.
template <class Is>
std::expected<const json*, std::string> field(const json& object, const char* name, Is is,
                                              const char* kind) {
  const auto found = object.find(name);
  if (found == object.end() || !is(*found)) {
    return std::unexpected(fmt::format("no \"{}\" {}", name, kind));
  }
  return &*found;
}

const auto is_object = [](const json& value) { return value.is_object(); };
const auto is_array = [](const json& value) { return value.is_array(); };

std::expected<std::vector<std::string>, std::string> texts(const json& object, const char* name) {
  ZEL_TRY_ASSIGN(const json* list, field(object, name, is_array, "list"));
  std::vector<std::string> texts;
  for (const json& text : *list) {
    // One non-text element fails the whole list; an empty list is accepted.
    if (!text.is_string()) return std::unexpected(fmt::format("\"{}\" holds a non-text", name));
    texts.push_back(text);
  }
  return texts;
}

std::expected<json, std::string> parsed(std::string_view run) {
  // With exceptions off, bad text parses to a discarded value, which is not an object and so fails
  // the same way as valid JSON of another kind.
  json object = json::parse(run, nullptr, false);
  if (!object.is_object()) return std::unexpected("the run is not a JSON object");
  return object;
}

}  // namespace

RecordedRun RecordedRun::of(const RunIdentity& identity, std::span<const std::string> arguments) {
  return {identity.command_line,
          identity.device,
          {arguments.begin(), arguments.end()},
          identity.inputs};
}

std::expected<RecordedRun, std::string> RecordedRun::read(std::string_view run) {
  ZEL_TRY_ASSIGN(const json object, parsed(run));
  RecordedRun recorded;
  ZEL_TRY_ASSIGN(recorded.command_line, texts(object, "command_line"));
  ZEL_TRY_ASSIGN(const json* device, field(object, "device", is_object, "object"));
  ZEL_TRY_ASSIGN(recorded.arguments, texts(object, "arguments"));
  ZEL_TRY_ASSIGN(const json* inputs, field(object, "inputs", is_array, "list"));
  recorded.device = *device;
  recorded.inputs = *inputs;
  return recorded;
}

std::string RecordedRun::text() const {
  return compact({{"command_line", command_line},
                  {"device", device},
                  {"arguments", arguments},
                  {"inputs", inputs}});
}

RecordedEnd RecordedEnd::of(const RunOutcome& outcome) {
  return {outcome.exit_status, outcome.faults, outcome.warnings, outcome.refusals};
}

std::expected<RecordedEnd, std::string> RecordedEnd::read(std::string_view run) {
  ZEL_TRY_ASSIGN(const json object, parsed(run));
  RecordedEnd recorded;
  // Only a status some run ends with: the verdict of a replay rests on it.
  const auto is_status = [](const json& value) {
    // An integer that result_of_status does not map to a result is refused as if the field were
    // absent, and the message lists the statuses that are allowed.
    return value.is_number_integer() && result_of_status(value.get<std::int64_t>());
  };
  ZEL_TRY_ASSIGN(const json* status,
                 field(object, "exit_status", is_status,
                       fmt::format("of a run ({})", result_statuses_text()).c_str()));
  ZEL_TRY_ASSIGN(const json* faults, field(object, "faults", is_array, "list"));
  ZEL_TRY_ASSIGN(recorded.warnings, texts(object, "warnings"));
  ZEL_TRY_ASSIGN(recorded.refusals, texts(object, "refusals"));
  recorded.exit_status = status->get<int>();
  recorded.faults = *faults;
  return recorded;
}

std::string RecordedEnd::text() const {
  return compact({{"exit_status", exit_status},
                  {"faults", faults},
                  {"warnings", warnings},
                  {"refusals", refusals}});
}

}  // namespace zel
