#pragma once

#include <ostream>
#include <span>
#include <string>

#include <CLI/CLI.hpp>

namespace zel {

// "zel: unknown command "rnu" (did you mean "run"?)": the line for a word that names no
// command of `app`, with the nearest command when one is a few edits away, or the list's place.
std::string unknown_command(const CLI::App& app, const std::string& word);

// `zel help [COMMAND...]`: the help of `app` or of the command the words name, on `out`; a
// word that names none is a usage error, said on `err`.
int help(const CLI::App& app, std::span<const std::string> words, std::ostream& out,
         std::ostream& err);

}  // namespace zel
