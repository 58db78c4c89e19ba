// Reading traces back: what the writer wrote reads as it was written, and what is not a whole,
// ordered trace of this format is refused at its line.
#include "zel_driver/trace_reader.hpp"

#include <cerrno>
#include <set>
#include <span>
#include <sstream>

#include <gtest/gtest.h>

#include "zel_driver/device.hpp"
#include "zel_driver/kernel_interface.hpp"
#include "zel_driver/locking_backend.hpp"
#include "zel_driver/tracing_backend.hpp"
#include "zel_sim/sim_device.hpp"

namespace zel_driver {
namespace {

// The format-3 first line, at t_ns 0. It is the longest line of the traces built here, so its size
// minus the newline serves as the line-length bound in BoundsLineLengthAndEventCount.
constexpr std::string_view HEAD =
    R"({"t_ns":0,"op":"trace","format":"zel-trace/3","version":"0.6.0","source_revision":"r1","run":{}})"
    "\n";
// The last line, at t_ns 9 with an empty run, which ReadsTheLastLineFirstCountingTheOthers expects
// read_trace_end to return.
constexpr std::string_view END = R"({"t_ns":9,"op":"end","run":{}})"
                                 "\n";

// getline drops each newline, so element i holds trace line i + 1 as event_text should render it.
// A final line with no newline after it is still kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every event of a trace, or the first error.
std::expected<std::vector<TraceEvent>, std::string> events_of(const std::string& text,
                                                              bool unversioned = false,
                                                              TraceLimits limits = {}) {
  std::istringstream in(text);
  // With unversioned set, the reader takes a trace that has no format line, and the limits bound
  // line length and event count. Refusals of the first line, such as an empty trace or an unknown
  // format, come back from open rather than from next.
  auto reader = TraceReader::open(in, unversioned, limits);
  if (!reader) return std::unexpected(reader.error().text());
  std::vector<TraceEvent> events;
  for (;;) {
    // next yields an error, an empty optional once the last line is read, or the next line's
    // event. The loop stops at an error or an empty optional, so the result holds only the events
    // between the first and last lines.
    auto event = reader->next();
    if (!event) return std::unexpected(event.error().text());
    if (!*event) return events;
    events.push_back(std::move(**event));
  }
}

// Drives a device through the locking layer and the tracer with two faults injected. The trace
// then holds failed calls, barriers with and without announced bytes, and a timed-out wait. Every
// line after the first must then read back as the same text, at its own line number.
TEST(TraceReader, ReadsBackEveryLineAsTheWriterWroteIt) {
  zel_sim::SimDevice sim;
  // Makes the later detach fail with ENOTTY, so a failed ioctl with its errno name is among the
  // lines read back.
  sim.faults().ioctl_failures.push_back({IOCTL_DETACH_BUFFER, ENOTTY});
  // With this, the wait at the end of the block fails, as asserted there, so its clock readings
  // and sleeps are traced.
  sim.faults().hsp_marks_kept_from = 1;
  std::ostringstream out;
  // The run object goes into the first line and comes back as header().run.
  TracingBackend traced(sim, out, R"({"arguments":["c","p","b"]})");
  {
    // Scoped so the device and locking layer are destroyed before finish writes the last line, and
    // anything they call on the way out is traced ahead of it.
    LockingBackend locking(traced, "/dev/zel0");
    auto device = Device::open("/dev/zel0", locking);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->initialize());
    // A phase line. Together with the steps below, it puts every op in the trace, which the size
    // check at the end of the test requires.
    traced.phase("poison");
    ASSERT_TRUE(device->write_tile_word_from_inactive_context(3, 1, 0x4c100, 0x600df00d));
    ASSERT_TRUE(device->read_tile_words_from_inactive_context(3, 1, 0x4c100, 1));
    // Mapped through the tracer, so the barrier below can place its announced range inside this
    // mapping rather than as outside.
    auto* memory = static_cast<std::byte*>(traced.map_anonymous(4096));
    ASSERT_TRUE(device->attach_buffer(2, memory, 4096));
    // Changes a byte inside the announced range before the barrier hashes it.
    memory[0x10] = std::byte{7};
    // Announces 0x20 bytes at offset 0x10 of the mapping.
    traced.to_device_barrier(std::span(memory, 4096).subspan(0x10, 0x20));
    // Fails with the injected ENOTTY. Only its trace line matters, not the result.
    device->detach_buffer(2);
    traced.unmap(memory, 4096);
    // An empty announcement traces a barrier line with no at, size or sha256.
    traced.to_device_barrier({});
    ASSERT_TRUE(device->set_mark(1));
    ASSERT_FALSE(device->wait_mark(0x302c, 0, std::chrono::microseconds(250)));
  }
  // Writes the last line with this run object, and returns true as long as no line was lost.
  ASSERT_TRUE(traced.finish(R"({"exit_status":1})"));

