#pragma once

#include <ostream>
#include <string_view>

#include "report_reading.hpp"
#include "report_summary.hpp"

namespace zel {

// What the page says of the runs as a whole, as `zel report`'s exit status does: a failure
// of any run fails them; otherwise runs planned but missing, a campaign not completed, a report
// that could not be read or no run at all leave them incomplete.
enum class Verdict { Pass, Fail, Incomplete };

Verdict page_verdict(const Summary& summary, const ReadReports& read);

// "PASS", "FAIL", "INCOMPLETE"
std::string_view verdict_name(Verdict verdict);

// The banner at the top of the page: the verdict and the counts it rests on.
void write_verdict(const Summary& summary, const ReadReports& read, std::ostream& out);

}  // namespace zel
