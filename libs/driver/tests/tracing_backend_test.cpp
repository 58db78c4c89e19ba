// The tracing decorator: what it writes of each call, and that the stack cannot tell it is there.
#include "zel_driver/tracing_backend.hpp"

#include <array>
#include <cerrno>
#include <span>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zel_base/forwarding_backend.hpp"
#include "zel_base/sha256.hpp"
#include "zel_base/version.hpp"
#include "zel_driver/device.hpp"
#include "zel_driver/kernel_interface.hpp"
#include "zel_sim/sim_device.hpp"

namespace zel_driver {
namespace {

// Lines kept as a string stream keeps them, but every write leaves errno as a failing write
// would: the traced call's own error must survive the line written after it.
class ErrnoClobberingLines : public std::stringbuf {
 protected:
  // Sets errno before storing a run of characters. The text is still kept as any string buffer
  // keeps it.
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    errno = EIO;
    return std::stringbuf::xsputn(text, count);
  }
  // The single-character path sets errno the same way, so each route a write takes changes it.
  int_type overflow(int_type c) override {
    errno = EIO;
    return std::stringbuf::overflow(c);
  }
};

// Opening fails at set-id with EPERM. The error must still name EPERM after the tracer writes its
// lines through a buffer that sets EIO, and each call of the open sequence must show as its own
// line.
TEST(TracingBackend, KeepsTheErrorOfAFailedCallAndNamesIt) {
  zel_sim::SimDevice sim;
  // Only set-id fails. The open, map and attach before it succeed, and the unmap and close after
  // it still run, as the expected lines show.
  sim.faults().ioctl_failures.push_back({IOCTL_SET_ID, EPERM});
  ErrnoClobberingLines buffer;
  std::ostream lines(&buffer);
  TracingBackend traced(sim, lines);
  auto device = Device::open("/dev/zel0", traced);
  ASSERT_FALSE(device);
  // Code 1 with PermissionDenied is EPERM, not the EIO the buffer left behind, so the call's own
  // errno outlived the writes.
  EXPECT_EQ(device.error().debug(),
            "Io { operation: \"set ZEL ID\", source: Os { code: 1, kind: PermissionDenied, "
            "message: \"Operation not permitted\" } }");
  // True because the stream never failed, even though errno was set on each write.
  EXPECT_TRUE(traced.finish());
  const std::string text = buffer.str();
  // The first line carries the build's version and source revision, so it is compared against
  // values taken at run time.
  const std::string first_line = text.substr(0, text.find('\n') + 1);
  EXPECT_EQ(
      first_line,
      fmt::format("{{\"t_ns\":0,\"op\":\"trace\",\"format\":\"zel-trace/3\",\"version\":\"{}\","
                  "\"source_revision\":\"{}\",\"run\":{{}}}}\n",
                  zel_base::version(), zel_base::source_revision()));
  // Each call line here is 2000 ns after the one before, and the end line repeats the last call's
  // time. The failed ioctl gives result -1 with its errno name, and unmap names the configuration
  // mapping instead of an address.
  EXPECT_EQ(text.substr(first_line.size()),
            "{\"t_ns\":2000,\"op\":\"open\",\"path\":\"/dev/zel0\",\"flags\":\"0x80002\","
            "\"result\":1000}\n"
            "{\"t_ns\":4000,\"op\":\"map\",\"fd\":1000,\"size\":\"0x80000\",\"result\":0}\n"
            "{\"t_ns\":6000,\"op\":\"ioctl\",\"fd\":1000,\"request\":\"attach\",\"number\":"
            "\"0xc008ed0a\","
            "\"argument\":\"0x0\",\"result\":0}\n"
            "{\"t_ns\":8000,\"op\":\"ioctl\",\"fd\":1000,\"request\":\"set-id\",\"number\":"
            "\"0xc008ed0e\","
            "\"argument\":\"0x0\",\"result\":-1,\"errno\":\"EPERM\"}\n"
            "{\"t_ns\":10000,\"op\":\"unmap\",\"mapping\":\"configuration\",\"size\":\"0x80000\","
            "\"result\":0}\n"
            "{\"t_ns\":12000,\"op\":\"close\",\"fd\":1000,\"result\":0}\n"
            "{\"t_ns\":12000,\"op\":\"end\",\"run\":{}}\n");
}

TEST(TracingBackend, DecodesArgumentRecordsAndRegisterOffsets) {
  zel_sim::SimDevice sim;
  std::ostringstream lines;
  TracingBackend traced(sim, lines);
  auto device = Device::open("/dev/zel0", traced);
  ASSERT_TRUE(device);
  // Drops the lines written by open, so the finds below only see the calls that follow.
  lines.str("");
  // A message the ICU does not know, outside a bring-up: both messages show in the trace.
  sim.faults().mailbox_response = zel_sim::icu::Message{0xdeadbeef, 5, 6, 7, 0xffffffff};
  sim.expect_refusal("mailbox out of order");
  sim.expect_refusal("ICU mailbox: unknown request");
  // Five words go out and five come back, and the trace lists both as hex strings under sent and
  // received.
  ASSERT_TRUE(device->mailbox({{0x4078020e, 1, 2, 3, 4}}));
  ASSERT_TRUE(device->write_config(0x302c, 7));
  // A plain vector not mapped through the tracer, so its address lies in no mapping.
  std::vector<std::byte> buffer(4096);
  ASSERT_TRUE(device->attach_buffer(2, buffer.data(), buffer.size()));
  // Its result is not checked, only its trace line.
  device->detach_buffer(2);
  const std::string text = lines.str();
  EXPECT_NE(text.find("\"request\":\"mailbox\",\"number\":\"0xc008ed1f\",\"sent\":[\"0x4078020e\","
                      "\"0x1\",\"0x2\",\"0x3\",\"0x4\"],\"received\":[\"0xdeadbeef\",\"0x5\","
                      "\"0x6\",\"0x7\",\"0xffffffff\"],\"result\":0}"),
            std::string::npos)
      << text;
  // The register shows by its offset, 0x302c, not by its address.
  EXPECT_NE(text.find("\"op\":\"store\",\"offset\":\"0x302c\",\"value\":\"0x7\"}"),
            std::string::npos);
  // Memory that is no mapping lent to the device shows as outside it.
  EXPECT_NE(text.find("\"request\":\"attach-buffer\",\"number\":\"0xc008ed0b\",\"index\":\"0x2\","
                      "\"size\":\"0x1000\",\"at\":\"outside\",\"result\":0}"),
            std::string::npos)
      << text;
  // The detach argument is not decoded as a record. It shows as the plain value 2, the index.
  EXPECT_NE(text.find("\"request\":\"detach-buffer\",\"number\":\"0xc008ed0c\",\"argument\":"
                      "\"0x2\",\"result\":0}"),
            std::string::npos);
}

// Host memory handed out at one place every time, so that a mapping can come back where an
// earlier one was.
class FixedHostMemory final : public zel_base::ForwardingBackend {
 public:
  explicit FixedHostMemory(zel_base::Backend& inner) : ForwardingBackend(inner) {}
  // Every mapping starts at the arena whatever size is asked, so a later mapping lands where an
  // earlier one was.
  void* map_anonymous(std::size_t) override { return arena.data(); }
  // Frees nothing, so the arena stays readable after unmap.
  int unmap(void*, std::size_t) override { return 0; }
  // 8192 bytes, the size of the first mapping in the barrier test.
  std::array<std::byte, 8192> arena{};
};

TEST(TracingBackend, PlacesWhatABarrierAnnouncesInTheHostMemoryLentThen) {
  zel_sim::SimDevice sim;
  FixedHostMemory host(sim);
  std::ostringstream lines;
  TracingBackend traced(host, lines);
  // Clears the stream, issues one barrier, and returns its line from the op field on, leaving out
  // the time.
  const auto barrier_line = [&](std::span<const std::byte> announced) {
    lines.str("");
    traced.to_device_barrier(announced);
    const std::string line = lines.str();
    return line.substr(line.find("\"op\""));
  };
  // The expected barrier text: the place, the size in hex, and the sha256 of exactly the announced
  // bytes.
  const auto placed = [](std::string_view at, std::span<const std::byte> bytes) {
    return fmt::format("\"op\":\"barrier\",\"at\":\"{}\",\"size\":\"0x{:x}\",\"sha256\":\"{}\"}}\n",
                       at, bytes.size(), zel_base::sha256_text(zel_base::sha256(bytes)));
  };
  const std::span<const std::byte> arena(host.arena);
  // The tracer passes the mapping on, so it lies at the arena's start.
  ASSERT_EQ(traced.map_anonymous(8192), host.arena.data());
  host.arena[0x100] = std::byte{1};
  // Three bytes at 0x100 of the 8192-byte mapping are placed at 0x100.
  EXPECT_EQ(barrier_line(arena.subspan(0x100, 3)), placed("0x100", arena.subspan(0x100, 3)));
  EXPECT_EQ(barrier_line({}), "\"op\":\"barrier\"}\n") << "nothing announced";
  // After this unmap the tracer no longer counts the first mapping, though the memory stays.
  ASSERT_EQ(traced.unmap(host.arena.data(), 8192), 0);
  // A smaller mapping where the first one was: only what it holds has a place.
  ASSERT_EQ(traced.map_anonymous(4096), host.arena.data());
  // All 4096 bytes fit the new mapping exactly, so they are placed at 0x0.
  EXPECT_EQ(barrier_line(arena.first(4096)), placed("0x0", arena.first(4096)));
  // Bytes 4095 and 4096 cross the end of the 4096-byte mapping, and a range only partly inside
  // shows as outside.
  EXPECT_EQ(barrier_line(arena.subspan(4095, 2)), placed("outside", arena.subspan(4095, 2)));
  // Offset 4096 was inside the earlier 8192-byte mapping but lies past the current one. Placement
  // follows the mapping lent now.
  EXPECT_EQ(barrier_line(arena.subspan(4096, 16)), placed("outside", arena.subspan(4096, 16)));
}

TEST(TracingBackend, RecordsTheClockReadingsAndSleepsOfAWait) {
  zel_sim::SimDevice sim;
  // As in the read-back test, the wait below then fails at its deadline.
  sim.faults().hsp_marks_kept_from = 1;
  std::ostringstream lines;
  TracingBackend traced(sim, lines, R"({"arguments": ["a", "b"]})");
  auto on_trace = Device::open("/dev/zel0", traced);
  ASSERT_TRUE(on_trace);
  // Discards the lines written by open.
  lines.str("");
  // A mark nobody clears: two looks 100 us apart, then the deadline has passed.
  ASSERT_TRUE(on_trace->write_sync_mark(0x302c, 5));
  // Discards the mark write's lines too, so only the wait's calls remain.
  lines.str("");
  const auto waited = on_trace->wait_mark(0x302c, 0, std::chrono::microseconds(150));
  ASSERT_FALSE(waited);
  std::vector<std::string> ops;
  std::istringstream read(lines.str());
  for (std::string line; std::getline(read, line);) {
    // Cuts each line at its op field so the changing t_ns is not compared.
    ops.push_back(line.substr(line.find("\"op\"")));
  }
  // At least the deadline reading, a look, a reading and a sleep. How many looks follow is not
  // fixed here.
  ASSERT_GE(ops.size(), 4u);
  EXPECT_EQ(ops[0], "\"op\":\"now\"}") << "the deadline's reading";
  EXPECT_TRUE(ops[1].starts_with("\"op\":\"load\",\"offset\":\"0x302c\",")) << ops[1];
  EXPECT_EQ(ops[2], "\"op\":\"now\"}");
  // The sleep is traced in nanoseconds, so 100 us appears as 100000.
  EXPECT_EQ(ops[3], "\"op\":\"sleep\",\"ns\":100000}");
  EXPECT_EQ(ops.back(), "\"op\":\"now\"}") << "the look that found the deadline passed";
  // Given with spaces, the run object is written compactly in the end line.
  EXPECT_TRUE(traced.finish(R"({"exit_status": 1})"));
  EXPECT_TRUE(lines.str().ends_with(",\"op\":\"end\",\"run\":{\"exit_status\":1}}\n"));
}

TEST(TracingBackend, FinishSaysWhenLinesWereLost) {
  zel_sim::SimDevice sim;
  std::ostringstream lines;
  lines.setstate(std::ios::badbit);  // as a stream whose file is full
  TracingBackend traced(sim, lines);
  // The call itself still succeeds even though its line is lost.
  EXPECT_GE(traced.open("/dev/zel0", DEVICE_OPEN_FLAGS), 0);
  // finish reports false because the stream went bad.
  EXPECT_FALSE(traced.finish());
}

}  // namespace
}  // namespace zel_driver
