// SPDX-License-Identifier: Apache-2.0
// The server's pure parts: its configuration, the frame queue's rules and
// what it knows of each camera's moving groups, what it holds for a
// client.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "serve/camera_state.h"
#include "serve/frame_queue.h"
#include "serve/operations.h"
#include "serve/out_buffer.h"
#include "serve/preset_book.h"
#include "serve/serve_config.h"
#include "serve/state_file.h"
#include "wire/errors.h"

namespace tarvex::cli::serve {
namespace {

using namespace std::chrono_literals;

// A folder of its own under the system's temporary folder, removed after.
class ScratchFolder {
 public:
  ScratchFolder()
      : path_((std::filesystem::temp_directory_path() /
               ("tarvex-serve-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                  .string()) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(ServeConfig, ReadsTheServeSectionAndEveryCamera) {
  const ServeConfig config = ParseConfig(
      "# the lobby line\n"
      "[serve]\n"
      "port = /dev/ttyUSB0\n"
      "listen = 127.0.0.1:4750\n"
      "hold_ms = 400\n"
      "\n"
      "[camera lobby]\n"
      "id = 5\n"
      "address = 0x17\n"
      "home = 3   \n"
      "tour = 3:0x4E4E:5 4:0x4E4E:5\n"
      "tour_resume = 30\n"
      "; a second head\n"
      "[camera yard]\n"
      "id = 18446744073709551615\n"
      "address = 24\n"
      "channel = 7\n",
      "serve.ini");
  EXPECT_EQ(config.port, "/dev/ttyUSB0");
  EXPECT_EQ(config.listen, "127.0.0.1:4750");
  EXPECT_EQ(config.holdMs, 400);
  ASSERT_EQ(config.cameras.size(), 2u);
  const CameraConfig& lobby = config.cameras[0];
  EXPECT_EQ(lobby.name, "lobby");
  EXPECT_EQ(lobby.deviceId, 5u);
  EXPECT_EQ(lobby.address, 0x17);
  EXPECT_EQ(lobby.channel, 1);
  EXPECT_EQ(lobby.home, 3);
  EXPECT_EQ(lobby.tour, (std::vector<std::string>{"3:0x4E4E:5", "4:0x4E4E:5"}));
  EXPECT_DOUBLE_EQ(lobby.tourResumeSeconds, 30);
  const CameraConfig& yard = config.cameras[1];
  EXPECT_EQ(yard.deviceId, 18446744073709551615u);
  EXPECT_EQ(yard.channel, 7);
  EXPECT_EQ(yard.home, -1);
  EXPECT_DOUBLE_EQ(yard.tourResumeSeconds, 0);
}

TEST(ServeConfig, RefusesWhatATechnicianMightGetWrongWithTheLine) {
  const struct {
    const char* name;
    const char* text;
    const char* says;
  } cases[] = {
      {"unknown key", "[camera a]\nid=1\naddress=1\nspeed=3\n", "serve.ini:4: unknown key speed"},
      {"no address", "[camera a]\nid=1\n", "camera a needs both id and address"},
      {"address range", "[camera a]\nid=1\naddress=256\n", "serve.ini:3"},
      {"bad tour", "[camera a]\nid=1\naddress=1\ntour=3:1\n", "serve.ini:4: tour"},
      {"same name", "[camera a]\nid=1\naddress=1\n[camera a]\nid=2\naddress=2\n", "named twice"},
      {"same head", "[camera a]\nid=1\naddress=1\n[camera b]\nid=2\naddress=1\n",
       "same channel and address"},
      {"same id", "[camera a]\nid=1\naddress=1\n[camera b]\nid=1\naddress=2\n", "same identifier"},
      {"key outside", "port=/dev/ttyS0\n", "outside a section"},
      {"unknown section", "[line]\n", "unknown section [line]"},
      {"bad name", "[camera a b]\n", "serve.ini:1"},
      {"no equals", "[serve]\nport\n", "serve.ini:2: expected KEY = VALUE"},
      {"hold too short", "[serve]\nhold_ms=5\n", "serve.ini:2"},
      {"not yes or no", "[onvif]\ndiscovery = maybe\n",
       "serve.ini:2: discovery: 'maybe' is not yes or no"},
      {"onvif key in serve", "[serve]\naddress = 1.2.3.4:80\n", "unknown key address in [serve]"},
      {"serve key in onvif", "[onvif]\nport = /dev/ttyS0\n", "unknown key port in [onvif]"},
      {"no such section", "[ONVIF]\n",
       "the sections are [serve], [onvif], [mqtt], [http] and [camera NAME]"},
      {"stream not RTSP", "[camera a]\nid=1\naddress=1\nstream=http://x/1\n",
       "serve.ini:4: stream: 'http://x/1' is not a rtsp:// URI"},
      {"stream with a space", "[camera a]\nid=1\naddress=1\nstream=rtsp://x/a b\n",
       "serve.ini:4: stream"},
      {"snapshot not HTTP", "[camera a]\nid=1\naddress=1\nsnapshot=rtsp://x/1\n",
       "serve.ini:4: snapshot"},
      {"resolution", "[camera a]\nid=1\naddress=1\nresolution=1920\n", "not WIDTHxHEIGHT"},
      {"resolution too small", "[camera a]\nid=1\naddress=1\nresolution=8x8\n", "serve.ini:4"},
      {"encoding", "[camera a]\nid=1\naddress=1\nencoding=MPEG4\n", "not H264, H265 or JPEG"},
      {"ptz timeout too short", "[camera a]\nid=1\naddress=1\nptz_timeout=0.05\n", "0.1 to 3600"},
      {"speed curve", "[camera a]\nid=1\naddress=1\nspeed_curve=0\n", "0.25 to 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseConfig(c.text, "serve.ini");
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos) << error.what();
    }
  }
}

TEST(ServeConfig, WhatOnvifClientsSeeOfACamera) {
  const ServeConfig config = ParseConfig(
      "[camera lobby]\nid = 5\naddress = 1\nstream = rtsp://10.0.0.9:554/ch1?a=1&b=2\n"
      "snapshot = http://10.0.0.9/snap.jpg\nresolution = 704x576\nencoding = H265\n"
      "ptz_timeout = 2.5\nspeed_curve = 2\n"
      "[camera yard]\nid = 6\naddress = 2\n",
      "serve.ini");
  const CameraConfig& lobby = config.cameras[0];
  EXPECT_EQ(lobby.stream, "rtsp://10.0.0.9:554/ch1?a=1&b=2");
  EXPECT_EQ(lobby.snapshot, "http://10.0.0.9/snap.jpg");
  EXPECT_EQ(lobby.videoWidth, 704);
  EXPECT_EQ(lobby.videoHeight, 576);
  EXPECT_EQ(lobby.encoding, "H265");
  EXPECT_EQ(lobby.ptzTimeoutMs, 2500);
  EXPECT_DOUBLE_EQ(lobby.speedCurve, 2);
  // The documented defaults.
  const CameraConfig& yard = config.cameras[1];
  EXPECT_TRUE(yard.stream.empty());
  EXPECT_EQ(yard.videoWidth, 1920);
  EXPECT_EQ(yard.videoHeight, 1080);
  EXPECT_EQ(yard.encoding, "H264");
  EXPECT_EQ(yard.ptzTimeoutMs, 5000);
  EXPECT_DOUBLE_EQ(yard.speedCurve, 1);
}

TEST(ServeConfig, CameraSpecsFromTheCommandLine) {
  const CameraConfig short_ = ParseCameraSpec("lobby=5:0x17");
  EXPECT_EQ(short_.name, "lobby");
  EXPECT_EQ(short_.deviceId, 5u);
  EXPECT_EQ(short_.address, 0x17);
  EXPECT_EQ(short_.channel, 1);
  EXPECT_EQ(ParseCameraSpec("y=6:24:9").channel, 9);
  for (const char* bad : {"lobby", "=5:1", "a=5", "a=5:1:2:3", "a=x:1", "a=5:300", "a b=5:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseCameraSpec(bad), UsageError);
  }
}

TEST(ServeConfig, TheDefaultSocketFollowsTheRuntimeFolder) {
  EXPECT_EQ(DefaultSocketPath("/run/user/1000"), "/run/user/1000/tarvex/serve.sock");
  EXPECT_EQ(DefaultSocketPath(""), "/run/tarvex/serve.sock");
  EXPECT_EQ(DefaultSocketPath(nullptr), "/run/tarvex/serve.sock");
}

FrameBytes Frame(int address, uint8_t command, uint8_t d1, uint8_t d2 = 0, uint8_t d3 = 0) {
  FrameBytes frame{kSync, static_cast<uint8_t>(address), command, d1, d2, d3, 0};
  frame[6] = FrameChecksum(frame);
  return frame;
}

QueuedFrame Queued(int camera, const FrameBytes& bytes) {
  QueuedFrame frame;
  frame.camera = camera;
  frame.bytes = bytes;
  frame.kind = Classify(bytes);
  return frame;
}

std::vector<FrameBytes> Drain(FrameQueue& queue) {
  std::vector<FrameBytes> out;
  while (auto frame = queue.Pop(Clock::now())) out.push_back(frame->bytes);
  return out;
}

TEST(FrameQueue, ClassifiesByTheFramesBytes) {
  EXPECT_EQ(Classify(Frame(1, 0x80, 4, 49, 49)), FrameKind::kMove);
  EXPECT_EQ(Classify(Frame(1, 0x81, 0x20)), FrameKind::kMove);
  EXPECT_EQ(Classify(Frame(1, 0x80, 0)), FrameKind::kStop);
  EXPECT_EQ(Classify(Frame(1, 0x81, 0)), FrameKind::kStop);
  EXPECT_EQ(Classify(Frame(1, 0x00, 0)), FrameKind::kStop);
  EXPECT_EQ(Classify(Frame(1, 0x82, 3)), FrameKind::kOther);
  EXPECT_EQ(StopFrame(0x17, 0x80), Frame(0x17, 0x80, 0));
  EXPECT_EQ(StopFrame(0x17, 0x80)[6], 0x97);
}

// One row per rule: the frames pushed in order, and the order the line
// gets them in.
struct QueueCase {
  const char* name;
  std::vector<std::pair<int, FrameBytes>> pushed;
  std::vector<FrameBytes> written;
};

TEST(FrameQueue, TheSharingRules) {
  const FrameBytes up0 = Frame(1, 0x80, 4, 49, 49);
  const FrameBytes left0 = Frame(1, 0x80, 2, 49, 49);
  const FrameBytes zoom0 = Frame(1, 0x81, 0x20);
  const FrameBytes stop0 = Frame(1, 0x80, 0);
  const FrameBytes none0 = Frame(1, 0x00, 0);
  const FrameBytes p1 = Frame(2, 0x82, 1);
  const FrameBytes p2 = Frame(2, 0x82, 2);
  const FrameBytes p3 = Frame(2, 0x82, 3);
  const FrameBytes up2 = Frame(3, 0x80, 4, 49, 49);
  const QueueCase cases[] = {
      {"a stop overtakes its camera's queued frames and the other cameras'",
       {{1, p1}, {1, p2}, {0, Frame(1, 0x82, 9)}, {0, stop0}},
       {stop0, Frame(1, 0x82, 9), p1, p2}},
      {"a stop drops its camera's queued move of the group", {{0, up0}, {0, stop0}}, {stop0}},
      {"a stop of another group leaves the move",
       {{0, up0}, {0, Frame(1, 0x81, 0)}},
       {Frame(1, 0x81, 0), up0}},
      {"the stop of a driver that knew no move drops every move",
       {{0, up0}, {0, zoom0}, {0, none0}},
       {none0}},
      {"a newer move replaces the older one in its place",
       {{0, up0}, {1, p1}, {0, left0}},
       {left0, p1}},
      {"moves of two groups both stay", {{0, up0}, {0, zoom0}}, {up0, zoom0}},
      {"the same stop twice goes once", {{0, stop0}, {0, stop0}}, {stop0}},
      {"cameras take turns", {{1, p1}, {1, p2}, {1, p3}, {2, up2}}, {p1, up2, p2, p3}},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue queue(3, 8);
    for (const auto& [camera, bytes] : c.pushed) queue.Push(Queued(camera, bytes));
    EXPECT_EQ(Drain(queue), c.written);
  }
}

// A stop sent in case (its group not known to move) waits behind the stops
// that are needed, and counts for nobody's hold; asked for as needed, it
// moves up.
TEST(FrameQueue, ASpareStopGoesBehindTheStopsThatAreNeeded) {
  const FrameBytes lens0 = Frame(1, 0x81, 0);
  const FrameBytes pan8e0 = Frame(1, 0x8E, 0);
  const FrameBytes stop1 = Frame(2, 0x80, 0);
  auto spare = [](int camera, const FrameBytes& bytes) {
    QueuedFrame frame = Queued(camera, bytes);
    frame.spare = true;
    return frame;
  };
  FrameQueue queue(2, 8);
  queue.Push(spare(0, lens0));
  queue.Push(spare(0, pan8e0));
  queue.Push(Queued(1, stop1));
  EXPECT_EQ(queue.StopsWaiting(), 1u);
  EXPECT_EQ(Drain(queue), (std::vector<FrameBytes>{stop1, lens0, pan8e0}));

  queue.Push(spare(0, lens0));
  queue.Push(Queued(1, stop1));
  queue.Push(Queued(0, lens0));
  queue.Push(spare(0, lens0));  // already waiting as needed
  EXPECT_EQ(queue.StopsWaiting(), 2u);
  EXPECT_EQ(Drain(queue), (std::vector<FrameBytes>{stop1, lens0}));
}

TEST(FrameQueue, IsBoundedAndCountsWhatItDropsButNeverAStop) {
  FrameQueue queue(2, 3);
  for (int preset = 1; preset <= 5; ++preset)
    queue.Push(Queued(0, Frame(1, 0x82, static_cast<uint8_t>(preset))));
  for (int i = 0; i < 4; ++i) queue.Push(Queued(0, Frame(1, 0x80, 0)));
  queue.Push(Queued(0, Frame(1, 0x81, 0)));
  EXPECT_EQ(queue.Dropped(0), 2u);
  EXPECT_EQ(queue.Dropped(1), 0u);
  // The newest presets are kept; both stops are there.
  EXPECT_EQ(Drain(queue),
            (std::vector<FrameBytes>{Frame(1, 0x80, 0), Frame(1, 0x81, 0), Frame(1, 0x82, 3),
                                     Frame(1, 0x82, 4), Frame(1, 0x82, 5)}));
}

TEST(FrameQueue, ALostLineDropsWhatWaitsAndRefusesMoreUntilItIsBack) {
  FrameQueue queue(1, 8);
  queue.Push(Queued(0, Frame(1, 0x82, 1)));
  queue.Push(Queued(0, Frame(1, 0x80, 0)));
  queue.SetDown(true);
  EXPECT_EQ(queue.Dropped(0), 2u);
  EXPECT_EQ(queue.Push(Queued(0, Frame(1, 0x82, 2))), FrameQueue::Pushed::kRefused);
  EXPECT_TRUE(Drain(queue).empty());
  queue.SetDown(false);
  EXPECT_EQ(queue.Push(Queued(0, Frame(1, 0x82, 3))), FrameQueue::Pushed::kQueued);
  EXPECT_EQ(Drain(queue).size(), 1u);
}

TEST(FrameQueue, ATourWorkerWaitsForRoomUntilTheHostCallsOrTheLineTakesAFrame) {
  FrameQueue queue(1, 1);
  queue.Push(Queued(0, Frame(1, 0x82, 1)));
  std::atomic<bool> hostCalling{false};
  // Full: the wait runs out.
  EXPECT_FALSE(queue.WaitForRoom(0, Clock::now() + 20ms, &hostCalling));
  // The host's call ends the wait at once, well before its limit.
  std::thread host([&] {
    std::this_thread::sleep_for(20ms);
    hostCalling = true;
    queue.Nudge();
  });
  const auto started = Clock::now();
  EXPECT_FALSE(queue.WaitForRoom(0, Clock::now() + 30s, &hostCalling));
  EXPECT_LT(Clock::now() - started, 10s);
  host.join();
  // A frame taken by the line makes room.
  hostCalling = false;
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    queue.Pop(Clock::now());
  });
  EXPECT_TRUE(queue.WaitForRoom(0, Clock::now() + 30s, &hostCalling));
  writer.join();
}

// Two groups' launch stops for each of three cameras at addresses 1 to 3.
std::vector<QueuedFrame> LaunchStops() {
  std::vector<QueuedFrame> stops;
  for (int camera = 0; camera < 3; ++camera) {
    for (uint8_t group : {0x80, 0x81}) {
      QueuedFrame stop = Queued(camera, StopFrame(camera + 1, group));
      stop.launch = true;
      stops.push_back(stop);
    }
  }
  return stops;
}

TEST(FrameQueue, EachCamerasFramesFollowItsLaunchStops) {
  const FrameBytes s0a = StopFrame(1, 0x80), s0b = StopFrame(1, 0x81);
  const FrameBytes s1a = StopFrame(2, 0x80), s1b = StopFrame(2, 0x81);
  const FrameBytes s2a = StopFrame(3, 0x80), s2b = StopFrame(3, 0x81);
  const FrameBytes p1 = Frame(1, 0x82, 1), p2 = Frame(1, 0x82, 2), p3 = Frame(1, 0x82, 3);
  const FrameBytes q = Frame(2, 0x82, 4), r = Frame(3, 0x82, 5);
  const QueueCase cases[] = {
      {"nothing asked: the stops in camera order", {}, {s0a, s0b, s1a, s1b, s2a, s2b}},
      {"a frame waits for its camera's stops, which move ahead",
       {{2, r}},
       {s2a, s2b, r, s0a, s0b, s1a, s1b}},
      {"a camera whose stops are out takes every other turn",
       {{0, p1}, {0, p2}, {0, p3}},
       {s0a, s0b, p1, s1a, p2, s1b, p3, s2a, s2b}},
      {"cameras asked for go in the order asked",
       {{2, r}, {1, q}},
       {s2a, s2b, r, s1a, s1b, q, s0a, s0b}},
      {"a stop the launch writes anyway goes once", {{1, s1a}}, {s1a, s1b, s0a, s0b, s2a, s2b}},
      {"a stop drops the move queued behind the launch",
       {{2, Frame(3, 0x80, 4, 49, 49)}, {2, s2a}},
       {s2a, s2b, s0a, s0b, s1a, s1b}},
  };
  for (const QueueCase& c : cases) {
    SCOPED_TRACE(c.name);
    FrameQueue queue(3, 8);
    queue.Launch(LaunchStops());
    for (const auto& [camera, bytes] : c.pushed) queue.Push(Queued(camera, bytes));
    EXPECT_EQ(Drain(queue), c.written);
  }
}

TEST(FrameQueue, TheLaunchSaysWhenACamerasStopsAreOutAndALostLineEndsIt) {
  FrameQueue queue(3, 8);
  queue.SetDown(true);
  queue.Launch(LaunchStops());
  EXPECT_TRUE(queue.Launching(1));
  EXPECT_EQ(queue.LaunchStopsLeft(), 6u);
  // A stop pushed now waits for the one queued and for a launch stop in
  // each of their turns.
  queue.Push(Queued(0, StopFrame(1, 0x8E)));
  EXPECT_EQ(queue.StopsWaiting(), 3u);
  std::vector<int> last;
  while (auto frame = queue.Pop(Clock::now()))
    if (frame->lastOfLaunch) last.push_back(frame->camera);
  EXPECT_EQ(last, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(queue.Launching(1));
  EXPECT_TRUE(queue.Empty());

  queue.Launch(LaunchStops());
  queue.Push(Queued(1, Frame(2, 0x82, 1)));
  EXPECT_FALSE(queue.Empty());
  queue.SetDown(true);
  EXPECT_TRUE(queue.Empty());
  EXPECT_FALSE(queue.Launching(0));
}

// A tour worker's wait for room counts from when its camera's stops are
// out: until then none of its frames can go.
TEST(FrameQueue, ATourWorkerWaitsWhileItsCamerasLaunchStopsGoOut) {
  FrameQueue queue(3, 1);
  queue.Launch(LaunchStops());
  queue.Push(Queued(2, Frame(3, 0x82, 1)));
  std::atomic<bool> hostCalling{false};
  std::thread writer([&] {
    std::this_thread::sleep_for(60ms);
    while (queue.Pop(Clock::now())) {
    }
  });
  const auto started = Clock::now();
  EXPECT_TRUE(queue.WaitForRoom(2, Clock::now() + 10ms, &hostCalling));
  EXPECT_GE(Clock::now() - started, 50ms);
  writer.join();
}

// Only stops are left at shutdown.
TEST(FrameQueue, KeepOnlyStopsDropsTheRest) {
  FrameQueue queue(2, 8);
  queue.Push(Queued(0, Frame(1, 0x82, 1)));
  queue.Push(Queued(1, Frame(2, 0x80, 4, 49, 49)));
  queue.Push(Queued(1, StopFrame(2, 0x81)));
  queue.KeepOnlyStops();
  EXPECT_EQ(Drain(queue), (std::vector<FrameBytes>{StopFrame(2, 0x81)}));
}

TEST(FrameQueue, PopWaitsForAFrameOrItsTime) {
  FrameQueue queue(1, 8);
  const auto started = Clock::now();
  EXPECT_FALSE(queue.Pop(Clock::now() + 30ms).has_value());
  EXPECT_GE(Clock::now() - started, 30ms);
  std::thread pusher([&] {
    std::this_thread::sleep_for(20ms);
    queue.Push(Queued(0, Frame(1, 0x82, 1)));
  });
  EXPECT_TRUE(queue.Pop(Clock::now() + 30s).has_value());
  pusher.join();
  queue.Close();
  EXPECT_FALSE(queue.Pop(Clock::now() + 30s).has_value());
}

TEST(CameraState, TheGroupOfEachCodeIsItsFramesCommandByte) {
  const struct {
    int code;
    uint8_t group;
  } rows[] = {
      {0, 0},   {1, 0x80}, {8, 0x80}, {9, 0x8E}, {10, 0x81}, {15, 0x81},
      {16, 0},  {17, 0},   {25, 0},   {26, 0},   {27, 0},    {160, 0},
      {161, 0}, {162, 0},  {-1, 0},   {0x8E, 0}, {0x80, 0},
  };
  for (const auto& row : rows) EXPECT_EQ(GroupOfCode(row.code), row.group) << "code " << row.code;
}

TEST(CameraState, GroupsTheirOwnersAndTheDriversOwnStop) {
  CameraState state;
  state.Commanded(1, 7);   // up: pan and tilt, client 7
  state.Commanded(12, 8);  // a lens code, client 8
  EXPECT_EQ(state.Moving(), (std::vector<uint8_t>{kMoveGroup, kLensGroup}));
  EXPECT_EQ(state.OwnedBy(7), (std::vector<uint8_t>{kMoveGroup}));
  // The driver's stop reaches the lens, its last group; the move needs a
  // frame of its own.
  CameraState::StopPlan plan = state.PlanStop(state.Moving());
  EXPECT_TRUE(plan.driverStop);
  EXPECT_EQ(plan.ownFrames, (std::vector<uint8_t>{kMoveGroup}));
  // The last command wins the group.
  state.Commanded(3, 8);
  EXPECT_TRUE(state.OwnedBy(7).empty());
  state.Commanded(16, 8);  // stops the move, the driver's last group
  EXPECT_EQ(state.Moving(), (std::vector<uint8_t>{kLensGroup}));
  // A recall ends a pan or tilt move and leaves the driver's stop reaching
  // no moving group.
  state.Commanded(2, 8);
  state.Commanded(25, 8);
  EXPECT_EQ(state.Moving(), (std::vector<uint8_t>{kLensGroup}));
  plan = state.PlanStop(state.Moving());
  EXPECT_FALSE(plan.driverStop);
  EXPECT_EQ(plan.ownFrames, (std::vector<uint8_t>{kLensGroup}));
}

TEST(CameraState, AHeldMoveRunsOutUnlessRefreshedWithTheSameMove) {
  CameraState state;
  const TimePoint t0{};
  state.Held(1, 7, t0 + 250ms);
  EXPECT_EQ(state.NextDeadline(), t0 + 250ms);
  EXPECT_TRUE(state.Expired(t0 + 249ms).empty());
  EXPECT_TRUE(state.Refresh(1, 7, t0 + 500ms));
  EXPECT_TRUE(state.Expired(t0 + 400ms).empty());
  EXPECT_EQ(state.Expired(t0 + 500ms), (std::vector<uint8_t>{kMoveGroup}));
  // Another direction is a new move, not a refresh.
  EXPECT_FALSE(state.Refresh(2, 7, t0 + 600ms));
  // A plain command on the group ends the hold: it no longer runs out.
  state.Commanded(2, 9);
  EXPECT_FALSE(state.NextDeadline().has_value());
  EXPECT_FALSE(state.Refresh(2, 9, t0 + 600ms));
  state.Stopped({kMoveGroup});
  EXPECT_TRUE(state.Moving().empty());
}

// What waits for a client comes out whole and in order, whatever the
// block edges, and what it holds is its blocks: freed as they are sent.
TEST(ServeOutBuffer, HoldsWholeBlocksAndFreesThemAsTheyAreSent) {
  constexpr size_t kBlock = OutBuffer::kBlock;
  constexpr size_t kHeld = kBlock + sizeof(void*);  // a block as allocated
  const struct {
    const char* name;
    std::vector<size_t> appends;
    size_t blocks;  // held after the appends
    size_t sent;    // then consumed
    size_t blocksAfter;
  } cases[] = {
      {"one short line", {100}, 1, 40, 1},
      {"lines that fill a block exactly", {kBlock / 2, kBlock / 2}, 1, kBlock - 1, 1},
      {"a line over a block's edge", {kBlock - 10, 20}, 2, kBlock, 1},
      {"one line of three blocks", {3 * kBlock - 5}, 3, 2 * kBlock + 1, 1},
      {"everything sent", {500, 9000}, 3, 9500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutBuffer out;
    std::string expected;
    for (size_t size : c.appends) {
      const std::string text(size, static_cast<char>('a' + expected.size() % 26));
      const size_t predicted = out.HeldAfter(text.size());
      out.Append(text);
      EXPECT_EQ(out.Held(), predicted) << "HeldAfter";
      expected += text;
    }
    EXPECT_EQ(out.Held(), c.blocks * kHeld);
    EXPECT_EQ(out.Size(), expected.size());
    out.Consume(c.sent);
    EXPECT_EQ(out.Held(), c.blocksAfter * kHeld);
    std::string left;
    for (const OutBuffer::Piece& piece : out.Pieces(64)) left.append(piece.data, piece.size);
    EXPECT_EQ(left, expected.substr(c.sent));
  }
}

// A gather write takes a bounded number of pieces, and what is appended
// meanwhile leaves the pieces given out where they were.
TEST(ServeOutBuffer, PiecesStayPutWhileMoreIsAppended) {
  OutBuffer out;
  out.Append(std::string(5 * OutBuffer::kBlock, 'x'));
  const std::vector<OutBuffer::Piece> first = out.Pieces(2);
  ASSERT_EQ(first.size(), 2u);
  out.Append(std::string(3 * OutBuffer::kBlock, 'y'));
  EXPECT_EQ(out.Pieces(64)[0].data, first[0].data);
  EXPECT_EQ(out.Pieces(64).size(), 8u);
}

// A move the server wrote itself: its group moves and runs out as a held
// move, but the driver's stop still reaches the driver's own last group,
// and a client's held move in that direction is a new move, not a refresh.
TEST(CameraState, AMoveTheServerWroteLeavesTheDriversStopWhereItWas) {
  CameraState state;
  const TimePoint t0{};
  state.Commanded(11, 7);  // zoom out through the driver
  state.Wrote(1, 9, t0 + 5s);
  EXPECT_EQ(state.Moving(), (std::vector<uint8_t>{kMoveGroup, kLensGroup}));
  EXPECT_TRUE(state.MovesByOwnFrame(kMoveGroup));
  EXPECT_FALSE(state.MovesByOwnFrame(kLensGroup));
  EXPECT_EQ(state.NextDeadline(), t0 + 5s);
  CameraState::StopPlan plan = state.PlanStop(state.Moving());
  EXPECT_TRUE(plan.driverStop);  // the lens, the driver's last group
  EXPECT_EQ(plan.ownFrames, (std::vector<uint8_t>{kMoveGroup}));
  EXPECT_FALSE(state.Refresh(1, 8, t0 + 6s));
  EXPECT_EQ(state.Expired(t0 + 5s), (std::vector<uint8_t>{kMoveGroup}));
  // The driver's own move on the group makes it the driver's again.
  state.Held(1, 8, t0 + 6s);
  EXPECT_FALSE(state.MovesByOwnFrame(kMoveGroup));
}

TEST(PresetBook, KeepsEveryPresetAndItsNameAcrossRestarts) {
  ScratchFolder dir;
  const std::string path = dir.path() + "/presets.json";
  {
    PresetBook book(path);
    book.Configured("lobby", 9);
    book.Put("lobby", 3, "Door \"A\"");
    book.Put("lobby", 3);  // stored again: the name stays
    book.Put("lobby", 0);
    book.Put("lobby", 200, "Gate");
    book.Put("yard", 0, "x");
    book.Remove("yard", 0);
    EXPECT_EQ(book.Free("lobby"), 1);
    EXPECT_EQ(book.Free("yard"), 0);
  }
  PresetBook again(path);
  EXPECT_EQ(again.Presets("lobby"),
            (std::map<int, std::string>{{0, ""}, {3, "Door \"A\""}, {200, "Gate"}}));
  EXPECT_TRUE(again.Presets("yard").empty());
  // A configured preset is known but not written: the configuration says
  // it again on every start.
  PresetBook fresh(dir.path() + "/other.json");
  fresh.Configured("lobby", 4);
  EXPECT_TRUE(fresh.Has("lobby", 4));
  EXPECT_FALSE(std::ifstream(dir.path() + "/other.json").good());
  fresh.Put("lobby", 5);
  EXPECT_EQ(PresetBook(dir.path() + "/other.json").Presets("lobby"),
            (std::map<int, std::string>{{5, ""}}));
  fresh.Put("lobby", 4, "Stored after all");
  EXPECT_EQ(PresetBook(dir.path() + "/other.json").Presets("lobby").count(4), 1u);
}

TEST(PresetBook, FullRefusesNoNumberItHasAndReadsAnOlderFileOnce) {
  ScratchFolder dir;
  PresetBook full;
  for (int n = 0; n < PresetBook::kPresets; ++n) full.Put("a", n);
  EXPECT_EQ(full.Free("a"), -1);
  // The file earlier versions kept ONVIF's names in has the same form.
  const std::string older = dir.path() + "/onvif-presets.json";
  std::ofstream(older) << R"({"cameras": {"lobby": {"presets": {"2": "Door"}}}})";
  const std::string path = dir.path() + "/presets.json";
  EXPECT_EQ(PresetBook(path, older).Presets("lobby"), (std::map<int, std::string>{{2, "Door"}}));
  PresetBook(path).Put("lobby", 5);  // the new file exists from here on
  std::ofstream(older) << R"({"cameras": {}})";
  EXPECT_EQ(PresetBook(path, older).Presets("lobby").count(5), 1u);
}

TEST(PresetBook, RefusesBadFilesAndKeepsWhatTheHeadHasWhenItCannotWrite) {
  ScratchFolder dir;
  const std::string path = dir.path() + "/presets.json";
  for (const char* bad : {"{", "{\"cameras\": {\"c\": {\"presets\": {\"256\": \"x\"}}}}",
                          "{\"cameras\": {\"c\": {\"presets\": {\"03\": \"x\"}}}}",
                          "{\"cameras\": {\"c\": {\"presets\": {\"3\": 3}}}}", "[]"}) {
    SCOPED_TRACE(bad);
    std::ofstream(path) << bad;
    EXPECT_THROW(PresetBook{path}, StateFileError);
  }
  PresetBook unwritable(dir.path() + "/no/such/folder/presets.json");
  EXPECT_THROW(unwritable.Put("a", 1, "x"), StateFileError);
  EXPECT_TRUE(unwritable.Has("a", 1));  // stored on the head all the same
}

// When the first hold's stop is queued: behind the frame on the line, the
// stops already queued and the stops of the holds due before it.
TEST(CameraState, AHoldsStopIsPlannedBehindWhatIsQueuedAheadOfIt) {
  const TimePoint d{std::chrono::seconds(100)};
  const std::chrono::nanoseconds frame(7291667);
  const auto lead = [&](int frames) { return frame * frames + 1ms; };
  const struct {
    const char* name;
    std::vector<TimePoint> deadlines;
    size_t stopsAhead;
    std::optional<TimePoint> first;
  } cases[] = {
      {"no hold", {}, 3, std::nullopt},
      {"one hold on an idle line", {d}, 0, d - lead(1)},
      {"one hold behind eight stops", {d}, 8, d - lead(9)},
      {"eight holds ending together", std::vector<TimePoint>(8, d), 0, d - lead(8)},
      {"eight together behind two stops", std::vector<TimePoint>(8, d), 2, d - lead(10)},
      {"a later hold far off does not pull the first", {d + 1s, d}, 0, d - lead(1)},
      {"a later hold close behind does", {d, d + 1ms}, 0, d + 1ms - lead(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FirstHoldStop(c.deadlines, c.stopsAhead, frame), c.first);
  }
}

// docs/serve.md's list of operations, read as a client's author reads it:
// "`a`, `b` or `c`, `d` (optional...)" is a needed, one of b and c, and an
// optional d.
std::map<std::string, OperationKeys> DocumentedOperations() {
  std::ifstream in(TARVEX_SERVE_DOC);
  std::map<std::string, OperationKeys> out;
  bool inTable = false;
  const std::regex quoted("`([^`]+)`");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| `op` | Other keys |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    OperationKeys keys;
    std::smatch name;
    if (std::regex_search(cells[0], name, quoted)) keys.name = name[1];
    // Top-level pieces: a comma inside parentheses belongs to its note.
    std::vector<std::string> pieces(1);
    int depth = 0;
    for (char c : cells[1]) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ',' && depth == 0)
        pieces.emplace_back();
      else
        pieces.back() += c;
    }
    for (const std::string& piece : pieces) {
      const size_t note = piece.find('(');
      const std::string head = piece.substr(0, note);
      std::vector<std::string> choice;
      for (std::sregex_iterator it(head.begin(), head.end(), quoted), end; it != end; ++it)
        choice.push_back((*it)[1]);
      if (choice.empty()) continue;
      if (note != std::string::npos && piece.compare(note, 9, "(optional") == 0)
        keys.optional.insert(keys.optional.end(), choice.begin(), choice.end());
      else
        keys.required.push_back(choice);
    }
    out[keys.name] = keys;
  }
  return out;
}

std::string KeysText(const OperationKeys& keys) {
  std::string text = "needs";
  for (const auto& choice : keys.required) {
    text += " [";
    for (const std::string& key : choice) text += " " + key;
    text += " ]";
  }
  text += "; may have";
  std::vector<std::string> optional = keys.optional;
  std::sort(optional.begin(), optional.end());
  for (const std::string& key : optional) text += " " + key;
  return text;
}

// The protocol's document is its contract: an operation without its row
// there, or a row saying other keys, fails.
TEST(ServeOperations, TheTableIsTheDocumentsListOfOperations) {
  const std::map<std::string, OperationKeys> documented = DocumentedOperations();
  ASSERT_FALSE(documented.empty()) << "docs/serve.md lacks its list of operations";
  std::set<std::string> served;
  for (const OperationKeys& keys : JsonOperationKeys()) {
    SCOPED_TRACE(keys.name);
    served.insert(keys.name);
    const auto found = documented.find(keys.name);
    ASSERT_TRUE(found != documented.end()) << "not in docs/serve.md's list of operations";
    EXPECT_EQ(KeysText(found->second), KeysText(keys));
  }
  for (const auto& [name, keys] : documented)
    EXPECT_TRUE(served.count(name) == 1) << name << " is documented but not served";
}

TEST(ServeOperations, KeysMissingOrUnknownAreNamedInPlainWords) {
  const OperationKeys hold{"hold", {{"camera"}, {"command", "code"}}, {"hold_ms"}};
  const OperationKeys bare{"cameras", {}, {}};
  const struct {
    const char* name;
    const OperationKeys& keys;
    nlohmann::json request;
    const char* says;  // empty: no problem
  } cases[] = {
      {"every key it needs", hold, {{"op", "hold"}, {"camera", "a"}, {"command", "up"}}, ""},
      {"the other alternative and an optional key",
       hold,
       {{"op", "hold"}, {"camera", "a"}, {"code", 3}, {"hold_ms", 300}},
       ""},
      {"the keys every request may carry",
       bare,
       {{"op", "cameras"}, {"id", 1}, {"token", "t"}},
       ""},
      {"a needed key missing",
       hold,
       {{"op", "hold"}, {"command", "up"}},
       "\"hold\" needs \"camera\" (a camera's name or identifier)"},
      {"neither alternative",
       hold,
       {{"op", "hold"}, {"camera", "a"}},
       "\"hold\" needs \"command\" (host command words"},
      {"an unknown key",
       hold,
       {{"op", "hold"}, {"camera", "a"}, {"command", "up"}, {"detach", true}},
       "\"hold\" takes no key \"detach\"; besides \"op\", \"id\" and \"token\" it takes "
       "\"camera\", \"command\", \"code\" and \"hold_ms\""},
      {"a key where none is taken",
       bare,
       {{"op", "cameras"}, {"camera", "a"}},
       "\"cameras\" takes no key \"camera\"; it takes only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> problem = KeysProblem(c.keys, c.request);
    if (std::string(c.says).empty()) {
      EXPECT_FALSE(problem) << *problem;
      continue;
    }
    ASSERT_TRUE(problem);
    EXPECT_EQ(problem->rfind(c.says, 0), 0u) << *problem;
  }
}

}  // namespace
}  // namespace tarvex::cli::serve
