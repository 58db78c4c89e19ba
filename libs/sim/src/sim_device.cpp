/*
 * Implements SimDevice: every Backend call advances the virtual clock by its latency, checks the
 * call against the kernel's accounting of descriptors, the lock, mappings and host buffers, and
 * records a trace entry. Register loads and stores go through the mapped configuration table, and
 * each offset is routed to whichever model owns it: tiles, host sync, autoloader or exchange
 * blocks. The register table and tile memory live for the device's whole life, while State and
 * every model referring to them are rebuilt by switch_on. The constructor switches on once;
 * power_up and the destructor both call go_away first, while the old State still exists.
 */
#include "zel_sim/sim_device.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "huge_page_memory.hpp"
#include "kernel_failure.hpp"
#include "zel_sim/protocol/kernel_interface.hpp"
#include "zel_sim/request_names.hpp"
#include "zel_sim/sim_power_up.hpp"

namespace zel_sim {

namespace {

// A mapping as the host's system call makes it, populated, or one in huge pages that come in
// as first touched; all zero either way.
void* map_host_memory(std::size_t size, bool lazy) {
  // The populated mapping uses the kernel's own flags unchanged; the lazy one drops MAP_POPULATE
  // so its huge pages arrive as first touched.
  if (!lazy) {
    return ::mmap(nullptr, size, kernel::HOST_MEMORY_PROTECTION, kernel::HOST_MEMORY_MAP_FLAGS, -1,
                  0);
  }
  std::byte* memory = map_huge_page_aligned(size, kernel::HOST_MEMORY_MAP_FLAGS & ~MAP_POPULATE);
  // Turns a null result into MAP_FAILED, so callers test one sentinel on either path, as with
  // mmap.
  return memory == nullptr ? MAP_FAILED : memory;
}

}  // namespace

// Only the load latency and lazy host memory change; store and syscall latencies keep their
// defaults.
SimConfig SimConfig::for_many_runs() {
  SimConfig config;
  config.latency.load = std::chrono::milliseconds(10);
  config.lazy_host_memory = true;
  return config;
}

// config_ is declared before the tables, so tile_memory_ reads the moved-in config_, not the
// moved-from parameter; the table is sized in 32-bit words, and tile counts above 2048 are capped.
SimDevice::SimDevice(SimConfig config)
    : config_(std::move(config)),
      registers_(kernel::CONFIG_SPACE_BYTES / 4),
      tile_memory_(std::min<std::uint32_t>(config_.tile_count, 2048)) {
  switch_on();
}

// Faults, firings, refusals, buffers and exchange_blocks are declared in State before the models
// handed them, and bootloader before host_sync and autoloader, so each reference is to an object
// already built.
SimDevice::State::State(const SimConfig& config, std::span<std::uint32_t> registers,
                        TileMemory& tile_memory)
    : tiles(registers, tile_memory, faults, firings, refusals),
      exchange_blocks(registers),
      bootloader(faults, firings, refusals,
                 {buffers, exchange_blocks, registers, tile_memory, tiles},
                 config.initial_sync_mark),
      autoloader(faults, firings, refusals, tile_memory, bootloader) {
  // Set on every new State, so a power_up keeps the configured tracing.
  trace.enable(config.trace);
}

SimDevice::~SimDevice() { go_away(); }

void SimDevice::power_up() {
  // Must run before the state is replaced: it reads the old State's host buffers and refusals.
  go_away();
  // memset rather than a loop, which the fuzz build's coverage instrumentation keeps as one.
  std::memset(registers_.data(), 0, registers_.size() * sizeof(registers_[0]));
  tile_memory_.clear();
  // Power-up values go on after the zeroing, so registers they do not set stay zero.
  switch_on();
}

void SimDevice::switch_on() {
  apply_power_up_values(registers_);
  // Emplacing destroys the previous State before the new one is built over the same tables.
  state_.emplace(config_, registers_, tile_memory_);
}

// Host memory the stack never unmapped is released with the device, so a test that finds
// the leak does not leak itself.
void SimDevice::go_away() {
  // Only buffers the stack never unmapped remain here; unmap erases the ones it released.
  for (const auto& [address, size] : state_->host_buffers) ::munmap(address, size);
  state_->host_buffers.clear();
  if (auto handler = unclaimed_refusals_handler()) {
    // The handler is called only when one is set and something is unclaimed.
    if (const auto unclaimed = state_->refusals.unclaimed(); !unclaimed.empty()) handler(unclaimed);
  }
}

bool SimDevice::attached() const {
  // True if any open descriptor is attached; the same holds for id_set below.
  return std::ranges::any_of(state_->handles,
                             [](const auto& entry) { return entry.second.attached; });
}

bool SimDevice::id_set() const {
  return std::ranges::any_of(state_->handles,
                             [](const auto& entry) { return entry.second.id_set; });
}

int SimDevice::open(const char* path, int flags) {
  // Charged even when the open fails.
  state_->now += config_.latency.syscall;
  int result;
  if (!config_.node_path) {
    ++state_->firings.node_absent;
    result = kernel_failure(ENOENT);
  } else if (*config_.node_path != path) {
    // A wrong path fails with ENOENT without recording a refusal; only wrong flags count as a
    // departure from the protocol.
    result = kernel_failure(ENOENT);
  } else if (flags != kernel::OPEN_FLAGS) {
    result = kernel_refusal(state_->refusals,
                            fmt::format("open with flags 0x{:x}, expected 0x{:x} (read/write, "
                                        "close on exec)",
                                        flags, kernel::OPEN_FLAGS),
                            EINVAL);
  } else {
    // Descriptors count up from 1000 and are never reused within one State.
    result = state_->next_fd++;
    state_->handles.emplace(result, Handle{});
  }
  state_->trace.record({.time = state_->now, .op = TraceOp::Open, .result = result, .path = path});
  return result;
}

int SimDevice::close(int fd) {
  state_->now += config_.latency.syscall;
  const int result =
      state_->handles.erase(fd) == 1
          ? 0
          : kernel_refusal(state_->refusals, fmt::format("close of descriptor {}, not open", fd),
                           EBADF);
  // Closing the holder releases the lock, as with flock.
  if (state_->locked_by == fd) state_->locked_by.reset();
  state_->trace.record(
      {.time = state_->now, .op = TraceOp::Close, .value = std::uint64_t(fd), .result = result});
  return result;
}

// The node's lock, as flock(2) keeps it: one open descriptor holds it at a time, until it is
// closed. Every descriptor of this device is this process's.
int SimDevice::lock(int fd, int& holder) {
  state_->now += config_.latency.syscall;
  // A holder is reported only when another descriptor has the lock; the same descriptor locking
  // again succeeds.
  holder = 0;
  int result = 0;
  if (!state_->handles.contains(fd)) {
    result =
        kernel_refusal(state_->refusals, fmt::format("lock of descriptor {}, not open", fd), EBADF);
  } else if (state_->locked_by && *state_->locked_by != fd) {
    holder = static_cast<int>(::getpid());
    result = kernel_failure(EWOULDBLOCK);
  } else {
    state_->locked_by = fd;
  }
  state_->trace.record(
      {.time = state_->now, .op = TraceOp::Lock, .value = std::uint64_t(fd), .result = result});
  return result;
}

void* SimDevice::map(int fd, std::size_t size) {
  state_->now += config_.latency.syscall;
  void* result = MAP_FAILED;
  // Checks run in order: an unknown descriptor, then an injected fault, which sets errno but
  // records no refusal, then the size.
  if (!state_->handles.contains(fd)) {
    kernel_refusal(state_->refusals, fmt::format("map of descriptor {}, not open", fd), EBADF);
  } else if (state_->faults.map_error) {
    ++state_->firings.map_error;
    errno = *state_->faults.map_error;
  } else if (size != kernel::CONFIG_SPACE_BYTES) {
    kernel_refusal(state_->refusals,
                   fmt::format("map of 0x{:x} bytes, expected the configuration space's 0x{:x}",
                               size, kernel::CONFIG_SPACE_BYTES),
                   EINVAL);
  } else {
    ++state_->live_mappings;
    // Every map returns the register table itself, so the host's register pointers land in
    // registers_ and register_offset can place them.
    result = registers_.data();
  }
  state_->trace.record({.time = state_->now,
                        .op = TraceOp::Map,
                        .value = size,
                        .result = result == MAP_FAILED ? -1 : 0});
  return result;
}

// Real memory: the device reads it by DMA through the address the host attaches.
void* SimDevice::map_anonymous(std::size_t size) {
  state_->now += config_.latency.syscall;
  void* result = MAP_FAILED;
  if (state_->faults.host_buffer_map_error) {
    ++state_->firings.host_buffer_map_error;
    errno = *state_->faults.host_buffer_map_error;
  } else {
    result = map_host_memory(size, config_.lazy_host_memory);
    if (result != MAP_FAILED) {
      // Remembered so unmap can check the size and go_away can release it, and the bootloader
      // learns of memory it may later read.
      state_->host_buffers.emplace(result, size);
      state_->bootloader.host_memory_made({static_cast<const std::byte*>(result), size});
    }
  }
  state_->trace.record({.time = state_->now,
                        .op = TraceOp::MapAnonymous,
                        .value = size,
                        .result = result == MAP_FAILED ? -1 : 0});
  return result;
}

int SimDevice::unmap(void* address, std::size_t size) {
  state_->now += config_.latency.syscall;
  int result;
  if (auto buffer = state_->host_buffers.find(address); buffer != state_->host_buffers.end()) {
    // A host buffer must be unmapped whole; a partial unmap is refused and the buffer stays
    // recorded.
    result = buffer->second == size
                 ? ::munmap(address, size)
                 : kernel_refusal(state_->refusals,
                                  fmt::format("unmap of 0x{:x} bytes of a 0x{:x}-byte host buffer",
                                              size, buffer->second),
                                  EINVAL);
    // If munmap itself fails, the entry is kept.
    if (result == 0) state_->host_buffers.erase(buffer);
  } else if (address != registers_.data() || size != kernel::CONFIG_SPACE_BYTES ||
             state_->live_mappings == 0) {
    result = kernel_refusal(state_->refusals, fmt::format("unmap of 0x{:x} bytes not mapped", size),
                            EINVAL);
  } else {
    --state_->live_mappings;
    result = 0;
  }
  state_->trace.record(
      {.time = state_->now, .op = TraceOp::Unmap, .value = size, .result = result});
  return result;
}

std::optional<const IoctlFault*> SimDevice::injected_failure(unsigned long request) const {
  for (const IoctlFault& fault : state_->faults.ioctl_failures) {
    // The first fault listed for the request wins.
    if (fault.request == request) return &fault;
  }
  return std::nullopt;
}

int SimDevice::ioctl(int fd, unsigned long request, unsigned long argument) {
  state_->now += config_.latency.syscall;
  int result;
  if (auto handle = state_->handles.find(fd); handle == state_->handles.end()) {
    result = kernel_refusal(state_->refusals,
                            fmt::format("{} on descriptor {}, not open", request_name(request), fd),
                            EBADF);
  } else if (auto fault = injected_failure(request)) {
    ++state_->firings.ioctl_failures;
    errno = (*fault)->error;
    result = (*fault)->result;
  } else {
    result = handle_ioctl(handle->second, request, argument);
  }
  state_->trace.record({.time = state_->now,
                        .op = TraceOp::Ioctl,
                        .value = argument,
                        .request = request,
                        .result = result});
  return result;
}

int SimDevice::handle_ioctl(Handle& handle, unsigned long request, unsigned long argument) {
  // Attach and set-id are taken on any open handle; their own checks order them.
  if (request == kernel::ATTACH) return attach(handle, argument);
  if (request == kernel::SET_ID) return set_id(handle, argument);
  const bool bring_up = SimBringUp::serves(request);
  // An unknown request is refused with ENOTTY before the attach check, so it never reports EPERM.
  if (!bring_up && !SimBuffers::serves(request)) {
    return kernel_refusal(state_->refusals, fmt::format("unknown request 0x{:x}", request), ENOTTY);
  }
  if (!handle.attached || !handle.id_set) {
    return kernel_refusal(
        state_->refusals,
        fmt::format("{} on a handle not attached with its ID set", request_name(request)), EPERM);
  }
  if (bring_up) return state_->bring_up.serve(request, argument);
  return state_->buffers.serve(request, argument);
}

int SimDevice::attach(Handle& handle, unsigned long argument) {
  if (argument != 0) {
    return kernel_refusal(state_->refusals,
                          fmt::format("attach with argument 0x{:x}, expected 0", argument), EINVAL);
  }
  // A second attach on the same descriptor gives EBUSY; another descriptor may attach on its own.
  if (handle.attached)
    return kernel_refusal(state_->refusals, "attach of a handle already attached", EBUSY);
  handle.attached = true;
  return 0;
}

int SimDevice::set_id(Handle& handle, unsigned long argument) {
  if (argument != 0) {
    return kernel_refusal(state_->refusals,
                          fmt::format("set-id with argument 0x{:x}, expected 0", argument), EINVAL);
  }
  // The order is: nonzero argument EINVAL, not yet attached EPERM, already set EBUSY.
  if (!handle.attached) return kernel_refusal(state_->refusals, "set-id before attach", EPERM);
  if (handle.id_set)
    return kernel_refusal(state_->refusals, "set-id of a handle whose ID is set", EBUSY);
  handle.id_set = true;
  return 0;
}

std::uint32_t SimDevice::register_offset(const volatile std::uint32_t* reg) const {
  const auto* base = registers_.data();
  const auto* address = const_cast<const std::uint32_t*>(reg);
  // The check runs before time is charged, so a bad access aborts without moving the clock.
  if (state_->live_mappings == 0 || address < base || address >= base + registers_.size()) {
    // A device access outside a live mapping is a fault of the stack, not of the device:
    // stop at once rather than report a plausible value.
    std::fprintf(stderr, "zel_sim: register access outside the configuration mapping\n");
    std::abort();
  }
  // Word index times 4 gives the byte offset: a pointer three words past the base gives offset 12.
  return static_cast<std::uint32_t>(address - base) * 4;
}

std::uint32_t SimDevice::load(const volatile std::uint32_t* reg) {
  const std::uint32_t offset = register_offset(reg);
  state_->now += config_.latency.load;
  const std::uint32_t value = device_load(offset);
  // Recorded after the device reacts, with the value the host actually receives.
  state_->trace.record(
      {.time = state_->now, .op = TraceOp::Load, .offset = offset, .value = value});
  return value;
}

void SimDevice::store(volatile std::uint32_t* reg, std::uint32_t value) {
  const std::uint32_t offset = register_offset(reg);
  state_->now += config_.latency.store;
  // Recorded with the value the host wrote, before the models may change what is held.
  state_->trace.record(
      {.time = state_->now, .op = TraceOp::Store, .offset = offset, .value = value});
  device_store(offset, value);
}

void SimDevice::to_device_barrier(std::span<const std::byte> /*announced*/) {
  // Charges no time; the bootloader is told earlier host writes are now visible to it.
  state_->bootloader.host_writes_ordered();
  state_->trace.record({.time = state_->now, .op = TraceOp::Barrier});
}

void SimDevice::sleep_for(std::chrono::nanoseconds duration) {
  // Zero or negative durations are ignored, so the clock never goes back.
  if (duration > std::chrono::nanoseconds::zero()) state_->now += duration;
}

std::uint32_t SimDevice::peek(std::uint32_t offset) const {
  // at() throws std::out_of_range for an offset past the table.
  const std::uint32_t held = registers_.at(offset / 4);
  // Host-sync and autoloader registers may show a value other than the one held, depending on the
  // current virtual time.
  if (SimHostSync::owns(offset)) return state_->host_sync.visible(offset, held, state_->now);
  if (SimAutoloader::owns(offset)) return state_->autoloader.visible(offset, held, state_->now);
  return held;
}

void SimDevice::poke(std::uint32_t offset, std::uint32_t value) {
  // Written raw: no model sees it and nothing is traced.
  registers_.at(offset / 4) = value;
}

std::uint32_t SimDevice::device_load(std::uint32_t offset) {
  // Tile registers are served entirely by the tiles model; every other offset reads as peek shows
  // it.
  if (state_->tiles.owns(offset)) return state_->tiles.load(offset);
  return peek(offset);
}

void SimDevice::device_store(std::uint32_t offset, std::uint32_t value) {
  // Tile stores stay in the tiles model and never reach the register table.
  if (state_->tiles.owns(offset)) return state_->tiles.store(offset, value);
  if (SimHostSync::owns(offset)) value = state_->host_sync.store(offset, value, state_->now);
  if (SimAutoloader::owns(offset)) value = state_->autoloader.store(offset, value, state_->now);
  // The exchange block is told the value after host sync and autoloader have had their say.
  if (auto block = SimExchangeBlocks::instance_at(offset))
    state_->exchange_blocks.stored(*block, value);
  // Stores the final value; the offset is in range, having come from register_offset.
  registers_[offset / 4] = value;
}

}  // namespace zel_sim
