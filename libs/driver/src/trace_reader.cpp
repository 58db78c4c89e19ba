/*
 * Reads a trace stream line by line into TraceEvents, and can also check a file's last line on its
 * own. TraceReader::open reads the first line: a "trace" line gives the header; otherwise, when
 * unversioned traces are allowed, that line becomes the first event of a format-1 trace, held in
 * pending_ for the first call to next. next hands out events in order, turns an "end" line into
 * end_ and then requires the stream to stop, while event_of enforces non-decreasing t_ns and the
 * event limit. Errors carry the number of the line being read.
 */
#include "zel_driver/trace_reader.hpp"

#include <algorithm>

#include "trace_line.hpp"
#include "zel_base/try.hpp"

namespace zel_driver {

using trace_line::json;

std::expected<TraceEnd, TraceError> read_trace_end(std::istream& in, TraceLimits limits) {
  // tellg gives -1 on a stream that cannot seek, which is refused along with a failed rewind.
  const std::istream::pos_type at = in.tellg();
  if (at < 0 || !in.seekg(0)) {
    return std::unexpected(TraceError{1, "cannot be read from its end: not a file"});
  }
  // Lines are counted, not read: the count runs at the speed of memory.
  std::uint64_t newlines = 0, size = 0;
  char last_byte = '\n';
  std::string piece(std::size_t{1} << 16, '\0');
  // The last read fails on a partial chunk but still has a gcount above zero, so that chunk is
  // counted before the loop stops.
  while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    newlines += static_cast<std::uint64_t>(std::count(piece.begin(), piece.begin() + got, '\n'));
    size += got;
    last_byte = piece[got - 1];
  }
  if (in.bad()) return std::unexpected(TraceError{newlines + 1, "cannot be read"});
  if (size == 0) return std::unexpected(TraceError{1, "the trace is empty"});
  // For example, "a\nb\n" has two newlines and ends in one, so its last line is 2; "a\nb" has one
  // newline plus the unterminated line, which is also 2.
  const std::uint64_t line = newlines + (last_byte == '\n' ? 0 : 1);
  // The last line, its newline aside, from as far back as the longest line allowed.
  const std::uint64_t text_end = size - (last_byte == '\n' ? 1 : 0);
  // One byte more than the longest line is read, so a last line of full length still has its
  // preceding newline in the tail. With line_bytes 10 and text_end 100, from is 89 and byte 89
  // must be a newline.
  const std::uint64_t from =
      text_end > limits.line_bytes + 1 ? text_end - limits.line_bytes - 1 : 0;
  std::string tail(text_end - from, '\0');
  // Clears the end-of-file state left by counting, which would otherwise make the seek fail.
  in.clear();
  if (!in.seekg(static_cast<std::streamoff>(from)) ||
      !in.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
    return std::unexpected(TraceError{line, "cannot be read from its end"});
  }
  const std::size_t newline = tail.rfind('\n');
  // With from at 0 the whole file is one line, so finding no newline is not an error.
  if (newline == std::string::npos && from > 0) {
    return std::unexpected(
        TraceError{line, fmt::format("longer than {} bytes", limits.line_bytes)});
  }
  auto parsed = trace_line::parsed(
      std::string_view(tail).substr(newline == std::string::npos ? 0 : newline + 1));
  // The caller's position is restored before the parse result is judged.
  in.clear();
  in.seekg(at);
  if (!parsed) return std::unexpected(TraceError{line, parsed.error()});
  const json& object = *parsed;
  // value gives null when "op" is missing; a last line that is not "end" means the recording
  // stopped before it finished.
  if (!object.is_object() || object.value("op", json()) != "end") {
    return std::unexpected(
        TraceError{line, "the trace ends here without its last line: it was cut short"});
  }
  auto end = trace_line::end_of(object);
  if (!end) return std::unexpected(TraceError{line, end.error()});
  return std::move(*end);
}

// getline stores a terminating NUL, so the buffer holds line_bytes characters plus one.
TraceReader::TraceReader(std::istream& in, TraceLimits limits)
    : in_(&in), limits_(limits), buffer_(std::make_unique<char[]>(limits.line_bytes + 1)) {}

