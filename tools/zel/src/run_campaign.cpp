// `zel run` over many devices and many runs: each device's runs in a process of its own, the
// devices side by side, one report per run, a campaign file that says what was planned and how
// it ended, and a summary of them all at the end.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>

#include "campaign_plan.hpp"
#include "campaign_progress.hpp"
#include "report_reading.hpp"
#include "report_summary.hpp"
#include "run_report.hpp"
#include "zel_base/error.hpp"
#include "zel_base/os_error.hpp"
#include "zel_base/unique_fd.hpp"
#include "zel_base/version.hpp"

namespace zel {
namespace {

using zel_base::debug_quote;

// The stop signals blocked and read from a descriptor for the campaign's time, so that the
// parent hears of them between two polls; the mask as it was afterwards.
class StopSignals {
 public:
  StopSignals() {
    const sigset_t stops = stop_signals();
    ::pthread_sigmask(SIG_BLOCK, &stops, &saved_);
    fd_ = zel_base::UniqueFd(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
  }
  // Those that came after the campaign stopped are taken first: the command has its summary
  // to print, not an end by the signal's default action.
  ~StopSignals() {
    while (take() != 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int fd() const { return fd_.get(); }
  // The signal that came, taken; 0 when none did.
  int take() {
    signalfd_siginfo info;
    return ::read(fd_.get(), &info, sizeof info) == sizeof info ? static_cast<int>(info.ssi_signo)
                                                                : 0;
  }

 private:
  sigset_t saved_;
  zel_base::UniqueFd fd_;
};

// How a worker's process ended: its wait status.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A worker's process ends by itself only after its runs; one that was killed or crashed is
// said by name, not left for the summary's counts to hint at.
void said_if_ended_early(const Worker& worker, int status, const CampaignOptions& options,
                         std::ostream& err) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  const std::string how =
      WIFSIGNALED(status)
          ? fmt::format("killed by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)))
          : fmt::format("exit status {}", WEXITSTATUS(status));
  err << fmt::format("zel run: the runs of {} ended after {} of {}: {}\n", shown(worker.name),
                     worker.done, options.repeat, how);
}

// Until every worker has finished. A stop signal, to the parent or to one worker, is passed on
// to every worker, which ends after the run it is at: the campaign ends within one run. The
// first such signal, or 0.
int follow(std::vector<Worker>& workers, const CampaignOptions& options, StopSignals& signals,
           std::ostream& err) {
  Progress progress(workers, options, err);
  int stopped_by = 0;
  const auto stop = [&](int signal) {
    if (signal == 0 || stopped_by != 0) return;
    stopped_by = signal;
    for (const Worker& worker : workers) {
      if (worker.pid > 0) ::kill(worker.pid, signal);
    }
  };
  for (;;) {
    std::vector<pollfd> open = {{.fd = signals.fd(), .events = POLLIN, .revents = 0}};
    std::vector<Worker*> of = {nullptr};
    for (Worker& worker : workers) {
      if (worker.progress < 0) continue;
      open.push_back({.fd = worker.progress, .events = POLLIN, .revents = 0});
      of.push_back(&worker);
    }
    if (open.size() == 1) break;
    const int waited = static_cast<int>(progress.until_due().count());
    if (::poll(open.data(), open.size(), waited) < 0 && errno != EINTR) break;
    progress.tick();
    if (open[0].revents != 0) stop(signals.take());
    for (std::size_t i = 1; i < open.size(); ++i) {
      if (open[i].revents == 0) continue;
      const bool running = take_progress(*of[i]);
      progress.update(*of[i], !running);
      stop(of[i]->stopped_by);
    }
  }
  return stopped_by;
}

// What the campaign plans, before its first run.
Campaign planned(const CampaignOptions& options, const std::vector<Worker>& workers) {
  Campaign campaign{.id = *options.run.campaign,
                    .host = options.run.host.value_or(host_name()),
                    .version = std::string(zel_base::version()),
                    .source_revision = std::string(zel_base::source_revision()),
                    .kernel_release = kernel_release(),
                    .started_at = utc_now(),
                    .command_line = options.run.command_line,
                    .repeat = options.repeat,
                    .until_fail = options.until_fail,
                    .inputs = run_inputs(options.run.arguments)};
  for (const Worker& worker : workers) campaign.devices.push_back(worker.planned);
  return campaign;
}

// How the campaign ended: a worker that died or never started is an error; a stop signal,
// to the parent or to a worker, an interruption.
void ended(Campaign& campaign, int stopped_by, bool passed) {
  campaign.ended_at = utc_now();
  campaign.result = passed ? "pass" : "fail";
  campaign.status = CAMPAIGN_COMPLETED;
  if (stopped_by != 0) {
    campaign.status = CAMPAIGN_INTERRUPTED;
    campaign.signal = signal_name(stopped_by);
  }
  for (const WorkerEnd& worker : campaign.workers) {
    campaign.runs_done += worker.runs_done;
    if (worker.ended == "died" || worker.ended == "not started") {
      campaign.status = CAMPAIGN_ERROR;
      campaign.reason =
          fmt::format("the runs of {} ended after {}", worker.device, worker.runs_done);
    }
  }
}

// "campaign ID: interrupted, 68 of 600 runs (SIGINT)"
std::string campaign_line(const Campaign& campaign) {
  std::string line = fmt::format("campaign {}: {}, {} of {} runs", campaign.id, campaign.status,
                                 campaign.runs_done, campaign.runs_planned());
  if (!campaign.signal.empty()) line += fmt::format(" ({})", campaign.signal);
  if (!campaign.reason.empty()) line += fmt::format(" ({})", campaign.reason);
  return line;
}

// A folder of this command's own, removed when the command ends, however it ends.
struct ScratchFolder {
  std::optional<std::filesystem::path> path;
  ~ScratchFolder() {
    std::error_code ignored;
    if (path) std::filesystem::remove_all(*path, ignored);
  }
};

// Writes the campaign file as the campaign stands; false, said, when it cannot be written.
bool recorded(const Campaign& campaign, const CampaignOptions& options, std::ostream& err) {
  auto written = write_campaign_file(*options.report_dir, campaign);
  if (!written) {
    err << fmt::format("zel run: cannot write the campaign file in {}: {}\n",
                       debug_quote(*options.report_dir), written.error());
  }
  return written.has_value();
}

// The folder the reports go to: --report-dir, made when missing, or a scratch folder.
std::expected<void, std::string> report_folder(CampaignOptions& options, ScratchFolder& scratch) {
  if (options.report_dir) {
    std::error_code error;
    if (!std::filesystem::create_directories(*options.report_dir, error) && error) {
      return std::unexpected(
          fmt::format("cannot create {}: {}", debug_quote(*options.report_dir), error.message()));
    }
    return {};
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "zel-run-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(fmt::format("cannot make a folder for the reports: {}",
                                       zel_base::OsError::last().reason()));
  }
  options.report_dir = pattern;
  scratch.path = pattern;
  return {};
}

// Starts the workers and follows them to their end; the campaign's end as it came.
int run_workers(std::vector<Worker>& workers, const CampaignOptions& options, Campaign& campaign,
                StopSignals& signals, std::ostream& err) {
  for (Worker& worker : workers) {
    if (auto started = start(worker, options); !started) {
      err << fmt::format("zel run: cannot start the runs of {}: {}\n", worker.name,
                         started.error());
      break;
    }
  }
  const int stopped_by = follow(workers, options, signals, err);
  for (const Worker& worker : workers) {
    const int status = worker.pid > 0 ? wait_for(worker.pid) : 0;
    said_if_ended_early(worker, status, options, err);
    campaign.workers.push_back(worker_end(worker, status));
    if (campaign.workers.back().ended == "died") {
      release_report_name(worker, *options.report_dir, worker.done + 1);
    }
  }
  return stopped_by;
}

}  // namespace

int run_campaign(CampaignOptions options, std::ostream& out, std::ostream& err) {
  options.run.campaign = new_campaign_id();
  auto workers = plan(options);
  if (!workers) {
    err << fmt::format("zel run: {}\n", workers.error());
    return EXIT_USAGE;
  }
  ScratchFolder scratch;
  if (auto made = report_folder(options, scratch); !made) {
    err << fmt::format("zel run: {}\n", made.error());
    return 1;
  }
  Campaign campaign = planned(options, *workers);
  if (!recorded(campaign, options, err)) return 1;
  if (const auto problem = input_problem(options.run.arguments)) {
    // No device is touched: the run's own error line, and the file it concerns.
    err << fmt::format("zel run: {}\n", *problem);
    campaign.status = CAMPAIGN_SKIPPED;
    campaign.result = "fail";
    campaign.reason = *problem;
    campaign.ended_at = utc_now();
    for (const Worker& worker : *workers) campaign.workers.push_back(worker_end(worker, 0));
    recorded(campaign, options, err);
    return 1;
  }
  StopSignals signals;  // until the summary is out and the campaign file written
  const int stopped_by = run_workers(*workers, options, campaign, signals, err);

  std::vector<std::string> reports;
  for (const Worker& worker : *workers)
    reports.insert(reports.end(), worker.reports.begin(), worker.reports.end());
  const ReadReports read = read_reports(reports);
  const Summary summary = summarize(read.runs);
  out << '\n';
  print_summary(summary, out);
  for (const UnreadableReport& report : read.unreadable) {
    err << fmt::format("zel run: a run left no report {}: {}\n", debug_quote(report.path),
                       report.reason);
  }
  const bool all_passed = read.unreadable.empty() && summary.passes == summary.runs &&
                          summary.runs == campaign.runs_planned();
  ended(campaign, stopped_by, all_passed);
  out << campaign_line(campaign) << '\n';
  if (!recorded(campaign, options, err)) campaign.result = "fail";
  return campaign.result == "pass" && campaign.status == CAMPAIGN_COMPLETED ? 0 : 1;
}

}  // namespace zel
