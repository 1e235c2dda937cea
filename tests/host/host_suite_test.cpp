// SPDX-License-Identifier: Apache-2.0
// The built module, loaded and driven the way a host does it: exports found
// by name, driver operations called by their position in the table, frames
// received through the host's own send function.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "host_module.h"
#include "temp_dir.h"

namespace {

using Bytes = std::array<unsigned char, 7>;

struct Received {
  host::Driver* driver;
  int channel;
  Bytes frame;
  int length;
  int value;
};

std::mutex receivedMutex;
std::vector<Received> received;

int HostSend(host::Driver* driver, int channel, const unsigned char* frame, int length, int value) {
  Received r{driver, channel, {}, length, value};
  std::memcpy(r.frame.data(), frame, 7);
  std::lock_guard<std::mutex> hold(receivedMutex);
  received.push_back(r);
  return -5;  // ignored by the driver
}

std::vector<Received> TakeReceived() {
  std::lock_guard<std::mutex> hold(receivedMutex);
  std::vector<Received> taken;
  taken.swap(received);
  return taken;
}

class HostSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.loaded()) << host::ModulePath();
    TakeReceived();
  }
  host::Driver* Create(unsigned idLow, unsigned idHigh = 0) {
    auto factory = module_.Get<host::FactoryFn>("FactroyCXDrv");
    host::Driver* slot = nullptr;
    host::Driver* driver = factory(&slot, idLow, idHigh, HostSend, 12345);
    EXPECT_EQ(slot, driver);
    return driver;
  }
  static uint16_t SpeedOf(host::Driver* driver) {
    return *static_cast<uint16_t*>(driver->GetParam(1, 0));
  }

  tarvex::test::ScopedWorkDir dir_;
  host::Module module_{host::ModulePath()};
};

TEST_F(HostSuite, ExportsTheFiveFunctionsByName) {
  for (const char* name :
       {"FactroyCXDrv", "GetDrvInfo", "GetConnectType", "GetDefaultComParam", "GetUsertypeParam"}) {
    EXPECT_NE(module_.Find(name), nullptr) << name;
  }
  EXPECT_EQ(module_.Find("FactoryCXDrv"), nullptr);
}

