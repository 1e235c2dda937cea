// SPDX-License-Identifier: Apache-2.0
// The driver object and Control, driven through the CXDrv interface.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "driver/ptz_drv.h"
#include "driver/speed_store.h"
#include "frame_recorder.h"
#include "module/module.h"
#include "platform/testing.h"
#include "temp_dir.h"

namespace tarvex {
namespace {

using test::FrameRecorder;
using Bytes = std::array<unsigned char, 7>;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override { FrameRecorder::Take(); }
  void TearDown() override {
    if (driver_ != nullptr) driver_->Release();
  }

  PtzDrv* Create(unsigned idLow = 5, unsigned idHigh = 0) {
    CXDrv* slot = reinterpret_cast<CXDrv*>(0x1);
    driver_ = FactroyCXDrv(&slot, idLow, idHigh, FrameRecorder::Send, 0);
    EXPECT_EQ(slot, driver_);
    return static_cast<PtzDrv*>(driver_);
  }
  uint16_t& Speed() { return *static_cast<uint16_t*>(driver_->GetParam(1, 0)); }

  test::ScopedWorkDir dir_;
  CXDrv* driver_ = nullptr;
};

TEST_F(DriverTest, StartsWithDefaultsWhenNoSettingsFileExists) {
  PtzDrv* drv = Create();
  ASSERT_NE(drv, nullptr);
  EXPECT_EQ(drv->Speed(), 20046);
  EXPECT_EQ(drv->AddressWord(), 0u);
  EXPECT_EQ(drv->LastCommand(), 16);
  EXPECT_EQ(drv->DeviceId(), 5u);
  EXPECT_FALSE(dir_.SettingsExist());
}

TEST_F(DriverTest, ReadsTheLow16BitsOfTheStoredSpeed) {
  struct Case {
    const char* line;
    uint16_t want;
  };
  const Case cases[] = {{"5=300", 300}, {"5=70000", 4464}, {"6=300", 20046}, {"5=65535", 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    dir_.WriteSettings(std::string("[Tarvex]\r\n") + c.line + "\r\n");
    EXPECT_EQ(Create()->Speed(), c.want);
    driver_->Release();
    driver_ = nullptr;
  }
}

TEST_F(DriverTest, FailedAllocationWritesNullAndCreatesNothing) {
  platform::testing::SetAllocationFails(true);
  CXDrv* slot = reinterpret_cast<CXDrv*>(0x1);
  CXDrv* result = FactroyCXDrv(&slot, 5, 0, FrameRecorder::Send, 0);
  platform::testing::SetAllocationFails(false);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(slot, nullptr);
}

TEST(DeviceKey, IsTheUnsignedDecimalIdentifier) {
  struct Case {
    uint64_t id;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"}, {5, "5"}, {(1ULL << 32) | 1, "4294967297"}, {UINT64_MAX, "18446744073709551615"}};
  for (const Case& c : cases) {
    char key[21];
    FormatDeviceKey(c.id, key);
    EXPECT_STREQ(key, c.want);
  }
}

TEST_F(DriverTest, FactoryJoinsTheIdentifierHalvesLowFirst) {
  EXPECT_EQ(Create(1, 1)->DeviceId(), (1ULL << 32) | 1);
}

TEST_F(DriverTest, SetAddressKeepsThe16BitHalves) {
  PtzDrv* drv = Create();
  EXPECT_EQ(drv->SetAddress(1, 5, 77), 0);
  EXPECT_EQ(drv->AddressWord(), 65541u);
  EXPECT_EQ(drv->SetAddress(0x12345, 0xABCDE, 0), 0);
  EXPECT_EQ(drv->AddressWord(), 0x2345BCDEu);
}

TEST_F(DriverTest, OtherOperationsAnswerTheirFixedValues) {
  PtzDrv* drv = Create();
  // Kind 1 is the driver's own speed word: what is written there is the
  // speed. The second argument changes nothing.
  auto* speed = static_cast<uint16_t*>(drv->GetParam(1, 9));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(*speed, 20046);
  *speed = 0x1234;
  EXPECT_EQ(drv->Speed(), 0x1234);
  drv->SetSpeed(0x4321);
  EXPECT_EQ(*speed, 0x4321);
  EXPECT_EQ(drv->GetParam(1, 0), speed);
  EXPECT_EQ(drv->GetParam(1, -1), speed);
  drv->SetSpeed(20046);
  auto* thread = static_cast<void**>(drv->GetParam(2, 9));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(*thread, nullptr);
  for (int kind : {0, 3, -1, INT_MAX}) EXPECT_EQ(drv->GetParam(kind, 0), nullptr) << kind;
  EXPECT_EQ(drv->Reserved4(-1, 7), 1);
  EXPECT_EQ(drv->Reserved5(0, 0), 1);
  EXPECT_EQ(drv->Reserved6(3, 4), 0);
  drv->Reserved1();
  EXPECT_EQ(drv->GetInstance(), moduleInstance);
  EXPECT_EQ(drv->Speed(), 20046);
}

class ControlTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    drv_ = Create();
    drv_->SetAddress(5, 0x17, 0);
  }
  int Send(int code, void* param = nullptr) { return driver_->Control(code, param, 0); }
  std::vector<Bytes> FramesSent() {
    std::vector<Bytes> bytes;
    for (const auto& sent : FrameRecorder::Take()) bytes.push_back(sent.bytes);
    return bytes;
  }

  PtzDrv* drv_ = nullptr;
};

TEST_F(ControlTest, HandsEachFrameToSendProcWithChannelLengthAndValue) {
  EXPECT_EQ(Send(1), 0);
  auto sent = FrameRecorder::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].driver, driver_);
  EXPECT_EQ(sent[0].channel, 5);
  EXPECT_EQ(sent[0].bytes, (Bytes{0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD}));
  EXPECT_EQ(sent[0].length, 7);
  EXPECT_EQ(sent[0].value, 100);
  EXPECT_EQ(drv_->LastCommand(), 1);
}

