#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zel {

// How a run ended: its report's "result" and the status its command exits with, one for the
// other. Written by zel run and zel replay, read back by zel report and by a replay of a trace.
enum class RunResult { Pass, Error, CheckFailed, Refused, Diverged };

// "pass", "error", "check-failed", "refused", "diverged".
std::string_view result_name(RunResult result);
// 0, 1, 101, 3, 4.
int result_status(RunResult result);

[[nodiscard]] std::optional<RunResult> result_named(std::string_view name);
// The result a run ends with `status`; none for a status no run ends with (2 is a command
// refused before any run).
[[nodiscard]] std::optional<RunResult> result_of_status(std::int64_t status);

// "pass, error, check-failed, refused, diverged" and "0, 1, 101, 3, 4", for error texts.
std::string result_names_text();
std::string result_statuses_text();

}  // namespace zel