TEST_F(HostSuite, GetDrvInfoSkipsNullPointers) {
  auto getDrvInfo = module_.Get<host::GetDrvInfoFn>("GetDrvInfo");
  EXPECT_EQ(getDrvInfo(nullptr, nullptr, nullptr), 1);

  int first = 5;
  int second = 5;
  char name[128];
  std::memset(name, 'x', sizeof name);
  EXPECT_EQ(getDrvInfo(nullptr, &first, &second), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(name[0], 'x');

  EXPECT_EQ(getDrvInfo(name, nullptr, nullptr), 1);
  EXPECT_GT(std::strlen(name), 0u);
  EXPECT_LT(std::strlen(name), sizeof name);
}

TEST_F(HostSuite, DefaultComParamFillsExactlySixteenBytes) {
  unsigned char area[20];
  std::memset(area, 0xAA, sizeof area);
  module_.Get<host::GetDefaultComParamFn>("GetDefaultComParam")(area);
  const unsigned char want[20] = {0x80, 0x25, 0x00, 0x00, 0x4E, 0x08, 0x01, 0x00, 0x01, 0x00,
                                  0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(std::memcmp(area, want, sizeof area), 0);
}

TEST_F(HostSuite, FixedAnswersHoldBeforeAndAfterDrivers) {
  auto connectType = module_.Get<host::GetConnectTypeFn>("GetConnectType");
  auto usertype = module_.Get<host::GetUsertypeParamFn>("GetUsertypeParam");
  EXPECT_EQ(connectType(), 1);
  EXPECT_EQ(usertype(0, 0, 0, 0), 0);
  host::Driver* driver = Create(5);
  EXPECT_EQ(connectType(), 1);
  EXPECT_EQ(usertype(-1, INT_MAX, 7, 0), 0);
  driver->Release();
  EXPECT_EQ(connectType(), 1);
}

TEST_F(HostSuite, GetInstanceIsTheModuleLoadBase) {
  host::Driver* driver = Create(5);
  void* base = host::LoadBaseOf(module_.Find("GetConnectType"));
  EXPECT_NE(base, nullptr);
  EXPECT_EQ(driver->GetInstance(), base);
  driver->Release();
}

TEST_F(HostSuite, EveryOperationAnswersByItsPosition) {
  host::Driver* driver = Create(5);
  ASSERT_NE(driver, nullptr);
  driver->Reserved1();
  EXPECT_EQ(driver->SetAddress(1, 5, 99), 0);
  EXPECT_EQ(driver->Reserved4(3, 4), 1);
  EXPECT_EQ(driver->Reserved5(3, 4), 1);
  EXPECT_EQ(driver->Reserved6(3, 4), 0);
  EXPECT_EQ(SpeedOf(driver), 20046);
  auto* tourThread = static_cast<void**>(driver->GetParam(2, 0));
  ASSERT_NE(tourThread, nullptr);
  EXPECT_EQ(*tourThread, nullptr);
  EXPECT_EQ(driver->GetParam(3, 0), nullptr);
  EXPECT_EQ(driver->Control(17, nullptr, 0), 1);
  EXPECT_TRUE(TakeReceived().empty());
  driver->Release();
}

// One host session: each step is a code with its parameter, and the frame
// that must reach the send function (none for an empty frame).
struct Step {
  int code;
  std::vector<unsigned char> param;
  int result;
  std::vector<unsigned char> frame;
};

struct Session {
  const char* name;
  int channel;
  int address;
  std::vector<Step> steps;
};

void PrintTo(const Session& s, std::ostream* os) { *os << s.name; }

class HostSession : public HostSuite, public ::testing::WithParamInterface<Session> {};

TEST_P(HostSession, SendsTheFramesByteForByte) {
  const Session& session = GetParam();
  dir_.MakeIni();
  host::Driver* driver = Create(5);
  driver->SetAddress(session.channel, session.address, 0);
  for (const Step& step : session.steps) {
    SCOPED_TRACE(step.code);
    void* param = step.param.empty() ? nullptr : const_cast<unsigned char*>(step.param.data());
    EXPECT_EQ(driver->Control(step.code, param, static_cast<int>(step.param.size())), step.result);
    auto got = TakeReceived();
    if (step.frame.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].driver, driver);
    EXPECT_EQ(got[0].channel, session.channel & 0xFFFF);
    EXPECT_EQ(std::vector<unsigned char>(got[0].frame.begin(), got[0].frame.end()), step.frame);
    EXPECT_EQ(got[0].length, 7);
    EXPECT_EQ(got[0].value, 100);
  }
  driver->Release();
}

const Session kSessions[] = {
    {"DefaultSpeed",
     5,
     0x17,
     {{1, {}, 0, {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD}},
      {9, {}, 0, {0xEB, 0x17, 0x8E, 0x31, 0x00, 0x00, 0xD6}},
      {10, {}, 0, {0xEB, 0x17, 0x81, 0x10, 0x00, 0x00, 0xA8}},
      {12, {}, 0, {0xEB, 0x17, 0x81, 0x08, 0x00, 0x06, 0xA6}},
      {14, {}, 0, {0xEB, 0x17, 0x81, 0x01, 0x06, 0x00, 0x9F}}}},
    {"StopFollowsTheLastCommand",
     5,
     0x17,
     {{16, {}, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}},
      {3, {}, 0, {0xEB, 0x17, 0x80, 0x02, 0x31, 0x31, 0xFB}},
      {16, {}, 0, {0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97}},
      {9, {}, 0, {0xEB, 0x17, 0x8E, 0x31, 0x00, 0x00, 0xD6}},
      {16, {}, 0, {0xEB, 0x17, 0x8E, 0x00, 0x00, 0x00, 0xA5}},
      {11, {}, 0, {0xEB, 0x17, 0x81, 0x20, 0x00, 0x00, 0xB8}},
      {16, {}, 0, {0xEB, 0x17, 0x81, 0x00, 0x00, 0x00, 0x98}},
      {16, {}, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}},
      {25, {0x2A, 0, 0, 0}, 0, {0xEB, 0x17, 0x82, 0x2A, 0x00, 0x00, 0xC3}},
      {16, {}, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}}}},
    {"SetSpeedResendsTheMove",
     5,
     0x17,
     {{1, {}, 0, {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD}},
      {160, {0x32, 0x64}, 0, {0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9}},
      {26, {0x2A}, 0, {0xEB, 0x17, 0x83, 0x2A, 0x00, 0x00, 0xC4}},
      {160, {0xFF, 0xFF}, 0, {}},
      {1, {}, 0, {0xEB, 0x17, 0x80, 0x04, 0xA0, 0xA0, 0xDB}},
      {12, {}, 0, {0xEB, 0x17, 0x81, 0x08, 0x00, 0x14, 0xB4}},
      {160, {0x00, 0x00}, 0, {}},
      {1, {}, 0, {0xEB, 0x17, 0x80, 0x04, 0x00, 0x00, 0x9B}},
      {27, {0x01}, 0, {0xEB, 0x17, 0x84, 0x01, 0x00, 0x00, 0x9C}}}},
    // Each with a parameter that a preset or speed code would take: the
    // result is the code's own, whatever the parameter.
    {"UnsupportedCodes",
     5,
     0x17,
     {{0, {0x2A, 0, 0, 0}, 1, {}},
      {-1, {0x2A, 0, 0, 0}, 1, {}},
      {17, {0x2A, 0, 0, 0}, 1, {}},
      {24, {0x2A, 0, 0, 0}, 1, {}},
      {28, {0x2A, 0, 0, 0}, 1, {}},
      {159, {0x2A, 0, 0, 0}, 1, {}},
      {163, {0x2A, 0, 0, 0}, 1, {}},
      {256, {0x2A, 0, 0, 0}, 1, {}},
      {INT_MIN, {0x2A, 0, 0, 0}, 1, {}},
      {16, {}, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}}}},
    {"MissingParameters",
     5,
     0x17,
     {{25, {}, 1, {}},
      {26, {}, 1, {}},
      {27, {}, 1, {}},
      {160, {}, 1, {}},
      {16, {}, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}}}},
    {"WideAddressKeepsItsLowByte",
     5,
     0x0123,
     {{10, {}, 0, {0xEB, 0x23, 0x81, 0x10, 0x00, 0x00, 0xB4}}}},
    {"ChecksumWrapsOnTheTopChannel",
     65535,
     0xFF,
     {{160, {0xFF, 0xFF}, 0, {}}, {1, {}, 0, {0xEB, 0xFF, 0x80, 0x04, 0xA0, 0xA0, 0xC3}}}},
    {"ChannelKeepsItsLow16Bits",
     0x12345,
     0xABCDE,
     {{25, {0x07}, 0, {0xEB, 0xDE, 0x82, 0x07, 0x00, 0x00, 0x67}}}},
};