TEST_F(ControlTest, StopFollowsTheLastFrameWhoeverSentIt) {
  unsigned char preset[4] = {0x2A, 0, 0, 0};
  Send(16);
  Send(3);
  Send(16);
  Send(16);
  Send(25, preset);
  Send(16);
  EXPECT_EQ(FramesSent(), (std::vector<Bytes>{{0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17},
                                              {0xEB, 0x17, 0x80, 0x02, 0x31, 0x31, 0xFB},
                                              {0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97},
                                              {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17},
                                              {0xEB, 0x17, 0x82, 0x2A, 0x00, 0x00, 0xC3},
                                              {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}}));
  EXPECT_EQ(drv_->LastCommand(), 16);
}

// The stop after the first and the last code of each group, through
// Control: a group's edge must not slip into its neighbour's.
TEST_F(ControlTest, StopSendsTheCommandByteOfTheLastFramesGroup) {
  struct Case {
    int last;
    unsigned char command;
  };
  const Case cases[] = {{1, 0x80},  {8, 0x80},  {9, 0x8E},  {10, 0x81},
                        {15, 0x81}, {16, 0x00}, {25, 0x00}, {27, 0x00}};
  unsigned char preset[4] = {0x2A, 0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    Send(c.last, preset);
    FrameRecorder::Take();
    EXPECT_EQ(Send(16), 0);
    const auto sum = static_cast<unsigned char>(0x17 + c.command);
    EXPECT_EQ(FramesSent(), (std::vector<Bytes>{{0xEB, 0x17, c.command, 0, 0, 0, sum}}));
    EXPECT_EQ(drv_->LastCommand(), 16);
  }
}

TEST_F(ControlTest, SpeedWrittenThroughGetParamIsUsedAndNotSaved) {
  dir_.MakeIni();
  Speed() = 0x6432;
  Send(1);
  EXPECT_EQ(FramesSent(), (std::vector<Bytes>{{0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9}}));
  EXPECT_FALSE(dir_.SettingsExist());
}

TEST_F(ControlTest, SetSpeedSavesAndResendsTheLastMove) {
  dir_.MakeIni();
  unsigned char speed[2] = {0x32, 0x64};
  Send(1);
  FrameRecorder::Take();
  EXPECT_EQ(Send(160, speed), 0);
  EXPECT_EQ(drv_->Speed(), 0x6432);
  EXPECT_EQ(FramesSent(), (std::vector<Bytes>{{0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9}}));
  EXPECT_EQ(drv_->LastCommand(), 1);
  EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=25650\r\n");
  EXPECT_EQ(LoadSpeed(5), 0x6432);
}

