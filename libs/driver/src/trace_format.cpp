/*
 * Builds trace lines and normalises calls for comparison. It turns a call and its answer into the
 * text of one JSON object, decodes ioctl arguments into values that can be traced, hashes the
 * bytes announced at barriers, and strips fields an older trace format lacks. append_trace_line
 * writes t_ns and op, then the call's own members, then the answer's members, in that fixed order.
 * call_text and event_text use the same pieces for messages. Offsets, sizes and values are
 * hexadecimal strings, while descriptors, results, holders and sleep lengths stay JSON numbers.
 */
#include "zel_driver/trace_format.hpp"

#include <iterator>

#include <nlohmann/json.hpp>

#include "zel_base/error.hpp"
#include "zel_base/os_error.hpp"
#include "zel_driver/kernel_interface.hpp"
#include "zel_driver/request_names.hpp"

namespace zel_driver {
namespace {

using zel_base::Overloaded;

// dump with no indent and ensure_ascii on gives one quoted string, quotes included, that goes
// straight into the line.
void append_json_text(fmt::memory_buffer& out, std::string_view text) {
  // Paths are bytes; anything that is not UTF-8 is replaced rather than refused. All but ASCII
  // is escaped: a line is shown on terminals as it is, and must not act on them.
  const std::string quoted = nlohmann::json(std::string(text))
                                 .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  out.append(quoted);
}

// Writes the five mailbox words as a JSON array of hexadecimal strings, such as
// ["0x1","0x0","0x0","0x0","0x0"].
void append_words(fmt::memory_buffer& out, const std::array<std::uint32_t, 5>& words) {
  out.push_back('[');
  for (std::size_t i = 0; i < words.size(); ++i) {
    fmt::format_to(std::back_inserter(out), "{}\"0x{:x}\"", i == 0 ? "" : ",", words[i]);
  }
  out.push_back(']');
}

// A register offset that fell outside the configuration mapping is written as "outside" in place
// of a number.
void append_offset(fmt::memory_buffer& out, const std::optional<std::uint32_t>& offset) {
  if (offset) {
    fmt::format_to(std::back_inserter(out), ",\"offset\":\"0x{:x}\"", *offset);
  } else {
    out.append(std::string_view(",\"offset\":\"outside\""));
  }
}

void append_place(fmt::memory_buffer& out, const HostPlace& place) {
  if (place.offset) {
    fmt::format_to(std::back_inserter(out), ",\"at\":\"0x{:x}\"", *place.offset);
  } else {
    out.append(std::string_view(",\"at\":\"outside\""));
  }
}

// A barrier with no announced bytes adds no members at all, so its line shows only t_ns and op.
void append_announced(fmt::memory_buffer& out, const std::optional<AnnouncedBytes>& announced) {
  if (!announced) return;
  append_place(out, announced->at);
  fmt::format_to(std::back_inserter(out), ",\"size\":\"0x{:x}\",\"sha256\":\"{}\"", announced->size,
                 zel_base::sha256_text(announced->sha256));
}

// Unknown arguments add nothing. A buffer's "at" is left out when the argument has none, as
// happens after conversion to an older format.
void append_argument(fmt::memory_buffer& out, const TracedArgument& argument) {
  auto to = std::back_inserter(out);
  std::visit(Overloaded{
                 [](const traced_argument::Unknown&) {},
                 [&](const traced_argument::Plain& plain) {
                   fmt::format_to(to, ",\"argument\":\"0x{:x}\"", plain.value);
                 },
                 [&](const traced_argument::Buffer& buffer) {
                   fmt::format_to(to, ",\"index\":\"0x{:x}\",\"size\":\"0x{:x}\"", buffer.index,
                                  buffer.size);
                   if (buffer.at) append_place(out, *buffer.at);
                 },
                 [&](const traced_argument::SecondaryId& id) {
                   fmt::format_to(to, ",\"id\":\"0x{:x}\"", id.id);
                 },
                 [&](const traced_argument::Mailbox& mailbox) {
                   out.append(std::string_view(",\"sent\":"));
                   append_words(out, mailbox.sent);
                 },
             },
             argument);
}

// Each alternative writes only the members its op carries, each led by a comma so that it follows
// the op member directly.
void append_call(fmt::memory_buffer& out, const TracedCall& call) {
  auto to = std::back_inserter(out);
  std::visit(Overloaded{
                 [&](const traced::Open& open) {
                   out.append(std::string_view(",\"path\":"));
                   append_json_text(out, open.path);
                   fmt::format_to(to, ",\"flags\":\"0x{:x}\"", open.flags);
                 },
                 [&](const traced::Close& close) { fmt::format_to(to, ",\"fd\":{}", close.fd); },
                 [&](const traced::Lock& lock) { fmt::format_to(to, ",\"fd\":{}", lock.fd); },
                 [&](const traced::Map& map) {
                   fmt::format_to(to, ",\"fd\":{},\"size\":\"0x{:x}\"", map.fd, map.size);
                 },
                 [&](const traced::MapAnonymous& map) {
                   fmt::format_to(to, ",\"size\":\"0x{:x}\"", map.size);
                 },
                 [&](const traced::Unmap& unmap) {
                   fmt::format_to(to, ",\"mapping\":\"{}\",\"size\":\"0x{:x}\"",
                                  unmap.configuration ? "configuration" : "host", unmap.size);
                 },
                 [&](const traced::Ioctl& ioctl) {
                   // The fd is optional because calls converted to an older format carry none.
                   // Request numbers that have no name show as "unknown".
                   if (ioctl.fd) fmt::format_to(to, ",\"fd\":{}", *ioctl.fd);
                   fmt::format_to(to, ",\"request\":\"{}\",\"number\":\"0x{:x}\"",
                                  request_name(ioctl.number).value_or("unknown"), ioctl.number);
                   append_argument(out, ioctl.argument);
                 },
                 [&](const traced::Load& load) { append_offset(out, load.offset); },
                 [&](const traced::Store& store) {
                   append_offset(out, store.offset);
                   fmt::format_to(to, ",\"value\":\"0x{:x}\"", store.value);
                 },
                 [&](const traced::Barrier& barrier) { append_announced(out, barrier.announced); },
                 [](const traced::Now&) {},
                 [&](const traced::Sleep& sleep) { fmt::format_to(to, ",\"ns\":{}", sleep.ns); },
                 [&](const traced::Phase& phase) {
                   out.append(std::string_view(",\"name\":"));
                   append_json_text(out, phase.name);
                 },
             },
             call);
}

// An errno name appears only beside a negative result.
void append_result(fmt::memory_buffer& out, const TracedAnswer& answer) {
  fmt::format_to(std::back_inserter(out), ",\"result\":{}", answer.result);
  if (answer.result < 0) {
    fmt::format_to(std::back_inserter(out), ",\"errno\":\"{}\"",
                   zel_base::OsError(answer.error).name());
  }
}

// Store, barrier, now, sleep and phase add no answer members. Lock adds the holder only when it
// failed, ioctl puts any received words before its result, and open, close, map, map-anonymous and
// unmap take the generic case, which writes a result.
void append_answer(fmt::memory_buffer& out, const TracedCall& call, const TracedAnswer& answer) {
  std::visit(Overloaded{
                 [&](const traced::Lock&) {
                   append_result(out, answer);
                   if (answer.result != 0) {
                     fmt::format_to(std::back_inserter(out), ",\"holder\":{}", answer.holder);
                   }
                 },
                 [&](const traced::Ioctl&) {
                   if (answer.received) {
                     out.append(std::string_view(",\"received\":"));
                     append_words(out, *answer.received);
                   }
                   append_result(out, answer);
                 },
                 [&](const traced::Load&) {
                   fmt::format_to(std::back_inserter(out), ",\"value\":\"0x{:x}\"", answer.value);
                 },
                 [](const traced::Store&) {},
                 [](const traced::Barrier&) {},
                 [](const traced::Now&) {},
                 [](const traced::Sleep&) {},
                 [](const traced::Phase&) {},
                 [&](const auto&) { append_result(out, answer); },
             },
             call);
}

}  // namespace

// When the argument is nonzero, reads it as the request's record. A mailbox request gives its sent
// words; attach gives the index, the size and the buffer's offset in host memory, not its address;
// set-secondary-ID gives the 64-bit value behind the pointer. Requests that request_name does not
// know are traced without an argument.
TracedArgument traced_argument_of(unsigned long request, unsigned long argument,
                                  const HostMappings& host) {
  if (argument != 0 && request == IOCTL_MAILBOX) {
    const auto* record = reinterpret_cast<const MailboxArgument*>(argument);
    return traced_argument::Mailbox{reinterpret_cast<const MailboxMessage*>(record->sent)->words};
  }
  if (argument != 0 && request == IOCTL_ATTACH_BUFFER) {
    const auto* record = reinterpret_cast<const AttachBufferData*>(argument);
    const auto* address = reinterpret_cast<const void*>(record->address);
    return traced_argument::Buffer{record->index, record->size,
                                   HostPlace{host.offset_of(address, record->size)}};
  }
  if (argument != 0 && request == IOCTL_SET_SECONDARY_ID) {
    return traced_argument::SecondaryId{*reinterpret_cast<const std::uint64_t*>(argument)};
  }
  // Every other request of the interface takes a plain value.
  if (request_name(request)) return traced_argument::Plain{argument};
  return traced_argument::Unknown{};
}

std::string_view op_name(const TracedCall& call) {
  static constexpr std::string_view NAMES[] = {"open",  "close", "lock", "map",   "map-anonymous",
                                               "unmap", "ioctl", "load", "store", "barrier",
                                               "now",   "sleep", "phase"};
  // call.index() picks the name, so NAMES must list the ops in the variant's order; the assert
  // checks only that the counts agree.
  static_assert(std::size(NAMES) == std::variant_size_v<TracedCall>);
  return NAMES[call.index()];
}

traced::Barrier barrier_of(std::span<const std::byte> announced, const HostMappings& host) {
  // An empty span gives a Barrier with nothing announced, as the loader sends once the device
  // reads no more of the transport.
  if (announced.empty()) return {};
  return {AnnouncedBytes{.at = {host.offset_of(announced.data(), announced.size())},
                         .size = announced.size(),
                         .sha256 = zel_base::sha256(announced)}};
}

// For formats older than TRACE_FORMAT_NUMBER, barrier contents, ioctl descriptors and buffer
// places are cleared, so a live call can be compared with what that trace holds. Newer formats
// pass through unchanged.
TracedCall as_recorded_in(int format, TracedCall call) {
  if (format >= TRACE_FORMAT_NUMBER) return call;
  if (auto* barrier = std::get_if<traced::Barrier>(&call)) barrier->announced.reset();
  auto* ioctl = std::get_if<traced::Ioctl>(&call);
  if (ioctl == nullptr) return call;
  ioctl->fd.reset();
  if (auto* buffer = std::get_if<traced_argument::Buffer>(&ioctl->argument)) buffer->at.reset();
  return call;
}

void append_trace_line(fmt::memory_buffer& line, std::int64_t t_ns, const TracedCall& call,
                       const TracedAnswer& answer) {
  // The doubled brace writes a literal "{"; the closing brace is added after the answer's members.
  fmt::format_to(std::back_inserter(line), "{{\"t_ns\":{},\"op\":\"{}\"", t_ns, op_name(call));
  append_call(line, call);
  append_answer(line, call, answer);
  line.push_back('}');
}

// The call alone, without time or answer, such as {"op":"close","fd":3}.
std::string call_text(const TracedCall& call) {
  fmt::memory_buffer text;
  fmt::format_to(std::back_inserter(text), "{{\"op\":\"{}\"", op_name(call));
  append_call(text, call);
  text.push_back('}');
  return fmt::to_string(text);
}

std::string event_text(const TraceEvent& event) {
  fmt::memory_buffer text;
  append_trace_line(text, event.t_ns, event.call, event.answer);
  return fmt::to_string(text);
}

}  // namespace zel_driver
