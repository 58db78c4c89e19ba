// `zel report`: what it reads, what it refuses and lists, and how it tells the devices apart.
#include <cstdint>
#include <fstream>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "campaign_file.hpp"
#include "report_fixture.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;
using testing::report;
using testing::zel;
using testing::ZelReport;

TEST_F(ZelReport, ReportsThatCannotBeReadAreListedAndAForeignSchemaNamed) {
  write("a.json", report());
  write("b.json", std::string("not json"));
  write("c.json", report({{"schema", "zel-run-report/2"}}));
  write("d.json", json::object({{"what", "something else"}}));
  const CommandRun aggregated = zel({"report", dir_.directory(), dir_.path("missing.json")});
  EXPECT_EQ(aggregated.status, 1);
  EXPECT_NE(aggregated.out.find("1 runs on 1 devices of 1 host: 1 passed, 0 did not"),
            std::string::npos)
      << aggregated.out;
  const auto line = [&](const std::string& name, const std::string& reason) {
    return fmt::format("zel report: cannot read \"{}\": {}\n", dir_.path(name), reason);
  };
  EXPECT_EQ(aggregated.err,
            line("b.json", "not JSON") +
                line("c.json", "schema \"zel-run-report/2\" is not zel-run-report/1") +
                line("d.json", "no schema: not a run report") +
                line("missing.json", "No such file or directory (ENOENT)"));
}

// A board's runs, the same device with faults injected, and a report of zel 0.5 without the
// fields that came later: three devices, the injected one apart.
TEST_F(ZelReport, DevicesAreHostAndIdentityWithInjectedFaultsApart) {
  write("pass.json", report());
  write(
      "injected.json",
      report({{"faults", json::parse(R"([{"fault":"word-survives-reset","fired":1}])")},
              {"result", "check-failed"},
              {"exit_status", 101},
              {"check_failure",
               {{"report", "readback check failed: tile 735 address 0x80000\nassertion"},
                {"words", json::parse(R"([{"tile":735,"address":"0x80000","value":"0x1"}])")}}}}));
  write("old.json", report({{"host", nullptr},
                            {"device", {{"path", "/dev/zel1"}, {"identity", nullptr}}},
                            {"started_at", nullptr},
                            {"faults", nullptr},
                            {"result", "error"},
                            {"exit_status", 1},
                            {"error", {{"display", "d"}, {"debug", "Timeout(\"x\")"}}}}));
  const CommandRun aggregated = zel({"report", "--json", dir_.directory()});
  EXPECT_EQ(aggregated.status, 1);
  const json summary = json::parse(aggregated.out);
  EXPECT_EQ(summary["runs_with_faults_injected"], 1);
  ASSERT_EQ(summary["devices"].size(), 3u);
  EXPECT_EQ(summary["devices"][0]["device"], "/dev/zel0");
  EXPECT_EQ(summary["devices"][0]["faults_injected"], false);
  EXPECT_EQ(summary["devices"][1]["faults_injected"], true);
  EXPECT_EQ(summary["devices"][2]["host"], "unknown");
  EXPECT_EQ(summary["devices"][2]["device"], "/dev/zel1");
  EXPECT_EQ(summary["failures_by_word"][0]["what"], "tile 735 address 0x80000");
  EXPECT_EQ(summary["failures_by_word"][0]["devices"][0], "lab1 /dev/zel0 (faults injected)");
}

// A group counts its runs and lists each device once, the most frequent group first.
TEST_F(ZelReport, FailureGroupsCountRunsAndListEachDeviceOnce) {
  const json error = {{"result", "error"}, {"exit_status", 1}, {"error", {{"debug", "E"}}}};
  for (const char* name : {"a1.json", "a2.json"}) write(name, report(error));
  json elsewhere = error;
  elsewhere["host"] = "lab2";
  write("b.json", report(elsewhere));
  write("c.json", report({{"result", "refused"}, {"exit_status", 3}, {"refusals", {"F"}}}));
  const CommandRun aggregated = zel({"report", "--json", dir_.directory()});
  EXPECT_EQ(json::parse(aggregated.out)["failures_by_error"],
            json::parse(R"([{"what":"E","runs":3,"devices":["lab1 /dev/zel0","lab2 /dev/zel0"]},
                            {"what":"refused: F","runs":1,"devices":["lab1 /dev/zel0"]}])"));
}

