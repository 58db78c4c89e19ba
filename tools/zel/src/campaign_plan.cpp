/*
 * Turns campaign options into workers, one per device, and checks the run's three inputs once
 * before any worker starts. plan() takes the --device paths in order and refuses one that names a
 * device already taken. With all_devices it then adds each usable node found in dev_dir. When no
 * node was chosen, it plans simulated devices instead, always at least one. Each Worker carries
 * its own copy of the shared run options with its device, or its simulator index and faults, set.
 * input_problem() maps the first failing input back to its argument through its role.
 */
#include "campaign_plan.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "device_identity.hpp"
#include "device_nodes.hpp"
#include "input_summary.hpp"
#include "zel/fault_catalog.hpp"
#include "zel_base/error.hpp"
#include "zel_base/try.hpp"

namespace zel {

std::expected<std::vector<Worker>, std::string> plan(const CampaignOptions& options) {
  using zel_base::debug_quote;
  std::vector<std::string> nodes;
  // Compares through same_device rather than by string, against the nodes picked so far, so the
  // check grows as nodes is filled.
  const auto chosen_already = [&](const std::string& path) {
    return std::ranges::any_of(nodes,
                               [&](const std::string& node) { return same_device(node, path); });
  };
  for (const std::string& node : options.devices) {
    if (chosen_already(node)) {
      return std::unexpected(fmt::format(
          "--device {} is a device given already: its runs would find it held by the other's",
          debug_quote(node)));
    }
    nodes.push_back(node);
  }
  if (options.all_devices) {
    // A device with a second name (a link udev made) is run once.
    for (const DeviceNode& node : find_device_nodes(options.dev_dir)) {
      if (node.usable() && !chosen_already(node.path)) nodes.push_back(node.path);
    }
    if (nodes.empty()) {
      return std::unexpected(
          fmt::format("no usable zel* node in {} (zel devices)", debug_quote(options.dev_dir)));
    }
  }
  std::vector<Worker> workers;
  for (const std::string& node : nodes) {
    Worker worker{.run = options.run, .name = node};
    worker.run.device = node;
    worker.planned = {
        {"identity", device_identity(node, options.run.sys_dir)}, {"kind", "node"}, {"path", node}};
    workers.push_back(std::move(worker));
  }
  // Simulated devices are planned only when no node was picked, and a sim_devices of 0 still plans
  // one: 0 gives sim0, 3 gives sim0 to sim2.
  const std::uint32_t sims = nodes.empty() ? std::max<std::uint32_t>(options.sim_devices, 1) : 0;
  for (std::uint32_t index = 0; index < sims; ++index) {
    Worker worker{.run = options.run, .name = fmt::format("sim{}", index)};
    worker.run.sim_index = index;
    worker.planned = {
        {"identity", worker.name}, {"kind", "simulated"}, {"tiles", options.run.tiles}};
    // The faults meant for this index out of sims; an error from faults_for is passed out by
    // ZEL_TRY_ASSIGN as the plan's error.
    ZEL_TRY_ASSIGN(worker.run.faults, faults_for(options.run.faults, index, sims));
    workers.push_back(std::move(worker));
  }
  return workers;
}

std::optional<std::string> input_problem(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3) return std::nullopt;
  const auto summary = summarize_inputs(arguments[0], arguments[1], arguments[2]);
  if (summary) return std::nullopt;
  const InputProblem& problem = summary.error();
  const std::string_view role = problem.role;
  // The argument's place follows its role: configuration 0, package 1, anything else the
  // bootloader at 2.
  const std::size_t index = role == "configuration" ? 0 : role == "package" ? 1 : 2;
  return fmt::format("{} {}: {:?}", role == "configuration" ? "configuration image" : role,
                     zel_base::debug_quote(arguments[index]), problem.error);
}

}  // namespace zel
