// zel report over campaigns: each plan held against the reports found of it.
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "campaign_file.hpp"
#include "command_run.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;

// A passing run's report of sim0 on lab1, of campaign `campaign` (none: a single run).
json passing_run(const std::string& campaign, std::uint64_t sequence,
                 const std::string& package_digest = std::string(64, 'a')) {
  json report = {{"schema", "zel-run-report/1"},
                 {"version", "0.6.0"},
                 {"host", "lab1"},
                 {"started_at", "2026-12-10T22:05:01.123Z"},
                 {"device", {{"kind", "simulated"}, {"identity", "sim0"}}},
                 {"sequence", sequence},
                 {"inputs", {{{"role", "package"}, {"path", "p"}, {"sha256", package_digest}}}},
                 {"faults", json::array()},
                 {"warnings", json::array()},
                 {"reset", {{"duration_ns", 1000}}},
                 {"result", "pass"},
                 {"exit_status", 0}};
  if (!campaign.empty()) report["campaign"] = campaign;
  return report;
}

Campaign planned_campaign(const std::string& status, std::uint64_t repeat,
                          std::vector<WorkerEnd> workers) {
  return {.id = "20261210T220501Z-00000001",
          .host = "lab1",
          .started_at = "2026-12-10T22:05:01.000Z",
          .devices = {{{"identity", "sim0"}, {"kind", "simulated"}}},
          .repeat = repeat,
          .status = status,
          .result = "fail",
          .signal = status == CAMPAIGN_INTERRUPTED ? "SIGINT" : "",
          .ended_at = "2026-12-10T22:06:01.000Z",
          .workers = std::move(workers)};
}

// zel report holds each campaign's plan against the reports found: runs missing, campaigns
// cut short and workers lost fail the status; runs of no campaign are read and said to be so;
// runs of other inputs on one device are rows of their own.
TEST(ZelReportOfCampaigns, WhatWasPlannedIsHeldAgainstWhatRan) {
  const std::string id = "20261210T220501Z-00000001";
  const WorkerEnd two_done{.device = "sim0", .runs_done = 2, .passed = 2, .ended = "completed"};
  Campaign failed_host = planned_campaign(CAMPAIGN_HOST_FAILED, 2, {});
  failed_host.reason = "cannot be reached: refused";
  struct Case {
    std::optional<Campaign> campaign;
    std::vector<json> reports;
    int status;
    std::vector<std::string> lines;         // each in the table
    std::vector<std::string> metrics = {};  // each in the Prometheus text
  };
  const Case cases[] = {
      {planned_campaign(CAMPAIGN_COMPLETED, 2, {two_done}),
       {passing_run(id, 1), passing_run(id, 2)},
       0,
       {id + " on lab1: completed, 2 of 2 runs\n"}},
      {planned_campaign(CAMPAIGN_COMPLETED, 3, {two_done}),
       {passing_run(id, 1)},
       1,
       {"completed, 1 of 3 runs, 1 missing\n", "sim0: 1 runs missing (not reported)\n"}},
      {planned_campaign(CAMPAIGN_INTERRUPTED, 3,
                        {{.device = "sim0",
                          .runs_done = 2,
                          .passed = 2,
                          .ended = "interrupted",
                          .signal = "SIGINT"}}),
       {passing_run(id, 1), passing_run(id, 2)},
       1,
       {"interrupted, 2 of 3 runs (SIGINT), 1 missing\n",
        "sim0: 1 runs missing (interrupted (SIGINT))\n"}},
      {planned_campaign(CAMPAIGN_ERROR, 1,
                        {{.device = "sim0", .ended = "died", .signal = "SIGKILL"}}),
       {},
       1,
       {"error, 0 of 1 runs, 1 missing\n", "sim0: 1 runs missing (died (SIGKILL))\n"}},
      // A fleet's host that failed before its runs: its planned runs all missing, none counted.
      {failed_host,
       {},
       1,
       {"0 runs on 0 devices of 0 hosts: 0 passed, 0 did not; 1 host failed\n",
        " on lab1: host-failed, 0 of 2 runs (cannot be reached: refused), 2 missing\n",
        "sim0: 2 runs missing (host failed)\n"},
       {"\nzel_hosts_failed 1\n",
        "zel_campaign_runs_missing{campaign=\"20261210T220501Z-00000001\",host=\"lab1\","
        "status=\"host-failed\"} 2\n"}},
      {std::nullopt,
       {passing_run("", 1), passing_run("", 2, std::string(64, 'b'))},
       0,
       {"lab1 sim0 [inputs aaaaaaaa]", "lab1 sim0 [inputs bbbbbbbb]",
        "2 runs unplanned: their reports name no campaign file read"}},
  };
  for (const Case& test : cases) {
    testing::TempDirectory dir;
    if (test.campaign) {
      ASSERT_TRUE(write_campaign_file(dir.directory(), *test.campaign));
    }
    int sequence = 0;
    for (const json& report : test.reports) {
      std::ofstream(dir.path(fmt::format("r{}.json", ++sequence))) << report.dump();
    }
    const CommandRun read = testing::zel({"report", dir.directory()});
    EXPECT_EQ(read.status, test.status) << read.out << read.err;
    for (const std::string& line : test.lines) {
      EXPECT_NE(read.out.find(line), std::string::npos) << line << "\n" << read.out;
    }
    const CommandRun metrics = testing::zel({"report", "--prometheus", "-", dir.directory()});
    for (const std::string& line : test.metrics) {
      EXPECT_NE(metrics.out.find(line), std::string::npos) << line << "\n" << metrics.out;
    }
  }
}