// Texts from a report never reach the terminal raw.
// Replays of a board's run (one faithful, one that departed) are read and counted apart from
// the board's own runs.
TEST_F(ZelReport, ReplaysAreCountedApartFromTheBoardsRuns) {
  const json recorded = {{"trace", "board.jsonl"},
                         {"version", "0.6.0"},
                         {"source_revision", "0123456789ab"},
                         {"command_line", {"zel", "run"}}};
  write("board.json", report());
  write("replay.json", report({{"recorded", recorded}}));
  write("diverged.json", report({{"recorded", recorded},
                                 {"result", "diverged"},
                                 {"exit_status", 4},
                                 {"divergence", {{"event", 1}, {"line", 2}}}}));
  const CommandRun aggregated = zel({"report", "--json", dir_.directory()});
  EXPECT_EQ(aggregated.status, 1) << aggregated.err;
  const json summary = json::parse(aggregated.out);
  EXPECT_EQ(summary["replay_runs"], 2);
  ASSERT_EQ(summary["devices"].size(), 2u);
  EXPECT_EQ(summary["devices"][0]["replays"], false);
  EXPECT_EQ(summary["devices"][0]["runs"], 1);
  EXPECT_EQ(summary["devices"][1]["replays"], true);
  EXPECT_EQ(summary["devices"][1]["runs"], 2);
  EXPECT_EQ(summary["devices"][1]["passes"], 1);
  const CommandRun text = zel({"report", dir_.directory()});
  EXPECT_TRUE(
      text.out.starts_with("3 runs on 2 devices of 1 host: 2 passed, 1 did not; 2 replays\n"))
      << text.out;
  EXPECT_NE(text.out.find("lab1 /dev/zel0 (replays)"), std::string::npos) << text.out;
}

TEST_F(ZelReport, TextsOfAReportArePrintedEscaped) {
  write("a.json", report({{"host", "lab\n\x1b[2Jx"}}));
  const CommandRun aggregated = zel({"report", dir_.directory()});
  EXPECT_EQ(aggregated.status, 0);
  EXPECT_NE(aggregated.out.find("\"lab\\n\\u{1b}[2Jx\" /dev/zel0"), std::string::npos)
      << aggregated.out;
  EXPECT_EQ(aggregated.out.find('\x1b'), std::string::npos);
}

// A report of the right schema whose fields are missing or of another type is read as far as
// it goes, or listed with its reason: one bad file never stops the aggregation of the rest.
TEST_F(ZelReport, MalformedReportsAreReadAsFarAsTheyGoOrListed) {
  struct Case {
    const char* name;
    json changes;
    const char* reason;  // nullptr: the run is read
  };
  const Case cases[] = {
      {"no-reset-time", {{"reset", {{"duration_ns", nullptr}}}}, nullptr},
      {"reset-text", {{"reset", "fast"}}, nullptr},
      {"word-without-tile",
       {{"result", "check-failed"},
        {"exit_status", 101},
        {"check_failure", {{"report", "readback"}, {"words", {{{"address", "0x1"}}}}}}},
       nullptr},
      {"words-text", {{"result", "check-failed"}, {"check_failure", {{"words", "many"}}}}, nullptr},
      {"refusals-text", {{"result", "refused"}, {"exit_status", 3}, {"refusals", "x"}}, nullptr},
      {"refusals-numbers", {{"result", "refused"}, {"refusals", {1, 2}}}, nullptr},
      {"device-text", {{"device", "zel0"}}, nullptr},
      {"phases-object", {{"phases", {{"name", "open"}}}}, nullptr},
      {"error-text", {{"result", "error"}, {"error", "broke"}}, nullptr},
      // Listed in the order of their paths.
      {"exit-status-text", {{"exit_status", "0"}}, "no result or exit status"},
      {"result-unknown",
       {{"result", "PASS"}},
       "result \"PASS\" is none of pass, error, check-failed, refused, diverged"},
  };
  std::string expected_err;
  for (const Case& c : cases) {
    write(fmt::format("{}.json", c.name), report(c.changes));
    if (c.reason != nullptr) {
      expected_err += fmt::format("zel report: cannot read \"{}\": {}\n",
                                  dir_.path(fmt::format("{}.json", c.name)), c.reason);
    }
  }
  const CommandRun aggregated = zel({"report", "--json", dir_.directory()});
  EXPECT_EQ(aggregated.status, 1);
  EXPECT_EQ(aggregated.err, expected_err);
  const json summary = json::parse(aggregated.out);
  EXPECT_EQ(summary["runs"], 9);
  EXPECT_EQ(summary["unreadable"].size(), 2u);
  // Every run that did not pass is in a group, under its error or at least its result.
  std::uint64_t grouped = 0;
  for (const json& group : summary["failures_by_error"]) grouped += group["runs"].get<int>();
  EXPECT_EQ(grouped, 5u) << summary["failures_by_error"].dump();
  EXPECT_TRUE(summary["failures_by_word"].empty());
}

