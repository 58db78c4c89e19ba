/*
 * Checks one parsed JSON trace line and turns it into typed values: a header, an end record, or
 * the call and answer of a TraceEvent. Each op's reader pulls its fields through a LineFields,
 * which records the name of every field it takes so that nothing_else can refuse any key other
 * than those, "t_ns" and "op". Values that must be exact (offsets, sizes, words, identifiers) are
 * "0x" hexadecimal strings checked by hex_of, while descriptors, durations and results are JSON
 * integers checked against a range. Which optional fields are read depends on the trace format and
 * on values read earlier, such as a call's result or an ioctl's request number. The first failing
 * field ends the read with a message in Read.
 */
#include "trace_line.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <span>

#include "zel_base/error.hpp"
#include "zel_base/json_depth.hpp"
#include "zel_base/os_error.hpp"
#include "zel_base/try.hpp"
#include "zel_driver/kernel_interface.hpp"
#include "zel_driver/request_names.hpp"

namespace zel_driver::trace_line {
namespace {

// A hexadecimal string ("0x1f") of at most `largest`.
Read<std::uint64_t> hex_of(const json& value, std::string_view name, std::uint64_t largest) {
  // get_ptr gives null for anything but a string, so a JSON number fails with the same message as
  // a malformed string.
  const std::string* text = value.get_ptr<const std::string*>();
  std::uint64_t number = 0;
  // A size above 2 demands at least one digit after the prefix; only a lower-case "0x" prefix is
  // accepted.
  if (text != nullptr && text->size() > 2 && text->starts_with("0x")) {
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data() + 2, end, number, 16);
    // Both checks matter: "0x1fz" parses 0x1f but stops at 'z', so at != end refuses it;
    // "0x100000000" parses fully but exceeds a largest of UINT32_MAX.
    if (error == std::errc() && at == end && number <= largest) return number;
  }
  return std::unexpected(
      fmt::format("\"{}\" is not a hexadecimal string up to 0x{:x}", name, largest));
}

// The fields of one line besides "t_ns" and "op", each taken once; a field nobody took is
// unknown.
class LineFields {
 public:
  // Holds a reference, so the JSON object must outlive this LineFields.
  explicit LineFields(const json& object) : object_(object) {}

  // Only looks; a field that is checked but never taken still counts as unknown in nothing_else.
  bool has(const char* name) const { return object_.contains(name); }

  Read<std::reference_wrapper<const json>> take(const char* name) {
    const auto found = object_.find(name);
    if (found == object_.end()) return std::unexpected(fmt::format("no \"{}\"", name));
    // Past the tenth field, names are counted but not stored; nothing_else compares keys against
    // the stored ones only.
    if (taken_ < names_.size()) names_[taken_] = name;
    // Each name must be taken at most once per line, because nothing_else treats this count as a
    // count of distinct fields.
    ++taken_;
    return std::cref(*found);
  }

  // The default bound suits 32-bit fields; callers pass UINT64_MAX for sizes and identifiers.
  Read<std::uint64_t> hex(const char* name, std::uint64_t largest = UINT32_MAX) {
    ZEL_TRY_ASSIGN(const json& value, take(name));
    return hex_of(value, name, largest);
  }

  Read<std::int64_t> integer(const char* name, std::int64_t smallest = INT32_MIN,
                             std::int64_t largest = INT32_MAX) {
    ZEL_TRY_ASSIGN(const json& value, take(name));
    // nlohmann parses non-negative integers as unsigned, and no caller passes a smallest above
    // zero, so an unsigned value only needs the upper bound. A signed value checks both bounds,
    // and a float fails is_number_integer. For example, -1 with smallest -1 fits, and 2 with
    // largest 0 does not.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= std::uint64_t(largest)
                          : value.is_number_integer() && value.get<std::int64_t>() >= smallest &&
                                value.get<std::int64_t>() <= largest;
    if (!fits) {
      return std::unexpected(
          fmt::format("\"{}\" is not a whole number from {} to {}", name, smallest, largest));
    }
    // This conversion cannot overflow, since the value was just checked to be at most largest,
    // itself an int64_t.
    return value.get<std::int64_t>();
  }

