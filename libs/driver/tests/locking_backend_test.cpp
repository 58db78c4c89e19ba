// One open of the node per run, held from right after that open: a second program finds the
// device busy whatever name of it it gives, and learns who holds it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "zel_driver/kernel_interface.hpp"
#include "zel_driver/locking_backend.hpp"
#include "zel_driver/system_backend.hpp"
#include "zel_sim/sim_device.hpp"

namespace zel_driver {
namespace {

using zel_sim::TraceOp;

TEST(LockingBackend, TheNodeIsOpenedOnceAndHeldUntilClosed) {
  zel_sim::SimDevice sim(zel_sim::SimConfig{.trace = true});
  LockingBackend first(sim, "/dev/zel0");
  LockingBackend second(sim, "/dev/zel0");
  const int held = first.open("/dev/zel0", DEVICE_OPEN_FLAGS);
  ASSERT_GE(held, 0);
  EXPECT_FALSE(first.refusal());

  errno = 0;
  EXPECT_EQ(second.open("/dev/zel0", DEVICE_OPEN_FLAGS), -1);
  EXPECT_EQ(errno, EBUSY);
  ASSERT_TRUE(second.refusal());
  EXPECT_EQ(second.refusal()->error, EWOULDBLOCK);
  EXPECT_EQ(second.refusal()->holder, ::getpid());
  EXPECT_EQ(second.node_open_error(), 0);
  // Each open of the node is followed by its lock; the refused one is closed at once.
  std::vector<TraceOp> ops;
  for (const auto& record : sim.trace().records()) ops.push_back(record.op);
  EXPECT_EQ(ops, (std::vector{TraceOp::Open, TraceOp::Lock, TraceOp::Open, TraceOp::Lock,
                              TraceOp::Close}));

  // Other files are opened as they are; the hold goes with the node's descriptor.
  EXPECT_EQ(second.open("/dev/other", DEVICE_OPEN_FLAGS), -1);
  EXPECT_EQ(second.node_open_error(), 0);
  EXPECT_EQ(first.close(held), 0);
  const int next = second.open("/dev/zel0", DEVICE_OPEN_FLAGS);
  EXPECT_GE(next, 0);
  EXPECT_FALSE(second.refusal());
  EXPECT_EQ(second.close(next), 0);
}

TEST(LockingBackend, ANodeThatCannotBeOpenedKeepsItsOwnError) {
  zel_sim::SimDevice sim;
  LockingBackend locking(sim, "/dev/zel7");
  EXPECT_EQ(locking.open("/dev/zel7", DEVICE_OPEN_FLAGS), -1);
  EXPECT_EQ(locking.node_open_error(), ENOENT);
  EXPECT_FALSE(locking.refusal());
}

// Two nodes of one character device are one device: the lock file named by its number holds
// it, under whichever name it is opened.
TEST(LockingBackend, TwoNamesOfOneDeviceAreOneDevice) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("zel-locks-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string copy = folder / "null-copy";
  std::filesystem::remove(copy);
  if (::mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    std::filesystem::remove_all(folder);
    GTEST_SKIP() << "no device node can be made here";
  }
  zel_base::Backend& system = system_backend();
  LockingBackend first(system, "/dev/null", folder);
  LockingBackend second(system, copy, folder);
  const int held = first.open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  errno = 0;
  EXPECT_EQ(second.open(copy.c_str(), O_RDWR | O_CLOEXEC), -1);
  EXPECT_EQ(errno, EBUSY);
  ASSERT_TRUE(second.refusal());
  EXPECT_EQ(second.refusal()->lock_file, folder / "zel-1:3.lock");
  EXPECT_EQ(second.refusal()->holder, ::getpid());
  EXPECT_EQ(first.close(held), 0);
  const int next = second.open(copy.c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_GE(next, 0);
  EXPECT_EQ(second.close(next), 0);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zel_driver
