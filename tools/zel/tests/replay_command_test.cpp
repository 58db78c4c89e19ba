// `zel replay`: recorded runs end as they ended, with the same lines, report and trace; edited
// answers lead where they lead; a departure is named; what cannot be replayed is refused.
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.hpp"
#include "replay_fixture.hpp"
#include "zel/fault_catalog.hpp"
#include "zel_base/error.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;
using testing::TempDirectory;
using testing::zel;
using namespace testing;

constexpr const char* PASS_LINES = "memory reset: 1.6521ms\npoison/reset/readback PASS\n";

std::string without_fault_lines(const std::string& err) {
  // What zel run says of the simulated device's faults is zel run's, not the run's: the
  // report carries it.
  return std::regex_replace(err, std::regex("zel run: (warning: )?fault [^\n]*\n"), "");
}

std::vector<std::string> lines_after_first(const std::string& path) {
  auto lines = testing::lines_of(path);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// A clean run, a run with each fault of `zel faults`, and a run the simulated device refused
// (a device with fewer tiles than the package), recorded then replayed.
class RecordThenReplay : public Replays,
                         public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(RecordThenReplay, EndsAsRecordedWithItsLinesReportAndTrace) {
  const CommandRun recorded = record("wide", GetParam());
  const CommandRun replayed =
      replay(dir_.path("recorded.jsonl"), "wide",
             {"--report", dir_.path("replay.json"), "--trace", dir_.path("replayed.jsonl")});
  EXPECT_EQ(replayed.status, recorded.status) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err, without_fault_lines(recorded.err));

  // The same report apart from where and when it was made, and what it replays.
  json run = report("run.json"), again = report("replay.json");
  EXPECT_EQ(again["recorded"]["command_line"], run["command_line"]);
  for (const char* made_here : {"command_line", "started_at", "recorded"}) {
    run.erase(made_here);
    again.erase(made_here);
  }
  EXPECT_EQ(again, run);
  // The replay's trace, on the recorded run's clock, is the recorded trace.
  EXPECT_EQ(lines_after_first(dir_.path("replayed.jsonl")),
            lines_after_first(dir_.path("recorded.jsonl")));
}

