// SPDX-License-Identifier: Apache-2.0
// PtzDrv: the driver for one camera head, the module's only CXDrv.
//
// The host owns a PtzDrv from FactroyCXDrv until Release. Host threads may
// call its operations concurrently (and a tour worker calls Control from its
// own thread), so the fields that Control reads and writes are atomics of
// their plain width, accessed relaxed: each is read and written whole, and
// nothing else is ordered by them.
#ifndef TARVEX_DRIVER_PTZ_DRV_H
#define TARVEX_DRIVER_PTZ_DRV_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/thread.h"
#include "protocol/frame_table.h"
#include "tarvex/tarvex.h"

namespace tarvex {

struct TourState;

class PtzDrv final : public CXDrv {
 public:
  // The speed a camera has when the settings file holds none for it: both
  // bytes 78.
  static constexpr uint16_t kDefaultSpeed = 20046;

  PtzDrv(uint64_t deviceId, SendProc send, uint16_t speed) noexcept;

  // Driver memory comes from here and goes back through operator delete; a
  // test can make the allocation fail (platform/testing.h).
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory) noexcept;

  void Release() noexcept override;
  void Reserved1() noexcept override;
  void* GetInstance() noexcept override;
  int SetAddress(int channel, int address, int third) noexcept override;
  int Reserved4(int, int) noexcept override;
  int Reserved5(int, int) noexcept override;
  int Reserved6(int, int) noexcept override;
  int Control(int code, void* param, int length) noexcept override;
  void* GetParam(int kind, int second) noexcept override;
#if TARVEX_DELETING_DESTRUCTOR_SLOT
  void* DeletingDestructor(unsigned flags) noexcept override;
#endif
  ~PtzDrv();

  uint64_t DeviceId() const noexcept { return deviceId; }
  uint16_t Speed() const noexcept { return SpeedWord.load(std::memory_order_relaxed); }
  void SetSpeed(uint16_t speed) noexcept { SpeedWord.store(speed, std::memory_order_relaxed); }
  int LastCommand() const noexcept { return lastCommand.load(std::memory_order_relaxed); }
  uint32_t AddressWord() const noexcept { return addressWord.load(std::memory_order_relaxed); }

 private:
  // Sends the frame of kCode (protocol/control.cpp); one of these per code
  // below protocol::kCodeLimit, which Control picks by index. They take
  // Control's own arguments, so that Control jumps to them with its
  // registers as they are.
  template <int kCode>
  static int SendCode(PtzDrv& driver, int code, void* param, int length) noexcept;
  struct Senders;
  // Codes 160, 161, 162 and the unsupported codes above the frame codes.
  int RunOtherCode(int code, void* param, int length) noexcept;
  int SetSpeedAndResend(const unsigned char* param, int length) noexcept;
  // Builds kCode's frame and hands it to SendProc; SendCode adds the
  // lastCommand record.
  template <int kCode>
  [[gnu::always_inline]] static PtzDrv* SendFrameOf(PtzDrv& driver, const void* param) noexcept;
  // Code 25's frame exactly as SendCode sends it, without the record, which
  // a tour step makes itself (SendTourRecall).
  void SendPresetRecallFrame(const unsigned char* param) noexcept;
  // The preset tour (tour/tour.cpp). StartTour gives 0 (started, or the
  // running worker handed the new list), 2 (no list, or an empty one:
  // nothing changed) or 3 (no worker could be made: the new list is held
  // when it could be copied, and no worker runs). StopTour ends the worker
  // and releases the tour; it returns within 10 ms plus a 1000 ms allowance
  // whatever the host's SendProc does. Both may be called from any thread,
  // at the same time: the tour control lock serialises them, and is never
  // held while they wait for a worker. Called on a worker's own thread (from
  // inside SendProc), StopTour only tells that worker to stop and returns
  // true: the worker ends once its step returns, and a later stop from
  // another thread waits for it.
  int StartTour(const unsigned char* block) noexcept;
  bool StopTour() noexcept;
  bool StartTourWorker(TourState& state) noexcept;
  platform::Lock* TourControlLock() noexcept;
  void RetireCurrentTour() noexcept;
  void ReapEndedTours() noexcept;
  void CloseRetiredTours() noexcept;
  // A tour step's code 25: the host's frame path, then the lastCommand
  // record unless the step's stop has given up on it meanwhile.
  void SendTourRecall(TourState& state, uint8_t preset) noexcept;
  static unsigned TourWorker(void* state) noexcept;
  // The host holds one reference from creation to Release, each tour worker
  // one for its whole life; the last to let go destroys the driver. A worker
  // that StopTour could not wait for so frees the driver itself once it is
  // back from SendProc. The counter and the flag come by address, not
  // through the driver, which a host's delete may have ended by then.
  static void DropReference(PtzDrv* driver, std::atomic<int>* references,
                            const std::atomic<bool>* deletedByHost) noexcept;