  const std::vector<std::string> lines = lines_of(out.str());
  std::istringstream in(out.str());
  // The default open expects the format line and reads it at once, so header() is ready before any
  // next.
  auto reader = TraceReader::open(in);
  ASSERT_TRUE(reader) << reader.error().text();
  EXPECT_EQ(reader->header().format, 3);
  EXPECT_EQ(reader->header().run, R"({"arguments":["c","p","b"]})");
  std::set<std::string_view> ops;
  for (std::size_t line = 2; line < lines.size(); ++line) {
    auto event = reader->next();
    ASSERT_TRUE(event && *event) << lines[line - 1];
    EXPECT_EQ((*event)->line, line);
    // event_text renders the parsed event again. Equality with the written line shows the round
    // trip loses and reorders nothing.
    EXPECT_EQ(event_text(**event), lines[line - 1]);
    ops.insert(op_name((*event)->call));
  }
  // After the last event, next reports the end as an empty optional rather than an error, and
  // end() then holds the last line's run.
  auto past = reader->next();
  ASSERT_TRUE(past) << past.error().text();
  EXPECT_FALSE(*past);
  ASSERT_TRUE(reader->end());
  EXPECT_EQ(reader->end()->run, R"({"exit_status":1})");
  // The set holds one entry per distinct op name. Reaching the variant's alternative count
  // therefore means each kind of traced call occurred at least once.
  EXPECT_EQ(ops.size(), std::variant_size_v<TracedCall>) << "a line of every op was read back";
}

TEST(TraceReader, RefusesWhatIsNotAWholeOrderedTraceAtItsLine) {
  const std::string head(HEAD), end(END);
  // A format-2 first line, otherwise the same as HEAD.
  const std::string two =
      R"({"t_ns":0,"op":"trace","format":"zel-trace/2","version":"0.6.0","source_revision":"r1","run":{}})"
      "\n";
  // A whole load line at t_ns 5. Following it with a line at t_ns 4 tests the order check, and
  // cutting it to 20 bytes makes a line that is not a JSON object.
  const std::string load = R"({"t_ns":5,"op":"load","offset":"0x302c","value":"0x1"})"
                           "\n";
  // Each case pairs a trace with its exact error text. The number is the line where reading
  // stopped: a trace missing its end line is reported at its last line present, and a line after
  // the end line at its own number.
  const struct {
    std::string trace;
    std::string error;
  } cases[] = {
      {"", "line 1: the trace is empty"},
      {load + end,
       "line 1: no format line: not a trace, or one of zel 0.5 or before (this zel reads "
       "zel-trace/3)"},
      {R"({"t_ns":0,"op":"trace","format":"zel-trace/4","version":"1","source_revision":"r","run":{}})"
       "\n" +
           end,
       "line 1: trace format \"zel-trace/4\" is not one this zel reads (zel-trace/3, "
       "zel-trace/2)"},
      {head + load, "line 2: the trace ends here without its last line: it was cut short"},
      {head + load.substr(0, 20) + "\n" + end, "line 2: not a JSON object"},
      {head + R"({"t_ns":5,"op":"frob"})" + "\n" + end, "line 2: unknown op \"frob\""},
      {head + load + R"({"t_ns":4,"op":"now"})" + "\n" + end,
       "line 3: t_ns goes back from 5 to 4: lines out of order"},
      {head + R"({"t_ns":5,"op":"load","offset":"0x302c"})" + "\n" + end, "line 2: no \"value\""},
      {head + R"({"t_ns":5,"op":"now","colour":"red"})" + "\n" + end,
       "line 2: unknown field \"colour\""},
      {head + R"({"t_ns":5,"op":"store","offset":"0x302c","value":"1"})" + "\n" + end,
       "line 2: \"value\" is not a hexadecimal string up to 0xffffffff"},
      {head + R"({"t_ns":5,"op":"close","fd":3,"result":-1})" + "\n" + end, "line 2: no \"errno\""},
      {head + R"({"t_ns":5,"op":"close","fd":3,"result":-1,"errno":"EWHAT"})" + "\n" + end,
       "line 2: \"errno\" \"EWHAT\" is no error name"},
      {head +
           R"({"t_ns":5,"op":"ioctl","fd":3,"request":"attach","number":"0xc008ed0e","argument":"0x0","result":0})" +
           "\n" + end,
       "line 2: request \"attach\" is not the name of number 0xc008ed0e (set-id)"},
      {head +
           R"({"t_ns":5,"op":"ioctl","fd":3,"request":"mailbox","number":"0xc008ed1f","sent":["0x1","0x0","0x0","0x0","0x0"],"result":0})" +
           "\n" + end,
       "line 2: no \"received\""},
      {head +
           R"({"t_ns":5,"op":"ioctl","request":"set-id","number":"0xc008ed0e","argument":"0x0","result":0})" +
           "\n" + end,
       "line 2: no \"fd\""},
      {head +
           R"({"t_ns":5,"op":"ioctl","fd":3,"request":"attach-buffer","number":"0xc008ed0b","index":"0x0","size":"0x10","result":0})" +
           "\n" + end,
       "line 2: no \"at\""},
      {head +
           R"({"t_ns":5,"op":"ioctl","fd":3,"request":"attach-buffer","number":"0xc008ed0b","index":"0x0","size":"0x10","at":"inside","result":0})" +
           "\n" + end,
       "line 2: \"at\" is not a hexadecimal string up to 0xffffffffffffffff"},
      {head + R"({"t_ns":5,"op":"barrier","at":"0x0","size":"0x10"})" + "\n" + end,
       "line 2: no \"sha256\""},
      {head + R"({"t_ns":5,"op":"barrier","at":"0x0","size":"0x10","sha256":"E3B0"})" + "\n" + end,
       "line 2: \"sha256\" is not 64 lower-case hexadecimal digits"},
      {head + R"({"t_ns":5,"op":"barrier","sha256":"e3b0"})" + "\n" + end,
       "line 2: unknown field \"sha256\""},
      // What format 3 added is no field of a format 2 line.
      {two +
           R"({"t_ns":5,"op":"ioctl","fd":3,"request":"set-id","number":"0xc008ed0e","argument":"0x0","result":0})" +
           "\n" + end,
       "line 2: unknown field \"fd\""},
      {two + R"({"t_ns":5,"op":"barrier","at":"0x0","size":"0x10","sha256":"e3b0"})" + "\n" + end,
       "line 2: unknown field \"at\""},
      {head + end + load, "line 3: a line after the last line"},
      {head + head + end, "line 2: a format line that is not the first line"},
      {head + R"({"t_ns":-5,"op":"now"})" + "\n" + end, "line 2: no \"t_ns\" of nanoseconds"},
  };
  // Every case must be refused with exactly its text. Going through events_of covers refusals from
  // both open and next.
  for (const auto& c : cases) {
    auto read = events_of(c.trace);
    ASSERT_FALSE(read) << c.trace;
    EXPECT_EQ(read.error(), c.error) << c.trace;
  }
}

TEST(TraceReader, BoundsLineLengthAndEventCount) {
  const std::string now = R"({"t_ns":5,"op":"now"})"
                          "\n";
  // Five lines: the first line, three events and the last line.
  const std::string trace = std::string(HEAD) + now + now + now + std::string(END);
  // HEAD.size() - 1 is the first line's length without its newline, the longest here, so the bound
  // is inclusive. Three events against a bound of 3 also pass.
  EXPECT_TRUE(events_of(trace, false, {.line_bytes = HEAD.size() - 1, .events = 3}));
  auto longer = events_of(trace, false, {.line_bytes = HEAD.size() - 2, .events = 3});
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), fmt::format("line 1: longer than {} bytes", HEAD.size() - 2));
  auto more = events_of(trace, false, {.events = 2});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error(), "line 4: more than 2 events");
}