// A report of sim0's run `sequence` of the planned campaign, moved to another device.
json run_of(const std::string& campaign, std::uint64_t sequence, const std::string& device) {
  json report = passing_run(campaign, sequence);
  report["device"]["identity"] = device;
  return report;
}

// Reports that name a campaign but are none of its planned runs (past its count, of a device
// it did not plan, a run reported twice) are unplanned: said so in every output, the status
// 1, and never taken for the planned runs they would hide. So are the reports of a campaign
// whose file is missing where other campaigns' files were read; without any campaign file,
// they are read as before.
TEST(ZelReportOfCampaigns, ReportsACampaignDidNotPlanAreUnplanned) {
  const std::string id = "20261210T220501Z-00000001", lost = "20261210T220501Z-00000002";
  const std::string unplanned_gauge =
      "zel_campaign_runs_unplanned{campaign=\"" + id + "\",host=\"lab1\",status=\"completed\"} ";
  const std::string suite = "<testsuite name=\"campaigns\" ";
  // The outputs, by the option that writes them ("" for the table), and a text each must hold.
  using Shown = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    bool campaign_file;  // of `id`: two runs of sim0 planned and done
    std::vector<json> reports;
    int status;
    Shown shown;
  };
  const Case cases[] = {
      {true,
       {passing_run(id, 1), passing_run(id, 2), passing_run(id, 3)},
       1,
       {{"",
         "3 runs on 1 devices of 1 host: 3 passed, 0 did not; 1 not planned by the campaign "
         "they name\n"},
        {"", "completed, 2 of 2 runs, 1 unplanned\n"},
        {"", "sim0: 1 runs unplanned (run numbers outside 1-2)\n"},
        {"--prometheus", unplanned_gauge + "1\n"},
        {"--prometheus", "zel_runs_not_in_plan 1\n"},
        {"--junit", suite + "tests=\"1\" failures=\"0\" errors=\"1\""},
        {"--junit", "sim0: 1 runs unplanned (run numbers outside 1-2)\n"},
        {"--json", "\"runs_unplanned\": 1,"},
        {"--json", "\"runs_not_in_plan\": 1,"},
        {"--html", "sim0: 1 run unplanned (run numbers outside 1-2)"}}},
      // A run past the count never stands in for a planned run that is missing.
      {true,
       {passing_run(id, 1), passing_run(id, 3), passing_run(id, 0)},
       1,
       {{"", "completed, 1 of 2 runs, 1 missing, 2 unplanned\n"},
        {"", "sim0: 1 runs missing (not reported)\n"},
        {"", "sim0: 2 runs unplanned (run numbers outside 1-2)\n"},
        {"--prometheus", unplanned_gauge + "2\n"}}},
      {true,
       {passing_run(id, 1), passing_run(id, 2), run_of(id, 1, "sim5")},
       1,
       {{"", "completed, 2 of 2 runs, 1 unplanned\n"},
        {"", "sim5: 1 runs unplanned (a device it did not plan)\n"}}},
      {true,
       {passing_run(id, 1), passing_run(id, 1), passing_run(id, 2)},
       1,
       {{"", "completed, 2 of 2 runs, 1 unplanned\n"},
        {"", "sim0: 1 runs unplanned (a run reported again)\n"}}},
      {true,
       {passing_run(id, 1), passing_run(id, 2), run_of(lost, 1, "sim1")},
       1,
       {{"", "completed, 2 of 2 runs\n"},
        {"", lost + ": 1 runs unplanned (its campaign file was not read)\n"},
        {"--prometheus", unplanned_gauge + "0\n"},
        {"--prometheus", "zel_runs_not_in_plan 1\n"},
        {"--junit", suite + "tests=\"2\" failures=\"0\" errors=\"1\""},
        {"--junit", "1 runs of campaign " + lost + ", whose campaign file was not read"},
        {"--json", "\"campaign\": \"" + lost + "\",\n        \"runs\": 1"},
        {"--html", "campaign " + lost + ": 1 run unplanned"}}},
      {false,
       {run_of(lost, 1, "sim1")},
       0,
       {{"", "1 runs unplanned: their reports name no campaign file read"},
        {"--prometheus", "zel_runs_not_in_plan 0\n"}}},
  };
  for (const Case& test : cases) {
    testing::TempDirectory dir;
    if (test.campaign_file) {
      const WorkerEnd done{.device = "sim0", .runs_done = 2, .passed = 2, .ended = "completed"};
      ASSERT_TRUE(
          write_campaign_file(dir.directory(), planned_campaign(CAMPAIGN_COMPLETED, 2, {done})));
    }
    int sequence = 0;
    for (const json& report : test.reports) {
      std::ofstream(dir.path(fmt::format("r{}.json", ++sequence))) << report.dump();
    }
    for (const auto& [option, text] : test.shown) {
      std::vector<std::string> arguments = {"report", dir.directory()};
      if (!option.empty()) arguments.insert(arguments.begin() + 1, option);
      if (option != "" && option != "--json") arguments.insert(arguments.begin() + 2, "-");
      const CommandRun read = testing::zel(arguments);
      EXPECT_EQ(read.status, test.status) << option << read.out << read.err;
      EXPECT_NE(read.out.find(text), std::string::npos) << text << "\n" << read.out;
    }
  }
}

}  // namespace
}  // namespace zel
