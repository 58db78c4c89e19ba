// Campaigns of zel run: the campaign file, the reports' names, and the worker's messages.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "campaign_file.hpp"
#include "campaign_worker.hpp"
#include "device_identity.hpp"
#include "worker_messages.hpp"
#include "zel_run_fixture.hpp"

namespace zel {
namespace {

using nlohmann::json;
using testing::CommandRun;
using testing::ZelRun;

// Encodes a RunEnded message for each path, then one Stopped message. The paths are empty text, a
// newline followed by text shaped like a second message, a NUL with two high or control bytes, and
// 5000 newlines. Every message must decode field for field and in order, so no path can cut a
// message short or add one.
TEST(WorkerMessages, NoPathCanSplitOrForgeAMessage) {
  // The length 14 keeps the embedded NUL and the two bytes after it, which the const char*
  // constructor would stop before.
  const std::string paths[] = {
      "",
      "/r/plain.json",
      "/r/new\nline 0 /r/forged.json\n",
      std::string("/r/nul\0byte \x01\xff", 14),
      std::string(5000, '\n'),
  };
  std::string stream;
  std::vector<WorkerMessage> sent;
  for (const std::string& path : paths) {
    // Each message is encoded as soon as it is pushed, so stream holds the messages in the order
    // of sent.
    sent.push_back({.kind = WorkerMessage::Kind::RunEnded, .value = 101, .path = path});
    stream += encode(sent.back());
  }
  // Stopped carries no path, so the last message also shows that one without a path still decodes
  // after the hostile ones.
  sent.push_back({.kind = WorkerMessage::Kind::Stopped, .value = 15});
  stream += encode(sent.back());
  // Delivered a byte at a time, as a pipe may split it anywhere.
  std::string buffer;
  std::vector<WorkerMessage> received;
  // After each byte the inner loop drains every complete message, so take_message must return
  // nothing for a message it has only part of, whatever byte the part ends on.
  for (const char byte : stream) {
    buffer += byte;
    while (auto message = take_message(buffer)) received.push_back(*message);
  }
  // ASSERT rather than EXPECT stops the test before the loop below could index received past its
  // end.
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].kind, sent[i].kind) << i;
    EXPECT_EQ(received[i].value, sent[i].value) << i;
    EXPECT_EQ(received[i].path, sent[i].path) << i;
  }
  // The empty buffer relies on take_message removing each message it returns from buffer; a byte
  // left here would be a path's byte taken as the start of a message.
  EXPECT_TRUE(buffer.empty());
}

// A campaign that ended in error, with three kinds of worker ending. One completed all 300 runs,
// one died by a signal after 12, and one died with an exit status. Between them they fill each
// optional field of a worker record.
Campaign ended_campaign() {
  Campaign campaign{.id = "20261213T050312Z-3f9a2c1b",
                    .host = "lab7",
                    .version = "0.6.0",
                    .source_revision = "abc",
                    .kernel_release = "6.1.0",
                    .started_at = "2026-12-13T05:03:12.000Z",
                    .command_line = {"zel", "run"},
                    .devices = {{{"identity", "sim0"}, {"kind", "simulated"}},
                                {{"identity", "sim1"}, {"kind", "simulated"}}},
                    .repeat = 300,
                    .status = CAMPAIGN_ERROR,
                    .result = "fail",
                    .reason = "the runs of sim1 ended after 12",
                    .ended_at = "2026-12-13T05:04:12.000Z",
                    .runs_done = 312};
  // runs_done of 312 on the campaign is the workers' sum, 300 + 12 + 0.
  campaign.workers = {
      {.device = "sim0", .runs_done = 300, .passed = 300, .ended = "completed"},
      {.device = "sim1", .runs_done = 12, .passed = 11, .ended = "died", .signal = "SIGKILL"},
      {.device = "sim2", .ended = "died", .exit_status = 1}};
  return campaign;
}

