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
}  // namespace
}  // namespace zel
