// A campaign's progress: what fits a terminal, how each device's runs stand, the totals and the
// time left.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "campaign_progress.hpp"
#include "progress_lines.hpp"

namespace zel {
namespace {

using std::chrono::seconds;

// `count` devices of `repeat` runs, running, each `done` runs in with the first one failed.
std::vector<Worker> running(std::size_t count, std::uint64_t done) {
  // Each device gets the same pid and progress, so only its name and run counts differ; with
  // `done` 0 the device has no passes and no failures.
  std::vector<Worker> workers(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers[i].name = fmt::format("sim{}", i);
    workers[i].pid = 100;
    // A progress of 3 keeps the device running, while -1 marks it as ended; the totals test below
    // relies on that.
    workers[i].progress = 3;
    workers[i].done = done;
    // Passed plus the one failure equals `done`; the guard keeps the unsigned subtraction from
    // wrapping when `done` is 0.
    workers[i].passed = done > 0 ? done - 1 : 0;
    if (done > 0) workers[i].failed["check-failed"] = 1;
  }
  return workers;
}

TEST(Progress, LinesFitTheTerminalWithTheTotalsLast) {
  const CampaignOptions options{.repeat = 50};
  struct Case {
    std::size_t devices;
    TerminalSize size;
    std::size_t device_lines;  // then "+ N more" when some are left out, then the totals
  };
  // With 15 rows there is room for 14 lines: 13 devices plus totals fit; 14 devices give 12 lines
  // plus "+ 2 more" plus totals. With 3 rows, "+ 5 more" and the totals take the two lines; with 1
  // row only the totals are left.
  const Case cases[] = {
      {3, {24, 80}, 3},   {24, {15, 32}, 12}, {13, {15, 80}, 13},
      {14, {15, 80}, 12}, {5, {3, 80}, 0},    {5, {1, 80}, 0},
  };
  for (const Case& c : cases) {
    const auto workers = running(c.devices, 4);
    const auto lines = progress_lines(workers, options, seconds(10), c.size);
    const std::string what =
        fmt::format("{} devices on {}x{}", c.devices, c.size.rows, c.size.columns);
    // The floor of 2 still leaves one line, the totals, on a terminal of 0 or 1 rows.
    ASSERT_LE(lines.size(), std::max<std::size_t>(c.size.rows, 2) - 1) << what;
    for (std::size_t i = 0; i < c.device_lines; ++i)
      EXPECT_TRUE(lines[i].starts_with(fmt::format("sim{}:", i))) << what << ": " << lines[i];
    // The "+ N more" line is expected only when devices are left out and there are at least three
    // rows.
    const bool more = c.device_lines < c.devices && c.size.rows > 2;
    if (more) {
      EXPECT_TRUE(
          lines[c.device_lines].starts_with(fmt::format("+ {} more", c.devices - c.device_lines)))
          << what << ": " << lines[c.device_lines];
    }
    EXPECT_EQ(lines.size(), c.device_lines + more + 1) << what;
    EXPECT_TRUE(lines.back().starts_with("all: ")) << what << ": " << lines.back();
    // Lines stay strictly shorter than the width; on 32 columns a device line is cut, which is why
    // only its "simN:" start is checked.
    for (const std::string& line : lines) EXPECT_LT(line.size(), c.size.columns) << what;
  }
}

TEST(Progress, ADeviceLineSaysItsFailuresByKindAndHowItsRunsEnded) {
  const CampaignOptions options{.repeat = 5};
  auto device = [](std::uint64_t done, int pid, int progress, int stopped_by) {
    Worker worker{.name = "sim0",
                  .pid = pid,
                  .progress = progress,
                  .done = done,
                  .passed = done > 1 ? done - 2 : 0,
                  .stopped_by = stopped_by};
    // Only kinds with a count are listed, so the not-started device's line names no failures.
    if (done > 1) worker.failed = {{"error", 1}, {"check-failed", 1}};
    return worker;
  };
  const struct {
    Worker worker;
    CampaignOptions options;
    const char* line;
  } cases[] = {
      {device(2, 100, 3, 0), options, "sim0: 2 of 5 runs, 0 passed, 1 error, 1 check-failed"},
      {device(5, 100, -1, 0), options,
       "sim0: 5 of 5 runs, 3 passed, 1 error, 1 check-failed, done"},
      {device(3, 100, -1, 0), options,
       "sim0: 3 of 5 runs, 1 passed, 1 error, 1 check-failed, died"},
      {device(3, 100, -1, 0),
       {.repeat = 5, .until_fail = true},
       "sim0: 3 of 5 runs, 1 passed, 1 error, 1 check-failed, done"},
      {device(3, 100, -1, 15), options,
       "sim0: 3 of 5 runs, 1 passed, 1 error, 1 check-failed, stopped"},
      {device(0, -1, -1, 0), options, "sim0: 0 of 5 runs, 0 passed, not started"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_line(c.worker, c.options), c.line);
}

TEST(Progress, ARunsExitStatusGivesItsResult) {
  // 0, 101 and 3 each have their own result; any other status is an error.
  const std::pair<int, std::string_view> cases[] = {
      {0, "pass"}, {101, "check-failed"}, {3, "refused"}, {1, "error"}, {2, "error"}};
  for (const auto& [status, result] : cases) EXPECT_EQ(result_of_status(status), result) << status;
}

// The time left at the pace so far, counting only the runs of devices still running.
TEST(Progress, TheTotalsSayTheElapsedTimeAndTheTimeLeft) {
  const CampaignOptions options{.repeat = 40};
  // 20 runs in 20s gives 1s a run, and the 60 runs still to come give one minute.
  auto workers = running(2, 10);
  EXPECT_EQ(totals_line(workers, options, seconds(20)),
            "all: 20 of 80 runs, 18 passed, 2 check-failed, 20s, ETA 1m00s");
  // Only device 0's 30 remaining runs now count, so the estimate is 30s.
  workers[1].progress = -1;  // ended early: its runs are no longer to come
  EXPECT_EQ(totals_line(workers, options, seconds(20)),
            "all: 20 of 80 runs, 18 passed, 2 check-failed, 20s, ETA 30s");
  // With no run done there is no pace, so no ETA is shown.
  EXPECT_EQ(totals_line(running(2, 0), options, seconds(5)), "all: 0 of 80 runs, 0 passed, 5s");
  for (auto& worker : workers) worker.progress = -1;
  // With every device ended the ETA is dropped, and 7322s, which is 2h02m02s, is shown without its
  // seconds.
  EXPECT_EQ(totals_line(workers, options, seconds(7322)),
            "all: 20 of 80 runs, 18 passed, 2 check-failed, 2h02m");
  EXPECT_EQ(short_duration(seconds(59)), "59s");
  EXPECT_EQ(short_duration(seconds(3599)), "59m59s");
}

TEST(Progress, TheHeartbeatIntervalIsAMinuteUnlessSetToAPositiveNumber) {
  using std::chrono::milliseconds;
  const struct {
    const char* setting;
    std::chrono::nanoseconds interval;
  } cases[] = {
      {nullptr, seconds(60)}, {"2", seconds(2)},    {"0.25", milliseconds(250)},
      {"0", seconds(60)},     {"-1", seconds(60)},  {"1s", seconds(60)},
      {"", seconds(60)},      {"nan", seconds(60)}, {"1e30", seconds(60)},
  };
  // A null setting is printed as "unset" because streaming a null char pointer is not allowed.
  for (const auto& c : cases)
    EXPECT_EQ(heartbeat_interval(c.setting), c.interval) << (c.setting ? c.setting : "unset");
}

}  // namespace
}  // namespace zel