  // The fields follow the driver's definition, in its order and with its
  // names (SpeedWord capitalised as hosts know it from GetParam kind 1).
  //
  // spare1 to spare8 are words the definition lists with the initial values
  // below but gives no use: nothing in the module reads them and hosts
  // cannot reach them (they see only the table of operations). They are
  // kept so that the object stays the defined one; dropping them would
  // change no behaviour and save their 28 bytes per driver. spare1, spare3 and
  // spare8 are defined as never set, and are not.
  uint32_t spare1;
  uint32_t spare2 = 0;
  uint32_t spare3;
  // The camera's key in the settings file; set once at creation.
  uint64_t deviceId;
  uint16_t spare4 = 1;
  uint16_t spare5 = 0;
  uint32_t spare6 = 0;
  uint32_t spare7 = 1;
  // A buffer the definition has the driver own and its destructor release.
  // No operation sets it, so it stays null and the release is of nothing;
  // it is kept with the spare words, for the same reason.
  unsigned char* ownedBuffer = nullptr;
  // High 16 bits the channel, low 16 bits the device address.
  std::atomic<uint32_t> addressWord{0};
  uint32_t spare8;
  // The code of the last frame, read by the stop and by code 160. A fresh
  // driver has nothing to stop: its first stop sends command 0x00.
  std::atomic<int32_t> lastCommand{TARVEX_CODE_STOP};
  std::atomic<uint16_t> SpeedWord;
  // The tour's list, stop event and lock, shared with its worker; null while
  // no list is held. Guarded by tourControl, like retiredTours.
  TourState* tourState = nullptr;
  // The worker; not null from a successful start until StopTour. Its address
  // is what GetParam kind 2 gives: written under tourControl, read by the
  // host at any time.
  std::atomic<platform::ThreadHandle> tourThread{nullptr};
  // The host's callback, set once at creation: every frame goes out through
  // it.
  SendProc sendProc;
  // The host's reference and each tour worker's (DropReference).
  std::atomic<int> references{1};
  // Made by the first StartTour; serialises the tour's start and stop.
  std::atomic<platform::Lock*> tourControl{nullptr};
  // Workers that stopped themselves, still to be waited for and closed.
  TourState* retiredTours = nullptr;
  // Which way the destructor was reached (see ~PtzDrv): set by
  // DropReference before its delete, or by a host's delete before the host's
  // reference goes.
  std::atomic<bool> lastReferenceGone{false};
  std::atomic<bool> deletedByHost{false};

  static_assert(std::atomic<platform::ThreadHandle>::is_always_lock_free &&
                    sizeof(std::atomic<platform::ThreadHandle>) == sizeof(platform::ThreadHandle),
                "GetParam kind 2 hands the host a plain thread handle location");
  static_assert(std::atomic<uint16_t>::is_always_lock_free &&
                    sizeof(std::atomic<uint16_t>) == sizeof(uint16_t),
                "GetParam kind 1 hands the host a plain 16-bit location");
  static_assert(std::atomic<uint32_t>::is_always_lock_free &&
                    sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
                "addressWord is read and written whole");
  static_assert(std::atomic<int32_t>::is_always_lock_free &&
                    sizeof(std::atomic<int32_t>) == sizeof(int32_t),
                "lastCommand is read and written whole");
};

}  // namespace tarvex

#endif  // TARVEX_DRIVER_PTZ_DRV_H
