// Replaying a recorded trace: the stack gets the recorded answers, an edited answer takes it
// down the path that answer causes, and a call that departs from the trace stops the replay.
#include "zel_driver/replay_backend.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <regex>
#include <span>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zel_driver/device.hpp"
#include "zel_driver/kernel_interface.hpp"
#include "zel_driver/locking_backend.hpp"
#include "zel_driver/tracing_backend.hpp"
#include "zel_sim/sim_device.hpp"

namespace zel_driver {
namespace {

// Some work of the stack on a backend, and what it made of the answers, step by step.
using Work = std::function<std::string(zel_base::Backend&)>;

template <class T>
std::string outcome(const Result<T>& result) {
  // Errors are shown in their debug form, which is what the edited-answer cases compare.
  if (!result) return fmt::format("{:?}", result.error());
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
    // The words are printed in hex, separated by spaces, so an edited load of 0xbad reads "words
    // bad 0".
    return fmt::format("words {:x}", fmt::join(*result, " "));
  } else {
    return "ok";
  }
}

// Bring-up, a word written and read through a worker context, a buffer lent to the device and
// part of it announced, and a mark nobody clears, waited for until the timeout.
std::string bring_up_and_wait(zel_base::Backend& backend) {
  std::string steps;
  // Opening through LockingBackend records a lock right after the open, which is the call the
  // lockless replay below departs at.
  LockingBackend locking(backend, "/dev/zel0");
  auto device = Device::open("/dev/zel0", locking);
  if (!device) return fmt::format("open: {:?}", device.error());
  steps += "initialize: " + outcome(device->initialize()) + "\n";
  steps += "write: " +
           outcome(device->write_tile_word_from_inactive_context(3, 1, 0x4c100, 0x600df00d)) + "\n";
  steps +=
      "read: " + outcome(device->read_tile_words_from_inactive_context(3, 1, 0x4c100, 2)) + "\n";
  // 8192 bytes is the "size":"0x2000" that several recorded fields carry.
  void* memory = backend.map_anonymous(8192);
  if (memory == MAP_FAILED) return steps + "no memory";
  const std::span bytes(static_cast<std::byte*>(memory), 8192);
  steps += "attach: " + outcome(device->attach_buffer(1, bytes.data(), bytes.size())) + "\n";
  std::ranges::fill(bytes.subspan(0x100, 0x200), std::byte{0x5a});
  // Announces 0x200 bytes at 0x100, recorded as a barrier with that place, that size and a digest
  // of the bytes.
  backend.to_device_barrier(bytes.subspan(0x100, 0x200));
  device->detach_buffer(1);
  backend.unmap(memory, 8192);
  steps += "mark: " + outcome(device->set_mark(1)) + "\n";
  // The recorder keeps marks from 1 onward, so register 0x302c never returns to 0 and the 350 µs
  // wait times out.
  steps += "wait: " + outcome(device->wait_mark(0x302c, 0, std::chrono::microseconds(350))) + "\n";
  return steps;
}

struct Recorded {
  std::string steps;
  std::string trace;
};

Recorded record(const Work& work, zel_sim::Faults faults = {}) {
  zel_sim::SimDevice sim;
  sim.faults() = std::move(faults);
  // Set for every recording so that the wait in bring_up_and_wait always ends in a timeout.
  sim.faults().hsp_marks_kept_from = 1;
  std::ostringstream trace;
  TracingBackend traced(sim, trace);
  Recorded recorded{work(traced), ""};
  // Finishing after the work completes the trace, including its closing line, before the text is
  // taken.
  traced.finish();
  recorded.trace = trace.str();
  return recorded;
}

struct Replayed {
  std::string steps;
  std::optional<ReplayStop> stop;
  std::string trace;  // of the replay itself
};

Replayed replay(const std::string& trace, const Work& work) {
  std::istringstream in(trace);
  auto reader = TraceReader::open(in);
  EXPECT_TRUE(reader) << reader.error().text();
  if (!reader) return {};
  ReplayBackend replaying(*reader);
  std::ostringstream retraced;
  // Uses the recorded clock, so the replay's own trace carries the recorded times and can be
  // compared line for line.
  TracingBackend traced(replaying, retraced, "{}", &replaying.recorded_clock());
  Replayed replayed{work(traced), std::nullopt, ""};
  // nullopt when the run matched the whole trace; otherwise the divergence or read error that
  // stopped it.
  replayed.stop = replaying.finish();
  traced.finish();
  replayed.trace = retraced.str();
  return replayed;
}

// The trace from its second line to the one before its last: the calls alone.
std::string calls_of(const std::string& trace) {
  const std::size_t first = trace.find('\n') + 1;
  // Searching from size-2 skips the final newline. For "h\na\nb\nt\n", first is 2 and last is 6,
  // giving "a\nb\n".
  const std::size_t last = trace.rfind('\n', trace.size() - 2) + 1;
  return trace.substr(first, last - first);
}

std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const std::size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  // Only the first occurrence is replaced; if the text is absent the test fails and the trace
  // comes back unchanged.
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

TEST(ReplayBackend, GivesTheStackTheRecordedAnswersCallForCall) {
  const Recorded recorded = record(bring_up_and_wait);
  ASSERT_NE(recorded.steps.find("wait: Timeout"), std::string::npos) << recorded.steps;
  const Replayed replayed = replay(recorded.trace, bring_up_and_wait);
  EXPECT_EQ(replayed.steps, recorded.steps);
  // No stop: every recorded call was matched and none was left over.
  EXPECT_FALSE(replayed.stop);
  // On the replay's clock, a trace of the replay is the recorded trace, line for line.
  EXPECT_EQ(calls_of(replayed.trace), calls_of(recorded.trace));
}

TEST(ReplayBackend, AnEditedAnswerTakesTheStackWhereThatAnswerLeads) {
  const Recorded recorded = record(bring_up_and_wait);
  // A changed mailbox word makes initialize reject the reset response. A recorded -1 with EBUSY
  // makes the attach fail. A changed loaded value shows up as the first word read.
  const struct {
    const char* what;
    std::string edited;
    std::string step;  // the step as the stack now ends it
  } cases[] = {
      {"a mailbox word",
       replaced(recorded.trace, R"("received":["0x4078020e")", R"("received":["0x5078020e")"),
       "initialize: Invalid(\"unexpected ICU reset response\")"},
      {"a failed request with its errno",
       replaced(recorded.trace, R"("size":"0x2000","at":"0x0","result":0)",
                R"("size":"0x2000","at":"0x0","result":-1,"errno":"EBUSY")"),
       "attach: Io { operation: \"attach host buffer\", source: Os { code: 16, kind: "
       "ResourceBusy, message: \"Device or resource busy\" } }"},
      {"a loaded value",
       replaced(recorded.trace, R"("op":"load","offset":"0x300dc","value":"0x600df00d")",
                R"("op":"load","offset":"0x300dc","value":"0xbad")"),
       "read: words bad 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Replayed replayed = replay(c.edited, bring_up_and_wait);
    EXPECT_NE(replayed.steps.find(c.step + "\n"), std::string::npos) << replayed.steps;
  }
}

// The line, from 1, where `text` first occurs in `trace`.
std::uint64_t line_of(const std::string& trace, std::string_view text) {
  // Counts the newlines before the first occurrence; text on the third line has two newlines
  // before it and gives 3.
  return 1 + static_cast<std::uint64_t>(
                 std::count(trace.begin(), trace.begin() + trace.find(text), '\n'));
}

TEST(ReplayBackend, EveryFieldTheStackSendsIsCompared) {
  const Recorded recorded = record(bring_up_and_wait);
  // The 10 skipped characters are the quote, the key, the closing quote, the colon and the opening
  // quote; the digest that follows is 64 hex characters.
  const std::string digest = recorded.trace.substr(recorded.trace.find(R"("sha256":")") + 10, 64);
  std::string other_digest = digest;
  // Changes the first hex digit to a different one, so the recorded digest no longer matches the
  // bytes the stack announces.
  other_digest[0] = digest[0] == '0' ? '1' : '0';
  // Each recorded call made to say the stack sent another value in one field, first occurrence.
  const struct {
    const char* field;
    std::string sent, recorded;
  } cases[] = {
      {"open path", R"("path":"/dev/zel0")", R"("path":"/dev/zel1")"},
      {"open flags", R"("flags":"0x80002")", R"("flags":"0x2")"},
      {"lock descriptor", R"("op":"lock","fd":1000)", R"("op":"lock","fd":1001)"},
      {"map descriptor", R"("op":"map","fd":1000)", R"("op":"map","fd":1001)"},
      {"map size", R"("op":"map","fd":1000,"size":"0x80000")",
       R"("op":"map","fd":1000,"size":"0x40000")"},
      {"request descriptor", R"("op":"ioctl","fd":1000)", R"("op":"ioctl","fd":1001)"},
      {"request", R"("request":"attach","number":"0xc008ed0a")",
       R"("request":"set-id","number":"0xc008ed0e")"},
      {"request argument", R"("request":"stop-monitoring","number":"0xed22","argument":"0x0")",
       R"("request":"stop-monitoring","number":"0xed22","argument":"0x1")"},
      {"mailbox word", R"("sent":["0x4078020e","0x0","0x0")",
       R"("sent":["0x4078020e","0x0","0x4")"},
      {"secondary ID", R"("id":"0x0")", R"("id":"0x100000000")"},
      {"store offset", R"("op":"store","offset":"0x300e4")", R"("op":"store","offset":"0x300e8")"},
      {"store value", R"("offset":"0x300cc","value":"0x43008070")",
       R"("offset":"0x300cc","value":"0x43008071")"},
      {"load offset", R"("op":"load","offset":"0x300c0")", R"("op":"load","offset":"0x300c4")"},
      {"host memory size", R"("op":"map-anonymous","size":"0x2000")",
       R"("op":"map-anonymous","size":"0x3000")"},
      {"buffer index", R"("index":"0x1")", R"("index":"0x2")"},
      {"buffer size", R"("index":"0x1","size":"0x2000")", R"("index":"0x1","size":"0x1000")"},
      {"buffer place", R"("size":"0x2000","at":"0x0")", R"("size":"0x2000","at":"0x1000")"},
      {"announced place", R"("op":"barrier","at":"0x100")", R"("op":"barrier","at":"0x0")"},
      {"announced size", R"("at":"0x100","size":"0x200")", R"("at":"0x100","size":"0x100")"},
      {"announced bytes", digest, other_digest},
      {"detached index", R"("number":"0xc008ed0c","argument":"0x1")",
       R"("number":"0xc008ed0c","argument":"0x2")"},
      {"unmapped mapping", R"("mapping":"host")", R"("mapping":"configuration")"},
      {"unmapped size", R"("mapping":"host","size":"0x2000")",
       R"("mapping":"host","size":"0x1000")"},
      {"sleep", R"("ns":100000)", R"("ns":100001)"},
      {"close descriptor", R"("op":"close","fd":1000)", R"("op":"close","fd":1001)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string edited = replaced(recorded.trace, c.sent, c.recorded);
    const Replayed replayed = replay(edited, bring_up_and_wait);
    ASSERT_TRUE(replayed.stop);
    const auto* divergence = std::get_if<ReplayDivergence>(&*replayed.stop);
    ASSERT_NE(divergence, nullptr);
    // The divergence is placed at the edited line, carrying the edited recorded event and the call
    // the stack actually made.
    EXPECT_EQ(divergence->line, line_of(edited, c.recorded));
    ASSERT_TRUE(divergence->recorded && divergence->made);
    EXPECT_NE(event_text(*divergence->recorded).find(c.recorded), std::string::npos);
    EXPECT_NE(call_text(*divergence->made).find(c.sent), std::string::npos)
        << call_text(*divergence->made);
  }
}

// `trace` as a zel of format 2 would have written it: no descriptor of a request, no place of
// a buffer, nothing announced at a barrier.
std::string as_format_2(const std::string& trace) {
  std::string text = std::regex_replace(trace, std::regex(R"("format":"zel-trace/3")"),
                                        R"("format":"zel-trace/2")");
  // Format 2 has no descriptor on requests, so the ioctl file descriptor is dropped.
  text = std::regex_replace(text, std::regex(R"("op":"ioctl","fd":\d+)"), R"("op":"ioctl")");
  // Removes every place field, both the buffer's and the barrier's.
  text = std::regex_replace(text, std::regex(R"(,"at":"0x[0-9a-f]+")"), "");
  // Removes the size and digest pair that records the announced bytes.
  return std::regex_replace(text, std::regex(R"(,"size":"0x[0-9a-f]+","sha256":"[0-9a-f]+")"), "");
}

TEST(ReplayBackend, AFormat2TraceIsReplayedOnWhatItRecords) {
  const Recorded recorded = record(bring_up_and_wait);
  const std::string older = as_format_2(recorded.trace);
  ASSERT_EQ(older.find(R"("fd":1000,"request")"), std::string::npos);
  ASSERT_EQ(older.find(R"("sha256")"), std::string::npos);
  const Replayed replayed = replay(older, bring_up_and_wait);
  EXPECT_EQ(replayed.steps, recorded.steps);
  EXPECT_FALSE(replayed.stop);
  // What it records is still compared.
  const Replayed other =
      replay(replaced(older, R"("index":"0x1")", R"("index":"0x2")"), bring_up_and_wait);
  ASSERT_TRUE(other.stop);
  EXPECT_TRUE(std::holds_alternative<ReplayDivergence>(*other.stop));
}

TEST(ReplayBackend, ACallThatDepartsFromTheTraceStopsTheReplayThere) {
  const Recorded recorded = record(bring_up_and_wait);
  const Replayed replayed = replay(recorded.trace, [](zel_base::Backend& backend) {
    // Without the lock, the stack's map call meets a recorded lock; the replay answers it with
    // errno 125, so Device::open fails while mapping the configuration BAR.
    auto device = Device::open("/dev/zel0", backend);  // without the lock
    return device ? std::string("opened") : fmt::format("{:?}", device.error());
  });
  EXPECT_EQ(replayed.steps,
            "Io { operation: \"map configuration BAR\", source: Os { code: 125, kind: "
            "Uncategorized, message: \"Operation canceled\" } }");
  ASSERT_TRUE(replayed.stop);
  const auto* divergence = std::get_if<ReplayDivergence>(&*replayed.stop);
  ASSERT_NE(divergence, nullptr);
  EXPECT_EQ(divergence->event, 2u) << "the lock, after the open that matched";
  EXPECT_EQ(divergence->line, 3u);
  ASSERT_TRUE(divergence->recorded);
  EXPECT_EQ(call_text(divergence->recorded->call), R"({"op":"lock","fd":1000})");
  ASSERT_TRUE(divergence->made);
  EXPECT_EQ(call_text(*divergence->made), R"({"op":"map","fd":1000,"size":"0x80000"})");
  ASSERT_EQ(divergence->before.size(), 1u);
  EXPECT_EQ(op_name(divergence->before[0].call), "open");
}

TEST(ReplayBackend, ARunThatEndsEarlyOrGoesOnIsADivergenceAtTheTracesEnd) {
  const auto clock_work = [](int readings) {
    // n readings make 2n calls: a clock read followed by a 5 µs sleep each time.
    return [=](zel_base::Backend& backend) {
      std::string steps;
      for (int i = 0; i < readings; ++i) {
        steps += fmt::format("{} ", backend.now().count());
        backend.sleep_for(std::chrono::microseconds(5));
      }
      return steps;
    };
  };
  const Recorded recorded = record(clock_work(2));
  EXPECT_EQ(replay(recorded.trace, clock_work(2)).steps, recorded.steps);

  const Replayed shorter = replay(recorded.trace, clock_work(1));
  ASSERT_TRUE(shorter.stop);
  const auto& ended = std::get<ReplayDivergence>(*shorter.stop);
  EXPECT_FALSE(ended.made) << "the stack's run was over";
  ASSERT_TRUE(ended.recorded);
  EXPECT_EQ(call_text(ended.recorded->call), R"({"op":"now"})");
  // The recording has now, sleep, now, sleep as events 1 to 4; the shorter run stops before event
  // 3.
  EXPECT_EQ(ended.event, 3u);

  const Replayed longer = replay(recorded.trace, clock_work(3));
  ASSERT_TRUE(longer.stop);
  const auto& beyond = std::get<ReplayDivergence>(*longer.stop);
  EXPECT_FALSE(beyond.recorded) << "the recorded run had made no more calls";
  EXPECT_EQ(beyond.line, static_cast<std::uint64_t>(std::ranges::count(recorded.trace, '\n')));
  EXPECT_EQ(beyond.event, 5u);
  ASSERT_EQ(beyond.before.size(), 3u);
  EXPECT_EQ(beyond.before.back().line, 5u);
}

TEST(ReplayBackend, ALineThatCannotBeReadStopsTheReplayThere) {
  const Recorded recorded = record(bring_up_and_wait);
  const std::string cut = recorded.trace.substr(0, recorded.trace.size() / 2);
  // Cut at the last newline before the midpoint, so the trace ends on a whole line but has lost
  // its closing line.
  const Replayed replayed = replay(cut.substr(0, cut.rfind('\n') + 1), bring_up_and_wait);
  ASSERT_TRUE(replayed.stop);
  const auto* error = std::get_if<TraceError>(&*replayed.stop);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->what, "the trace ends here without its last line: it was cut short");
}

}  // namespace
}  // namespace zel_driver
