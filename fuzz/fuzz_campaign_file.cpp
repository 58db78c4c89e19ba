// Reads the input as a campaign file, as zel report does beside the run reports: a file it
// takes writes back as text it reads again to the same campaign, and the campaign's account
// against no reports counts every planned run as missing or done, never more than planned.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "campaign_account.hpp"
#include "campaign_file.hpp"
#include "fuzz_check.hpp"
#include "report_reading.hpp"

using zel_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto campaign = zel::parse_campaign(text);
  if (!campaign) {
    check(!campaign.error().empty(), "a refusal says why");
    return 0;
  }
  const std::string written = zel::campaign_json(*campaign).dump();
  const auto again = zel::parse_campaign(written);
  check(again.has_value(), "a campaign written reads back");
  check(zel::campaign_json(*again).dump() == written, "and as the same campaign");
  const zel::CampaignTotals totals = zel::account_campaigns({&*campaign, 1}, {});
  check(totals.campaigns.size() == 1, "a campaign is accounted for");
  check(totals.missing <= campaign->runs_planned(), "no more runs missing than planned");
  check(totals.unplanned == 0, "no runs, none unplanned");
  return 0;
}