TEST(TraceReader, ReadsTheLastLineFirstCountingTheOthers) {
  const std::string now = R"({"t_ns":5,"op":"now"})"
                          "\n";
  const std::string whole = std::string(HEAD) + now + now + std::string(END);
  // The same trace with and without a newline after its last line must yield the same last line.
  for (const std::string& trace : {whole, whole.substr(0, whole.size() - 1)}) {
    std::istringstream in(trace);
    // Starts after the first line. read_trace_end must leave the stream where it found it, so a
    // caller can read the end first and then the events.
    in.seekg(static_cast<std::streamoff>(HEAD.size()));
    auto end = read_trace_end(in);
    ASSERT_TRUE(end) << end.error().text();
    EXPECT_EQ(end->t_ns, 9);
    EXPECT_EQ(end->run, "{}");
    EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(HEAD.size())) << "put back where it was";
  }
  const struct {
    std::string trace;
    std::string error;
  } cases[] = {
      {"", "line 1: the trace is empty"},
      {std::string(HEAD) + now + now,
       "line 3: the trace ends here without its last line: it "
       "was cut short"},
      {std::string(HEAD) + now + now.substr(0, 9),
       "line 3: the trace ends here without its "
       "last line: it was cut short"},
      {std::string(HEAD) + R"({"t_ns":9,"op":"end"})", "line 2: no \"run\""},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.trace);
    auto end = read_trace_end(in);
    ASSERT_FALSE(end) << c.trace;
    EXPECT_EQ(end.error().text(), c.error);
  }
  std::istringstream longer(std::string(HEAD) + std::string(END) + std::string(100, ' '));
  auto end = read_trace_end(longer, {.line_bytes = 64});
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().text(), "line 3: longer than 64 bytes");
}

