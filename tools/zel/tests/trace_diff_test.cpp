// Comparing what the host did in two traces, and `zel trace diff` on real runs.
#include "trace_diff.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_run.hpp"
#include "zel_base/error.hpp"

namespace zel {
namespace {

using testing::CommandRun;
using testing::TempDirectory;
using testing::zel;

// A first line in the current format; trace() puts a body between HEAD and END, so the body's own
// lines are numbered from 2, as the refusals below expect.
constexpr const char* HEAD =
    R"({"t_ns":0,"op":"trace","format":"zel-trace/2","version":"0.6.0","source_revision":"r","run":{}})"
    "\n";
constexpr const char* END = R"({"t_ns":99,"op":"end","run":{}})"
                            "\n";

// Each line of the body must already end in a newline, or it would run into END.
std::string trace(const std::string& lines) { return HEAD + lines + END; }

// The error's `second` flag names which input was refused, A for `a` and B for `b`, and prefixes
// it to the error's text; on success the result is empty when no divergence was found.
std::expected<std::optional<Divergence>, std::string> compare(const std::string& a,
                                                              const std::string& b) {
  std::istringstream first(a), second(b);
  auto compared = compare_traces(first, second, {.context = 1});
  if (!compared) {
    return std::unexpected(
        fmt::format("{}: {}", compared.error().second ? "B" : "A", compared.error().error.text()));
  }
  return *compared;
}

// A store, then loads of the same offset polled until it reads 0x0, with a phase and a "now" line
// between them; the other tests compare against this trace.
const std::string POLLING = trace(R"({"t_ns":1,"op":"phase","name":"load"}
{"t_ns":2,"op":"store","offset":"0x302c","value":"0x1"}
{"t_ns":3,"op":"load","offset":"0x302c","value":"0x1"}
{"t_ns":3,"op":"now"}
{"t_ns":4,"op":"load","offset":"0x302c","value":"0x1"}
{"t_ns":5,"op":"load","offset":"0x302c","value":"0x0"}
{"t_ns":6,"op":"ioctl","request":"detach-buffer","number":"0xc008ed0c","argument":"0x0","result":0}
)");

// The other trace has one load where POLLING has three, no phase or "now" line, other times and
// another ioctl result, yet no divergence is reported.
TEST(TraceDiff, PollingTimesAndResultsDoNotCount) {
  // Another device, traced by zel 0.5 (no first or last line): acknowledged at once, slower,
  // and the kernel refused the detach.
  const char* other = R"({"t_ns":10,"op":"store","offset":"0x302c","value":"0x1"}
{"t_ns":30,"op":"load","offset":"0x302c","value":"0x0"}
{"t_ns":60,"op":"ioctl","request":"detach-buffer","number":"0xc008ed0c","argument":"0x0","result":-1,"errno":"EINVAL"}
)";
  auto compared = compare(POLLING, other);
  ASSERT_TRUE(compared) << compared.error();
  EXPECT_FALSE(*compared);
}

TEST(TraceDiff, DescriptorsAndWhatTheFormerFormatLacksDoNotCount) {
  // The same host work traced by this zel, the kernel giving another descriptor, against a
  // trace of the former format.
  std::string newer = POLLING;
  // 11 is the length of "zel-trace/2" and 12 that of "op":"ioctl", so each replace swaps exactly
  // the matched text.
  newer.replace(newer.find("zel-trace/2"), 11, "zel-trace/3");
  newer.replace(newer.find(R"("op":"ioctl")"), 12, R"("op":"ioctl","fd":7)");
  // The barrier line goes before the first line at t_ns 3, carrying a 64-character digest; the
  // former format has no such line, and it must not count.
  newer.insert(newer.find(R"({"t_ns":3,)"),
               R"({"t_ns":2,"op":"barrier","at":"0x0","size":"0x1","sha256":")" +
                   std::string(64, 'a') + "\"}\n");
  auto compared = compare(POLLING, newer);
  ASSERT_TRUE(compared) << compared.error();
  EXPECT_FALSE(*compared);
  std::string other_descriptor = newer;
  // 6 is the length of "fd":7; only the descriptor number changes between the two newer traces.
  other_descriptor.replace(other_descriptor.find(R"("fd":7)"), 6, R"("fd":3)");
  compared = compare(newer, other_descriptor);
  ASSERT_TRUE(compared) << compared.error();
  EXPECT_FALSE(*compared);
}