// Writes, parses and writes again; the second text must equal the first byte for byte, so no field
// is dropped, reformatted or reordered on the way through.
TEST(CampaignFile, ReadsWhatItWrites) {
  const Campaign written = ended_campaign();
  const std::string text = campaign_json(written).dump();
  // runs_planned is never set above; the file derives it, here two devices times repeat 300 gives
  // 600.
  EXPECT_EQ(json::parse(text)["runs_planned"], 600);
  const auto read = parse_campaign(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(campaign_json(*read).dump(), text);
}

// Each case changes one thing in a good file through merge_patch, so a refusal can only come from
// that change; the expected reason is matched as a substring of the error.
TEST(CampaignFile, AnythingElseIsRefusedWithItsReason) {
  const json good = campaign_json(ended_campaign());
  // In a JSON merge patch a null value removes the key, and an array value replaces the whole
  // array rather than merging into it.
  const auto changed = [&](const json& patch) {
    json copy = good;
    copy.merge_patch(patch);
    return copy.dump();
  };
  // "[]" is valid JSON, yet it is refused as not JSON just as "[" is. Repeat of UINT64_MAX / 2 + 1
  // on two devices plans 2^64 runs, one past what uint64 holds. The 5 << 20 spaces, 5 MiB, are
  // refused for size before any parsing.
  const std::pair<std::string, std::string> cases[] = {
      {"[", "not JSON"},
      {"[]", "not JSON"},
      {changed({{"schema", "zel-run-report/1"}}), "no schema zel-campaign/1"},
      {changed({{"campaign", nullptr}}), "not a campaign file"},
      {changed({{"repeat", -1}}), "not a campaign file"},
      {changed({{"devices", {{{"kind", "node"}}}}}), "not a campaign file"},
      {changed({{"workers", {{{"device", "sim0"}}}}}), "not a campaign file"},
      {changed({{"workers",
                 {{{"device", "sim0"},
                   {"runs_done", 1},
                   {"passed", 1},
                   {"ended", "died"},
                   {"exit_status", "1"}}}}}),
       "not a campaign file"},
      {changed({{"repeat", UINT64_MAX / 2 + 1}}), "more runs planned than can be counted"},
      {std::string(5 << 20, ' '), "larger than"},
  };
  for (const auto& [text, reason] : cases) {
    const auto read = parse_campaign(text);
    // Only the first 200 characters are printed, which keeps the 5 MiB case's failure message
    // short.
    ASSERT_FALSE(read) << text.substr(0, 200);
    EXPECT_NE(read.error().find(reason), std::string::npos) << read.error();
  }
}

// The name is built from the host, the device, the campaign id and the run number, and a taken
// name gets .1, then .2. The file that was there already keeps its contents.
TEST(ReportNames, ANameTakenAlreadyIsNeverWrittenOver) {
  testing::TempDirectory dir;
  Worker worker{.name = "/dev/zel0"};
  worker.run.host = "lab 7";
  worker.run.campaign = "20261213T050312Z-3f9a2c1b";
  // "lab 7" appears as lab-7 and "/dev/zel0" as dev-zel0, and run 12 is padded to six digits.
  const std::string first = dir.path("lab-7_dev-zel0_20261213T050312Z-3f9a2c1b_000012.json");
  std::ofstream(first) << "another campaign's report";
  EXPECT_EQ(claim_report_name(worker, dir.directory(), 12),
            dir.path("lab-7_dev-zel0_20261213T050312Z-3f9a2c1b_000012.1.json"));
  // Getting .2 here shows the first call created the .1 file, not only chose its name, so two
  // claims never get the same name.
  EXPECT_EQ(claim_report_name(worker, dir.directory(), 12),
            dir.path("lab-7_dev-zel0_20261213T050312Z-3f9a2c1b_000012.2.json"));
  std::ifstream kept(first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another campaign's report");
  // A directory that does not exist gives no name at all rather than a path that cannot be
  // written.
  EXPECT_EQ(claim_report_name(worker, dir.path("missing"), 12), std::nullopt);
}

// json::parse throws on text that is not JSON, so a broken report fails the test at the read.
json read_json(const std::filesystem::path& path) {
  std::ifstream file(path);
  return json::parse(file);
}

// A folder whose name holds a newline and spaces, as a path may: the campaign is not misled.
TEST_F(ZelRun, ACampaignWritesWhatItPlannedAndHowItEnded) {
  // The folder name holds a newline followed by space-separated words, so any line-based output or
  // message that carries a report's path would be split or miscounted.
  const std::filesystem::path folder = dir_.path("re\nports 0 x");
  const CommandRun campaign =
      run({"--sim-devices", "2", "--repeat", "3", "--report-dir", folder.string()});
  ASSERT_EQ(campaign.status, 0) << campaign.err;
  // A line per device as it finishes, in whichever order they do: no count misled by the path.
  EXPECT_EQ(std::ranges::count(campaign.err, '\n'), 2) << campaign.err;
  for (const char* line :
       {"sim0: 3 of 3 runs, 3 passed, done\n", "sim1: 3 of 3 runs, 3 passed, done\n"}) {
    EXPECT_NE(campaign.err.find(line), std::string::npos) << campaign.err;
  }

  // The campaign file is told from the reports by its .campaign.json suffix alone.
  std::vector<std::filesystem::path> files, campaigns;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (entry.path().string().ends_with(".campaign.json") ? campaigns : files).push_back(entry.path());
  }
  ASSERT_EQ(campaigns.size(), 1u);
  const json file = read_json(campaigns[0]);
  // The campaign file's id must also be its file name, so it can be found from the id.
  const std::string id = file["campaign"];
  EXPECT_EQ(campaigns[0].filename(), id + ".campaign.json");
  EXPECT_EQ(file["status"], "completed");
  EXPECT_EQ(file["result"], "pass");
  // Two simulated devices times --repeat 3 plans 6 runs, and all 6 were done.
  EXPECT_EQ(file["runs_planned"], 6);
  EXPECT_EQ(file["runs_done"], 6);
  EXPECT_EQ(file["devices"][1]["identity"], "sim1");
  EXPECT_EQ(file["inputs"][2]["role"], "bootloader");
  // A SHA-256 digest in hexadecimal is 64 characters.
  EXPECT_EQ(file["inputs"][2]["sha256"].get<std::string>().size(), 64u);
  // A completed worker's record has just these four keys: signal and exit_status appear only when
  // a worker died.
  EXPECT_EQ(file["workers"][0],
            json({{"device", "sim0"}, {"runs_done", 3}, {"passed", 3}, {"ended", "completed"}}));
  EXPECT_NE(campaign.out.find(fmt::format("campaign {}: completed, 6 of 6 runs\n", id)),
            std::string::npos)
      << campaign.out;

  // Six reports, one per run. Each carries the campaign id between underscores in its name and in
  // its campaign field.
  ASSERT_EQ(files.size(), 6u);
  for (const auto& path : files) {
    EXPECT_NE(path.filename().string().find("_" + id + "_"), std::string::npos) << path;
    EXPECT_EQ(read_json(path)["campaign"], id) << path;
  }
  // The campaign file is no report: zel report reads the folder as six runs, all passed.
  const CommandRun report = testing::zel({"report", folder.string()});
  EXPECT_EQ(report.status, 0) << report.out << report.err;
}

// A node's identity is the bus address of the device behind it, where sysfs has one: a board
// keeps its rows in the aggregation when udev names its node otherwise.
TEST_F(ZelRun, ANodeIsNamedByTheBusAddressOfItsDevice) {
  // A small sysfs tree under a temporary root. The node's char device entry 1:3 links to a PCI
  // device directory, so the identity can be read from the link's target.
  testing::TempDirectory sys;
  std::filesystem::create_directories(sys.path("devices/pci0000:00/0000:03:00.0"));
  std::filesystem::create_directories(sys.path("dev/char/1:3"));
  // From dev/char/1:3 the three ../ steps climb back to the root of the tree, so the link resolves
  // to devices/pci0000:00/0000:03:00.0 inside it.
  std::filesystem::create_directory_symlink("../../../devices/pci0000:00/0000:03:00.0",
                                            sys.path("dev/char/1:3/device"));
  // /dev/null is character device 1:3, so it finds the entry above and takes the last part of the
  // link's target as its identity.
  EXPECT_EQ(device_identity("/dev/null", sys.directory()), "0000:03:00.0");
  for (const std::string& other :
       {std::string("/dev/zero"), dir_.path("idle.package"), dir_.path("missing")}) {
    // /dev/zero has no entry, and a regular file and a missing path are not device nodes; each
    // keeps its path unchanged as its identity.
    EXPECT_EQ(device_identity(other, sys.directory()), other);  // nothing behind it
  }

  // The campaign plans the device by it, and its report names it, the path beside it.
  const std::string folder = dir_.path("reports");
  CampaignOptions options{.devices = {"/dev/null"}, .report_dir = folder};
  options.run.sys_dir = sys.directory();
  const std::vector<std::string> arguments = run_arguments({});
  // The campaign gets run_arguments' list without its first element as the arguments of each run.
  options.run.arguments.assign(arguments.begin() + 1, arguments.end());
  std::ostringstream out, err;
  // The campaign returns 1 here, yet it still writes its files, and those files are what this test
  // checks.
  EXPECT_EQ(run_campaign(options, out, err), 1);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const json file = read_json(entry.path());
    // The campaign file lists its devices under devices, while a run's report has a single device,
    // so both kinds are checked for the same identity and path.
    const json& device = file.contains("devices") ? file["devices"][0] : file["device"];
    EXPECT_EQ(device["identity"], "0000:03:00.0") << entry.path();
    EXPECT_EQ(device["path"], "/dev/null") << entry.path();
    ++files;
  }
  // Two files: the campaign file and the report of the one device's run.
  EXPECT_EQ(files, 2);
}

