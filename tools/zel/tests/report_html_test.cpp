// The report page's drawing decisions: its verdict, its axes, its strips of runs, the fleet's
// outliers, what its header and tables say.
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_fixture.hpp"
#include "report_html_axis.hpp"
#include "report_html_kinds.hpp"
#include "report_html_strip.hpp"
#include "report_html_verdict.hpp"
#include "report_summary.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;
using testing::report;
using testing::zel;
using testing::ZelReport;

// The search resumes past each match, so matches never overlap: "aa" in "aaa" counts once.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
    ++count;
  }
  return count;
}

// The median, the 99th percentile and the page's quartiles are the nearest rank: the smallest
// time at or above that fraction of the runs.
TEST(ReportFigures, PercentilesAreTheNearestRank) {
  // Expected ranks follow the nearest rank, the ceiling of fraction times size: four values at 0.5
  // give rank 2, at 0.99 give ceil(3.96) = 4; a fraction of 0 still expects the first value, not
  // rank 0.
  const std::vector<std::uint64_t> four = {1, 2, 3, 4};
  std::vector<std::uint64_t> hundred(100);
  std::iota(hundred.begin(), hundred.end(), 1);
  const struct {
    const std::vector<std::uint64_t>& sorted;
    double fraction;
    std::uint64_t rank;
  } cases[] = {{four, 0.5, 2},      {four, 0.25, 1},    {four, 0.75, 3}, {four, 0.99, 4},
               {hundred, 0.99, 99}, {hundred, 0.5, 50}, {four, 0.0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(nearest_rank(c.sorted, c.fraction), c.rank)
        << c.fraction << " of " << c.sorted.size();
  }
}

TEST(ReportPage, TheVerdictFailsOnAnyFailureAndPassesOnlyAWholeSetOfRuns) {
  struct Case {
    const char* what;
    std::uint64_t runs, passes, missing, not_completed;
    bool unreadable;
    Verdict verdict;
  };
  // Fail outranks every other condition, as "one failed, runs missing too" shows. Pass needs
  // passes equal to runs with nothing missing, no campaign left open and no unreadable report.
  // Zero runs is Incomplete, not a vacuous Pass.
  for (const Case& c : std::vector<Case>{
           {"all passed", 5, 5, 0, 0, false, Verdict::Pass},
           {"one failed", 5, 4, 0, 0, false, Verdict::Fail},
           {"one failed, runs missing too", 5, 4, 3, 1, false, Verdict::Fail},
           {"runs missing", 5, 5, 3, 0, false, Verdict::Incomplete},
           {"a campaign not completed", 5, 5, 0, 1, false, Verdict::Incomplete},
           {"a report not read", 5, 5, 0, 0, true, Verdict::Incomplete},
           {"no run at all", 0, 0, 0, 0, false, Verdict::Incomplete},
       }) {
    // Only runs and passes are set; every other Summary field keeps its default.
    Summary summary{.runs = c.runs, .passes = c.passes};
    summary.campaigns.missing = c.missing;
    summary.campaigns.not_completed = c.not_completed;
    ReadReports read;
    if (c.unreadable) read.unreadable.push_back({"x.json", "not JSON"});
    // Comparing names rather than Verdict values lets a failing expectation print readable text.
    EXPECT_EQ(verdict_name(page_verdict(summary, read)), verdict_name(c.verdict)) << c.what;
  }
}

TEST(ReportPage, CountsSayRunInTheSingularOnlyForOne) {
  EXPECT_EQ(counted(0, "run"), "0 runs");
  EXPECT_EQ(counted(1, "run"), "1 run");
  EXPECT_EQ(counted(2, "report"), "2 reports");
}

TEST(ReportPage, PlannedRunsLeftUndoneAreInterruptedOnlyWhenStoppedBySignal) {
  // The missing reason is matched by its signal: SIGINT counts as interrupted, SIGKILL and any
  // unreported run as missing. A diverged result is drawn with the error kind.
  EXPECT_EQ(RUN_KINDS[kind_of_missing("interrupted (SIGINT)")].name, "interrupted");
  EXPECT_EQ(RUN_KINDS[kind_of_missing("died (SIGKILL)")].name, "missing");
  EXPECT_EQ(RUN_KINDS[kind_of_missing("not reported")].name, "missing");
  EXPECT_EQ(RUN_KINDS[kind_of_result("check-failed")].name, "check-failed");
  EXPECT_EQ(RUN_KINDS[kind_of_result("diverged")].name, "error");
}

// Axes start and end on a round step at or beyond the extremes, and label every tick in one unit
// with the decimals its step needs.
TEST(ReportPage, TimeAxesSpanTheTimesInRoundSteps) {
  struct Case {
    std::uint64_t fastest, slowest;
    double low, high, step;
    const char* first_label;
    const char* last_label;
  };
  // Worked cases: 1.65ms to 2.4ms gets a step of 200000 ns and a low rounded down to 1600000,
  // labelled with one decimal. A single time of 1652100 is widened to 1650000 to 1700000 with step
  // 50000 and two decimals. A time of zero still yields a span of 0 to 1 ns.
  for (const Case& c : std::vector<Case>{
           {1650000, 2400000, 1600000, 2400000, 200000, "1.6ms", "2.4ms"},
           {1652100, 1652100, 1650000, 1700000, 50000, "1.65ms", "1.70ms"},
           {999, 1001, 999, 1001, 1, "0.999µs", "1.001µs"},
           {0, 0, 0, 1, 1, "0ns", "1ns"},
           {3000000000, 9000000000, 2000000000, 10000000000, 2000000000, "2s", "10s"},
       }) {
    const Axis axis = time_axis(c.fastest, c.slowest);
    SCOPED_TRACE(fmt::format("{} to {}", c.fastest, c.slowest));
    EXPECT_EQ(axis.low, c.low);
    EXPECT_EQ(axis.high, c.high);
    EXPECT_EQ(axis.step, c.step);
    const std::vector<double> ticks = axis.ticks();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(axis.label(ticks.front()), c.first_label);
    EXPECT_EQ(axis.label(ticks.back()), c.last_label);
  }
}

TEST(ReportPage, CountAxesReachARoundNumberAtOrAboveTheFullestBin) {
  // A fullest bin of 0 still gives a high of 1, so the axis never has zero height. 7 rounds up to
  // 8 in steps of 2, and 1999 up to 2000 in steps of 500.
  for (const auto& [most, high, step] : std::vector<std::tuple<std::uint64_t, double, double>>{
           {0, 1, 1}, {1, 1, 1}, {3, 3, 1}, {7, 8, 2}, {1000, 1000, 200}, {1999, 2000, 500}}) {
    const Axis axis = count_axis(most);
    EXPECT_EQ(axis.high, high) << most;
    EXPECT_EQ(axis.step, step) << most;
    EXPECT_EQ(axis.low, 0) << most;
  }
}

// Turns failure positions into stretches: passes up to each failed index, one run of that kind,
// then passes to `total`. For example, runs_of(3, {{1, ERROR}}) gives one pass, one error, one
// pass. `failed` must be in ascending order with every index below `total`, or the unsigned
// differences wrap.
std::vector<RunStretch> runs_of(std::uint64_t total,
                                std::vector<std::pair<std::uint64_t, std::size_t>> failed) {
  std::vector<RunStretch> runs;
  std::uint64_t at = 0;
  for (const auto& [run, kind] : failed) {
    append_run(runs, PASS_KIND, run - at);
    append_run(runs, kind, 1);
    at = run + 1;
  }
  append_run(runs, PASS_KIND, total - at);
  return runs;
}

// Kind indices passed to append_run and compared with StripMark::kind in these tests.
constexpr std::size_t ERROR = 1, CHECK_FAILED = 2, REFUSED = 3, INTERRUPTED = 4, MISSING = 5;

// Every run is in exactly one mark, in order, and no mark leaves the strip.
void expect_whole(const std::vector<StripMark>& marks, std::uint64_t total, double width) {
  // Marks are sorted by their first run because the vector does not hold them in run order:
  // failure marks come last, as the strip test expects.
  std::vector<StripMark> in_order = marks;
  std::ranges::sort(in_order, {}, &StripMark::first);
  std::uint64_t next = 0;
  for (const StripMark& mark : in_order) {
    EXPECT_EQ(mark.first, next);
    // A mark's per-kind counts sum to the runs it covers, `last` being inclusive.
    EXPECT_EQ(std::accumulate(mark.counts.begin(), mark.counts.end(), std::uint64_t{0}),
              mark.last + 1 - mark.first);
    EXPECT_GE(mark.x, 0);
    // A small tolerance absorbs floating rounding in x plus width.
    EXPECT_LE(mark.x + mark.width, width + 1e-9);
    next = mark.last + 1;
  }
  // Each mark begins where the previous ended, and the last ends at `total`, so no run is dropped
  // or counted twice.
  EXPECT_EQ(next, total);
}

TEST(ReportPage, AStripKeepsEveryFailureAtAnyRunCount) {
  struct Case {
    const char* what;
    std::uint64_t total;
    std::vector<std::pair<std::uint64_t, std::size_t>> failed;
    std::size_t marks;
    std::vector<std::size_t> failure_kinds;  // of the marks drawn last, in order
  };
  for (const Case& c : std::vector<Case>{
           {"a run a mark", 3, {{1, ERROR}}, 3, {ERROR}},
           {"a soak binned",
            2000,
            {{136, ERROR}, {1023, CHECK_FAILED}, {1999, REFUSED}},
            720,
            {ERROR, CHECK_FAILED, REFUSED}},
           {"the first and the last run",
            100000,
            {{0, REFUSED}, {99999, ERROR}},
            720,
            {REFUSED, ERROR}},
           {"two kinds in a bin: the first kind",
            7200,
            {{10, CHECK_FAILED}, {11, ERROR}},
            720,
            {ERROR}},
           {"a failure beside the runs left undone",
            1440,
            {{1000, MISSING}, {1001, REFUSED}},
            720,
            {REFUSED}},
       }) {
    SCOPED_TRACE(c.what);
    // With a width of 720, 3 runs get a mark each, while 2000 or 100000 runs are binned into 720
    // marks.
    const std::vector<StripMark> marks = strip_marks(runs_of(c.total, c.failed), 720);
    EXPECT_EQ(marks.size(), c.marks);
    expect_whole(marks, c.total, 720);
    std::vector<std::size_t> last;
    // Each failure must keep a mark at least FAILURE_MARK_WIDTH wide, even when a bin holds about
    // 139 runs (100000 over 720). With 7200 runs, 10 per bin, runs 10 and 11 share a bin: the
    // expected kind is ERROR even though the check failure comes first. In the 1440-run case,
    // REFUSED is preferred over MISSING the same way, so the chosen kind follows kind order, not
    // run order.
    for (std::size_t i = marks.size() - c.failure_kinds.size(); i < marks.size(); ++i) {
      last.push_back(marks[i].kind);
      EXPECT_GE(marks[i].width, FAILURE_MARK_WIDTH);
    }
    EXPECT_EQ(last, c.failure_kinds);
  }
}

TEST(ReportPage, AStripOfRunsNeverMadeCostsAMarkAUnit) {
  std::vector<RunStretch> runs = runs_of(20, {});
  // 2^50 runs never made, after 20 passes, must still yield exactly 720 marks, with the passes
  // alone in the first mark. The totals are checked in 64-bit arithmetic, where 20 + 2^50 fits.
  append_run(runs, INTERRUPTED, UINT64_C(1) << 50);
  const std::vector<StripMark> marks = strip_marks(runs, 720);
  EXPECT_EQ(marks.size(), 720u);
  expect_whole(marks, 20 + (UINT64_C(1) << 50), 720);
  EXPECT_EQ(marks.front().counts[PASS_KIND], 20u);
  EXPECT_EQ(marks.back().kind, INTERRUPTED);
}

// The page of reports written here: every device's distribution on one axis, a board well
// apart marked, boards alike not.
class ReportPageOf : public ZelReport {
 protected:
  // Runs zel report over the fixture's directory and returns the HTML page written to standard
  // output.
  std::string page() {
    const CommandRun made = zel({"report", dir_.directory(), "--html", "-"});
    return made.out;
  }
  // Writes `count` reports for one device with reset times reset_ns+1 through reset_ns+count, so a
  // board's runs differ by a few nanoseconds. File names carry device and sequence, so no two
  // collide.
  void runs(const std::string& device, std::uint64_t reset_ns, int count = 10) {
    for (int sequence = 1; sequence <= count; ++sequence) {
      write(fmt::format("{}-{}.json", device, sequence),
            report({{"device", {{"identity", "/dev/" + device}}},
                    {"sequence", sequence},
                    {"reset", {{"duration_ns", reset_ns + sequence}}}}));
    }
  }
};

// A board off the fleet's times, faster or slower, is marked; its runs, a few nanoseconds
// apart, once for the place they share. The axis spans every board.
TEST_F(ReportPageOf, BoardsOffTheFleetOnEitherSideStandApart) {
  // Eight boards near 1.65ms make up the fleet. The boards at 1.0ms, 1.75ms and 2.4ms each make
  // one row marked apart and one outlier. The labels 1.0ms and 2.5ms show the axis rounded outward
  // beyond 1.0 to 2.4ms.
  for (int board = 0; board < 8; ++board) runs(fmt::format("zel{}", board), 1650000);
  runs("fast", 1000000);
  runs("slower", 1750000);
  runs("slow", 2400000);
  const std::string html = page();
  EXPECT_EQ(occurrences(html, "<g class=\"fleet-row apart\">"), 3u) << html;
  for (const char* board : {"fast", "slower", "slow"}) {
    EXPECT_NE(html.find(fmt::format("/dev/{}: apart from the fleet", board)), std::string::npos)
        << board;
  }
  EXPECT_EQ(occurrences(html, "class=\"outlier\""), 3u);
  EXPECT_NE(html.find(">1.0ms</text>"), std::string::npos);
  EXPECT_NE(html.find(">2.5ms</text>"), std::string::npos);
}

// Boards alike, a board a hundred and sixty-fifth off among them: no spread of the fleet makes
// that apart.
TEST_F(ReportPageOf, BoardsAlikeAreNotApart) {
  // zel4 differs from the others by 10000 ns of 1650000, about one part in 165, which must not
  // count as apart.
  for (int board = 0; board < 4; ++board) runs(fmt::format("zel{}", board), 1650000);
  runs("zel4", 1660000);
  const std::string html = page();
  EXPECT_EQ(occurrences(html, "fleet-row apart"), 0u) << html;
  EXPECT_EQ(occurrences(html, "class=\"outlier\""), 0u);
}

// One run among hundreds still has a bar to see, the slowest one in the last bin.
TEST_F(ReportPageOf, ALonelyRunIsABarStillSeen) {
  // 200 runs sit at 1650001 to 1650200 ns and one lone run sits at 1.70ms. The expected rect is a
  // bin drawn for that single run in the last bin, with non-zero height.
  runs("zel0", 1650000, 200);
  write("lonely.json", report({{"device", {{"identity", "/dev/zel0"}}},
                               {"sequence", 201},
                               {"reset", {{"duration_ns", 1700000}}}}));
  const std::string html = page();
  EXPECT_NE(html.find("<rect class=\"bin\" x=\"766.5\" y=\"108.0\" width=\"9.0\" "
                      "height=\"2.0\"><title>1 run from 1.70ms</title>"),
            std::string::npos)
      << html;
}

// A campaign stopped after 20 of its 50 runs: the row and the banner say so, the strip ends in
// the runs never made.
TEST_F(ReportPageOf, ACampaignCutShortIsIncomplete) {
  // The reports name this id in their campaign field, and the campaign file is found as id +
  // ".campaign.json".
  const std::string id = "20261210T220501Z-3f9a2c1b";
  for (int sequence = 1; sequence <= 20; ++sequence) {
    write(fmt::format("run-{}.json", sequence), report({{"sequence", sequence}, {"campaign", id}}));
  }
  // The campaign plans 50 runs, records 20 done and was interrupted by SIGINT. The 30 runs never
  // made therefore count as interrupted, and the verdict is INCOMPLETE although all 20 reports
  // passed.
  write(id + ".campaign.json", json::parse(R"({"schema": "zel-campaign/1",
      "campaign": "20261210T220501Z-3f9a2c1b", "host": "lab1", "version": "0.7.0",
      "source_revision": "abc", "kernel_release": "6.1.0",
      "started_at": "2026-12-10T22:05:01.000Z", "command_line": ["zel", "run"], "repeat": 50,
      "until_fail": false, "runs_planned": 50,
      "devices": [{"identity": "/dev/zel0", "kind": "node", "path": "/dev/zel0"}],
      "inputs": [], "status": "interrupted", "signal": "SIGINT", "result": "fail",
      "ended_at": "2026-12-10T22:35:01.000Z", "runs_done": 20,
      "workers": [{"device": "/dev/zel0", "runs_done": 20, "passed": 20,
                   "ended": "interrupted", "signal": "SIGINT"}]})"));
  const std::string html = page();
  EXPECT_NE(html.find("<strong>INCOMPLETE</strong> <span>20 of 20 runs passed, <span "
                      "class=\"count\">30 runs missing</span>, <span class=\"count\">1 "
                      "campaign not completed</span></span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<tr class=\"device row-incomplete\">"), std::string::npos);
  EXPECT_NE(html.find("<td class=\"k-interrupted\">30</td>"), std::string::npos);
  EXPECT_NE(html.find("<rect class=\"run k-interrupted\" x=\"761.60\""), std::string::npos);
  EXPECT_NE(html.find("/dev/zel0: 30 runs missing (interrupted (SIGINT))"), std::string::npos);
}

TEST_F(ReportPageOf, TheVerdictRowsAndTablesSayWhatHappened) {
  // The runs are two passes on zel0, one error on zel1, and a pass plus a check failure (sequence
  // 2) on zel2, making 3 of 5 passed. Device rows show runs, then passes, then counts per kind; a
  // zero count gets class "none".
  runs("zel0", 1650000, 2);
  write("failed.json", report({{"device", {{"identity", "/dev/zel1"}}},
                               {"result", "error"},
                               {"exit_status", 1},
                               {"error", {{"debug", "Timeout"}}}}));
  runs("zel2", 1650000, 1);
  write("check.json", report({{"device", {{"identity", "/dev/zel2"}}},
                              {"sequence", 2},
                              {"result", "check-failed"},
                              {"exit_status", 2}}));
  const std::string html = page();
  EXPECT_NE(html.find("<section id=\"verdict\" class=\"verdict fail\"><strong>FAIL</strong> "
                      "<span>3 of 5 runs passed, <span class=\"count k-error\">1 error</span>, "
                      "<span class=\"count k-check-failed\">1 check failed</span></span>"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<tr class=\"device row-pass\"><td>lab1 /dev/zel0</td>"), std::string::npos);
  EXPECT_NE(html.find("<tr class=\"device row-fail\"><td>lab1 /dev/zel1</td><td>1</td>"
                      "<td class=\"none\">0</td><td class=\"k-error\">1</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<tr class=\"device row-fail\"><td>lab1 /dev/zel2</td><td>2</td><td>1</td>"
                      "<td>0</td><td class=\"k-check-failed\">1</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<th>error</th><th>runs</th><th>devices</th>"), std::string::npos);
  EXPECT_NE(html.find("<tr><td>Timeout</td><td>1 run</td>"), std::string::npos);
  EXPECT_NE(html.find("<meta name=\"viewport\""), std::string::npos);
}

TEST_F(ReportPageOf, TheHeaderSaysWhenWhichZelWhichInputsAndWhere) {
  // The header spans the earliest to the latest started_at, lists each version once, shows input
  // hashes in code, and escapes host names.
  write("a.json", report({{"started_at", "2026-12-10T22:05:01.123Z"},
                          {"inputs", json::parse(R"([{"role":"package","path":"p",
                              "sha256":"ab12"}])")}}));
  write("b.json", report({{"host", "lab<2>"},
                          {"version", "0.7.0"},
                          {"started_at", "2026-12-11T01:00:00.000Z"}}));
  const std::string html = page();
  EXPECT_NE(html.find("<dt>runs</dt><dd>2026-12-10T22:05:01.123Z to 2026-12-11T01:00:00.000Z"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<dt>zel</dt><dd>0.6.0, 0.7.0</dd>"), std::string::npos);
  EXPECT_NE(html.find("<code>ab12</code>"), std::string::npos);
  EXPECT_NE(html.find("<dt>hosts</dt><dd>lab1, lab&lt;2&gt;</dd>"), std::string::npos);
  // The raw host text must never appear unescaped in the page.
  EXPECT_EQ(html.find("lab<2>"), std::string::npos);
}

}  // namespace
}  // namespace zel
