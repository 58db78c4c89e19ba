#include "campaign_progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "progress_lines.hpp"

namespace zel {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The terminal's size now (it may have changed since the last draw); 24 x 80 when it says none.
TerminalSize terminal_size() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return {};
  return {.rows = size.ws_row, .columns = size.ws_col};
}

// On a terminal the elapsed time and ETA move every second.
constexpr nanoseconds REDRAW_INTERVAL = std::chrono::seconds(1);

}  // namespace

nanoseconds heartbeat_interval(const char* setting) {
  if (setting != nullptr) {
    char* end = nullptr;
    const double seconds = std::strtod(setting, &end);
    if (end != setting && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds < 1e9)
      return nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
  }
  return HEARTBEAT_INTERVAL;
}

Progress::Progress(std::vector<Worker>& workers, const CampaignOptions& options, std::ostream& err)
    : workers_(workers),
      options_(options),
      err_(err),
      interval_(options.progress_in_place
                    ? REDRAW_INTERVAL
                    : heartbeat_interval(std::getenv("ZEL_PROGRESS_INTERVAL"))) {
  due_ = start_ + interval_;
}

nanoseconds Progress::elapsed() const { return std::chrono::steady_clock::now() - start_; }

void Progress::update(const Worker& changed, bool finished) {
  if (options_.progress_in_place) {
    draw();
  } else if (finished) {
    err_ << device_line(changed, options_) << '\n' << std::flush;
  }
}

std::chrono::milliseconds Progress::until_due() const {
  const auto left = duration_cast<milliseconds>(due_ - std::chrono::steady_clock::now());
  return std::max(left, milliseconds(0)) + milliseconds(1);
}

void Progress::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (now < due_) return;
  due_ = now + interval_;
  if (options_.progress_in_place) {
    draw();
    return;
  }
  std::string said;
  for (const Worker& worker : workers_) {
    if (device_state(worker, options_).empty()) said += device_line(worker, options_) + '\n';
  }
  err_ << said << totals_line(workers_, options_, elapsed()) << '\n' << std::flush;
}

// Back to the first line drawn, each line cleared and written, and what was below cleared:
// the lines never wrap nor scroll the terminal, so the cursor goes back exactly as many rows.
void Progress::draw() {
  std::string text = "\r";
  if (drawn_ > 0) text += fmt::format("\x1b[{}A", drawn_);
  const auto lines = progress_lines(workers_, options_, elapsed(), terminal_size());
  for (const std::string& line : lines) text += "\x1b[K" + line + '\n';
  text += "\x1b[J";
  err_ << text << std::flush;
  drawn_ = lines.size();
}

}  // namespace zel
