/*
 * Gives report tests a passing run report to start from and a fixture that writes files into its
 * own temporary directory. A test builds a report from that base, writes it under a name into
 * dir_, then runs zel report over dir_.directory() and checks what comes out.
 */
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_run.hpp"

namespace zel::testing {

// A report as zel run writes it, with `changes` merged over a passing run's fields.
inline nlohmann::json report(const nlohmann::json& changes = nlohmann::json::object()) {
  nlohmann::json base = {
      {"schema", "zel-run-report/1"},
      {"version", "0.6.0"},
      {"source_revision", "abc"},
      {"host", "lab1"},
      {"started_at", "2026-12-10T22:05:01.123Z"},
      {"device", {{"kind", "node"}, {"path", "/dev/zel0"}, {"identity", "/dev/zel0"}}},
      {"sequence", 1},
      {"inputs", nlohmann::json::array()},
      {"faults", nlohmann::json::array()},
      {"phases", nlohmann::json::array()},
      {"reset", {{"duration_ns", 1652100}, {"text", "1.6521ms"}}},
      {"result", "pass"},
      {"exit_status", 0},
  };
  // merge_patch merges nested objects key by key, so a change to device.identity keeps kind and
  // path. A null value in `changes` deletes the key instead of storing null, and arrays replace
  // the base's arrays whole.
  base.merge_patch(changes);
  return base;
}

inline std::string read_text(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), {}};
}

class ZelReport : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_.path(name)) << text;
  }
  void write(const std::string& name, const nlohmann::json& object) const {
    write(name, object.dump());
  }
  TempDirectory dir_;
};

}  // namespace zel::testing
