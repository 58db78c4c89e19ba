#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "zel_log/log.hpp"

namespace zel {

// Checks of option values, each refusing with a plain word on what is wrong with the text.

// A whole number from `low` to `high`.
CLI::Validator number_from(std::uint64_t low, std::uint64_t high);
// A tile count the loader takes: whole batches of tiles, up to the largest device.
CLI::Validator whole_batches();
// A log level by its name: trace, debug or info.
CLI::Validator log_level();
std::optional<zel_log::Level> level_named(const std::string& name);

}  // namespace zel
