// The command line of `zel`: every subcommand, its options and its help, parsed with CLI11.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <ranges>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "command_help.hpp"
#include "exit_statuses.hpp"
#include "option_validators.hpp"
#include "zel/commands.hpp"
#include "zel_base/error.hpp"
#include "zel_base/fd_output.hpp"
#include "zel_base/version.hpp"
#include "zel_driver/autoloader.hpp"
#include "zel_driver/loader.hpp"
#include "zel_driver/transport.hpp"
#include "zel_fixtures/idle_package.hpp"

namespace zel {
namespace {

using zel_base::debug_quote;

// Put before the top-level exit-status footer in parse_and_run; only the top-level app shows it.
constexpr const char* ZEL_FOOTER =
    "`zel help COMMAND` (or `zel COMMAND --help`) shows a command's options and its exit "
    "statuses.";

// "zel run", "zel trace diff": the command the parser had reached.
std::string command_name(const CLI::App& app) {
  std::string name = "zel";
  // Follows the first subcommand the parser took at each level until one has none, so after a
  // failed parse this names as far as it got: "zel" alone when no command was reached, "zel trace
  // diff" when both words were.
  for (const CLI::App* at = &app; !at->get_subcommands().empty();) {
    at = at->get_subcommands().front();
    name += " " + at->get_name();
  }
  return name;
}

// One line, whatever the parser's message holds.
std::string one_line(std::string text) {
  // Newlines become spaces and the spaces left at the end are dropped, so "a\nb\n" becomes "a b"
  // and the usage error stays one line.
  std::ranges::replace(text, '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The targets every option is bound to; it must outlive the parse, and each command reads only its
// own part. log is the level's name, shared by run and replay and turned into a level only at
// dispatch.
struct Parsed {
  RunOptions run;
  CampaignOptions campaign;
  ReplayOptions replay;
  std::string log;
  CheckOptions check;
  FixturesOptions fixtures;
  TraceDiffOptions diff;
  ReportOptions report;
  DevicesOptions devices;
};

// The campaign's options go into parsed.campaign and each run's into parsed.run; dispatch_run
// decides afterwards whether they make one run or a campaign.
CLI::App* add_run(CLI::App& app, Parsed& parsed) {
  CLI::App* run = app.add_subcommand(
      "run",
      "Runs reset_memory's whole run, with its output lines and exit status, on the simulated "
      "device (the default) or on a device node (--device), and can trace it, report it and "
      "print the libraries' events.");
  run->footer(exit_status_footer("run"));
  // Even a single --device lands in campaign.devices; dispatch_run moves a lone one into
  // run.device. allow_extra_args(false) keeps each --device to one path, so the positional inputs
  // after it are not taken as further devices.
  auto* device = run->add_option("--device", parsed.campaign.devices,
                                 "Run on this kernel device node (for example /dev/zel0) "
                                 "through the system calls; needs exactly the three files. "
                                 "Repeatable: each device's runs in a process of its own")
                     ->allow_extra_args(false)
                     ->type_name("PATH");
  auto* all = run->add_flag("--all-devices", parsed.campaign.all_devices,
                            "Run on every usable zel* node of /dev (zel devices lists them)");
  auto* sims = run->add_option("--sim-devices", parsed.campaign.sim_devices,
                               "Run on N independent simulated devices side by side, sim0 to "
                               "simN-1 (--fault simK:NAME[=VALUE] for one of them alone)")
                   ->check(number_from(1, 256))
                   ->type_name("N");
  // The default of 1 lives in CampaignOptions; a value above 1 is one of the things that turn the
  // command into a campaign.
  run->add_option("--repeat", parsed.campaign.repeat, "Run N times on each device (default 1)")
      ->check(number_from(1, 1'000'000))
      ->type_name("N");
  run->add_flag("--until-fail", parsed.campaign.until_fail,
                "Stop a device's runs at the first that does not pass");
  // Giving --report-dir alone is enough to make a campaign, even of one run on one device.
  run->add_option("--report-dir", parsed.campaign.report_dir,
                  "Write a report of every run into DIR, named host_device_sequence_time.json "
                  "so that the reports of many hosts can be gathered in one folder")
      ->type_name("DIR");
  run->add_option("--host", parsed.run.host,
                  "The name reports give this host (default: its host name), for hosts whose "
                  "names do not tell them apart")
      ->type_name("NAME");
  // Together with the next line, any two of --device, --all-devices and --sim-devices given at
  // once make the parse fail.
  all->excludes(device);
  sims->excludes(device)->excludes(all);
  auto* tiles = run->add_option("--tiles", parsed.run.tiles,
                                fmt::format("Tiles of the simulated device, 1 to {} (default 1472)",
                                            zel_driver::AUTOLOADER_MAX_TILES))
                    ->check(number_from(1, zel_driver::AUTOLOADER_MAX_TILES))
                    ->type_name("N");
  auto* faults = run->add_option("--fault", parsed.run.faults,
                                 "Switch on a fault of the simulated device (repeatable; "
                                 "`zel faults` lists them)")
                     ->allow_extra_args(false)
                     ->type_name("NAME[=VALUE]");
  // --tiles and --fault shape only the simulated device, so they are refused alongside --device.
  device->excludes(tiles)->excludes(faults);
  run->add_option("--trace", parsed.run.trace,
                  "Write every call to the kernel and the device as JSON lines to FILE (- for "
                  "standard output, the tool's own lines then going to standard error)")
      ->type_name("FILE|-");
  run->add_option("--report", parsed.run.report,
                  "Write a JSON report of the run to FILE when it ends (- for standard output, "
                  "the tool's own lines then going to standard error)")
      ->type_name("FILE|-");
  run->add_option("--log", parsed.log,
                  "Print the libraries' events at LEVEL (trace, debug or info) and above to "
                  "standard error, each with the run time")
      ->check(log_level())
      ->type_name("LEVEL");
  // No count is set here: a single run passes whatever is given on to the tool, while dispatch_run
  // asks for exactly three only when the command is a campaign.
  run->add_option("ARGUMENTS", parsed.run.arguments,
                  "The tool's arguments, passed as they are: CONFIG PACKAGE BOOTLOADER")
      ->type_name("FILE");
  return run;
}

CLI::App* add_replay(CLI::App& app, Parsed& parsed) {
  CLI::App* replay = app.add_subcommand(
      "replay",
      "Runs reset_memory's whole run again against the answers a traced run got (zel run "
      "--trace, on a board or the simulated device), checking that the stack makes every call "
      "as recorded. Prints the run's own lines, or where it departed from the trace.");
  replay->footer(exit_status_footer("replay"));
  replay->add_option("TRACE", parsed.replay.recorded, "The trace of the recorded run")
      ->required()
      ->type_name("FILE");
  // expected(3) makes the parser itself demand exactly three inputs for a replay.
  replay
      ->add_option("FILES", parsed.replay.inputs,
                   "The recorded run's inputs, checked against its digests: CONFIG PACKAGE "
                   "BOOTLOADER")
      ->required()
      ->expected(3)
      ->type_name("FILE");
  replay->add_flag("--unchecked-inputs", parsed.replay.unchecked_inputs,
                   "Replay even when the recorded run read an input it took no digest of (a "
                   "pipe, a device): that input is not checked, and the report says so");
  replay
      ->add_option("--report", parsed.replay.report,
                   "Write a JSON report of the replay to FILE (- for standard output, the "
                   "run's own lines then going to standard error)")
      ->type_name("FILE|-");
  replay
      ->add_option("--log", parsed.log,
                   "Print the libraries' events at LEVEL (trace, debug or info) and above to "
                   "standard error, each with the recorded run's time")
      ->check(log_level())
      ->type_name("LEVEL");
  replay
      ->add_option("--trace", parsed.replay.trace,
                   "Write the replay's own trace to FILE (- for standard output), on the "
                   "recorded run's clock")
      ->type_name("FILE|-");
  return replay;
}

CLI::App* add_check(CLI::App& app, Parsed& parsed) {
  CLI::App* check = app.add_subcommand(
      "check",
      "Reads and checks the three input files exactly as a run would, touching no device, and "
      "prints what they hold, or the run's own error line and the file it concerns.");
  check->footer(exit_status_footer("check"));
  check->add_option("CONFIG", parsed.check.config, "The configuration image")
      ->required()
      ->type_name("FILE");
  check->add_option("PACKAGE", parsed.check.package, "The idle application package")
      ->required()
      ->type_name("FILE");
  check->add_option("BOOTLOADER", parsed.check.bootloader, "The bootloader ELF file")
      ->required()
      ->type_name("FILE");
  check->add_flag("--json", parsed.check.json,
                  "Print one JSON object on standard output, whatever the outcome");
  return check;
}

CLI::App* add_fixtures(CLI::App& app, Parsed& parsed) {
  CLI::App* fixtures = app.add_subcommand(
      "fixtures",
      "Writes sample inputs into DIR: configuration.zelcfg (a realistic configuration capture), "
      "idle.package (an idle application for N tiles) and bootloader.elf.");
  fixtures->footer(exit_status_footer("fixtures"));
  fixtures->add_option("DIR", parsed.fixtures.directory, "Where to write them")
      ->required()
      ->type_name("DIR");
  fixtures
      ->add_option("--tiles", parsed.fixtures.tiles,
                   fmt::format("Tiles of the package, a multiple of {} up to {} (default 1472)",
                               zel_driver::BATCH_SLOTS, zel_driver::LOADER_LARGEST_TILE_COUNT))
      ->check(whole_batches())
      ->type_name("N");
  fixtures
      ->add_option("--image-bytes", parsed.fixtures.image_bytes,
                   fmt::format("B bytes of data per tile beyond the idle program, 0 to {}, for "
                               "large packages",
                               zel_fixtures::IDLE_DATA_LARGEST))
      ->check(number_from(0, zel_fixtures::IDLE_DATA_LARGEST))
      ->type_name("B");
  return fixtures;
}

CLI::App* add_devices(CLI::App& app, Parsed& parsed) {
  CLI::App* devices = app.add_subcommand(
      "devices",
      "Lists the ZEL device nodes of the host (zel* in /dev) with their kind, owner, group and "
      "mode, and whether you can open each read/write (opened and closed at once: nothing is "
      "asked of the driver, the device is not touched); and whether the example udev rule is "
      "installed.");
  devices->footer(exit_status_footer("devices"));
  devices->add_option("--dev-dir", parsed.devices.directory, "Look in DIR instead of /dev")
      ->type_name("DIR");
  devices->add_flag("--json", parsed.devices.json, "Print one JSON object on standard output");
  return devices;
}

CLI::App* add_report(CLI::App& app, Parsed& parsed) {
  CLI::App* report = app.add_subcommand(
      "report",
      "Aggregates run reports (zel run --report, --report-dir) of any number of devices and "
      "hosts: a table per device (runs, passes, each failure kind, reset time min/median/p99/max) "
      "and the failures grouped by error and by failing tile and address; as JSON, JUnit XML, "
      "Prometheus text and an HTML page. Runs with faults injected are kept apart from a board's "
      "own.");
  report->footer(exit_status_footer("report"));
  report->add_option("PATHS", parsed.report.paths, "Report files, and folders of them (*.json)")
      ->type_name("PATH");
  report->add_flag("--json", parsed.report.json,
                   "Print the summary as one JSON object on standard output");
  report->add_option("--junit", parsed.report.junit, "Write JUnit XML, a test case per run")
      ->type_name("FILE");
  report
      ->add_option("--prometheus", parsed.report.prometheus,
                   "Write the Prometheus text format for a textfile collector")
      ->type_name("FILE");
  report
      ->add_option("--html", parsed.report.html,
                   "Write one self-contained HTML page with charts per device")
      ->type_name("FILE");
  report->add_flag("--schema", parsed.report.schema,
                   "Print the JSON Schema of the run report (zel-run-report/1) and exit");
  return report;
}

// Returns the `trace` parent, not diff, so the caller gets the command registered on the app.
CLI::App* add_trace_diff(CLI::App& app, Parsed& parsed) {
  CLI::App* trace = app.add_subcommand("trace", "Works on traces written by `zel run --trace`.");
  // trace only groups diff: a bare `zel trace` fails the parse and asks for its one subcommand.
  trace->require_subcommand(1);
  trace->footer(exit_status_footer("trace diff"));
  CLI::App* diff = trace->add_subcommand(
      "diff",
      "Compares what the host did in two traces: requests, stores and loads in order (repeated "
      "loads of one offset count once). Prints the first divergence with its context.");
  diff->footer(exit_status_footer("trace diff"));
  diff->add_option("A", parsed.diff.first, "A trace")->required()->type_name("FILE");
  diff->add_option("B", parsed.diff.second, "Another trace")->required()->type_name("FILE");
  diff->add_flag("--values", parsed.diff.values,
                 "Compare the values loaded in the poison and readback phases too, and name the "
                 "tile and address of the first word read differently");
  return trace;
}

// One run as the tool makes it, or a campaign of many devices or many runs.
int dispatch_run(Parsed& parsed, std::span<const std::string> arguments, std::ostream& out,
                 std::ostream& err) {
  RunOptions& run = parsed.run;
  CampaignOptions& campaign = parsed.campaign;
  // The text level is turned into the run's log setting here; an empty parsed.log is passed to
  // level_named as it is.
  run.log = level_named(parsed.log);
  // The command line a report records: "zel" followed by the arguments as given, the command word
  // included, such as {"zel", "run", "--repeat", "3", ...}.
  run.command_line.assign({"zel"});
  run.command_line.insert(run.command_line.end(), arguments.begin(), arguments.end());
  // Any campaign option makes a campaign. `--device /dev/zel0` alone stays a single run, while
  // adding `--repeat 2`, `--until-fail` or `--report-dir` turns it into a campaign.
  const bool many = campaign.devices.size() > 1 || campaign.all_devices ||
                    campaign.sim_devices > 0 || campaign.repeat > 1 || campaign.until_fail ||
                    campaign.report_dir;
  if (!many) {
    // A single run takes its one device from the campaign list; with none it stays on whatever
    // run.device already holds.
    if (!campaign.devices.empty()) run.device = campaign.devices.front();
    return run_command(run, out, err);
  }
  // Many runs keep their reports in --report-dir; one trace, report or log cannot hold them.
  for (const auto& [given, option] :
       {std::pair{run.trace.has_value(), "--trace"}, std::pair{run.report.has_value(), "--report"},
        std::pair{run.log.has_value(), "--log"}}) {
    // The first of --trace, --report and --log that was given is the one named in the error.
    if (given) {
      err << fmt::format("zel run: {} takes a single run; many runs write --report-dir\n", option);
      return EXIT_USAGE;
    }
  }
  // Every worker runs on the same three inputs, so their count is checked here once, before any
  // process is forked.
  if (run.arguments.size() != 3) {
    err << fmt::format("zel run: many runs need exactly CONFIG PACKAGE BOOTLOADER ({} given)\n",
                       run.arguments.size());
    return EXIT_USAGE;
  }
  // Each worker starts from a copy of this run and only sets its own device, or its simulator
  // index and faults.
  campaign.run = run;
  // Progress is redrawn in place only when err is the process's own std::cerr and standard error
  // is a terminal; a stream given by a caller, or a redirected standard error, gets heartbeat
  // lines instead.
  campaign.progress_in_place = &err == &std::cerr && ::isatty(STDERR_FILENO) == 1;
  return run_campaign(std::move(campaign), out, err);
}

int dispatch(const CLI::App& app, Parsed& parsed, std::span<const std::string> arguments,
             std::ostream& out, std::ostream& err) {
  // Reached only after a parse that succeeded under require_subcommand(1), so exactly one
  // top-level command was taken; help and version are answered before the parse and never get
  // here.
  const CLI::App* chosen = app.get_subcommands().front();
  const std::string& name = chosen->get_name();
  if (name == "run") return dispatch_run(parsed, arguments, out, err);
  if (name == "replay") {
    // A replay records its level and its command line the same way a run does.
    parsed.replay.log = level_named(parsed.log);
    parsed.replay.command_line.assign({"zel"});
    parsed.replay.command_line.insert(parsed.replay.command_line.end(), arguments.begin(),
                                      arguments.end());
    return replay_command(parsed.replay, out, err);
  }
  if (name == "check") return check_command(parsed.check, out, err);
  if (name == "fixtures") return fixtures_command(parsed.fixtures, out, err);
  // faults has no options of its own, so it needs nothing from parsed.
  if (name == "faults") return faults_command(out);
  if (name == "report") return report_command(parsed.report, out, err);
  if (name == "devices") return devices_command(parsed.devices, out);
  return trace_diff_command(parsed.diff, out, err);  // the one command under `trace`
}

int parse_and_run(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  const std::string version =
      fmt::format("zel {} (source revision {})", zel_base::version(), zel_base::source_revision());
  // The second argument fixes the program name that help and usage lines show.
  CLI::App app(
      "The companion command of reset_memory: the tool's run on the simulated device "
      "or a real one, watched (trace, report, log); a traced run replayed; offline checks of "
      "its inputs; sample inputs; the simulated device's faults; trace comparison.",
      "zel");
  app.footer(std::string(ZEL_FOOTER) + " " + exit_status_footer("zel"));
  app.set_version_flag("--version", version);
  // A command line of options alone fails the parse unless it is --help or --version, which end it
  // first.
  app.require_subcommand(1);
  Parsed parsed;
  add_run(app, parsed);
  add_replay(app, parsed);
  add_check(app, parsed);
  add_fixtures(app, parsed);
  app.add_subcommand("faults",
                     "Lists the fault switches of the simulated device, what each does and how a "
                     "whole run with it ends.")
      ->footer(exit_status_footer("faults"));
  add_report(app, parsed);
  add_devices(app, parsed);
  add_trace_diff(app, parsed);
  // help and version are registered so that they appear in the command list and can be offered by
  // unknown_command; no option is bound to either, since both are answered before the parse.
  app.add_subcommand("help", "Shows the help of zel or of a command: zel help COMMAND.");
  app.add_subcommand("version", "Shows zel's version and source revision.");

  // A command line without a command is asking for the help; a word that is no command gets
  // a guess rather than the parser's view of it.
  if (arguments.empty()) {
    // With no words at all, the top-level help goes to err and the exit is a usage error rather
    // than a success.
    err << app.help();
    return EXIT_USAGE;
  }
  const std::string& first = arguments.front();
  // Every remaining word is taken as a command name, so `zel help run --json` reports "--json" as
  // an unknown command instead of parsing it.
  if (first == "help") return help(app, arguments.subspan(1), out, err);
  if (first == "version") {
    out << version << '\n';
    return 0;
  }
  const auto commands = app.get_subcommands({});
  // Words starting with '-' go on to the parser so that `zel --help` and `zel --version` still
  // work; only a first word that is no option and names no command gets a guess.
  if (!first.starts_with('-') &&
      std::ranges::find(commands, first, &CLI::App::get_name) == commands.end()) {
    err << unknown_command(app, first) << '\n';
    return EXIT_USAGE;
  }

  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // A zero exit code marks --help or --version, which app.exit prints on out. Any other parse
    // error becomes one usage line of the form "COMMAND: MESSAGE (COMMAND --help)", naming as far
    // as the parser got.
    if (error.get_exit_code() == 0) return app.exit(error, out, err);  // --help, --version
    err << fmt::format("{}: {} ({} --help)\n", command_name(app), one_line(error.what()),
                       command_name(app));
    return EXIT_USAGE;
  }
  // The bound targets in parsed have been filled by the parse, and arguments are passed on in
  // their own order for the recorded command line.
  return dispatch(app, parsed, arguments, out, err);
}

}  // namespace

int main(std::span<const std::string> arguments, std::ostream& out, std::ostream& err) {
  // Each command's exit status is kept unless the output check below turns a success into a
  // failure.
  int status = parse_and_run(arguments, out, err);
  // What a command printed and could not write (a full disk, a closed pipe) is not a success.
  // A run (or a replay of one) has checked its own lines already.
  const bool ran =
      !arguments.empty() && (arguments.front() == "run" || arguments.front() == "replay");
  // lost_output gives an error number, 0 when everything written to out got through; a run or a
  // replay is skipped because it has checked its own lines already.
  if (const int lost = zel_base::lost_output(out); lost != 0 && !ran) {
    err << fmt::format("zel: cannot write standard output: {}\n", zel_base::OsError(lost).reason());
    // A failing status is kept as it is; only a 0 becomes 1, so a command that failed keeps its
    // own exit status.
    if (status == 0) status = 1;
  }
  return status;
}

}  // namespace zel
