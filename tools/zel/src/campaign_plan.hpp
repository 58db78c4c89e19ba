#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "campaign_worker.hpp"

namespace zel {

// The devices of the campaign, each as the single run would take it; the usage error when
// the options name none, or one twice.
[[nodiscard]] std::expected<std::vector<Worker>, std::string> plan(const CampaignOptions& options);

// The run's three inputs checked once, as each run would check them, before any device is
// touched: the first problem as one line, naming the file by its role and path
// (`configuration image "inputs/bootloader.elf": Invalid("bad configuration image")`).
// None when they pass, or when fewer than three are given (each run says that itself).
std::optional<std::string> input_problem(const std::vector<std::string>& arguments);

}  // namespace zel
