/*
 * Exercises Loader::load on a traced, simulated device. It checks refusals that happen before any
 * device access, the sequence of sync marks, each tile's memory and contexts, the exact transport
 * contents at every mark, the secondary-loader start rule, the frame-count limit, and how a failed
 * attach or an unanswered handshake is released. LoadRig builds the simulator, the transport
 * watch, the device and the loader in member order. Tests then read the simulator's trace, its
 * refusals and attachments, and the log records caught by a CapturingSink.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport_watch.hpp"
#include "zel_driver/bytes.hpp"
#include "zel_driver/exchange_buffer.hpp"
#include "zel_driver/loader.hpp"
#include "zel_driver/tile_debug.hpp"
#include "zel_fixtures/elf_writer.hpp"
#include "zel_fixtures/idle_package.hpp"
#include "zel_log/capturing_sink.hpp"
#include "zel_package/application.hpp"

namespace zel_driver {
namespace {

using namespace std::chrono_literals;
using zel_package::Application;
using zel_package::Segment;

// A simulated device of `device_tiles` tiles, watched, with a loader for a 1000-byte
// bootloader; the trace starts once the loader is made.
struct LoadRig {
  // `initial_sync_mark`: the mark the application on the simulated tiles waits for.
  explicit LoadRig(std::uint32_t device_tiles = 1472, std::uint32_t initial_sync_mark = 23)
      : sim(zel_sim::SimConfig{
            .tile_count = device_tiles, .trace = true, .initial_sync_mark = initial_sync_mark}),
        watch(sim),
        device(Device::open("/dev/zel0", watch).value()),
        loader(Loader::create(device, zel_fixtures::bootloader_elf(1000).value()).value()) {
    // Drops the accesses made by opening the device and creating the loader, so tests that expect
    // an empty trace see only what load did.
    sim.trace().clear();
  }

  // Virtual time from the last non-zero mark the host wrote until now.
  std::chrono::nanoseconds since_last_mark() {
    // Stays zero when no mark was stored, so the result is then the whole virtual time elapsed.
    std::chrono::nanoseconds marked{};
    for (const zel_sim::TraceRecord& r : sim.trace().accesses()) {
      // The loop keeps overwriting, so the last non-zero store to the sync register wins.
      if (r.op == zel_sim::TraceOp::Store && r.offset == HSP_SYNC_CONTROL_0 && r.value != 0) {
        marked = r.time;
      }
    }
    return sim.now() - marked;
  }

  // Declaration order is initialisation order: the watch wraps sim, the device opens through the
  // watch, and the loader is built on the device.
  zel_sim::SimDevice sim;
  TransportWatch watch;
  Device device;
  Loader loader;
};

std::vector<std::byte> pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::byte> bytes(size);
  // Values run from 1 to 251 and are never zero, so image bytes cannot be mistaken for padding or
  // cleared transport; with seed 0 the bytes start 1, 8, 15.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte((i * 7 + seed) % 251 + 1);
  return bytes;
}

// `tile`'s image as the bootloader must receive it: padded to the minimum length.
std::vector<std::byte> padded_image(const Application& app, std::uint32_t tile) {
  std::vector<std::byte> image = app.tile_image(tile).value();
  // resize pads with zero bytes, which is how the bootloader receives a short image.
  if (image.size() < MINIMUM_IMAGE_BYTES) image.resize(MINIMUM_IMAGE_BYTES);
  return image;
}

// The transport bytes of `batch` up to the end of its last frame, built from the protocol
// independently of the loader: the descriptor table, zeros, then each slot's framed image.
std::vector<std::byte> expected_batch(const Application& app, std::size_t batch) {
  // Starts as FIRST_FRAME_OFFSET zero bytes: the descriptor table and the zero gap before the
  // first frame.
  std::vector<std::byte> bytes(FIRST_FRAME_OFFSET);
  for (std::size_t slot = 0; slot < BATCH_SLOTS; ++slot) {
    // Batch b holds the application's tiles b*BATCH_SLOTS onward, in application order.
    const std::uint32_t tile = app.tiles[batch * BATCH_SLOTS + slot].physical_tile;
    const std::vector<std::byte> framed = frame_tile(tile, padded_image(app, tile)).value();
    // Each 8-byte descriptor holds the frame's start, taken as the current size before insertion,
    // then its frame count; the test below expects slot 0 at 0x1000 with 17 frames and slot 1 at
    // 0x5400, so those 17 frames span 0x4400 bytes.
    write_u32(bytes, slot * 8, static_cast<std::uint32_t>(bytes.size()));
    write_u32(bytes, slot * 8 + 4, static_cast<std::uint32_t>(framed.size() / FRAME_BYTES));
    bytes.insert(bytes.end(), framed.begin(), framed.end());
  }
  return bytes;
}

bool all_are(std::span<const std::byte> bytes, std::byte value) {
  return std::ranges::all_of(bytes, [&](std::byte b) { return b == value; });
}

// Asked right after the load: a later mapping could take the same addresses.
bool mapped(std::span<const std::byte> memory) {
  // msync fails on an address range that is not mapped, so false shows that the transport was
  // unmapped.
  return ::msync(const_cast<std::byte*>(memory.data()), 1, MS_ASYNC) == 0;
}

std::vector<std::uint64_t> numbers(const std::vector<zel_log::RecordedEvent>& events,
                                   std::string_view field) {
  std::vector<std::uint64_t> values;
  for (const auto& event : events) values.push_back(event.number(field).value());
  return values;
}

TEST(LoaderLoad, IncompleteBatchesAreRefusedBeforeAnyDeviceAccess) {
  // 63 and 65 straddle a 64-tile batch boundary; 2112 is 33 whole batches, yet on the rig's
  // 1472-tile device it gets the same refusal.
  for (const std::uint32_t tiles : {63u, 65u, 2112u}) {
    SCOPED_TRACE(tiles);
    LoadRig rig;
    zel_log::CapturingSink sink;
    const auto loaded = rig.loader.load(zel_fixtures::idle_application(tiles), 23);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().debug(), "Invalid(\"tile count is not complete loader batches\")");
    const auto announced = sink.with_message("loading application");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].level, zel_log::Level::Info);
    EXPECT_EQ(announced[0].number("tile_count"), tiles);
    EXPECT_EQ(announced[0].number("final_mark"), 23u);
    // The trace was cleared after setup, so an empty record list means load touched the device not
    // at all.
    EXPECT_TRUE(rig.sim.trace().records().empty());
  }
}

TEST(LoaderLoad, InvalidApplicationIsPackageErrorBeforeAnything) {
  LoadRig rig;
  zel_log::CapturingSink sink;
  Application app = zel_fixtures::idle_application(64);
  // Gives tile 1 the physical tile that tile 0 already has, making the application invalid.
  app.tiles[1].physical_tile = 0;
  const auto loaded = rig.loader.load(app, 23);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().debug(), "Package(Invalid(\"duplicate physical tile 0\"))");
  // Validation comes before the "loading application" record, whereas the tile-count refusal is
  // logged first.
  EXPECT_TRUE(sink.with_message("loading application").empty());
  EXPECT_TRUE(rig.sim.trace().records().empty());
}

// Batch marks, then the sentinel, then the final mark: the batch count when it is 0.
TEST(LoaderLoad, WholeBatchesThenSentinelThenFinalMark) {
  // mark_set is the mark the simulated application waits for and the last value stored. With final
  // mark 0 it equals the batch count (23 for 1472 tiles); the 2048-tile case makes 32 batches and
  // finishes with its own mark, 7.
  struct Case {
    std::uint32_t tiles;
    std::uint32_t final_mark;
    std::uint32_t batches;
    std::uint32_t mark_set;
  };
  for (const Case c : {Case{1472, 23, 23, 23}, Case{1472, 0, 23, 23}, Case{2048, 7, 32, 7}}) {
    SCOPED_TRACE(c.tiles);
    SCOPED_TRACE(c.final_mark);
    LoadRig rig(c.tiles, c.mark_set);
    zel_log::CapturingSink sink;
    const auto loaded = rig.loader.load(zel_fixtures::idle_application(c.tiles), c.final_mark);
    ASSERT_TRUE(loaded) << loaded.error().debug();

    // Expected stores to the sync register: BATCH_MARK once per batch, then SENTINEL_MARK, then
    // the final mark.
    std::vector<std::uint32_t> marks(c.batches, BATCH_MARK);
    marks.push_back(SENTINEL_MARK);
    marks.push_back(c.mark_set);
    EXPECT_EQ(rig.sim.trace().stored_values(HSP_SYNC_CONTROL_0), marks);
    EXPECT_EQ(rig.sim.trace().stored_values(LOADER_SETUP), std::vector<std::uint32_t>{0x800});
    // The setup follows the autoloader's last access: the bootloader is on the tiles by then.
    const std::vector<zel_sim::TraceRecord> accesses = rig.sim.trace().accesses();
    std::size_t setup = 0, autoloader = 0;
    for (std::size_t i = 0; i < accesses.size(); ++i) {
      if (accesses[i].offset == AUTOLOADER_CONTROL) autoloader = i;
      // autoloader ends as the index of the last autoloader access, and setup as the index of the
      // first setup store.
      if (accesses[i].offset == LOADER_SETUP && setup == 0) setup = i;
    }
    EXPECT_GT(setup, autoloader);

    const auto submitted = sink.with_message("submitting application tile batch");
    ASSERT_EQ(submitted.size(), c.batches);
    std::vector<std::uint64_t> batches, first_tiles;
    for (std::uint64_t b = 0; b < c.batches; ++b) {
      batches.push_back(b);
      // Batches take 64 tiles in order, so batch b begins at tile 64*b.
      first_tiles.push_back(64 * b);
    }
    EXPECT_EQ(numbers(submitted, "batch"), batches);
    EXPECT_EQ(numbers(submitted, "first_tile"), first_tiles);
    EXPECT_EQ(submitted[0].level, zel_log::Level::Debug);
    const auto done = sink.with_message("application loaded and initial synchronization completed");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].number("tile_count"), c.tiles);
    // No refusals and no attachments left over: the transport was detached after a successful load
    // too.
    EXPECT_TRUE(rig.sim.refusals().empty());
    EXPECT_TRUE(rig.sim.attachments().empty());
  }
}

TEST(LoaderLoad, EveryTileHoldsItsImageAndRunsContextZero) {
  LoadRig rig;
  const Application app = zel_fixtures::idle_application(1472);
  ASSERT_TRUE(rig.loader.load(app, 23));
  EXPECT_TRUE(rig.sim.refusals().empty());
  for (std::uint32_t tile = 0; tile < 1472; ++tile) {
    std::vector<std::byte> image = padded_image(app, tile);
    // The tile memory after the image holds zeros up to the end of the last frame's payload, so
    // the comparison covers that tail as well.
    image.resize(frame_count(image.size()) * FRAME_PAYLOAD_BYTES);  // zeros after the image
    ASSERT_EQ(rig.sim.tile_memory().read_bytes(tile, SECONDARY_LOADER_ADDRESS,
                                               static_cast<std::uint32_t>(image.size())),
              image)
        << "tile " << tile;
    ASSERT_EQ(rig.sim.tiles().context_state(tile, 0), TILE_CONTEXT_RUNNING) << "tile " << tile;
    for (std::uint32_t worker = 1; worker < TILE_CONTEXT_COUNT; ++worker) {
      // Only context 0 runs; every worker context from 1 upward must remain inactive.
      ASSERT_EQ(rig.sim.tiles().context_state(tile, worker), TILE_CONTEXT_INACTIVE);
    }
  }
}

// Two batches: the first with a 100-byte image in slot 0 and large images after it, the
// second of minimum-size images only, so that whatever the first batch left beyond the
// second's frames must have been cleared. Each mark announces the transport up to the last
// byte its state wrote or cleared; the final mark, none of it.
TEST(LoaderLoad, TransportHoldsExactlyEachBatchThenTheSentinel) {
  LoadRig rig;
  Application app = zel_fixtures::idle_application(128);
  // Tile 0's 100-byte segment at the loader address is padded to the minimum, giving the 17 frames
  // checked below.
  app.tiles[0].segments = {Segment{SECONDARY_LOADER_ADDRESS, 100, pattern(100, 0), 0x5}};
  for (std::uint32_t tile = 1; tile < 64; ++tile) {
    // The extra segment at 0x80000 makes the images of tiles 1 to 63 large, so the first batch
    // runs far past the second.
    app.tiles[tile].segments.push_back(Segment{0x80000, 0x100, pattern(0x100, tile), 0x6});
  }
  for (std::uint32_t tile = 64; tile < 128; ++tile) {
    // Each of these segments has a memory size of 0x4000 but only 64 bytes of data.
    app.tiles[tile].segments = {Segment{SECONDARY_LOADER_ADDRESS, 0x4000, pattern(64, tile), 0x5}};
  }

  const std::size_t first_batch = expected_batch(app, 0).size();
  // Expected announced extent per mark. Batch 0 announces its own end. Batch 1 also announces
  // batch 0's end, because it cleared down to there. The sentinel announces the whole transport,
  // and the final mark announces nothing.
  const std::size_t announced[] = {first_batch, first_batch, TRANSPORT_BYTES, 0};
  std::size_t marks_seen = 0;
  rig.watch.on_mark = [&](std::uint32_t mark, std::span<const std::byte> transport) {
    SCOPED_TRACE(marks_seen);
    ASSERT_EQ(transport.size(), TRANSPORT_BYTES);
    ASSERT_LT(marks_seen, std::size(announced));
    EXPECT_EQ(rig.watch.announced().size(), announced[marks_seen]);
    if (!rig.watch.announced().empty()) {
      // The announced span must begin at the transport itself, not at a copy.
      EXPECT_EQ(rig.watch.announced().data(), transport.data());
    }
    if (marks_seen < 2) {
      EXPECT_EQ(mark, BATCH_MARK);
      const std::vector<std::byte> expected = expected_batch(app, marks_seen);
      EXPECT_TRUE(std::ranges::equal(transport.first(expected.size()), expected));
      // For the second batch, these zeros past its end are the ones end_batch cleared from the
      // first batch.
      EXPECT_TRUE(all_are(transport.subspan(expected.size()), std::byte{0}));
    } else if (marks_seen == 2) {
      EXPECT_EQ(mark, SENTINEL_MARK);
      EXPECT_TRUE(all_are(transport, SENTINEL_FILL));
    }
    if (marks_seen == 0) {
      // The padded 100-byte image takes 17 frames from the first frame offset.
      EXPECT_EQ(read_u32(transport, 0), 0x1000u);
      EXPECT_EQ(read_u32(transport, 4), 17u);
      EXPECT_EQ(read_u32(transport, 8), 0x5400u);
    }
    ++marks_seen;
  };
  zel_log::CapturingSink sink;
  const auto loaded = rig.loader.load(app, 23);
  // Checked right after load returns: the transport is unmapped even on success.
  EXPECT_FALSE(mapped(rig.watch.transport()));
  ASSERT_TRUE(loaded) << loaded.error().debug();
  EXPECT_EQ(marks_seen, 4u);
  const auto submitted = sink.with_message("submitting application tile batch");
  ASSERT_EQ(submitted.size(), 2u);
  EXPECT_EQ(submitted[0].number("transport_bytes"), expected_batch(app, 0).size());
  EXPECT_EQ(submitted[1].number("transport_bytes"), 1'118'208u);
  // The simulator refused nothing during either batch, the sentinel or the final mark.
  EXPECT_TRUE(rig.sim.refusals().empty());
}

TEST(LoaderLoad, TileMustBeginAtTheSecondaryLoaderAddress) {
  struct Case {
    std::vector<Segment> segments;
    const char* text;
  };
  // The messages give the first segment's start in decimal: 0x4c000 is 311296 and 0x4c020 is
  // 311328. With no segments there is no start at all.
  const Case cases[] = {
      {{Segment{0x4c000, 0x100, {}, 0}, Segment{0x4c100, 0x10, {}, 0}},
       "tile 5 begins at Some(311296), not secondary-loader address 0x4c010"},
      {{Segment{0x4c020, 0x100, {}, 0}},
       "tile 5 begins at Some(311328), not secondary-loader address 0x4c010"},
      {{}, "tile 5 begins at None, not secondary-loader address 0x4c010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadRig rig;
    Application app = zel_fixtures::idle_application(64);
    app.tiles[5].segments = c.segments;
    zel_log::CapturingSink sink;
    const auto loaded = rig.loader.load(app, 23);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().debug(), fmt::format("Invalid(\"{}\")", c.text));
    // Found before the tile's image is asked for.
    for (const auto& event : sink.with_message("reconstructing tile image")) {
      EXPECT_NE(event.number("physical_tile"), 5u);
    }
    // Only tiles 0 to 4 had their images reconstructed, so the check stops at tile 5 before its
    // image is built.
    EXPECT_EQ(sink.with_message("reconstructing tile image").size(), 5u);
    // The refusal happens before any buffer is attached.
    EXPECT_TRUE(rig.sim.attachments().empty());
  }
}

// 643 frames reach 0xe7bb0 exactly; one byte more needs a 644th frame.
TEST(LoaderLoad, ImageUpToTheLargestFrameCount) {
  // From 0x4c010 (311312), 637856 bytes end at 949168, which is 0xe7bb0; 637856 is 643 frames of
  // 992 payload bytes, and one more byte needs frame 644.
  for (const std::uint32_t size : {637'856u, 637'857u}) {
    SCOPED_TRACE(size);
    LoadRig rig;
    Application app = zel_fixtures::idle_application(64);
    app.tiles[5].segments = {Segment{SECONDARY_LOADER_ADDRESS, size, pattern(992, 5), 0x5}};
    const auto loaded = rig.loader.load(app, 23);
    if (size == 637'856u) {
      ASSERT_TRUE(loaded) << loaded.error().debug();
      // 0xe7bac is the last word before 0xe7bb0; it is zero because the segment has only 992 bytes
      // of data.
      EXPECT_EQ(rig.sim.tile_memory().read_word(5, 0xe7bac), 0u);
      EXPECT_EQ(rig.sim.tile_memory().read_bytes(5, SECONDARY_LOADER_ADDRESS, 992),
                pattern(992, 5));
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().debug(),
                "Invalid(\"tile 5 application image needs 644 frames, but the secondary loader "
                "accepts at most 643; image ends beyond 0xe7bb0\")");
    }
    EXPECT_TRUE(rig.sim.refusals().empty());
  }
}

TEST(LoaderLoad, RefusedAttachmentReleasesTheTransportAndLeavesTheExchangeBlocks) {
  LoadRig rig;
  // The first attach request fails with EBUSY.
  rig.sim.faults().ioctl_failures.push_back({IOCTL_ATTACH_BUFFER, EBUSY});
  const auto loaded = rig.loader.load(zel_fixtures::idle_application(64), 23);
  EXPECT_FALSE(mapped(rig.watch.transport()));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "attach host buffer: Device or resource busy (os error 16)");
  // No store reached the first exchange block, so the exchange blocks were never touched.
  EXPECT_EQ(rig.sim.trace().count(zel_sim::TraceOp::Store, xb::address(0)), 0u);
  EXPECT_EQ(rig.sim.trace().count(zel_sim::TraceOp::Ioctl), 1u);  // no detach of a failed attach
}

// A handshake the device never answers ends the load 10 s after its mark, with the exchange
// blocks restored and the transport detached and unmapped.
TEST(LoaderLoad, UnansweredHandshakeTimesOutAndLetsGoOfEverything) {
  struct Case {
    void (*fault)(zel_sim::Faults&);
    const char* text;
  };
  // Each fault leaves one handshake unanswered. The error names the step and what register 0x302c
  // still held: 1 for a batch or the sentinel, 23 for the final mark.
  const Case cases[] = {
      {[](zel_sim::Faults& f) { f.bootloader_batch_unacknowledged = 0; },
       "bootloader batch 0: device timeout: HSP register 0x302c: expected 0, observed 1"},
      {[](zel_sim::Faults& f) { f.bootloader_sentinel_unacknowledged = true; },
       "execute sentinel: device timeout: HSP register 0x302c: expected 0, observed 1"},
      {[](zel_sim::Faults& f) { f.bootloader_final_mark_unacknowledged = true; },
       "application initial sync: device timeout: HSP register 0x302c: expected 0, observed 23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadRig rig;
    c.fault(rig.sim.faults());
    // CCSR is set to all ones before the load so the test can check that the failed load leaves it
    // as found.
    rig.sim.poke(CCSR, 0xffffffff);
    const auto loaded = rig.loader.load(zel_fixtures::idle_application(64), 23);
    EXPECT_FALSE(mapped(rig.watch.transport()));
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().debug(), fmt::format("Timeout(\"{}\")", c.text));
    // The timeout must fall between 10 s and 10 s plus 1 ms of virtual time after the last mark.
    EXPECT_GE(rig.since_last_mark(), 10s);
    EXPECT_LT(rig.since_last_mark(), 10s + 1ms);
    for (std::size_t i = 0; i < xb::INSTANCES; ++i) {
      EXPECT_EQ(rig.sim.peek(xb::address(i)), i < 8 ? 0x2u : 0x20820au);
    }
    EXPECT_EQ(rig.sim.peek(CCSR), 0xffffffffu);
    EXPECT_TRUE(rig.sim.attachments().empty());
    EXPECT_TRUE(rig.sim.refusals().empty());
  }
}

}  // namespace
}  // namespace zel_driver
