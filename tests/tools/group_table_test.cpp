// SPDX-License-Identifier: Apache-2.0
// The places that stop a group agree with the header's group table: the
// module (a stop after a code of the group), the stops a run captures for
// its way out, the server's own stop frames and the decoder all make or
// read the row's stop frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/host_module.h"
#include "host/moving_groups.h"
#include "serve/frame_queue.h"
#include "tool_process.h"
#include "wire/code_table.h"
#include "wire/decode.h"

namespace tarvex::cli {
namespace {

constexpr int kAddress = 0x17;
std::vector<FrameBytes> sent;

int TARVEX_CDECL Keep(CXDrv*, int, const unsigned char* frame, int length, int) {
  FrameBytes f{};
  if (length == static_cast<int>(kFrameLength)) std::copy(frame, frame + kFrameLength, f.begin());
  sent.push_back(f);
  return 0;
}

FrameBytes RowStop(const GroupRow& row) {
  FrameBytes f{kSync, kAddress, row.stop, 0, 0, 0, 0};
  f[6] = FrameChecksum(f);
  return f;
}

class GroupTable : public ::testing::Test {
 protected:
  // The frame a fresh driver sends for a stop right after `code`.
  FrameBytes ModuleStopAfter(int code) {
    sent.clear();
    CXDrv* driver = nullptr;
    module_.exports().factory(&driver, 77, 0, Keep, 0);
    EXPECT_NE(driver, nullptr);
    driver->SetAddress(1, kAddress, 0);
    uint8_t preset = 1;
    driver->Control(code, &preset, 1);
    driver->Control(TARVEX_CODE_STOP, nullptr, 0);
    driver->Release();
    return sent.empty() ? FrameBytes{} : sent.back();
  }

  testing::TempDir dir_;  // the module's ini/ lands here
  HostModule module_{testing::ModulePath(), ""};
};

TEST_F(GroupTable, EveryPlaceStopsEachGroupWithTheRowsStopFrame) {
  const std::vector<std::vector<uint8_t>> captured =
      CaptureStopFrames(module_.exports(), 77, 1, kAddress);
  ASSERT_EQ(captured.size(), kMoveGroups.size());
  for (const GroupRow& row : kGroupRows) {
    SCOPED_TRACE(row.name + std::string(" ") + std::to_string(row.command));
    const FrameBytes stop = RowStop(row);
    const int code = row.command == kStopCommand ? TARVEX_CODE_STOP : FirstCodeOf(row.command);
    ASSERT_NE(code, 0) << "a group no code sends";
    EXPECT_EQ(ModuleStopAfter(code), stop) << "the module, after code " << code;

    const DecodedFrame decoded = DecodeFrame(stop);
    EXPECT_TRUE(decoded.reading.code == TARVEX_CODE_STOP ||
                decoded.reading.otherCode == TARVEX_CODE_STOP);
    EXPECT_EQ(decoded.reading.group, FindGroup(row.stop)->name);
    EXPECT_EQ(serve::Classify(stop), serve::FrameKind::kStop);
    if (row.moves == 0) continue;

    EXPECT_EQ(decoded.reading.group, row.name);
    EXPECT_EQ(serve::StopFrame(kAddress, row.command), stop) << "the server";
    const auto group = std::find_if(kMoveGroups.begin(), kMoveGroups.end(),
                                    [&](const MoveGroup& g) { return g.command == row.command; });
    ASSERT_NE(group, kMoveGroups.end()) << "the tool's session has no such group";
    const std::vector<uint8_t>& way = captured[static_cast<size_t>(group - kMoveGroups.begin())];
    EXPECT_EQ(std::vector<uint8_t>(stop.begin(), stop.end()), way) << "the session's way out";
  }
}

}  // namespace
}  // namespace tarvex::cli
