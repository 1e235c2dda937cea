// Tarvex PTZ protocol driver: the interface a C++ host application is
// written against. It needs only the C headers <stddef.h> and <stdint.h>, so
// any C++11 compiler can use it, with or without a C++ standard library.
//
// A host loads the module (Tarvex.so on Linux, Tarvex.dll on Windows) at run
// time, looks up the five exports below by name, creates one driver per camera
// with FactroyCXDrv and hands it command codes through CXDrv::Control. The
// driver encodes each code into a 7-byte frame and gives it back through the
// host's SendProc; the host owns the serial line (9600 bit/s, 8N1).
//
// The host's side of the contract:
//
// - Order. Load the module; call the four identification exports in any
//   order; per camera, FactroyCXDrv, SetAddress, then Control as often as
//   needed; Release. Every driver is released before the module is
//   unloaded: the module stops nothing at unload.
//
// - Calling conventions. The exports and SendProc use the C calling
//   convention (__cdecl on 32-bit Windows). The CXDrv members use the
//   compiler's default member convention: on 32-bit Windows that is
//   __thiscall (this in ECX, the callee pops its stack arguments), for MinGW
//   and the Microsoft compiler alike.
//
// - Threads. The exports may be called from any thread. A driver's
//   operations may be called from any host thread; Release must not run
//   concurrently with any other call on the same driver, and codes 161 and
//   162 not concurrently with each other.
//
// - SendProc is entered from the thread that called Control and, while a
//   preset tour runs, from the driver's worker thread, possibly both at the
//   same time; the module holds no lock while it runs. It must not throw or
//   otherwise unwind into the module. It may call Control and GetParam of
//   the driver that called it, but not Release. It must stay a valid
//   function, never null, from FactroyCXDrv until Release.
//
// - A SendProc that hangs. Code 162 and Release wait about 1 s for a worker
//   that is inside SendProc, then return without it: that call may still be
//   running after Release has returned. It sends nothing more once back, but
//   whatever it uses (the host's line, its own data) must stay valid until
//   it returns.
//
// - Settings. FactroyCXDrv reads, and code 160 writes, ini/PTZ.ini below the
//   process's working directory at the time of the call (.\ini\PTZ.ini on
//   Windows). The folder ini is never created: without it, nothing is saved.
//   Control gives no sign of a save that did not happen (no folder, no
//   right to write, another process's save holding the file for more than
//   3 s): code 160 returns 0 whenever it has set the speed. A host that must
//   know reads the value back through a new driver of the same camera.
//
// - Display name. GetDrvInfo gives it in the user's language: on Windows
//   the calling thread's user-interface language, in the process's ANSI code
//   page; on Linux the first non-empty of LC_ALL, LC_MESSAGES and LANG, in
//   UTF-8.
//
// - GetParam(1, 0) is the address of the driver's 16-bit speed word, which
//   the host may read and write (as a single, atomic 16-bit store).
//   GetParam(2, 0) is the address of the tour worker's thread handle: a
//   Win32 HANDLE on Windows, an opaque value on Linux, not null while a tour
//   runs. Both addresses stay valid until Release.
#ifndef TARVEX_TARVEX_H
#define TARVEX_TARVEX_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TARVEX_CDECL __cdecl
#else
#define TARVEX_CDECL
#endif

// Results of CXDrv::Control.
enum TarvexResult {
  TARVEX_OK = 0,              // done (frame sent, speed set, tour started or stopped)
  TARVEX_UNSUPPORTED = 1,     // unknown code, or a missing parameter
  TARVEX_TOUR_EMPTY = 2,      // code 161 with a list of 0 entries (or none)
  TARVEX_TOUR_NO_WORKER = 3,  // code 161: list kept, but no worker thread could be made
};

// Default serial-line parameters, filled by GetDefaultComParam. 16 bytes,
// little-endian, no padding.
#pragma pack(push, 1)
struct ComParam {
  uint32_t baudRate;  // 9600
  char parity;        // 'N'
  uint8_t dataBits;   // 8
  uint8_t stopBits;   // 1
  uint8_t auxByte;    // 0; the host's own
  uint16_t auxWord1;  // 1; the host's own
  uint16_t auxWord2;  // 0xFFFF; the host's own
  uint32_t auxDword;  // 0; the host's own
};
#pragma pack(pop)

static_assert(sizeof(ComParam) == 16, "ComParam is 16 bytes");
static_assert(offsetof(ComParam, baudRate) == 0, "ComParam layout");
static_assert(offsetof(ComParam, parity) == 4, "ComParam layout");
static_assert(offsetof(ComParam, dataBits) == 5, "ComParam layout");
static_assert(offsetof(ComParam, stopBits) == 6, "ComParam layout");
static_assert(offsetof(ComParam, auxByte) == 7, "ComParam layout");
static_assert(offsetof(ComParam, auxWord1) == 8, "ComParam layout");
static_assert(offsetof(ComParam, auxWord2) == 10, "ComParam layout");
static_assert(offsetof(ComParam, auxDword) == 12, "ComParam layout");

