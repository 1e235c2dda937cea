// SPDX-License-Identifier: Apache-2.0
// The built module, loaded as a host loads it, unloaded right after Release
// while its tour worker may still be inside the host's SendProc.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "host_module.h"
#include "tour/tour_host.h"

namespace tarvex {
namespace {

using std::chrono::milliseconds;
using testhost::Clock;
using testhost::Recorder;

class TourModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("TARVEX_MODULE");
    ASSERT_NE(path, nullptr) << "TARVEX_MODULE names the built module";
    path_ = host::ModulePath();
    Recorder::Instance().Reset();
    module_.emplace(path_);
    ASSERT_TRUE(module_->loaded()) << path_;
    auto factory = module_->Get<FactroyCXDrvFn>("FactroyCXDrv");
    ASSERT_NE(factory, nullptr);
    ASSERT_NE(factory(&driver_, 5, 0, testhost::RecordFrame, 0), nullptr);
    driver_->SetAddress(5, 0x17, 0);
  }

  void TearDown() override { Recorder::Instance().WaitUntilNoneBlocked(); }

  // Release, then unload at once, as a host that is done may; gives how
  // long Release took.
  long long ReleaseAndUnload() {
    const Clock::time_point before = Clock::now();
    driver_->Release();
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - before).count();
    EXPECT_TRUE(module_->Unload());
    return took;
  }

  bool StillMapped() { return host::IsMapped(path_); }

  int Start(const std::vector<testhost::Entry>& entries) {
    std::vector<unsigned char> block = testhost::TourBlock(entries);
    return driver_->Control(161, block.data(), static_cast<int>(block.size()));
  }

  std::string path_;
  std::optional<host::Module> module_;
  CXDrv* driver_ = nullptr;
};

TEST_F(TourModuleTest, UnloadAfterAnEndedTourUnmapsTheModule) {
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(Recorder::Instance().WaitForFrames(20, milliseconds(10000)));
  EXPECT_LE(ReleaseAndUnload(), 500);
  EXPECT_FALSE(StillMapped()) << "a worker that ended holds nothing";
}

// The worker comes back from SendProc 2 s after the module was unloaded: it
// must find its code still mapped, end, and free what it held.
TEST_F(TourModuleTest, UnloadWhileTheWorkerHangsInSendProcKeepsItsCodeMapped) {
  Recorder::Instance().BlockNextCall(milliseconds(3000));
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(Recorder::Instance().WaitUntilBlocked(milliseconds(10000)));
  const long long took = ReleaseAndUnload();
  // The stop allowance (1 s), and room for a loaded machine short of the
  // 3 s that waiting for the worker would take.
  EXPECT_GE(took, 1000);
  EXPECT_LE(took, 2500);
  EXPECT_TRUE(StillMapped());

  ASSERT_TRUE(Recorder::Instance().WaitUntilBlockedCallReturned(milliseconds(4000)));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(Recorder::Instance().Count(), 1u);
}

// Code 162 from inside the worker's own SendProc: the stop cannot wait for
// the thread it runs on, so it tells it and returns. The host may tour
// again, and after Release the module unloads as usual: nothing pinned it.
TEST_F(TourModuleTest, StopFromInsideTheWorkersSendProcReturnsAtOnceAndUnloadUnmaps) {
  std::atomic<long long> took{-1};
  std::atomic<void*> threadAfterStop{&took};
  Recorder::Instance().CallNextFromSendProc([&](CXDrv* driver) {
    const Clock::time_point before = Clock::now();
    driver->Control(162, nullptr, 0);
    threadAfterStop.store(testhost::ReadTourThread(driver));
    took.store(std::chrono::duration_cast<milliseconds>(Clock::now() - before).count());
  });
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);  // dwell 0: a running tour would send on at once
  const Clock::time_point start = Clock::now();
  while (took.load() < 0 && Clock::now() - start < milliseconds(3000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_GE(took.load(), 0);
  EXPECT_LE(took.load(), 200) << "a wait for itself would take its whole allowance";
  EXPECT_EQ(threadAfterStop.load(), nullptr);
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(Recorder::Instance().Count(), 1u) << "the worker ended after its step";

  ASSERT_EQ(Start({{4, 0, 0}}), TARVEX_OK);
  ASSERT_TRUE(Recorder::Instance().WaitForFrames(10, milliseconds(10000)));
  EXPECT_LE(ReleaseAndUnload(), 500);
  EXPECT_FALSE(StillMapped());
}

// Release from inside SendProc is outside the host's contract; the worker
// that carried it must still find its code when it comes back, even though
// the host unloads the module at once (it is still inside the test's
// SendProc then). On Linux the module stays mapped for good; on Windows the
// worker's own module reference goes with it when it ends. The worker stays
// in SendProc a while after the Release, so that the unload comes first.
TEST_F(TourModuleTest, ReleaseFromInsideTheWorkersSendProcKeepsItsCodeMapped) {
  std::atomic<bool> released{false};
  Recorder::Instance().CallNextFromSendProc([&](CXDrv* driver) {
    driver->Release();
    released.store(true);
    std::this_thread::sleep_for(milliseconds(500));
  });
  ASSERT_EQ(Start({{3, 0, 0}}), TARVEX_OK);
  const Clock::time_point start = Clock::now();
  while (!released.load() && Clock::now() - start < milliseconds(3000)) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_TRUE(released.load());
  EXPECT_TRUE(module_->Unload());
  EXPECT_TRUE(StillMapped()) << "the worker is still inside SendProc";
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(Recorder::Instance().Count(), 1u);
}

}  // namespace
}  // namespace tarvex
