/*
 * Holds each command's exit statuses as constant tables and builds help footers from them. Every
 * table is a static array of string-view pairs, gathered by command name into COMMANDS.
 * exit_statuses hands that list out whole, and exit_status_footer looks one command up in it and
 * joins its entries into a sentence. The only thing built at run time is the footer text.
 */
#include "exit_statuses.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace zel {
namespace {

// The statuses every command shares, filed in COMMANDS under the name "zel".
constexpr ExitStatus SHARED[] = {
    {"1", "standard output could not be written (zel: cannot write standard output: ...)"},
    {"2", "usage error: one line on standard error, nothing opened or run"},
};
constexpr ExitStatus RUN[] = {
    {"0", "the check passed (every run, for many)"},
    {"1",
     "an error ended the run (the Error: line), the device was held by another run, a run of "
     "many did not pass, their campaign was cut short (a stop signal, a device's runs lost) or "
     "its inputs failed their check, or the trace or report could not be written whole"},
    {"2", "usage error, nothing run"},
    {"3", "the simulated device refused what the host did"},
    {"101", "a check failed (the failure report)"},
};
// The first entry groups several statuses in one string, and a footer prints that string as it
// stands.
constexpr ExitStatus REPLAY[] = {
    {"0, 3 and 101", "as the recorded run ended (the run's own lines)"},
    {"1", "as the recorded run ended, or the replay's trace or report could not be written whole"},
    {"2",
     "usage error, a trace that cannot be read (one line naming its line), or an input that is "
     "not the recorded one or was recorded without a digest, nothing run"},
    {"4", "the run departed from the trace (a block naming the event)"},
};
constexpr ExitStatus CHECK[] = {
    {"0", "a run would get past the three files"},
    {"1", "the run's own Error: line for the first problem"},
    {"2", "usage error"},
};
constexpr ExitStatus FIXTURES[] = {
    {"0", "written"},
    {"1", "a file could not be written"},
    {"2", "usage error"},
};
constexpr ExitStatus FAULTS[] = {
    {"0", "listed"},
};
constexpr ExitStatus DEVICES[] = {
    {"0", "there are nodes and every one is usable"},
    {"1", "there is none, or one is not"},
    {"2", "usage error"},
};
constexpr ExitStatus REPORT[] = {
    {"0", "every report read, every run passed and every campaign ran as planned"},
    {"1",
     "a run that did not pass, a campaign's run missing or a campaign cut short, a report that "
     "could not be read (listed on standard error), no report at all, or an output that could "
     "not be written"},
    {"2", "usage error"},
};
constexpr ExitStatus TRACE_DIFF[] = {
    {"0", "the traces show the same host events"},
    {"1", "they differ"},
    {"2", "usage error, or a trace that cannot be read (one line naming its line)"},
};

// exit_status_footer matches names exactly, so a two-word command such as "trace diff" is looked
// up with its space. Each span takes its length from its array.
constexpr CommandStatuses COMMANDS[] = {
    {"zel", SHARED},      {"run", RUN},           {"replay", REPLAY},
    {"check", CHECK},     {"fixtures", FIXTURES}, {"faults", FAULTS},
    {"devices", DEVICES}, {"report", REPORT},     {"trace diff", TRACE_DIFF},
};

}  // namespace

// The span points into the static table, so it stays valid for the whole run of the program.
std::span<const CommandStatuses> exit_statuses() { return COMMANDS; }

std::string exit_status_footer(std::string_view command) {
  const auto* found = std::ranges::find(COMMANDS, command, &CommandStatuses::command);
  // Callers must pass one of COMMANDS' names; any other name throws instead of yielding an empty
  // footer.
  if (found == std::end(COMMANDS)) throw std::logic_error("a command without exit statuses");
  std::string footer = "Exit status:";
  for (const ExitStatus& status : found->statuses) {
    footer += fmt::format(" {} {};", status.statuses, status.meaning);
  }
  // Each entry ends with a semicolon, so the last one becomes the full stop: "...; 2 usage error;"
  // ends as "...; 2 usage error.". Every table has an entry, so the character replaced is always a
  // semicolon.
  footer.back() = '.';
  return footer;
}

}  // namespace zel