// What CI systems show of a run: its own time (not the reset's), in seconds with at most three
// decimals, and its class apart when faults were injected.
TEST_F(ZelReport, JUnitCasesTakeTheRunsTimeAndKeepInjectedFaultsApart) {
  const json phases = json::parse(
      R"([{"name":"open","start_ns":0,"duration_ns":2000},
          {"name":"release","start_ns":12345678,"duration_ns":4000}])");
  write("board.json", report({{"phases", phases}}));
  write("injected.json",
        report({{"phases", phases},
                {"faults", json::parse(R"([{"fault":"word-survives-reset","fired":1}])")},
                {"result", "error"},
                {"exit_status", 1}}));
  const CommandRun aggregated = zel({"report", dir_.directory(), "--junit", "-"});
  EXPECT_EQ(aggregated.status, 1);
  const std::string& xml = aggregated.out;
  EXPECT_NE(xml.find("classname=\"zel.lab1./dev/zel0\" time=\"0.012\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("classname=\"zel.lab1./dev/zel0 (faults injected)\" time=\"0.012\">"),
            std::string::npos)
      << xml;
  // With no more than its result to say, the error still has a message.
  EXPECT_NE(xml.find("<error message=\"error\" type=\"error\">error</error>"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("time=\"0.012\" hostname=\"lab1\" timestamp=\"2026-12-10T22:05:01\">"),
            std::string::npos)
      << xml;
}

// A case is named by its run's sequence alone, padded to the digits of the campaign's planned
// runs (at least four), so CI matches it from one build to the next and sorts it in order;
// when it started and whether its time is virtual are properties, not part of the name.
TEST_F(ZelReport, JUnitCaseNamesAreTheSequencePaddedAndStable) {
  struct Case {
    const char* what;
    std::vector<json> runs;
    std::optional<std::uint64_t> repeat;  // of a campaign file "C" read with them
    std::vector<std::string> names;
    bool virtual_time;
  };
  const json simulated = {{"kind", "simulated"}, {"identity", "sim0"}};
  const Case cases[] = {
      {"a campaign of 25",
       {report({{"campaign", "C"}, {"sequence", 12}}), report({{"campaign", "C"}})},
       25,
       {"run 0001", "run 0012"},
       false},
      {"a campaign of 25000",
       {report({{"campaign", "C"}, {"sequence", 7}})},
       25000,
       {"run 00007"},
       false},
      {"no campaign file",
       {report({{"sequence", 123456}}),
        report({{"sequence", 2}, {"started_at", "2026-12-10T22:06:01.123Z"}})},
       std::nullopt,
       {"run 123456", "run 000002"},
       false},
      {"single runs",
       {report(), report({{"started_at", "2026-12-10T22:06:01.123Z"}})},
       std::nullopt,
       {"run 0001", "run 0001 (2)"},
       false},
      {"simulated", {report({{"device", simulated}})}, std::nullopt, {"run 0001"}, true},
  };
  for (const Case& c : cases) {
    const testing::TempDirectory dir;
    for (std::size_t i = 0; i < c.runs.size(); ++i)
      std::ofstream(dir.path(fmt::format("{}.json", i))) << c.runs[i].dump();
    if (c.repeat) {
      Campaign campaign{
          .id = "C", .host = "lab1", .repeat = *c.repeat, .status = CAMPAIGN_COMPLETED};
      campaign.devices = {{{"identity", "/dev/zel0"}, {"kind", "node"}}};
      std::ofstream(dir.path("C.campaign.json")) << campaign_json(campaign).dump();
    }
    const std::string xml = zel({"report", dir.directory(), "--junit", "-"}).out;
    std::vector<std::string> names;
    const std::string name = "<testcase name=\"";
    for (std::size_t at = 0; (at = xml.find(name, at)) != std::string::npos; ++at) {
      const std::size_t from = at + name.size();
      const std::string found = xml.substr(from, xml.find('"', from) - from);
      if (found.starts_with("run ")) names.push_back(found);
    }
    EXPECT_EQ(names, c.names) << c.what << "\n" << xml;
    EXPECT_NE(xml.find("<property name=\"started_at\" value=\"2026-12-10T22:05:01.123Z\"/>"),
              std::string::npos)
        << c.what << "\n"
        << xml;
    EXPECT_EQ(xml.find("<property name=\"time_is_virtual\" value=\"true\"/>") != std::string::npos,
              c.virtual_time)
        << c.what << "\n"
        << xml;
  }
}

