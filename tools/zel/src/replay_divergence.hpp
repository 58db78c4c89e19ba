#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "zel_driver/replay_backend.hpp"

namespace zel {

// How `zel replay` shows where a run departed from the trace at `path`:
//
//   zel replay: "t.jsonl": the run departed from the trace at event 1234 (line 1235), in phase
//   poison:
//     recorded by zel 0.5.0 (fd322584b4a0), replayed by zel 0.6.0 (0c1d2e3f4a5b)
//       line 1232  {"t_ns":…,"op":"load",…}
//       …
//     - line 1235  {"t_ns":…,"op":"store","offset":"0x3b7dc","value":"0x80000"}
//     + the stack  {"op":"store","offset":"0x3b7dc","value":"0x80004"}
// `provenance` is said after the first line (provenance()).
std::string divergence_block(const zel_driver::ReplayDivergence& divergence,
                             const std::string& path, const std::string& provenance);

// "  recorded by zel 0.5.0 (fd322584b4a0), replayed by zel 0.6.0 (0c1d2e3f4a5b)\n" when the zel
// that recorded the trace (its first line) is another build than this one; empty otherwise.
std::string provenance(const zel_driver::TraceHeader& recorder);

// The same for the report: event, line, phase, recorded and made (each a trace line's object,
// or null), before (trace lines' objects).
nlohmann::ordered_json divergence_json(const zel_driver::ReplayDivergence& divergence);

}  // namespace zel
