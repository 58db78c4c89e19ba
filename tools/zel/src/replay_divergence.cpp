/*
 * Turns a replay divergence, where the replayed run's call left the recorded trace, into the text
 * block `zel replay` prints and into a JSON object for the report. Both divergence_block and
 * divergence_json annotate the recorded event and the stack's call through reached(), and both
 * name the first differing field from differing_field(). Calls and events are rendered with
 * call_text or event_text and parsed back as ordered JSON, so field order follows the rendered
 * text. The provenance() line reaches divergence_block only through DepartureNotes::provenance, so
 * it has to be computed before the block is built.
 */
#include "replay_divergence.hpp"

#include <fmt/format.h>

#include "zel_base/error.hpp"
#include "zel_base/version.hpp"
#include "zel_driver/register_names.hpp"

namespace zel {
namespace {

using json = nlohmann::ordered_json;
using zel_driver::call_text;
using zel_driver::event_text;
using zel_driver::TracedCall;
using zel_driver::TraceEvent;

// The third argument turns exceptions off, so a line that is not JSON gives nlohmann's discarded
// value instead of throwing.
json object_of(const std::string& line) { return json::parse(line, nullptr, false); }

// What a register access reaches, in the stack's own words: the tile-memory word a load of a
// debug window reads, or the register's name; empty for anything else.
std::string reached(const TracedCall& call, const TileWordReads* words) {
  // Stays empty for any call that is neither a load nor a store, which makes the result empty.
  std::optional<std::uint32_t> offset;
  if (const auto* load = std::get_if<zel_driver::traced::Load>(&call)) {
    offset = load->offset;
    if (offset && words != nullptr) {
      // For a load, a tile word known at this offset is returned in place of the register name. A
      // store is only ever named by its register.
      if (auto word = words->word_read(*offset)) return std::move(*word);
    }
  } else if (const auto* store = std::get_if<zel_driver::traced::Store>(&call)) {
    offset = store->offset;
  }
  if (!offset) return {};
  // An offset with no register name gives empty, so the line goes out without annotation.
  return zel_driver::register_name(*offset).value_or("");
}

std::string annotated(std::string line, const std::string& reach) {
  return reach.empty() ? line : line + "  " + reach;
}

json object_with_reach(const std::string& line, const std::string& reach) {
  json object = object_of(line);
  // "register" is added only when something was reached, so an object without it named nothing.
  if (!reach.empty()) object["register"] = reach;
  return object;
}

}  // namespace

std::string differing_field(const zel_driver::ReplayDivergence& divergence) {
  // When one side has no call (the recorded run ended, or the stack's did), there is no pair to
  // compare.
  if (!divergence.recorded || !divergence.made) return {};
  // Both sides go through call_text, so only the call's own fields are compared, not what
  // event_text adds around the recorded call.
  const json recorded = object_of(call_text(divergence.recorded->call));
  const json made = object_of(call_text(*divergence.made));
  // The fields a call has follow from its op and request, both compared first.
  for (const auto& [key, value] : recorded.items()) {
    const auto other = made.find(key);
    if (other == made.end() || *other != value) return key;
  }
  // A field the recorded call has not: a barrier that announced nothing, say.
  for (const auto& [key, value] : made.items()) {
    if (!recorded.contains(key)) return key;
  }
  // Identical objects give empty, and divergence_block then prints no field line.
  return {};
}

std::string divergence_block(const zel_driver::ReplayDivergence& divergence,
                             const std::string& path, const DepartureNotes& notes) {
  std::string block =
      fmt::format("zel replay: {}: the run departed from the trace at event {} (line {})",
                  zel_base::debug_quote(path), divergence.event, divergence.line);
  if (!notes.phase.empty()) block += fmt::format(", in phase {}", notes.phase);
  // provenance is either empty or one whole line ending in a newline, so it sits between the
  // heading and the earlier events.
  block += ":\n" + notes.provenance;
  // Earlier events, four spaces in, give context before the "-" recorded line and the "+" line of
  // the stack's call.
  for (const TraceEvent& event : divergence.before) {
    block += fmt::format("    line {}  {}\n", event.line, event_text(event));
  }
  block +=
      fmt::format("  - line {}  {}\n", divergence.line,
                  divergence.recorded ? annotated(event_text(*divergence.recorded),
                                                  reached(divergence.recorded->call, notes.words))
                                      : "(the recorded run made no more calls)");
  block += fmt::format("  + the stack  {}\n",
                       divergence.made ? annotated(call_text(*divergence.made),
                                                   reached(*divergence.made, notes.words))
                                       : "(its run was over)");
  if (const std::string field = differing_field(divergence); !field.empty()) {
    block += fmt::format("  the stack's call differs in \"{}\"\n", field);
  }
  return block;
}

std::string provenance(const zel_driver::TraceHeader& recorder) {
  const std::string_view version = zel_base::version(), revision = zel_base::source_revision();
  // Matching version and source revision mean the same build, so no line is printed.
  if (recorder.version == version && recorder.source_revision == revision) return {};
  return fmt::format("  recorded by zel {} ({}), replayed by zel {} ({})\n",
                     zel_base::shown_text(recorder.version),
                     zel_base::shown_text(recorder.source_revision), version, revision);
}

json divergence_json(const zel_driver::ReplayDivergence& divergence, const DepartureNotes& notes) {
  json before = json::array();
  for (const TraceEvent& event : divergence.before) before.push_back(object_of(event_text(event)));
  // "recorded" and "made" become JSON null when that side had no call, and "field" is then an
  // empty string.
  return {
      {"event", divergence.event},
      {"line", divergence.line},
      {"phase", notes.phase},
      {"field", differing_field(divergence)},
      {"recorded", divergence.recorded
                       ? object_with_reach(event_text(*divergence.recorded),
                                           reached(divergence.recorded->call, notes.words))
                       : json()},
      {"made", divergence.made ? object_with_reach(call_text(*divergence.made),
                                                   reached(*divergence.made, notes.words))
                               : json()},
      {"before", std::move(before)},
  };
}

}  // namespace zel
