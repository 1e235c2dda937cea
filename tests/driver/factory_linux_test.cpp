// SPDX-License-Identifier: Apache-2.0
// With no memory for the driver, the factory must not even look at the
// settings file; the store's system-call table shows whether it did.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/ptz_drv.h"
#include "frame_recorder.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace tarvex {
namespace {

std::atomic<int> opens{0};
int CountingOpen(const char* path, int flags, mode_t mode) {
  ++opens;
  return platform::testing::SystemFileCalls().open(path, flags, mode);
}

TEST(FactoryWithoutMemory, ReadsNoFile) {
  test::ScopedWorkDir dir;
  dir.WriteSettings("[Tarvex]\r\n5=300\r\n");
  platform::testing::ActiveFileCalls().open = CountingOpen;

  platform::testing::SetAllocationFails(true);
  CXDrv* slot = reinterpret_cast<CXDrv*>(0x1);
  EXPECT_EQ(FactroyCXDrv(&slot, 5, 0, test::FrameRecorder::Send, 0), nullptr);
  EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(opens.load(), 0);

  // The same call with memory reads the file, so the count above means
  // something.
  platform::testing::SetAllocationFails(false);
  CXDrv* driver = FactroyCXDrv(&slot, 5, 0, test::FrameRecorder::Send, 0);
  ASSERT_NE(driver, nullptr);
  EXPECT_GT(opens.load(), 0);
  EXPECT_EQ(*static_cast<uint16_t*>(driver->GetParam(1, 0)), 300);
  driver->Release();
  platform::testing::ActiveFileCalls() = platform::testing::SystemFileCalls();
}

}  // namespace
}  // namespace tarvex
