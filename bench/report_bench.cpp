// `zel report` on one report of the largest kind it reads: 16 MiB with a million failing words,
// each a failure group of its own. Time per aggregation, and the peak resident size it reached.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "memory_status.hpp"
#include "zel/commands.hpp"

namespace {

using namespace zel_bench;

constexpr std::size_t WORDS = 1'000'000;

// A folder holding the one report, its words as short as a word can be: a tile alone.
struct MillionWordReport {
  std::filesystem::path directory;

  MillionWordReport() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-bench-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
    std::string text =
        R"({"schema":"zel-run-report/1","host":"lab1","device":{"identity":"/dev/zel0"},)"
        R"("result":"check-failed","exit_status":101,)"
        R"("check_failure":{"report":"readback check failed","words":[)";
    for (std::size_t tile = 0; tile < WORDS; ++tile) {
      fmt::format_to(std::back_inserter(text), "{}{{\"tile\":{}}}", tile == 0 ? "" : ",", tile);
    }
    text += "]}}";
    std::ofstream(directory / "r.json") << text;
  }
  ~MillionWordReport() { std::filesystem::remove_all(directory); }
};

// The table printed, as on a terminal, to a stream that keeps nothing.
void BM_ReportOfAMillionWords(benchmark::State& state) {
  const MillionWordReport report;
  const auto bytes = std::filesystem::file_size(report.directory / "r.json");
  std::ostream discarded(nullptr);
  const std::vector<std::string> arguments = {"report", report.directory.string()};
  std::int64_t peak_kb = 0;
  for (auto _ : state) {
    reset_peak_memory();
    const int status = zel::main(arguments, discarded, discarded);
    peak_kb = std::max(peak_kb, status_kilobytes("VmHWM"));
    if (status != 1) state.SkipWithError("the report was not read as a failing run");
  }
  state.counters["report_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_rss_MB"] = static_cast<double>(peak_kb) / 1000;
}
BENCHMARK(BM_ReportOfAMillionWords)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
