// Traces written by someone else, to break the reader or to fool the verdict: each is refused in
// one line with status 2 (or ends as a divergence), never a crash, a wait or a raw text on the
// terminal, by zel replay and zel trace diff alike.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "replay_fixture.hpp"
#include "zel_base/error.hpp"
#include "zel_base/version.hpp"

namespace zel {
namespace {

using testing::CommandRun;
using testing::Replays;
using testing::zel;

// Whether `text` holds anything that acts on a terminal: an escape, a C1 control (U+009B or
// its lone byte), a bell.
bool raw_control(const std::string& text) {
  return std::ranges::any_of(text, [](char c) { return c == '\x1b' || c == '\a'; }) ||
         text.find("\xc2\x9b") != std::string::npos || text.find('\x9b') != std::string::npos;
}

std::string replaced_everywhere(std::string text, const std::string& what,
                                const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

class HostileTraces : public Replays {
 protected:
  void SetUp() override {
    ASSERT_EQ(record("batch", {}).status, 0);
    trace_ = testing::read_file(dir_.path("recorded.jsonl"));
  }
  // The recorded trace with line `number` (from 1) replaced.
  std::string with_line(std::size_t number, const std::string& line) const {
    std::size_t from = 0;
    for (std::size_t i = 1; i < number; ++i) from = trace_.find('\n', from) + 1;
    return trace_.substr(0, from) + line + trace_.substr(trace_.find('\n', from));
  }
  std::size_t line_count() const { return std::ranges::count(trace_, '\n'); }
  // The number of the first line that holds `marker`.
  std::size_t line_with(const std::string& marker) const {
    return std::count(trace_.begin(), trace_.begin() + trace_.find(marker), '\n') + 1;
  }

  std::string trace_;
};

TEST_F(HostileTraces, AreRefusedInOneLineByReplayAndDiff) {
  const std::string deep(100'000, '[');
  const std::size_t lock = line_with(R"("op":"lock")"), map = line_with(R"("op":"map")"),
                    attach = line_with(R"("request":"attach")");
  const std::string end_line = trace_.substr(trace_.rfind('\n', trace_.size() - 2) + 1);
  const struct {
    const char* what;
    std::string trace;
    std::string line;      // after "zel replay: PATH: " and "zel trace diff: PATH: "
    bool diff_too = true;  // whether trace diff, which does not look at the run, refuses it
  } cases[] = {
      {"deep first line", deep, "line 1: nested deeper than 64 levels"},
      {"deep last line", with_line(line_count(), deep),
       fmt::format("line {}: nested deeper than 64 levels", line_count())},
      {"deep object in a line", with_line(lock, R"({"t_ns":0,"op":"lock","fd":)" + deep),
       fmt::format("line {}: nested deeper than 64 levels", lock)},
      {"a status past 32 bits that would read as 0",
       testing::edited(trace_, R"("op":"end")", R"("exit_status":0)",
                       R"("exit_status":4294967296)"),
       "its last line: no \"exit_status\" of a run (0, 1, 101, 3, 4)", false},
      {"a status no run ends with",
       testing::edited(trace_, R"("op":"end")", R"("exit_status":0)", R"("exit_status":2)"),
       "its last line: no \"exit_status\" of a run (0, 1, 101, 3, 4)", false},
      {"a map that returns 1",
       testing::edited(trace_, R"("op":"map")", R"("result":0)", R"("result":1)"),
       fmt::format("line {}: \"result\" is not a whole number from -1 to 0", map)},
      {"an attach that returns 7",
       testing::edited(trace_, R"("request":"attach")", R"("result":0)", R"("result":7)"),
       fmt::format("line {}: \"result\" is not a whole number from -1 to 0", attach)},
      {"a failure without an error",
       testing::edited(trace_, R"("request":"attach")", R"("result":0)",
                       R"("result":-1,"errno":"E0")"),
       fmt::format("line {}: \"errno\" \"E0\" is no error name", attach)},
      {"a descriptor past 32 bits",
       testing::edited(trace_, R"("op":"lock")", R"("fd":1000)", R"("fd":4294968296)"),
       fmt::format("line {}: \"fd\" is not a whole number from -2147483648 to 2147483647", lock)},
      {"a size past 64 bits",
       testing::edited(trace_, R"("op":"map")", R"("size":"0x80000")",
                       R"("size":"0x10000000000080000")"),
       fmt::format("line {}: \"size\" is not a hexadecimal string up to 0xffffffffffffffff", map)},
      {"a foreign format",
       testing::edited(trace_, "", R"("format":"zel-trace/3")", R"("format":"zel-trace/9")"),
       "line 1: trace format \"zel-trace/9\" is not one this zel reads (zel-trace/3, "
       "zel-trace/2)"},
      {"an escape in the op",
       testing::edited(trace_, R"("op":"lock")", R"("op":"lock")", R"("op":"\u001b[2J\u009b")"),
       fmt::format(R"(line {}: unknown op "\u{{1b}}[2J\u{{9b}}")", lock)},
      {"an escape in a field's name",
       testing::edited(trace_, R"("op":"lock")", R"("fd":1000)", R"("fd":1000,"\u009b2J":1)"),
       fmt::format(R"(line {}: unknown field "\u{{9b}}2J")", lock)},
      {"an escape in an error's name",
       testing::edited(trace_, R"("request":"attach")", R"("result":0)",
                       R"("result":-1,"errno":"E\u001b]0;x\u0007")"),
       fmt::format(R"(line {}: "errno" "E\u{{1b}}]0;x\u{{7}}" is no error name)", attach)},
      {"an escape in a request's name",
       testing::edited(trace_, "", R"("request":"attach")", R"("request":"\u001b[2J")"),
       fmt::format(
           R"(line {}: request "\u{{1b}}[2J" is not the name of number 0xc008ed0a (attach))",
           attach)},
      {"an escape in a recorded digest",
       testing::edited(trace_, "", R"("sha256":")", R"("sha256":"\u001b[2J)"), "", false},
  };
  const std::string path = dir_.path("hostile.jsonl");
  const std::string quoted = zel_base::debug_quote(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(path, c.trace);
    const CommandRun replayed = replay(path, "batch");
    EXPECT_EQ(replayed.status, EXIT_USAGE) << replayed.err;
    EXPECT_EQ(replayed.out, "");
    EXPECT_TRUE(replayed.err.starts_with(fmt::format("zel replay: ")));
    EXPECT_NE(replayed.err.find(c.line + "\n"), std::string::npos) << replayed.err;
    EXPECT_EQ(std::ranges::count(replayed.err, '\n'), 1) << replayed.err;
    EXPECT_FALSE(raw_control(replayed.err)) << replayed.err;

    const CommandRun diffed = zel({"trace", "diff", dir_.path("recorded.jsonl"), path});
    EXPECT_FALSE(raw_control(diffed.out + diffed.err)) << diffed.out << diffed.err;
    if (!c.diff_too) continue;
    EXPECT_EQ(diffed.status, EXIT_USAGE) << diffed.err;
    EXPECT_EQ(diffed.err, fmt::format("zel trace diff: {}: {}\n", quoted, c.line));
  }
}

// Texts the replay shows from a trace it runs through (the path the run opened, the phase, the
// device's refusals) are escaped wherever they appear.
TEST_F(HostileTraces, TextsFromTheTraceAreShownEscaped) {
  const std::string escape = R"(\u001b]0;owned\u0007\u009b2J)";
  const struct {
    const char* what;
    std::string trace;
    int status;
  } cases[] = {
      {"the path opened",
       testing::edited(trace_, "", R"("path":"/dev/zel0")", R"("path":"/dev/zel0)" + escape + "\""),
       EXIT_DIVERGED},
      {"every phase name", replaced_everywhere(trace_, R"("name":")", R"("name":")" + escape), 0},
      {"a refusal of the device",
       testing::edited(trace_, R"("op":"end")", R"("refusals":[])",
                       R"("refusals":[")" + escape + "\"]"),
       EXIT_DIVERGED},
  };
  const std::string path = dir_.path("hostile.jsonl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(path, c.trace);
    const CommandRun replayed = replay(path, "batch");
    EXPECT_EQ(replayed.status, c.status) << replayed.err;
    EXPECT_FALSE(raw_control(replayed.out + replayed.err)) << replayed.err;
    const CommandRun diffed = zel({"trace", "diff", "--values", path, dir_.path("recorded.jsonl")});
    EXPECT_FALSE(raw_control(diffed.out + diffed.err)) << diffed.out;
  }
}

// A trace of another zel says so where the replay departs; an input the recording took no
// digest of is refused, unless asked for, which the report then records.
TEST_F(HostileTraces, AnotherZelOrAnUndigestedInputIsSaid) {
  const std::string path = dir_.path("edited.jsonl");
  testing::write_file(
      path, testing::edited(testing::edited(trace_, "", R"("version":")", R"("version":"9.9.9-)"),
                            R"("op":"store")", R"("value":"0x)", R"("value":"0x1)"));
  const CommandRun departed = replay(path, "batch");
  EXPECT_EQ(departed.status, EXIT_DIVERGED);
  EXPECT_NE(departed.err.find(fmt::format(":\n  recorded by zel 9.9.9-{0} ({1}), replayed by zel "
                                          "{0} ({1})\n    line ",
                                          zel_base::version(), zel_base::source_revision())),
            std::string::npos)
      << departed.err;

  testing::write_file(path,
                      std::regex_replace(trace_, std::regex(R"("size":\d+,"sha256":"[0-9a-f]+")"),
                                         R"("error":"not a regular file: not read")",
                                         std::regex_constants::format_first_only));
  const CommandRun refused = replay(path, "batch");
  EXPECT_EQ(refused.status, EXIT_USAGE);
  EXPECT_EQ(refused.err,
            fmt::format("zel replay: the configuration file {} was recorded without a digest (not "
                        "a regular file: not read): the replay cannot check it is the same file "
                        "(--unchecked-inputs replays it unchecked)\n",
                        zel_base::debug_quote(inputs_->path("batch/configuration.zelcfg"))));
  const CommandRun unchecked =
      replay(path, "batch", {"--unchecked-inputs", "--report", dir_.path("replay.json")});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_EQ(report("replay.json")["recorded"]["unchecked_inputs"],
            nlohmann::json::array({"configuration"}));
}

// A trace that is a FIFO is read as a stream, bounded as one (a FIFO whose writer never comes
// ends at the stall limit, as the run's inputs do); one that cannot be read says why.
TEST_F(HostileTraces, AFifoIsReadAsAStreamAFolderIsNoTrace) {
  const std::string fifo = dir_.path("fifo.jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string line;
  } cases[] = {
      {fifo, "line 1: nested deeper than 64 levels"},
      {dir_.directory(), "line 1: cannot be read: Is a directory (EISDIR)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string quoted = zel_base::debug_quote(c.path);
    const auto fed = [&](std::vector<std::string> arguments) {
      // A writer that gives a hostile first line and goes.
      std::jthread writer([&] {
        if (c.path == fifo) std::ofstream(fifo) << std::string(1000, '[') << '\n';
      });
      return zel(std::move(arguments));
    };
    const CommandRun replayed = fed(testing::Replays::with_inputs({"replay", c.path}, "batch"));
    EXPECT_EQ(replayed.status, EXIT_USAGE);
    EXPECT_EQ(replayed.err, fmt::format("zel replay: {}: {}\n", quoted, c.line));
    const CommandRun diffed = fed({"trace", "diff", c.path, dir_.path("recorded.jsonl")});
    EXPECT_EQ(diffed.status, EXIT_USAGE);
    EXPECT_EQ(diffed.err, fmt::format("zel trace diff: {}: {}\n", quoted, c.line));
  }
}

}  // namespace
}  // namespace zel