INSTANTIATE_TEST_SUITE_P(Sessions, HostSession, ::testing::ValuesIn(kSessions),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostSuite, SpeedComesFromTheSettingsFileAndCode160StoresIt) {
  dir_.WriteSettings("[Other]\r\n5=1\r\n[Tarvex]\r\n5=300\r\n4294967297=70000\r\n");
  host::Driver* first = Create(5);
  host::Driver* wide = Create(1, 1);
  host::Driver* absent = Create(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(SpeedOf(first), 300);
  EXPECT_EQ(SpeedOf(wide), 4464);
  EXPECT_EQ(SpeedOf(absent), 20046);
  unsigned char speed[2] = {0x32, 0x64};
  EXPECT_EQ(absent->Control(160, speed, 2), 0);
  EXPECT_EQ(dir_.ReadSettings(),
            "[Other]\r\n5=1\r\n[Tarvex]\r\n5=300\r\n4294967297=70000\r\n"
            "18446744073709551615=25650\r\n");
  for (host::Driver* d : {first, wide, absent}) d->Release();
  host::Driver* later = Create(0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_EQ(SpeedOf(later), 0x6432);
  later->Release();
}

TEST(HostLoad, LoadingAndUnloadingLeavesNothingMapped) {
  const std::string path = host::ModulePath();
  for (bool useDriver : {false, true}) {
    SCOPED_TRACE(useDriver);
    host::Module module(path);
    ASSERT_TRUE(module.loaded());
    EXPECT_TRUE(host::IsMapped(path));
    if (useDriver) {
      tarvex::test::ScopedWorkDir dir;
      host::Driver* slot = nullptr;
      host::Driver* driver = module.Get<host::FactoryFn>("FactroyCXDrv")(&slot, 5, 0, HostSend, 0);
      driver->Control(1, nullptr, 0);
      driver->Release();
      TakeReceived();
    }
    EXPECT_TRUE(module.Unload());
    EXPECT_FALSE(host::IsMapped(path));
  }
}

}  // namespace