// A format-2 trace whose ioctl lines lack fd, whose attach-buffer lacks at, and whose barrier has
// no fields. These read as events with those parts empty.
TEST(TraceReader, ReadsAFormat2TraceAsWithoutWhatItDidNotRecord) {
  const std::string trace =
      R"({"t_ns":0,"op":"trace","format":"zel-trace/2","version":"0.6.0","source_revision":"r1","run":{}})"
      "\n"
      R"({"t_ns":1,"op":"ioctl","request":"set-id","number":"0xc008ed0e","argument":"0x0","result":0})"
      "\n"
      R"({"t_ns":2,"op":"ioctl","request":"attach-buffer","number":"0xc008ed0b","index":"0x0","size":"0x10","result":0})"
      "\n"
      R"({"t_ns":3,"op":"barrier"})"
      "\n" +
      std::string(END);
  auto events = events_of(trace);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 3u);
  // The missing fd becomes std::nullopt.
  EXPECT_EQ((*events)[0].call,
            (TracedCall{traced::Ioctl{std::nullopt, IOCTL_SET_ID, traced_argument::Plain{0}}}));
  // The missing at becomes std::nullopt in the buffer argument.
  EXPECT_EQ((*events)[1].call,
            (TracedCall{traced::Ioctl{std::nullopt, IOCTL_ATTACH_BUFFER,
                                      traced_argument::Buffer{0, 0x10, std::nullopt}}}));
  EXPECT_EQ((*events)[2].call, (TracedCall{traced::Barrier{}}));
}

TEST(TraceReader, ReadsATraceOfTheFormerFormatWhenAskedTo) {
  const std::string trace = R"({"t_ns":2,"op":"store","offset":"0x302c","value":"0x1"})"
                            "\n"
                            R"({"t_ns":3,"op":"load","offset":"0x302c","value":"0x1"})";
  auto events = events_of(trace, true);
  ASSERT_TRUE(events) << events.error();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[0].call, (TracedCall{traced::Store{0x302c, 1}}));
  EXPECT_EQ((*events)[1].line, 2u);
}

}  // namespace
}  // namespace zel_driver
