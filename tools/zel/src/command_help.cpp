#include "command_help.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zel/commands.hpp"
#include "zel_base/error.hpp"

namespace zel {
namespace {

// The number of single-letter edits that turn one word into the other.
std::size_t edit_distance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> row(to.size() + 1);
  for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1])});
      diagonal = above;
    }
  }
  return row[to.size()];
}

}  // namespace

// "zel: unknown command "rnu" (did you mean "run"?)", or the list's place when none is close.
std::string unknown_command(const CLI::App& app, const std::string& word) {
  std::string line = fmt::format("zel: unknown command {}", zel_base::debug_quote(word));
  const CLI::App* nearest = nullptr;
  std::size_t best = 3;  // more edits than this and it is no guess
  for (const CLI::App* command : app.get_subcommands({})) {
    if (const std::size_t distance = edit_distance(word, command->get_name()); distance < best) {
      best = distance;
      nearest = command;
    }
  }
  if (nearest != nullptr) return line + fmt::format(" (did you mean \"{}\"?)", nearest->get_name());
  return line + " (zel help lists them)";
}

int help(const CLI::App& app, std::span<const std::string> words, std::ostream& out,
         std::ostream& err) {
  const CLI::App* at = &app;
  std::string path;  // the words before the command's own, for its usage line
  for (const std::string& word : words) {
    const auto commands = at->get_subcommands({});
    const auto found = std::ranges::find(commands, word, &CLI::App::get_name);
    if (found == commands.end()) {
      err << unknown_command(*at, word) << '\n';
      return EXIT_USAGE;
    }
    path += (path.empty() ? "" : " ") + at->get_name();
    at = *found;
  }
  out << at->help(path);
  return 0;
}

}  // namespace zel