// Reset times from the extremes of what a report can hold land in the histogram's first bin and
// where the slowest lies on the axis (0 to 20000000000 s in steps of 5000000000 s), with no
// product of them wrapping around.
TEST_F(ZelReport, TheHistogramSpansAnyResetTimes) {
  write("fastest.json", report({{"reset", {{"duration_ns", 0}}}}));
  write("slowest.json", report({{"reset", {{"duration_ns", UINT64_MAX}}}}));
  const CommandRun page = zel({"report", dir_.directory(), "--html", "-"});
  EXPECT_EQ(page.status, 0);
  std::vector<std::string> bars;
  const std::string bar = "<rect class=\"bin\" x=\"";
  for (std::size_t at = 0; (at = page.out.find(bar, at)) != std::string::npos; ++at) {
    bars.push_back(
        page.out.substr(at + bar.size(), page.out.find('"', at + bar.size()) - at - bar.size()));
  }
  EXPECT_EQ(bars, (std::vector<std::string>{"56.5", "716.5"})) << page.out;
  EXPECT_NE(page.out.find(">0s</text>"), std::string::npos);
  EXPECT_NE(page.out.find(">20000000000s</text>"), std::string::npos);
}

// A reset time on a bucket's bound is in that bucket, one a nanosecond over it in the next; a
// device that never timed a reset still has its series, all zero.
TEST_F(ZelReport, PrometheusResetBucketsHoldTheirBounds) {
  const struct {
    const char* device;
    json reset_ns;
    const char* le;
    int at_most;  // runs in the bucket up to `le`
  } cases[] = {
      {"/dev/zel0", 1500000, "0.0015", 1},   {"/dev/zel0", 1500000, "0.00125", 0},
      {"/dev/zel1", 1500001, "0.0015", 0},   {"/dev/zel1", 1500001, "0.00175", 1},
      {"/dev/zel2", 10000000000, "10", 1},   {"/dev/zel3", 10000000001, "10", 0},
      {"/dev/zel3", 10000000001, "+Inf", 1}, {"/dev/zel4", nullptr, "+Inf", 0},
      {"/dev/zel4", nullptr, "0.0005", 0},
  };
  for (const auto& c : cases) {
    write(fmt::format("{}.json", std::string(c.device).substr(5)),
          report({{"device", {{"identity", c.device}}}, {"reset", {{"duration_ns", c.reset_ns}}}}));
  }
  const std::string text = zel({"report", dir_.directory(), "--prometheus", "-"}).out;
  for (const auto& c : cases) {
    const std::string series = fmt::format(
        "zel_reset_duration_seconds_bucket{{host=\"lab1\",device=\"{}\",faults_injected=\"false\","
        "replays=\"false\",campaign=\"\",le=\"{}\"}} {}\n",
        c.device, c.le, c.at_most);
    EXPECT_NE(text.find(series), std::string::npos) << series << text;
  }
}

// Nothing to read is no pass: an empty folder fails the gate, its formats still written.
TEST_F(ZelReport, NoReportAtAllIsNoPass) {
  const CommandRun aggregated = zel({"report", dir_.directory(), "--junit", dir_.path("j.xml")});
  EXPECT_EQ(aggregated.status, 1);
  EXPECT_EQ(aggregated.err, "zel report: no run report in the paths given\n");
  EXPECT_NE(aggregated.out.find("0 runs on 0 devices"), std::string::npos) << aggregated.out;
  EXPECT_NE(testing::lines_of(dir_.path("j.xml")).size(), 0u);
}

TEST_F(ZelReport, TheSchemaIsBuiltIn) {
  const CommandRun schema = zel({"report", "--schema"});
  EXPECT_EQ(schema.status, 0);
  EXPECT_EQ(json::parse(schema.out)["$id"], "zel-run-report/1");
  EXPECT_EQ(zel({"report"}).status, EXIT_USAGE);
}

}  // namespace
}  // namespace zel
