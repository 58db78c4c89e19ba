/*
 * Wraps a Backend so that each call goes to the inner backend and is then recorded as one JSON
 * line on out_, in the format trace_line.cpp reads back. The constructor writes the "trace" header
 * line and finish writes the "end" line and flushes; in between, each forwarded call writes its
 * call and answer, timed by clock_ relative to start_. The mapped configuration space (config_,
 * config_size_) and anonymous host memory (host_) are tracked so that register accesses become
 * offsets and buffers and barriers can be placed. Each method saves errno right after the inner
 * call and restores it after writing.
 */
#include "zel_driver/tracing_backend.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <iterator>

#include <nlohmann/json.hpp>

#include "zel_base/version.hpp"
#include "zel_driver/kernel_interface.hpp"

namespace zel_driver {
namespace {

// Keeps errno as the inner call left it while a line is written, so the caller still takes
// the call's own error.
class SavedErrno {
 public:
  // Constructed right after the inner call, before any writing can change errno.
  SavedErrno() : error_(errno) {}
  ~SavedErrno() { errno = error_; }
  int value() const { return error_; }

 private:
  int error_;
};

TracedAnswer result(long long value, int error) {
  // The error is kept only for negative results; a close that returns 0 records error 0 whatever
  // errno held.
  return {.result = value, .error = value < 0 ? error : 0};
}

// One line, whatever the text given: a JSON object is written compact, anything else as {}.
std::string one_line_object(std::string_view text) {
  // Text that is not JSON parses to a discarded value, which is not an object, so it is written as
  // {}.
  const auto object = nlohmann::ordered_json::parse(text, nullptr, false);
  if (!object.is_object()) return "{}";
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

TracingBackend::TracingBackend(zel_base::Backend& inner, std::ostream& out, std::string_view run,
                               zel_base::Backend* clock)
    : ForwardingBackend(inner),
      out_(out),
      clock_(clock != nullptr ? *clock : inner),
      start_(clock_.now()) {
  // Both values are dumped as JSON, so strings arrive quoted and escaped.
  const nlohmann::json version = zel_base::version(), revision = zel_base::source_revision();
  write_account("trace",
                fmt::format(",\"format\":\"{}\",\"version\":{},\"source_revision\":{}",
                            TRACE_FORMAT, version.dump(), revision.dump()),
                run);
}

void TracingBackend::write(std::chrono::nanoseconds at, const TracedCall& call,
                           const TracedAnswer& answer) {
  line_.clear();
  append_trace_line(line_, (at - start_).count(), call, answer);
  line_.push_back('\n');
  // Each line is written whole with its newline; nothing flushes explicitly until finish.
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

void TracingBackend::write(const TracedCall& call, const TracedAnswer& answer) {
  write(clock_.now(), call, answer);
}

void TracingBackend::write_account(std::string_view op, std::string_view members,
                                   std::string_view run) {
  line_.clear();
  // Doubled braces are literal braces for fmt; members begins with its own comma.
  fmt::format_to(std::back_inserter(line_), "{{\"t_ns\":{},\"op\":\"{}\"{},\"run\":{}}}\n",
                 (clock_.now() - start_).count(), op, members, one_line_object(run));
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
}

int TracingBackend::open(const char* path, int flags) {
  const int fd = inner().open(path, flags);
  const SavedErrno saved;
  write(traced::Open{path, static_cast<std::uint32_t>(flags)}, result(fd, saved.value()));
  return fd;
}

int TracingBackend::close(int fd) {
  const int closed = inner().close(fd);
  const SavedErrno saved;
  write(traced::Close{fd}, result(closed, saved.value()));
  return closed;
}

int TracingBackend::lock(int fd, int& holder) {
  const int locked = inner().lock(fd, holder);
  const SavedErrno saved;
  TracedAnswer answer = result(locked, saved.value());
  // The holder is recorded only on failure, matching what the reader accepts.
  if (locked != 0) answer.holder = holder;
  write(traced::Lock{fd}, answer);
  return locked;
}

int TracingBackend::ioctl(int fd, unsigned long request, unsigned long argument) {
  // What the kernel reads is decoded before the call, what it writes after it.
  traced::Ioctl call{fd, request, traced_argument_of(request, argument, host_)};
  const int returned = inner().ioctl(fd, request, argument);
  const SavedErrno saved;
  TracedAnswer answer = result(returned, saved.value());
  // For a successful mailbox call, the argument points at a MailboxArgument whose received field
  // points at the reply the kernel wrote.
  if (std::holds_alternative<traced_argument::Mailbox>(call.argument) && returned == 0) {
    const auto* record = reinterpret_cast<const MailboxArgument*>(argument);
    answer.received = reinterpret_cast<const MailboxMessage*>(record->received)->words;
  }
  write(call, answer);
  return returned;
}

void* TracingBackend::map(int fd, std::size_t size) {
  void* mapped = inner().map(fd, size);
  const SavedErrno saved;
  if (mapped != MAP_FAILED) {
    config_ = static_cast<const volatile std::byte*>(mapped);
    // Only the latest configuration mapping is kept, and offset_of measures against it.
    config_size_ = size;
  }
  // Only success or failure is written, never the mapped address.
  write(traced::Map{fd, size}, result(mapped == MAP_FAILED ? -1 : 0, saved.value()));
  return mapped;
}

void* TracingBackend::map_anonymous(std::size_t size) {
  void* mapped = inner().map_anonymous(size);
  const SavedErrno saved;
  if (mapped != MAP_FAILED) host_.add(mapped, size);
  write(traced::MapAnonymous{size}, result(mapped == MAP_FAILED ? -1 : 0, saved.value()));
  return mapped;
}

int TracingBackend::unmap(void* address, std::size_t size) {
  // The address is compared before the inner unmap runs.
  const bool configuration = address == config_;
  const int unmapped = inner().unmap(address, size);
  const SavedErrno saved;
  if (configuration && unmapped == 0) config_ = nullptr;
  // The result of remove is discarded.
  if (unmapped == 0) static_cast<void>(host_.remove(address));
  write(traced::Unmap{configuration, size}, result(unmapped, saved.value()));
  return unmapped;
}

std::optional<std::uint32_t> TracingBackend::offset_of(const volatile std::uint32_t* reg) const {
  const auto* at = reinterpret_cast<const volatile std::byte*>(reg);
  // With config_size_ 0x1000, a register at config_ + 0x10 gives offset 0x10, and one past the end
  // gives nullopt, read back as "outside".
  if (config_ == nullptr || at < config_ || at >= config_ + config_size_) return std::nullopt;
  return static_cast<std::uint32_t>(at - config_);
}

std::uint32_t TracingBackend::load(const volatile std::uint32_t* reg) {
  const std::uint32_t value = inner().load(reg);
  write(traced::Load{offset_of(reg)}, {.value = value});
  return value;
}

void TracingBackend::store(volatile std::uint32_t* reg, std::uint32_t value) {
  inner().store(reg, value);
  // A store has no answer to record.
  write(traced::Store{offset_of(reg), value});
}

void TracingBackend::to_device_barrier(std::span<const std::byte> announced) {
  inner().to_device_barrier(announced);
  write(barrier_of(announced, host_));
}

std::chrono::nanoseconds TracingBackend::now() {
  // The line's time is the reading itself, so a replay can give the stack the same one.
  const auto reading = inner().now();
  write(reading, traced::Now{}, {});
  return reading;
}

void TracingBackend::sleep_for(std::chrono::nanoseconds duration) {
  inner().sleep_for(duration);
  // The requested duration is recorded, not the time actually slept.
  write(traced::Sleep{duration.count()});
}

// A phase only writes a line; nothing goes to the inner backend.
void TracingBackend::phase(std::string_view name) { write(traced::Phase{std::string(name)}); }

bool TracingBackend::finish(std::string_view run) {
  write_account("end", "", run);
  out_.flush();
  // failbit stays set once any write or the flush fails, so false reports a failure anywhere in
  // the trace.
  return !out_.fail();
}

}  // namespace zel_driver