std::expected<TraceReader, TraceError> TraceReader::open(std::istream& in, bool unversioned,
                                                         TraceLimits limits) {
  TraceReader reader(in, limits);
  ZEL_TRY_ASSIGN(const auto first, reader.read_line());
  if (!first) return std::unexpected(TraceError{1, "the trace is empty"});
  auto parsed = trace_line::parsed(*first);
  if (!parsed) return std::unexpected(reader.error(parsed.error()));
  const json& object = *parsed;
  if (object.is_object() && object.contains("op") && object["op"] == "trace") {
    auto header = trace_line::header_of(object);
    if (!header) return std::unexpected(reader.error(header.error()));
    reader.header_ = std::move(*header);
    return reader;
  }
  if (!unversioned) {
    return std::unexpected(reader.error(
        fmt::format("no format line: not a trace, or one of zel 0.5 or before (this zel reads {})",
                    TRACE_FORMAT)));
  }
  // Format 1 stands for a trace with no format line; such a trace has no end line and may simply
  // stop.
  reader.header_ = {.format = 1};
  // The first line is already read, so it is kept as the first event rather than lost.
  ZEL_TRY_ASSIGN(reader.pending_, reader.event_of(*first));
  return reader;
}

std::expected<std::optional<std::string_view>, TraceError> TraceReader::read_line() {
  // Peeking separates a clean end of stream, which gives nullopt, from a read that went bad.
  if (in_->peek() == std::char_traits<char>::eof()) {
    if (in_->bad()) return std::unexpected(error("the trace cannot be read after this line"));
    return std::nullopt;
  }
  // The count rises before reading so that errors name the line being read.
  ++line_;
  in_->getline(buffer_.get(), static_cast<std::streamsize>(limits_.line_bytes + 1));
  if (in_->bad()) return std::unexpected(error("cannot be read"));
  // Failure without end of file means getline filled the buffer before finding a newline.
  if (in_->fail() && !in_->eof()) {
    return std::unexpected(error(fmt::format("longer than {} bytes", limits_.line_bytes)));
  }
  const auto taken = static_cast<std::size_t>(in_->gcount());
  // What getline took counts the newline, which is not part of the text; the last line of a
  // stream may have none.
  const bool newline = !in_->eof();
  // Only eofbit is kept, so the next peek reports the end of the stream rather than an error
  // state.
  in_->clear(in_->rdstate() & std::ios::eofbit);
  // For "ab\n", gcount is 3 and the text is 2 bytes.
  return std::string_view(buffer_.get(), taken - (newline ? 1 : 0));
}

std::expected<std::optional<TraceEvent>, TraceError> TraceReader::next() {
  // The first line, held by open, is returned before anything more is read.
  if (pending_) return std::exchange(pending_, std::nullopt);
  ZEL_TRY_ASSIGN(const auto text, read_line());
  // Once the end line has been seen, only the end of the stream is accepted.
  if (end_) {
    if (text) return std::unexpected(error("a line after the last line"));
    return std::nullopt;
  }
  if (!text) {
    if (header_.format == 1) return std::nullopt;
    return std::unexpected(
        TraceError{line_, "the trace ends here without its last line: it was cut short"});
  }
  return event_of(*text);
}

std::expected<std::optional<TraceEvent>, TraceError> TraceReader::event_of(std::string_view text) {
  auto parsed = trace_line::parsed(text);
  if (!parsed) return std::unexpected(error(parsed.error()));
  const json& object = *parsed;
  if (!object.is_object()) return std::unexpected(error("not a JSON object"));
  TraceEvent event{.line = line_};
  std::optional<TraceEnd> end;
  const auto read = [&]() -> trace_line::Read<void> {
    ZEL_TRY_ASSIGN(event.t_ns, trace_line::time_of(object));
    if (event.t_ns < last_t_ns_) {
      return std::unexpected(
          fmt::format("t_ns goes back from {} to {}: lines out of order", last_t_ns_, event.t_ns));
    }
    const auto op = object.find("op");
    if (op == object.end() || !op->is_string()) return std::unexpected("no \"op\"");
    if (*op == "trace") return std::unexpected("a format line that is not the first line");
    // In format 1 "end" has no special meaning and reaches call_of, which refuses it as an unknown
    // op.
    if (*op == "end" && header_.format != 1) {
      ZEL_TRY_ASSIGN(end, trace_line::end_of(object));
      return {};
    }
    return trace_line::call_of(object, op->get<std::string>(), header_.format, event);
  };
  if (auto done = read(); !done) return std::unexpected(error(done.error()));
  // The time moves forward only after the whole line is valid.
  last_t_ns_ = event.t_ns;
  if (end) {
    end_ = std::move(end);
    // The end line is not an event; calling next again checks that nothing follows it.
    return next();
  }
  // Only call lines count toward the event limit.
  if (++events_ > limits_.events) {
    return std::unexpected(error(fmt::format("more than {} events", limits_.events)));
  }
  return event;
}

}  // namespace zel_driver
