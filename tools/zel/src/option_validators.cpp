/*
 * Builds CLI11 validators, each returning an empty string to accept an option's text or a sentence
 * saying why it is refused. whole_batches runs number_from's check before testing divisibility.
 * level_named is the single mapping from names to levels, and log_level accepts exactly the names
 * it maps.
 */
#include "option_validators.hpp"

#include <charconv>

#include <fmt/format.h>

#include "zel_base/error.hpp"
#include "zel_driver/loader.hpp"
#include "zel_driver/transport.hpp"

namespace zel {

using zel_base::debug_quote;

CLI::Validator number_from(std::uint64_t low, std::uint64_t high) {
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        std::uint64_t value = 0;
        // from_chars takes no sign or spaces and stops at the first non-digit. "12x" leaves end
        // short of the text, and "-1" fails with invalid_argument; both are reported as not a
        // number.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (text.empty() || error == std::errc::invalid_argument ||
            end != text.data() + text.size()) {
          return fmt::format("{} is not a number", debug_quote(text));
        }
        // Here the error can only be result_out_of_range, so a 30-digit number is reported as out
        // of range, not as not a number.
        if (error != std::errc() || value < low || value > high) {
          return fmt::format("{} is not from {} to {}", text, low, high);
        }
        return {};
      },
      "");
}

CLI::Validator whole_batches() {
  using zel_driver::BATCH_SLOTS, zel_driver::LOADER_LARGEST_TILE_COUNT;
  const CLI::Validator number = number_from(BATCH_SLOTS, LOADER_LARGEST_TILE_COUNT);
  return CLI::Validator(
      [=](std::string& text) -> std::string {
        if (std::string wrong = number(text); !wrong.empty()) return wrong;
        // Parsing again with stoul is sound because number has already accepted the text as digits
        // within range.
        if (std::stoul(text) % BATCH_SLOTS != 0) {
          return fmt::format("{} is not a multiple of {}", text, BATCH_SLOTS);
        }
        return {};
      },
      "");
}

std::optional<zel_log::Level> level_named(const std::string& name) {
  if (name == "trace") return zel_log::Level::Trace;
  if (name == "debug") return zel_log::Level::Debug;
  if (name == "info") return zel_log::Level::Info;
  return std::nullopt;
}

CLI::Validator log_level() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        if (level_named(text)) return {};
        return fmt::format("{} is not a level (trace, debug or info)", debug_quote(text));
      },
      "");
}

}  // namespace zel
