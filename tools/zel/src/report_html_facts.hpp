#pragma once

#include <ostream>

#include "report_summary.hpp"

namespace zel {

// What a reader needs to know where the runs come from: when they ran and in which campaigns,
// which zel ran them, with which inputs, on which hosts.
void write_facts(const Summary& summary, std::ostream& out);

}  // namespace zel