// Inputs given in another order are found before any device is touched: the run's own error,
// and the file's role and path; no run is made, and the campaign file says it was skipped.
TEST_F(ZelRun, InputsAreCheckedOnceBeforeTheCampaign) {
  // The inputs are given as bootloader, configuration, package, so the bootloader sits where the
  // configuration is read. The check fails before either simulated device is started.
  const std::string folder = dir_.path("reports");
  const std::string bootloader = dir_.path("bootloader.elf");
  const CommandRun campaign =
      testing::zel({"run", "--sim-devices", "2", "--repeat", "5", "--report-dir", folder,
                    bootloader, dir_.path("configuration.zelcfg"), dir_.path("idle.package")});
  EXPECT_EQ(campaign.status, 1);
  // The whole of err is one line, from the shared input check, naming the role the file was read
  // as and its path.
  EXPECT_EQ(campaign.err, fmt::format("zel run: configuration image \"{}\": "
                                      "Invalid(\"bad configuration image\")\n",
                                      bootloader));
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  // Only the campaign file is written, since no run was made.
  ASSERT_EQ(files.size(), 1u);
  const json file = read_json(files[0]);
  EXPECT_EQ(file["status"], "skipped");
  EXPECT_EQ(file["runs_done"], 0);
  // Both workers are recorded, each marked not started.
  EXPECT_EQ(file["workers"][1]["ended"], "not started");
}

}  // namespace
}  // namespace zel