// 1 where the compiler lays C++ tables out in another way than the Microsoft
// compiler does on Windows (GCC and clang for MinGW): there the header
// declares that compiler's last slot itself.
#if defined(_WIN32) && defined(__GNUC__)
#define TARVEX_DELETING_DESTRUCTOR_SLOT 1
#else
#define TARVEX_DELETING_DESTRUCTOR_SLOT 0
#endif

class CXDrv;

// The host's send function, called once per frame with the sending driver,
// the channel (0 to 65535), the 7 frame bytes (valid only during the call),
// the length 7 and always the value 100, which the host may ignore. Its
// result is ignored and nothing is retried.
typedef int(TARVEX_CDECL* SendProc)(CXDrv* drv, int channel, const unsigned char* frame, int length,
                                    int value);

// One camera's driver. The host reaches it only through these virtual
// members, by their position in the table, and ends it with Release. A host
// built with the Microsoft compiler may delete it instead: the table's last
// slot, that compiler's deleting destructor, then does what Release does.
class CXDrv {
 public:
  // Stops a running tour, then destroys the driver and frees its memory.
  virtual void Release() noexcept = 0;
  virtual void Reserved1() noexcept = 0;
  // The module's instance handle (its load address).
  virtual void* GetInstance() noexcept = 0;
  // Channel (low 16 bits used) and device address (low 16 bits kept, low 8
  // bits sent); the third value is ignored. Always 0.
  virtual int SetAddress(int channel, int address, int third) noexcept = 0;
  virtual int Reserved4(int, int) noexcept = 0;  // always 1
  virtual int Reserved5(int, int) noexcept = 0;  // always 1
  virtual int Reserved6(int, int) noexcept = 0;  // always 0
  // Host command codes: 1-16 and 25-27 send a frame, 160 sets the speed
  // (2 bytes, low first), 161 starts a preset tour (a count byte, then count
  // entries of preset, speed low, speed high, dwell seconds), 162 stops it.
  // The length is never consulted. Returns a TarvexResult.
  virtual int Control(int code, void* param, int length) noexcept = 0;
  // Kind 1: the address of the 16-bit speed word (a uint16_t). Kind 2: the
  // address of the tour's thread handle (a void*, which is null while no
  // tour runs). Otherwise null. The second value is ignored.
  virtual void* GetParam(int kind, int second) noexcept = 0;
#if TARVEX_DELETING_DESTRUCTOR_SLOT
  // The Microsoft compiler puts a single deleting destructor in the last slot
  // of the table; GCC would put two of another shape there. Declare the slot
  // as that compiler has it: end the driver (freeing its memory when bit 0 of
  // flags is set) and return the object's address.
  virtual void* DeletingDestructor(unsigned flags) noexcept = 0;

 protected:
  ~CXDrv() = default;
#else
  virtual ~CXDrv() = default;
#endif
};

// The five exports, with C linkage and undecorated names (on Windows also by
// ordinal: 1 FactroyCXDrv, 2 GetDrvInfo, 3 GetConnectType,
// 4 GetDefaultComParam, 5 GetUsertypeParam). A host that loads the module at
// run time uses the pointer types below with dlsym or GetProcAddress.
extern "C" {

#if defined(TARVEX_BUILDING_MODULE)
#if defined(_WIN32)
#define TARVEX_API
#else
#define TARVEX_API __attribute__((visibility("default")))
#endif
#else
#define TARVEX_API
#endif

// Writes the driver's display name (at most 128 bytes with the terminating
// zero, in the user's language) when name is not null, and 0 to each output
// that is not null. Always 1.
TARVEX_API int TARVEX_CDECL GetDrvInfo(char* name, int* first, int* second) noexcept;
// The connection kind: always 1 (serial line).
TARVEX_API int TARVEX_CDECL GetConnectType(void) noexcept;
// Fills the 16 bytes of *record (which must be writable) with the defaults.
TARVEX_API void TARVEX_CDECL GetDefaultComParam(ComParam* record) noexcept;
// Reads none of its arguments; always 0.
TARVEX_API int TARVEX_CDECL GetUsertypeParam(int, int, int, int) noexcept;
// Creates the driver for camera idHigh:idLow, which sends through send. Writes
// the result (null when no memory was available) to *outSlot and returns it.
TARVEX_API CXDrv* TARVEX_CDECL FactroyCXDrv(CXDrv** outSlot, unsigned idLow, unsigned idHigh,
                                            SendProc send, int ignored) noexcept;
}  // extern "C"

typedef CXDrv*(TARVEX_CDECL* FactroyCXDrvFn)(CXDrv**, unsigned, unsigned, SendProc, int);
typedef int(TARVEX_CDECL* GetDrvInfoFn)(char*, int*, int*);
typedef int(TARVEX_CDECL* GetConnectTypeFn)(void);
typedef void(TARVEX_CDECL* GetDefaultComParamFn)(ComParam*);
typedef int(TARVEX_CDECL* GetUsertypeParamFn)(int, int, int, int);

#endif  // TARVEX_TARVEX_H
