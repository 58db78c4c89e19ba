// A campaign's worker: one device's runs in a process of its own.
#include "campaign_worker.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <utility>

#include <fmt/format.h>

#include "report_reading.hpp"
#include "reset_memory/run.hpp"
#include "run_report.hpp"
#include "worker_messages.hpp"
#include "zel_base/os_error.hpp"
#include "zel_base/unique_fd.hpp"

namespace zel {
namespace {

// Output nobody reads: a run's own lines, when its report says everything.
class NullBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Names tried for one report before the run is given up: each is taken with O_EXCL, and
// another campaign's report can hold a name only when both share the campaign id.
constexpr int NAME_ATTEMPTS = 16;

// A name part for a file: letters, digits, '.', '-' and '_' kept, everything else '-'.
std::string file_part(std::string_view text) {
  std::string part;
  for (const char c : text) {
    part += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' ? c : '-';
  }
  while (part.starts_with('-')) part.erase(0, 1);
  return part.empty() ? std::string("device") : part;
}

// The name of the `attempt`th try for the report of run `sequence`:
// host_device_campaign_sequence.json, then host_device_campaign_sequence.ATTEMPT.json.
std::string report_path(const Worker& worker, const std::string& folder, std::uint64_t sequence,
                        int attempt) {
  const std::string stem =
      fmt::format("{}_{}_{}_{:06}", file_part(worker.run.host.value_or(host_name())),
                  file_part(worker.name), worker.run.campaign.value_or(""), sequence);
  return (std::filesystem::path(folder) /
          (attempt == 0 ? stem + ".json" : fmt::format("{}.{}.json", stem, attempt)))
      .string();
}

// A name claimed for a report that none was written to (a run that ended before its report
// was opened) is given back: an empty file is no report.
void release_if_empty(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0) {
    ::unlink(path.c_str());
  }
}

bool send(int progress, const WorkerMessage& message) {
  const std::string bytes = encode(message);
  return ::write(progress, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// A stop signal that came since the last look, taken; 0 when none did.
int pending_stop() {
  const sigset_t stops = stop_signals();
  const timespec now{};
  const int signal = ::sigtimedwait(&stops, nullptr, &now);
  return signal > 0 ? signal : 0;
}

// In the worker's process: its runs one after the other, each said on `progress` once it has
// ended. A stop signal ends them between two runs, never in one. Its process ends with 1 when
// a report had no name to go to or the parent could not be told of a run.
[[noreturn]] void work(Worker& worker, const CampaignOptions& options, int progress) {
  NullBuffer discard;
  std::ostream nowhere(&discard);
  int ending = 0;
  for (std::uint64_t sequence = 1; sequence <= options.repeat; ++sequence) {
    if (const int signal = pending_stop(); signal != 0) {
      send(progress, {.kind = WorkerMessage::Kind::Stopped, .value = signal});
      break;
    }
    RunOptions run = worker.run;
    run.sequence = sequence;
    run.report = claim_report_name(worker, *options.report_dir, sequence);
    if (!run.report) {
      ending = 1;
      break;
    }
    const int status = run_command(run, nowhere, nowhere);
    release_if_empty(*run.report);
    if (!send(progress, {.value = status, .path = *run.report})) {
      ending = 1;
      break;
    }
    if (options.until_fail && status != 0) break;
  }
  ::_exit(ending);
}

}  // namespace

std::optional<std::string> claim_report_name(const Worker& worker, const std::string& folder,
                                             std::uint64_t sequence) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    const std::string path = report_path(worker, folder, sequence, attempt);
    const zel_base::UniqueFd claimed(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (claimed) return path;
    if (errno != EEXIST) break;
  }
  return std::nullopt;
}

void release_report_name(const Worker& worker, const std::string& folder, std::uint64_t sequence) {
  for (int attempt = 0; attempt < NAME_ATTEMPTS; ++attempt) {
    release_if_empty(report_path(worker, folder, sequence, attempt));
  }
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::expected<void, std::string> start(Worker& worker, const CampaignOptions& options) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(zel_base::OsError::last().reason());
  worker.pid = ::fork();
  if (worker.pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::unexpected(zel_base::OsError::last().reason());
  }
  if (worker.pid == 0) {
    ::close(ends[0]);
    work(worker, options, ends[1]);
  }
  ::close(ends[1]);
  worker.progress = ends[0];
  return {};
}

std::string_view result_of_status(int exit_status) {
  switch (exit_status) {
    case reset_memory::EXIT_OK:
      return RUN_RESULTS[0];
    case reset_memory::EXIT_CHECK_FAILED:
      return "check-failed";
    case EXIT_REFUSED:
      return "refused";
    default:
      return "error";
  }
}

bool take_progress(Worker& worker) {
  char buffer[4096];
  const ssize_t got = ::read(worker.progress, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    ::close(std::exchange(worker.progress, -1));
    return false;
  }
  worker.received.append(buffer, static_cast<std::size_t>(got));
  while (auto message = take_message(worker.received)) {
    if (message->kind == WorkerMessage::Kind::Stopped) {
      worker.stopped_by = message->value;
      continue;
    }
    ++worker.done;
    if (message->value == 0) {
      ++worker.passed;
    } else {
      ++worker.failed[result_of_status(message->value)];
    }
    worker.reports.push_back(std::move(message->path));
  }
  return true;
}

WorkerEnd worker_end(const Worker& worker, int wait_status) {
  WorkerEnd end{.device = worker.planned.value("identity", worker.name),
                .runs_done = worker.done,
                .passed = worker.passed,
                .ended = "completed"};
  if (worker.pid < 0) {
    end.ended = "not started";
  } else if (WIFSIGNALED(wait_status)) {
    end.ended = "died";
    end.signal = signal_name(WTERMSIG(wait_status));
  } else if (WEXITSTATUS(wait_status) != 0) {
    end.ended = "died";
    end.exit_status = WEXITSTATUS(wait_status);
  } else if (worker.stopped_by != 0) {
    end.ended = "interrupted";
    end.signal = signal_name(worker.stopped_by);
  }
  return end;
}

}  // namespace zel
