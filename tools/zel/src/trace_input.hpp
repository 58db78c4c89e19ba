#pragma once

#include <expected>
#include <memory>
#include <string>

#include "zel_base/fd_input.hpp"
#include "zel_driver/trace_reader.hpp"

namespace zel {

// A trace to read, opened as the run's inputs are: without waiting for a FIFO's writer, and
// ending at a stream that stalls. "cannot read "t.jsonl": No such file or directory (ENOENT)".
[[nodiscard]] std::expected<std::unique_ptr<zel_base::FdInput>, std::string> open_trace_input(
    const std::string& path);

// Why the trace `input` could not be read at the line of `error`: the stream's own failure
// when it had one (a read error, a stall), which the reader sees only as an end.
std::string trace_error_text(const zel_driver::TraceError& error, const zel_base::FdInput& input);

}  // namespace zel