std::vector<std::vector<std::string>> clean_every_fault_and_refused() {
  std::vector<std::vector<std::string>> runs = {{}, {"--tiles", "128"}};
  for (const FaultOutcome& row : fault_outcomes()) runs.push_back({"--fault", row.fault});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(CleanEveryFaultAndRefused, RecordThenReplay,
                         ::testing::ValuesIn(clean_every_fault_and_refused()),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           std::string name = info.param.empty() ? "clean" : info.param.back();
                           if (name == "128") name = "refused";
                           std::ranges::replace_if(
                               name, [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// The recorded runs kept in the repository (scripts/record-traces), one per way a run ends.
struct StoredRun {
  const char* name;
  const char* inputs;  // the fixtures they were recorded with
  const char* fault;   // its row of the fault outcomes; none for the passing demo run
};

void PrintTo(const StoredRun& run, std::ostream* out) { *out << run.name; }

class StoredRecordedRuns : public Replays, public ::testing::WithParamInterface<StoredRun> {};

TEST_P(StoredRecordedRuns, ReplayAsTheyEnded) {
  const StoredRun& stored = GetParam();
  const std::string trace = dir_.path("stored.jsonl");
  write_file(trace, gunzip(fmt::format("{}/{}.jsonl.gz", ZEL_RECORDED_DIR, stored.name)));
  const CommandRun replayed = replay(trace, stored.inputs);
  if (stored.fault == nullptr) {
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_EQ(replayed.out, PASS_LINES);
    EXPECT_EQ(replayed.err, "");
    return;
  }
  const auto rows = fault_outcomes();
  const auto row = std::ranges::find(rows, std::string_view(stored.fault), &FaultOutcome::fault);
  ASSERT_NE(row, rows.end());
  EXPECT_EQ(replayed.status, row->status) << replayed.err;
  EXPECT_EQ(replayed.err, row->err);
  EXPECT_EQ(replayed.out.starts_with("memory reset: "), row->reset_line);
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayARunEnds, StoredRecordedRuns,
    ::testing::Values(StoredRun{"demo", "demo", nullptr},
                      StoredRun{"autoloader-stuck", "batch", "autoloader-stuck"},
                      StoredRun{"mailbox-answer", "batch", "mailbox-answer"},
                      StoredRun{"ioctl-fails", "batch", "ioctl-fails=attach-buffer:16"},
                      StoredRun{"word-survives-reset", "batch", "word-survives-reset"}),
    [](const ::testing::TestParamInfo<StoredRun>& info) {
      std::string name = info.param.name;
      std::ranges::replace(name, '-', '_');
      return name;
    });

TEST_F(Replays, AnEditedAnswerLeadsWhereThatAnswerLeads) {
  const auto stored = [](const char* name) {
    return gunzip(fmt::format("{}/{}.jsonl.gz", ZEL_RECORDED_DIR, name));
  };
  const struct {
    const char* what;
    std::string trace;
    int status;
    std::string err;  // contained in standard error
  } cases[] = {
      {"the word the readback read",
       edited(stored("word-survives-reset"), R"("name":"readback")", R"("value":"0x7e007e00")",
              R"("value":"0x1234")"),
       101, "tile 735 address 0x80000 reads 0x1234\n"},
      {"the errno of the refused request", edited(stored("ioctl-fails"), "", "EBUSY", "ENOMEM"), 1,
       "Error: Io { operation: \"attach host buffer\", source: Os { code: 12, kind: OutOfMemory, "
       "message: \"Cannot allocate memory\" } }\n"},
      // A wrong ICU answer ends the run where the recorded one went on: the block says where,
      // then the run's own end.
      {"the ICU's answer",
       edited(stored("ioctl-fails"), "", R"("received":["0x4078020e")",
              R"("received":["0x5078020e")"),
       EXIT_DIVERGED,
       "  + the stack  {\"op\":\"unmap\",\"mapping\":\"configuration\",\"size\":\"0x80000\"}\n"
       "  the stack's call differs in \"op\"\n"
       "  the run's own end, every call after the departure refused (ECANCELED), each line "
       "marked |:\n"
       "  | Error: Invalid(\"unexpected ICU reset response\")\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.path("edited.jsonl"), c.trace);
    const CommandRun replayed = replay(dir_.path("edited.jsonl"), "batch");
    EXPECT_EQ(replayed.status, c.status);
    EXPECT_NE(replayed.err.find(c.err), std::string::npos) << replayed.err;
  }
}

TEST_F(Replays, ADepartureFromTheTraceIsNamedAndReported) {
  ASSERT_EQ(record("batch", {}).status, 0);
  // The stack wrote another value than the recorded run did at line 701.
  std::vector<std::string> lines = testing::lines_of(dir_.path("recorded.jsonl"));
  lines[700] =
      std::regex_replace(lines[700], std::regex(R"("value":"0x[0-9a-f]+")"), R"("value":"0x1234")");
  std::string trace;
  for (const std::string& line : lines) trace += line + "\n";
  write_file(dir_.path("edited.jsonl"), trace);
  const CommandRun replayed =
      replay(dir_.path("edited.jsonl"), "batch", {"--report", dir_.path("replay.json")});
  EXPECT_EQ(replayed.status, EXIT_DIVERGED);
  EXPECT_EQ(replayed.out, "") << "the run's lines after the departure are not the run's";
  EXPECT_NE(replayed.err.find(fmt::format(
                "zel replay: {}: the run departed from the trace at event 700 (line 701), in "
                "phase load:\n",
                zel_base::debug_quote(dir_.path("edited.jsonl")))),
            std::string::npos)
      << replayed.err;
  EXPECT_NE(replayed.err.find("  - line 701  " + lines[700]), std::string::npos);
  EXPECT_NE(replayed.err.find("  the stack's call differs in \"value\"\n"), std::string::npos);
  const json divergence = report("replay.json")["divergence"];
  EXPECT_EQ(divergence["phase"], "load");
  EXPECT_EQ(divergence["field"], "value");
  // What the run ended with once its calls were refused is carried with the departure.
  EXPECT_NE(replayed.err.find("  | Error: " + divergence["error"]["debug"].get<std::string>()),
            std::string::npos)
      << divergence;
  EXPECT_EQ(report("replay.json")["result"], "diverged");
  EXPECT_EQ(report("replay.json")["exit_status"], EXIT_DIVERGED);
  EXPECT_EQ(divergence["line"], 701);
  EXPECT_EQ(divergence["recorded"]["value"], "0x1234");
  EXPECT_NE(divergence["made"]["value"], "0x1234");
  EXPECT_EQ(divergence["before"].size(), 3u);
}

// The line of the first instruction that brings a tile-memory word within reach of the data
// register during the read-back.
std::string first_word_read_back(const std::string& trace) {
  const std::size_t instruction =
      trace.find(R"("value":"0x1f01000")", trace.find(R"("name":"readback")"));
  const std::size_t start = trace.rfind('\n', instruction) + 1;
  return trace.substr(start, trace.find('\n', instruction) - start);
}

// A departure in what the stack sends (a register's value, a mailbox word, a request's
// record) is named by its field, in the stack's own words: registers by name, tile-memory
// words by tile and address.
TEST_F(Replays, ADepartureInWhatTheStackSendsIsNamedByItsField) {
  const std::string trace =
      gunzip(fmt::format("{}/word-survives-reset.jsonl.gz", ZEL_RECORDED_DIR));
  // The first batch's barrier: its digest with the first digit changed, and without what it
  // announces.
  const std::size_t barrier = trace.find(R"("op":"barrier")");
  const std::size_t announced = trace.find(R"(,"at")", barrier);
  std::string other_bytes = trace, nothing_given = trace;
  const std::size_t digit = trace.find(R"("sha256":")", barrier) + 10;
  other_bytes[digit] = trace[digit] == '0' ? '1' : '0';
  nothing_given.erase(announced, trace.find('}', announced) - announced);
  const struct {
    const char* what;
    std::string trace;
    std::vector<std::string> said;
  } cases[] = {
      {"the value written to a register",
       edited(trace, R"("offset":"0x2068")", R"("value":"0x0")", R"("value":"0x1")"),
       {R"(,"value":"0x1"}  AUTOLOADER_CONTROL)", "differs in \"value\"\n"}},
      {"a word of the mailbox message",
       edited(trace, "", R"("sent":["0x4078020e")", R"("sent":["0x4078020f")"),
       {"differs in \"sent\"\n"}},
      {"the size of a buffer attached",
       edited(trace, "attach-buffer", R"("size":"0x2842000")", R"("size":"0x2841000")"),
       {"differs in \"size\"\n"}},
      {"the secondary id",
       edited(trace, "set-secondary-id", R"("id":"0x0")", R"("id":"0x1")"),
       {"differs in \"id\"\n"}},
      {"the register a load reads",
       edited(trace, R"("name":"readback")", R"("op":"load","offset":"0x3001c")",
              R"("op":"load","offset":"0x30020")"),
       {R"(  tile 0 TILE_DEBUG_STATUS)",
        R"(+ the stack  {"op":"load","offset":"0x3001c"}  tile 0 TILE_DEBUG_DATA)",
        "differs in \"offset\"\n", ", in phase readback:\n"}},
      {"the descriptor of a request",
       edited(trace, "", R"("op":"ioctl","fd":1000)", R"("op":"ioctl","fd":1001)"),
       {"differs in \"fd\"\n"}},
      {"the place of a buffer attached",
       edited(trace, "attach-buffer", R"("at":"0x0")", R"("at":"0x1000")"),
       {"differs in \"at\"\n"}},
      {"the bytes a batch gives the device", other_bytes, {"differs in \"sha256\"\n"}},
      {"a batch said to give the device nothing", nothing_given, {"differs in \"at\"\n"}},
      {"a load of the word read back",
       edited(trace, first_word_read_back(trace), R"("op":"load","offset":"0x3001c")",
              R"("op":"load","offset":"0x30020")"),
       {R"(+ the stack  {"op":"load","offset":"0x3001c"}  tile 0 address 0x)",
        "differs in \"offset\"\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_.path("edited.jsonl"), c.trace);
    const CommandRun replayed = replay(dir_.path("edited.jsonl"), "batch");
    EXPECT_EQ(replayed.status, EXIT_DIVERGED);
    for (const std::string& said : c.said) {
      EXPECT_NE(replayed.err.find(said), std::string::npos) << said << "\n" << replayed.err;
    }
  }
}

// A trace of the former format: what it records is replayed, what it lacks is said in one line.
TEST_F(Replays, AFormat2TraceReplaysSayingWhatItCannotCheck) {
  std::string trace = gunzip(fmt::format("{}/demo.jsonl.gz", ZEL_RECORDED_DIR));
  trace = std::regex_replace(trace, std::regex(R"("format":"zel-trace/3")"),
                             R"("format":"zel-trace/2")");
  trace = std::regex_replace(trace, std::regex(R"("op":"ioctl","fd":\d+)"), R"("op":"ioctl")");
  trace = std::regex_replace(trace, std::regex(R"(,"at":"0x[0-9a-f]+")"), "");
  trace =
      std::regex_replace(trace, std::regex(R"(,"size":"0x[0-9a-f]+","sha256":"[0-9a-f]+")"), "");
  write_file(dir_.path("former.jsonl"), trace);
  const CommandRun replayed = replay(dir_.path("former.jsonl"), "demo");
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out, PASS_LINES);
  EXPECT_EQ(replayed.err,
            fmt::format("zel replay: {} is a zel-trace/2 trace: the requests' descriptors, the "
                        "buffers' places and the bytes the device was given are not recorded, so "
                        "not checked\n",
                        zel_base::debug_quote(dir_.path("former.jsonl"))));
}

TEST_F(Replays, ResultLinesThatCannotBeWrittenAreNoPass) {
  ASSERT_EQ(record("batch", {}).status, 0);
  std::ostringstream lost;
  lost.setstate(std::ios::badbit);  // as standard output on a full disk
  const CommandRun replayed =
      testing::zel_to(with_inputs({"replay", dir_.path("recorded.jsonl")}, "batch"), lost);
  EXPECT_EQ(replayed.status, 1);
  EXPECT_EQ(replayed.err, "zel replay: cannot write the result lines: Input/output error (EIO)\n");
}

TEST_F(Replays, WhatCannotBeReplayedIsRefusedInOneLine) {
  ASSERT_EQ(record("batch", {}).status, 0);
  const std::string trace = read_file(dir_.path("recorded.jsonl"));
  const std::string path = dir_.path("t.jsonl");
  const std::string quoted = zel_base::debug_quote(path);
  const std::size_t first_store =
      std::count(trace.begin(), trace.begin() + trace.find(R"("op":"store")"), '\n') + 1;
  const auto cut_at_line = [&](std::size_t lines) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) at = trace.find('\n', at) + 1;
    return trace.substr(0, at);
  };
  const struct {
    const char* what;
    std::string trace;
    std::string set;  // of inputs
    std::string line;
  } cases[] = {
      {"cut short", cut_at_line(3000), "batch",
       fmt::format("zel replay: {}: line 3000: the trace ends here without its last line: it was "
                   "cut short\n",
                   quoted)},
      {"corrupt", edited(trace, R"("op":"store")", R"("op":"store")", R"("op":"stor")"), "batch",
       fmt::format("zel replay: {}: line {}: unknown op \"stor\"\n", quoted, first_store)},
      {"of another format",
       edited(trace, "", R"("format":"zel-trace/3")", R"("format":"zel-trace/4")"), "batch",
       fmt::format("zel replay: {}: line 1: trace format \"zel-trace/4\" is not one this zel "
                   "reads (zel-trace/3, zel-trace/2)\n",
                   quoted)},
      {"of other inputs", trace, "wide",
       fmt::format("zel replay: the package file {} is not the recorded one: ",
                   zel_base::debug_quote(inputs_->path("wide/idle.package")))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, c.trace);
    const CommandRun replayed = replay(path, c.set);
    EXPECT_EQ(replayed.status, EXIT_USAGE);
    EXPECT_EQ(replayed.out, "");
    EXPECT_TRUE(replayed.err.starts_with(c.line)) << replayed.err;
    EXPECT_EQ(std::ranges::count(replayed.err, '\n'), 1) << replayed.err;
  }
}

}  // namespace
}  // namespace zel
