/*
 * Opens trace files for reading and words their failures: a failed open quotes the path with its
 * reason, and a reader's error gives way to the stream's own read failure when it has one.
 */
#include "trace_input.hpp"

#include <fmt/format.h>

#include "zel_base/error.hpp"

namespace zel {

std::expected<std::unique_ptr<zel_base::FdInput>, std::string> open_trace_input(
    const std::string& path) {
  auto input = zel_base::FdInput::open(path);
  if (!input) {
    return std::unexpected(
        fmt::format("cannot read {}: {}", zel_base::debug_quote(path), input.error().reason()));
  }
  return std::move(*input);
}

std::string trace_error_text(const zel_driver::TraceError& error, const zel_base::FdInput& input) {
  const std::string failure = input.error_text();
  if (failure.empty()) return error.text();
  return fmt::format("line {}: cannot be read: {}", error.line, failure);
}

}  // namespace zel
