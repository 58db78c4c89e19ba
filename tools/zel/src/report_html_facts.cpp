/*
 * Builds the page's list of facts. Each helper gathers one fact from the summary as escaped HTML,
 * and write_facts writes a term and value pair, in a fixed order, for each fact that is not empty.
 * Every value put into the markup goes through as_shown, which applies shown and then markup_text.
 * An empty string from a helper means that fact is left out of the list.
 */
#include "report_html_facts.hpp"

#include <algorithm>
#include <ranges>
#include <set>

#include <fmt/format.h>

#include "markup.hpp"

namespace zel {
namespace {

std::string as_shown(const std::string& text) { return markup_text(shown(text)); }

// The first and the last start of a run; nothing when no report says when it started.
std::string run_dates(const Summary& summary) {
  std::string first, last;
  for (const DeviceSummary& device : summary.devices) {
    for (const RunRecord* run : device.in_order) {
      if (run->started_at.empty()) continue;
      // started_at values are compared as strings, so first and last are the earliest and latest
      // only as far as the stamps sort as text. Empty stamps are skipped, so an empty stamp can
      // never become first.
      if (first.empty() || run->started_at < first) first = run->started_at;
      last = std::max(last, run->started_at);
    }
  }
  return first.empty() ? "" : fmt::format("{} to {}", as_shown(first), as_shown(last));
}

std::string campaign_dates(const CampaignTotals& totals) {
  std::string dates;
  for (const CampaignAccount& account : totals.campaigns) {
    const Campaign& campaign = account.campaign;
    dates += fmt::format("<li>{}: {} to {} ({})</li>", as_shown(campaign.id),
                         as_shown(campaign.started_at),
                         campaign.ended_at.empty() ? "no end" : as_shown(campaign.ended_at),
                         as_shown(campaign.status));
  }
  return dates.empty() ? "" : fmt::format("<ul>{}</ul>", dates);
}

std::string versions(const Summary& summary) {
  // A std::set both removes duplicates and sorts the versions taken from reports and campaigns.
  // The empty string is erased so that a source with no version does not add a blank item.
  std::set<std::string> versions(summary.versions.begin(), summary.versions.end());
  for (const CampaignAccount& account : summary.campaigns.campaigns) {
    versions.insert(account.campaign.version);
  }
  versions.erase("");
  return fmt::format("{}", fmt::join(versions | std::views::transform(as_shown), ", "));
}

// Each set of inputs the runs used, a digest (or a path without one) per input.
std::string inputs(const Summary& summary) {
  std::set<std::string> sets;
  for (const DeviceSummary& device : summary.devices) sets.insert(device.inputs);
  // Devices with no inputs are dropped. Each remaining set is a comma-separated string, written as
  // one list item with one code element per part.
  sets.erase("");
  std::string list;
  for (const std::string& set : sets) {
    list += "<li>";
    for (const auto digest : std::views::split(set, ',')) {
      list += fmt::format("<code>{}</code> ", as_shown(std::string(std::string_view(digest))));
    }
    list += "</li>";
  }
  return list.empty() ? "" : fmt::format("<ul>{}</ul>", list);
}

std::string hosts(const Summary& summary) {
  std::set<std::string> hosts;
  for (const DeviceSummary& device : summary.devices) hosts.insert(device.host);
  return fmt::format("{}", fmt::join(hosts | std::views::transform(as_shown), ", "));
}

}  // namespace

void write_facts(const Summary& summary, std::ostream& out) {
  out << "<dl id=\"facts\">\n";
  // The order of these pairs is the order of the dt and dd entries on the page.
  for (const auto& [term, value] :
       {std::pair{"runs", run_dates(summary)},
        std::pair{"campaigns", campaign_dates(summary.campaigns)},
        std::pair{"zel", versions(summary)}, std::pair{"inputs", inputs(summary)},
        std::pair{"hosts", hosts(summary)}}) {
    if (!value.empty()) out << fmt::format("<dt>{}</dt><dd>{}</dd>\n", term, value);
  }
  out << "</dl>\n";
}

}  // namespace zel