TEST(TraceDiff, NamesTheFirstDivergenceWithItsContext) {
  const std::string other = trace(R"({"t_ns":2,"op":"store","offset":"0x302c","value":"0x1"}
{"t_ns":3,"op":"load","offset":"0x302c","value":"0x1"}
{"t_ns":4,"op":"store","offset":"0x302c","value":"0x2"}
)");
  auto compared = compare(POLLING, other);
  ASSERT_TRUE(compared && *compared);
  const Divergence& divergence = **compared;
  EXPECT_EQ(divergence.matching, 2u);
  ASSERT_EQ(divergence.before.size(), 1u);
  // Context lines drop t_ns, and a load's value, while a store keeps its value.
  EXPECT_EQ(divergence.before[0].text, R"({"op":"load","offset":"0x302c"})");
  ASSERT_EQ(divergence.first.size(), 1u) << "the first trace has nothing after its request";
  EXPECT_EQ(divergence.first[0].text,
            R"({"op":"ioctl","request":"detach-buffer","number":"0xc008ed0c","argument":"0x0"})");
  EXPECT_EQ(divergence.first[0].line, 8u);
  ASSERT_EQ(divergence.second.size(), 1u);
  EXPECT_EQ(divergence.second[0].text, R"({"op":"store","offset":"0x302c","value":"0x2"})");
  EXPECT_EQ(divergence.second[0].line, 4u);

  // A trace with no body diverges with nothing on B's side.
  auto shorter = compare(POLLING, trace(""));
  ASSERT_TRUE(shorter && *shorter);
  EXPECT_TRUE((*shorter)->second.empty());
}

TEST(TraceDiff, RefusesWhatIsNotATraceAtItsLine) {
  const struct {
    std::string trace;
    std::string error;
  } cases[] = {
      {"", "B: line 1: the trace is empty"},
      {trace(R"({"t_ns":1,"op":"frob"})"
             "\n"),
       "B: line 2: unknown op \"frob\""},
      {trace("not json\n"), "B: line 2: not a JSON object"},
      {trace(std::string(zel_driver::TRACE_LINE_LIMIT + 1, ' ') + "\n"),
       "B: line 2: longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto compared = compare(POLLING, c.trace);
    ASSERT_FALSE(compared) << c.error;
    EXPECT_EQ(compared.error(), c.error);
  }
}

// Traces of real runs, on a 1472-tile device with a one-batch package.
class TraceDiffOfRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixtures are written into the test's own directory, which each run and diff below reads.
    ASSERT_EQ(zel({"fixtures", dir_.directory(), "--tiles", "64"}).status, 0);
  }
  // Builds `zel run --trace <trace>`, the extra options, then the three fixture inputs in a fixed
  // order, and returns the exit status.
  int traced(const std::string& trace, std::vector<std::string> options) const {
    std::vector<std::string> arguments = {"run", "--trace", dir_.path(trace)};
    arguments.insert(arguments.end(), options.begin(), options.end());
    for (const char* name : {"configuration.zelcfg", "idle.package", "bootloader.elf"}) {
      arguments.push_back(dir_.path(name));
    }
    return zel(arguments).status;
  }
  TempDirectory dir_;
};

TEST_F(TraceDiffOfRuns, ARunAgainstItselfMatchesAndAgainstAFaultDoesNot) {
  ASSERT_EQ(traced("pass.jsonl", {}), 0);
  // The fault makes the run fail with status 1 while still writing its trace.
  ASSERT_EQ(traced("batch.jsonl", {"--fault", "batch-unacknowledged=0"}), 1);

  const CommandRun same = zel({"trace", "diff", dir_.path("pass.jsonl"), dir_.path("pass.jsonl")});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "the traces show the same host events\n");

  const CommandRun parted =
      zel({"trace", "diff", dir_.path("pass.jsonl"), dir_.path("batch.jsonl")});
  EXPECT_EQ(parted.status, 1);
  // The device never acknowledged the batch: the host went on polling the mark until its
  // timeout where the passing run had moved on.
  EXPECT_NE(parted.out.find("first divergence after "), std::string::npos) << parted.out;
  EXPECT_NE(parted.out.find("  + B:"), std::string::npos) << parted.out;

  const std::string none = dir_.path("none\nsuch");
  const CommandRun unreadable = zel({"trace", "diff", dir_.path("pass.jsonl"), none});
  // A file that cannot be read is a usage error, not a divergence, and its path with a newline is
  // printed quoted.
  EXPECT_EQ(unreadable.status, EXIT_USAGE);
  EXPECT_EQ(unreadable.err,
            fmt::format("zel trace diff: cannot read {}: No such file or directory (ENOENT)\n",
                        zel_base::debug_quote(none)));
}

TEST_F(TraceDiffOfRuns, ValuesNameTheWordTheCheckReadDifferently) {
  ASSERT_EQ(traced("pass.jsonl", {}), 0);
  // This fault ends the run with 101, a status apart from the plain failure above.
  ASSERT_EQ(traced("survives.jsonl", {"--fault", "word-survives-reset"}), 101);
  const std::vector<std::string> diff = {"trace", "diff", dir_.path("pass.jsonl"),
                                         dir_.path("survives.jsonl")};
  // Without --values, loaded values are not compared, so the host's identical calls match.
  EXPECT_EQ(zel(diff).status, 0) << "the host did the same; only what it read differs";

  std::vector<std::string> values = diff;
  values.push_back("--values");
  const CommandRun parted = zel(values);
  EXPECT_EQ(parted.status, 1);
  EXPECT_TRUE(
      parted.out.ends_with("first differing load: tile 735 address 0x80000 read \"0x0\" "
                           "in A, \"0x7e007e00\" in B\n"))
      << parted.out;
  // Comparing the passing trace with itself, values included, shows no difference.
  values[3] = values[2];
  EXPECT_EQ(zel(values).out, "the traces show the same host events and loaded values\n");
}

}  // namespace
}  // namespace zel