TEST_F(ControlTest, SetSpeedResendsNothingAfterAnythingButAMove) {
  dir_.MakeIni();
  unsigned char preset[1] = {1};
  unsigned char speed[2] = {0xFF, 0xFF};
  for (int before : {0, 9, 12, 16, 25}) {
    SCOPED_TRACE(before);
    if (before != 0) Send(before, preset);
    FrameRecorder::Take();
    EXPECT_EQ(Send(160, speed), 0);
    EXPECT_TRUE(FramesSent().empty());
    EXPECT_EQ(drv_->Speed(), 0xFFFF);
    // Stored unsigned, never as a negative number.
    EXPECT_EQ(dir_.ReadSettings(), "[Tarvex]\r\n5=65535\r\n");
  }
}

TEST_F(ControlTest, SetSpeedWithoutIniFolderStillTakesEffect) {
  unsigned char speed[2] = {0x00, 0xFF};
  Send(2);
  FrameRecorder::Take();
  EXPECT_EQ(Send(160, speed), 0);
  EXPECT_EQ(FramesSent(), (std::vector<Bytes>{{0xEB, 0x17, 0x80, 0x08, 0x00, 0xA0, 0x3F}}));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "ini"));
}

TEST_F(ControlTest, UnsupportedCodesDoNothing) {
  Send(3);
  FrameRecorder::Take();
  const uint16_t speed = drv_->Speed();
  // Given a parameter a frame code would take, and without one: result 1
  // is then the code's, never a missing parameter's.
  unsigned char parameter[8] = {0x2A, 0, 0, 0, 0, 0, 0, 0};
  for (int code : {0, -1, 17, 24, 28, 100, 159, 163, 256, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Send(code, parameter), 1);
    EXPECT_EQ(Send(code, nullptr), 1);
  }
  EXPECT_TRUE(FramesSent().empty());
  EXPECT_EQ(drv_->LastCommand(), 3);
  EXPECT_EQ(drv_->Speed(), speed);
}

TEST_F(ControlTest, TourCodesSendNothingThemselvesAndKeepLastCommand) {
  Send(3);
  FrameRecorder::Take();
  unsigned char empty[1] = {0};
  EXPECT_EQ(Send(161, empty), 2);
  EXPECT_EQ(Send(161, nullptr), 2);
  EXPECT_EQ(Send(162, nullptr), 0);
  EXPECT_TRUE(FramesSent().empty());
  EXPECT_EQ(drv_->LastCommand(), 3);
}

TEST_F(ControlTest, MissingParameterIsRefusedWithoutEffect) {
  dir_.MakeIni();
  Send(1);
  FrameRecorder::Take();
  for (int code : {25, 26, 27, 160}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Send(code, nullptr), 1);
  }
  EXPECT_TRUE(FramesSent().empty());
  EXPECT_EQ(drv_->LastCommand(), 1);
  EXPECT_EQ(drv_->Speed(), 20046);
  EXPECT_FALSE(dir_.SettingsExist());
}

TEST_F(ControlTest, FramesBeforeSetAddressGoToChannelZeroAddressZero) {
  PtzDrv* fresh = static_cast<PtzDrv*>(FactroyCXDrv(&driver_, 9, 0, FrameRecorder::Send, 0));
  drv_->Release();
  Send(10);
  auto sent = FrameRecorder::Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].driver, fresh);
  EXPECT_EQ(sent[0].channel, 0);
  EXPECT_EQ(sent[0].bytes, (Bytes{0xEB, 0x00, 0x81, 0x10, 0x00, 0x00, 0x91}));
}

TEST_F(ControlTest, TwoDriversOfOneCameraShareTheStoredKey) {
  dir_.MakeIni();
  CXDrv* other = FactroyCXDrv(&other, 5, 0, FrameRecorder::Send, 0);
  unsigned char first[2] = {1, 0};
  unsigned char second[2] = {2, 0};
  Send(160, first);
  other->Control(160, second, 2);
  EXPECT_EQ(drv_->Speed(), 1);
  EXPECT_EQ(static_cast<PtzDrv*>(other)->Speed(), 2);
  other->Release();
  EXPECT_EQ(LoadSpeed(5), 2);
}

}  // namespace
}  // namespace tarvex
