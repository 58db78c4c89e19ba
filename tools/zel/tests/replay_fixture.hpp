#pragma once

// What the tests of zel replay share: the inputs `zel fixtures` writes, recording a run,
// replaying a trace, and the stored recorded runs.
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.hpp"

namespace zel::testing {

inline constexpr const char* INPUTS[] = {"configuration.zelcfg", "idle.package", "bootloader.elf"};

inline std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A stored trace, as gzip left it.
inline std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  EXPECT_NE(file, nullptr) << path;
  std::string text;
  char piece[1 << 16];
  for (int got; file != nullptr && (got = gzread(file, piece, sizeof piece)) > 0;) {
    text.append(piece, static_cast<std::size_t>(got));
  }
  if (file != nullptr) gzclose(file);
  return text;
}

// `text` with the first occurrence of `what` after `after` replaced.
inline std::string edited(std::string text, const std::string& after, const std::string& what,
                          const std::string& with) {
  const std::size_t at = text.find(what, text.find(after));
  EXPECT_NE(at, std::string::npos) << what;
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Inputs written by `zel fixtures`, the same every time, for the whole suite.
class Replays : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inputs_ = new TempDirectory;
    for (const auto& [name, tiles] :
         {std::pair{"batch", "64"}, {"wide", "256"}, {"demo", "1472"}}) {
      ASSERT_EQ(zel({"fixtures", inputs_->path(name), "--tiles", tiles}).status, 0);
    }
  }
  static void TearDownTestSuite() { delete inputs_; }

  static std::vector<std::string> with_inputs(std::vector<std::string> arguments,
                                              const std::string& set) {
    for (const char* name : INPUTS) arguments.push_back(inputs_->path(set + "/" + name));
    return arguments;
  }
  // `zel run OPTIONS... INPUTS`, tracing to and reporting in the test's own folder.
  CommandRun record(const std::string& set, std::vector<std::string> options) const {
    options.insert(options.begin(), {"run", "--trace", dir_.path("recorded.jsonl"), "--report",
                                     dir_.path("run.json")});
    return zel(with_inputs(options, set));
  }
  // `zel replay TRACE INPUTS OPTIONS...`
  CommandRun replay(const std::string& trace, const std::string& set,
                    std::vector<std::string> options = {}) const {
    std::vector<std::string> arguments = with_inputs({"replay", trace}, set);
    arguments.insert(arguments.end(), options.begin(), options.end());
    return zel(arguments);
  }
  nlohmann::json report(const std::string& name) const {
    return nlohmann::json::parse(read_file(dir_.path(name)));
  }

  inline static TempDirectory* inputs_ = nullptr;
  TempDirectory dir_;
};

}  // namespace zel::testing
