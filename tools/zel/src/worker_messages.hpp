#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zel {

// What a campaign's worker process tells its parent on their pipe. Each message is framed by
// its length, so no path (newlines, spaces, any byte) can split or forge one.
struct WorkerMessage {
  enum class Kind : std::uint8_t {
    RunEnded = 1,  // `value`: the run's exit status; `path`: its report
    Stopped = 2,   // between runs, by the signal `value`
  };
  Kind kind = Kind::RunEnded;
  std::int32_t value = 0;
  std::string path;
};

std::string encode(const WorkerMessage& message);

// Takes the first whole message off the front of `buffer`; none while it holds only part of
// one.
std::optional<WorkerMessage> take_message(std::string& buffer);

}  // namespace zel