  Read<std::string> text(const char* name) {
    ZEL_TRY_ASSIGN(const json& value, take(name));
    if (!value.is_string()) return std::unexpected(fmt::format("\"{}\" is not a string", name));
    return value.get<std::string>();
  }

  Read<std::array<std::uint32_t, 5>> words(const char* name) {
    ZEL_TRY_ASSIGN(const json& value, take(name));
    std::array<std::uint32_t, 5> words{};
    if (!value.is_array() || value.size() != words.size()) {
      return std::unexpected(fmt::format("\"{}\" is not a list of five words", name));
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Each word is a hexadecimal string up to 0xffffffff; an error names the whole field, not
      // which word failed.
      ZEL_TRY_ASSIGN(const auto word, hex_of(value[i], name, UINT32_MAX));
      words[i] = static_cast<std::uint32_t>(word);
    }
    return words;
  }

  // An object of the recording program's, as one line of JSON.
  Read<std::string> object(const char* name) {
    ZEL_TRY_ASSIGN(const json& value, take(name));
    if (!value.is_object()) return std::unexpected(fmt::format("\"{}\" is not an object", name));
    // An indent of -1 writes everything on one line, and replace substitutes invalid UTF-8 rather
    // than throwing.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Called once every field of the op is taken.
  Read<void> nothing_else() const {
    // Fast path: when the object has exactly the taken fields plus "t_ns" and "op", nothing is
    // unknown. Callers reach this only for lines that carry both keys.
    if (object_.size() == taken_ + 2) return {};
    for (const auto& [key, value] : object_.items()) {
      const auto taken = std::span(names_).first(std::min(taken_, names_.size()));
      // ordered_json keeps document order, so the first unknown key in the line is the one
      // reported.
      if (key != "t_ns" && key != "op" && std::ranges::find(taken, key) == taken.end()) {
        return std::unexpected(fmt::format("unknown field {}", zel_base::debug_quote(key)));
      }
    }
    return {};
  }

 private:
  const json& object_;
  std::size_t taken_ = 0;
  std::array<std::string_view, 10> names_{};  // more than any op has
};

// "result", and "errno" when it is negative. A call fails with -1 and succeeds with 0, or with
// a descriptor up to `largest`: no other answer is one the system gives, and the stack would
// take it for a failure without an error number.
Read<TracedAnswer> result(LineFields& fields, std::int64_t largest = 0) {
  // The default largest of 0 allows only -1 or 0; open passes INT32_MAX so that a descriptor is
  // allowed. A close answered with 3, for example, is refused.
  TracedAnswer answer;
  ZEL_TRY_ASSIGN(answer.result, fields.integer("result", -1, largest));
  if (answer.result < 0) {
    // "errno" is read only on failure; on a successful call such a field stays untaken and
    // nothing_else refuses it.
    ZEL_TRY_ASSIGN(const std::string name, fields.text("errno"));
    const auto error = zel_base::OsError::named(name);
    // A name that resolves to a code of zero or below is refused too, so every failed answer
    // carries a positive error number.
    if (!error || error->code() <= 0)
      return std::unexpected(
          fmt::format("\"errno\" {} is no error name", zel_base::debug_quote(name)));
    answer.error = error->code();
  }
  return answer;
}

// A configuration offset, or "outside" for an address outside the configuration space.
Read<std::optional<std::uint32_t>> offset(LineFields& fields) {
  ZEL_TRY_ASSIGN(const json& value, fields.take("offset"));
  // A comparison with a non-string JSON value is false, so numbers go on to hex_of and fail there.
  if (value == "outside") return std::nullopt;
  ZEL_TRY_ASSIGN(const auto at, hex_of(value, "offset", UINT32_MAX));
  return static_cast<std::uint32_t>(at);
}

// "at": where host memory lies, or "outside" every mapping.
Read<HostPlace> place(LineFields& fields) {
  ZEL_TRY_ASSIGN(const json& value, fields.take("at"));
  // A default HostPlace stands for memory outside every mapping.
  if (value == "outside") return HostPlace{};
  ZEL_TRY_ASSIGN(const auto at, hex_of(value, "at", UINT64_MAX));
  return HostPlace{at};
}

Read<traced_argument::Buffer> buffer(LineFields& fields, int format) {
  ZEL_TRY_ASSIGN(const auto index, fields.hex("index"));
  ZEL_TRY_ASSIGN(const auto size, fields.hex("size"));
  traced_argument::Buffer buffer{static_cast<std::uint32_t>(index),
                                 static_cast<std::uint32_t>(size), std::nullopt};
  // Only traces of format TRACE_FORMAT_NUMBER or later place the buffer in host memory; older ones
  // leave "at" empty.
  if (format >= TRACE_FORMAT_NUMBER) {
    ZEL_TRY_ASSIGN(buffer.at, place(fields));
  }
  return buffer;
}

// The argument as the writer decodes it for the request `number`.
Read<TracedArgument> ioctl_argument(LineFields& fields, std::uint64_t number, int format) {
  // Each special decoding is tried only when its key is present; otherwise the line falls through
  // to the plain or unknown argument.
  if (number == IOCTL_MAILBOX && fields.has("sent")) {
    ZEL_TRY_ASSIGN(const auto sent, fields.words("sent"));
    return traced_argument::Mailbox{sent};
  }
  if (number == IOCTL_ATTACH_BUFFER && fields.has("index")) return buffer(fields, format);
  if (number == IOCTL_SET_SECONDARY_ID && fields.has("id")) {
    ZEL_TRY_ASSIGN(const auto id, fields.hex("id", UINT64_MAX));
    return traced_argument::SecondaryId{id};
  }
  // A number missing from the name table carries no "argument" field, so one on such a line is
  // refused as unknown.
  if (!request_name(number)) return traced_argument::Unknown{};
  ZEL_TRY_ASSIGN(const auto value, fields.hex("argument", UINT64_MAX));
  return traced_argument::Plain{value};
}

Read<void> read_ioctl(LineFields& fields, int format, TraceEvent& event) {
  std::optional<std::int64_t> fd;
  if (format >= TRACE_FORMAT_NUMBER) {
    // Older formats record no descriptor, and the call keeps fd empty.
    ZEL_TRY_ASSIGN(fd, fields.integer("fd"));
  }
  ZEL_TRY_ASSIGN(const std::string request, fields.text("request"));
  ZEL_TRY_ASSIGN(const std::uint64_t number, fields.hex("number", UINT64_MAX));
  const std::string_view name = request_name(number).value_or("unknown");
  // The name must match the table exactly, and a number missing from the table must be named
  // "unknown".
  if (request != name) {
    return std::unexpected(fmt::format("request {} is not the name of number 0x{:x} ({})",
                                       zel_base::debug_quote(request), number, name));
  }
  ZEL_TRY_ASSIGN(const TracedArgument argument, ioctl_argument(fields, number, format));
  event.call = traced::Ioctl{fd, number, argument};
  ZEL_TRY_ASSIGN(event.answer, result(fields));
  // The kernel's answer to a message that went through.
  if (std::holds_alternative<traced_argument::Mailbox>(argument) && event.answer.result == 0) {
    // A received message exists only for a mailbox call that returned 0, as the recording backend
    // writes it.
    ZEL_TRY_ASSIGN(event.answer.received, fields.words("received"));
  }
  return {};
}

Read<void> read_lock(LineFields& fields, TraceEvent& event) {
  ZEL_TRY_ASSIGN(const auto fd, fields.integer("fd"));
  event.call = traced::Lock{fd};
  ZEL_TRY_ASSIGN(event.answer, result(fields));
  if (event.answer.result != 0) {
    // "holder" is read only when the lock failed, and must be non-negative.
    ZEL_TRY_ASSIGN(event.answer.holder, fields.integer("holder", 0));
  }
  return {};
}

Read<void> read_unmap(LineFields& fields, TraceEvent& event) {
  ZEL_TRY_ASSIGN(const std::string mapping, fields.text("mapping"));
  // Only two kinds of mapping exist; Unmap holds the kind as a flag that is true for
  // configuration.
  if (mapping != "configuration" && mapping != "host") {
    return std::unexpected(fmt::format("\"mapping\" {} is neither configuration nor host",
                                       zel_base::debug_quote(mapping)));
  }
  ZEL_TRY_ASSIGN(const auto size, fields.hex("size", UINT64_MAX));
  event.call = traced::Unmap{mapping == "configuration", size};
  ZEL_TRY_ASSIGN(event.answer, result(fields));
  return {};
}

// A barrier's "at", "size" and "sha256", when it announced host memory.
Read<traced::Barrier> barrier(LineFields& fields, int format) {
  // Older formats, and barriers with no "size", announce nothing; an "at" or "sha256" on such a
  // line stays untaken and is refused as unknown.
  if (format < TRACE_FORMAT_NUMBER || !fields.has("size")) return traced::Barrier{};
  AnnouncedBytes announced;
  ZEL_TRY_ASSIGN(announced.at, place(fields));
  ZEL_TRY_ASSIGN(announced.size, fields.hex("size", UINT64_MAX));
  ZEL_TRY_ASSIGN(const std::string digest, fields.text("sha256"));
  const auto sha256 = zel_base::sha256_of_text(digest);
  if (!sha256) return std::unexpected("\"sha256\" is not 64 lower-case hexadecimal digits");
  announced.sha256 = *sha256;
  return traced::Barrier{announced};
}

// The call and answer of a line of op `op` in a trace of `format`.
Read<void> read_call(std::string_view op, int format, LineFields& fields, TraceEvent& event) {
  // Loads carry their answer as "value" and stores carry no answer; ioctl, lock and unmap return
  // from their own readers.
  if (op == "load") {
    ZEL_TRY_ASSIGN(const auto at, offset(fields));
    event.call = traced::Load{at};
    ZEL_TRY_ASSIGN(const auto value, fields.hex("value"));
    event.answer.value = static_cast<std::uint32_t>(value);
  } else if (op == "store") {
    ZEL_TRY_ASSIGN(const auto at, offset(fields));
    ZEL_TRY_ASSIGN(const auto value, fields.hex("value"));
    event.call = traced::Store{at, static_cast<std::uint32_t>(value)};
  } else if (op == "barrier") {
    ZEL_TRY_ASSIGN(event.call, barrier(fields, format));
  } else if (op == "now") {
    event.call = traced::Now{};
  } else if (op == "sleep") {
    // A sleep's length cannot be negative but may use the full 64-bit range.
    ZEL_TRY_ASSIGN(const auto ns, fields.integer("ns", 0, INT64_MAX));
    event.call = traced::Sleep{ns};
  } else if (op == "phase") {
    ZEL_TRY_ASSIGN(std::string name, fields.text("name"));
    event.call = traced::Phase{std::move(name)};
  } else if (op == "ioctl") {
    return read_ioctl(fields, format, event);
  } else if (op == "open") {
    ZEL_TRY_ASSIGN(std::string path, fields.text("path"));
    ZEL_TRY_ASSIGN(const auto flags, fields.hex("flags"));
    event.call = traced::Open{std::move(path), static_cast<std::uint32_t>(flags)};
    ZEL_TRY_ASSIGN(event.answer, result(fields, INT32_MAX));
  } else if (op == "close") {
    ZEL_TRY_ASSIGN(const auto fd, fields.integer("fd"));
    event.call = traced::Close{fd};
    ZEL_TRY_ASSIGN(event.answer, result(fields));
  } else if (op == "lock") {
    return read_lock(fields, event);
  } else if (op == "map") {
    ZEL_TRY_ASSIGN(const auto fd, fields.integer("fd"));
    ZEL_TRY_ASSIGN(const auto size, fields.hex("size", UINT64_MAX));
    event.call = traced::Map{fd, size};
    ZEL_TRY_ASSIGN(event.answer, result(fields));
  } else if (op == "map-anonymous") {
    ZEL_TRY_ASSIGN(const auto size, fields.hex("size", UINT64_MAX));
    event.call = traced::MapAnonymous{size};
    ZEL_TRY_ASSIGN(event.answer, result(fields));
  } else if (op == "unmap") {
    return read_unmap(fields, event);
  } else {
    // Any op not listed here fails the whole line.
    return std::unexpected(fmt::format("unknown op {}", zel_base::debug_quote(op)));
  }
  return {};
}

}  // namespace

Read<json> parsed(std::string_view text) {
  // Depth is checked on the raw text before parsing, so the parser never recurses over a deeply
  // nested line.
  if (!zel_base::json_depth_within(text)) {
    return std::unexpected(fmt::format("nested deeper than {} levels", zel_base::JSON_DEPTH_LIMIT));
  }
  // With exceptions off, text that is not JSON yields a discarded value rather than an error;
  // callers refuse it when they find it is not an object.
  return json::parse(text, nullptr, false);
}

// "t_ns", nanoseconds since the trace began.
Read<std::int64_t> time_of(const json& object) {
  const auto t_ns = object.find("t_ns");
  // A negative or fractional "t_ns" is refused, as is one past INT64_MAX, which the signed result
  // could not hold.
  if (t_ns == object.end() || !t_ns->is_number_unsigned() ||
      t_ns->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return std::unexpected("no \"t_ns\" of nanoseconds");
  }
  return t_ns->get<std::int64_t>();
}

Read<TraceHeader> header_of(const json& object) {
  // The header's time is checked but not kept.
  ZEL_TRY(time_of(object));
  LineFields fields(object);
  TraceHeader header;
  ZEL_TRY_ASSIGN(const std::string format, fields.text("format"));
  if (format != TRACE_FORMAT && format != TRACE_FORMAT_2) {
    return std::unexpected(fmt::format("trace format {} is not one this zel reads ({}, {})",
                                       zel_base::debug_quote(format), TRACE_FORMAT,
                                       TRACE_FORMAT_2));
  }
  // The two accepted strings map to TRACE_FORMAT_NUMBER and to 2; traces with no header are given
  // 1 by the reader.
  header.format = format == TRACE_FORMAT ? TRACE_FORMAT_NUMBER : 2;
  ZEL_TRY_ASSIGN(header.version, fields.text("version"));
  ZEL_TRY_ASSIGN(header.source_revision, fields.text("source_revision"));
  ZEL_TRY_ASSIGN(header.run, fields.object("run"));
  ZEL_TRY(fields.nothing_else());
  return header;
}

// The last line: its time and the recording program's account of how the run ended.
Read<TraceEnd> end_of(const json& object) {
  TraceEnd end;
  // The op is not checked here; callers pass only lines whose op is "end".
  ZEL_TRY_ASSIGN(end.t_ns, time_of(object));
  LineFields fields(object);
  ZEL_TRY_ASSIGN(end.run, fields.object("run"));
  ZEL_TRY(fields.nothing_else());
  return end;
}

Read<void> call_of(const json& object, std::string_view op, int format, TraceEvent& event) {
  // "t_ns" and "op" have already been read by the caller, and nothing_else leaves them out.
  LineFields fields(object);
  ZEL_TRY(read_call(op, format, fields, event));
  return fields.nothing_else();
}

}  // namespace zel_driver::trace_line
