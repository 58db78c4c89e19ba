#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tile_word_reads.hpp"
#include "zel_driver/replay_backend.hpp"

namespace zel {

// What the replay knows of a departure beyond the trace: the stack's own phase when it made the
// call, the tile words the replayed run's register traffic was reading, and the line naming the
// zel that recorded the trace when it is another build (provenance()).
struct DepartureNotes {
  std::string phase;  // empty before the first
  const TileWordReads* words = nullptr;
  std::string provenance;
};

// How `zel replay` shows where a run departed from the trace at `path`:
//
//   zel replay: "t.jsonl": the run departed from the trace at event 1234 (line 1235), in phase
//   poison:
//     recorded by zel 0.5.0 (fd322584b4a0), replayed by zel 0.6.0 (0c1d2e3f4a5b)
//       line 1232  {"t_ns":…,"op":"load",…}
//       …
//     - line 1235  {"t_ns":…,"op":"store","offset":"0x3b7dc","value":"0x80000"}  tile 735
//     TILE_DEBUG_DATA
//     + the stack  {"op":"store","offset":"0x3b7dc","value":"0x80004"}  tile 735 TILE_DEBUG_DATA
//     the stack's call differs in "value"
std::string divergence_block(const zel_driver::ReplayDivergence& divergence,
                             const std::string& path, const DepartureNotes& notes);

// The same for the report: event, line, phase, field, recorded and made (each a trace line's
// object, or null, with "register" naming what it reads or writes), before (trace lines'
// objects).
nlohmann::ordered_json divergence_json(const zel_driver::ReplayDivergence& divergence,
                                       const DepartureNotes& notes);

// "  recorded by zel 0.5.0 (fd322584b4a0), replayed by zel 0.6.0 (0c1d2e3f4a5b)\n" when the zel
// that recorded the trace (its first line) is another build than this one; empty otherwise.
std::string provenance(const zel_driver::TraceHeader& recorder);

// The first field of the recorded call that the stack's call does not have alike ("op" when
// they are other operations, "value", "sent", ...); empty when either is missing.
std::string differing_field(const zel_driver::ReplayDivergence& divergence);

}  // namespace zel
