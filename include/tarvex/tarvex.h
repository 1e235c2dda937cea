// SPDX-License-Identifier: Apache-2.0
// Tarvex PTZ protocol driver: the interface a host application is written
// against, and the one header it includes: the command codes come with it
// (tarvex/tarvex_codes.h). It needs only the C headers <stddef.h> and
// <stdint.h>, so any C++11 compiler can use it, with or without a C++
// standard library, and any C99 compiler: C sees the driver as COM headers
// show an object to C, a struct whose first member points at the table of
// its functions (below).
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
//   unloaded: the module stops nothing at unload. Once the last Release has
//   returned the host may unload at once, on Windows as on Linux: a tour
//   worker still inside SendProc keeps the module's code loaded itself (on
//   Windows by a reference of its own, given back as it ends; on Linux the
//   module then stays mapped for the rest of the process).
//
// - Calling conventions. The exports and SendProc use the C calling
//   convention (__cdecl on 32-bit Windows). The CXDrv members use the
//   compiler's default member convention: on 32-bit Windows that is
//   __thiscall (this in ECX, the callee pops its stack arguments), for MinGW
//   and the Microsoft compiler alike. C spells it TARVEX_THISCALL.
//
// The bullets Threads and Display name are said in the same words in the
// host's guide, docs/host.md (a test compares them).
//
// - Threads. The exports may be called from any thread. A driver's
//   operations may be called from any host thread. Release must not run
//   concurrently with any other call on the same driver. Codes 161 and 162
//   may come from several threads at once: the module serialises them. A
//   host that keeps them apart, as the original contract asked, gets the
//   same results as before.
//
// - SendProc is entered from the thread that called Control and, while a
//   preset tour runs, from the driver's worker thread, possibly both at the
//   same time; the module holds no lock while it runs, so calls overlap,
//   and a SendProc that writes one line for several drivers or threads
//   holds a lock of its own around each frame's write. It must not throw or
//   otherwise unwind into the module. It may call Control and GetParam of
//   the driver that called it, but not Release. It must stay a valid
//   function, never null, from FactroyCXDrv until Release.
//
// - Tours. Before each recall the worker makes the entry's speed the speed
//   word (not saved), so after a tour the speed word is the last recalled
//   entry's. A new list handed to a running tour takes effect at the next
//   step: the wait already begun (the dwell of the entry last recalled)
//   runs out as it is, then the entry after that one's position comes next,
//   or the first when the new list is shorter (after the first of [1,2,3],
//   the list [7,8] goes on with 8; after the second, with 7). A tour whose
//   dwells are all 0 calls SendProc back to back, as fast as SendProc
//   returns (over 10,000 times a second measured, some 100 times what a
//   9600 bit/s line carries): a SendProc that waits until the line has
//   taken each frame paces it.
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
//   A host whose working directory moves (a file dialog moves it on
//   Windows) fixes the folder for the process with the environment variable
//   TARVEX_SETTINGS_DIR, set before the module is loaded: the module reads
//   it once, at load (a relative name from the working directory then), and
//   uses DIR/ini/PTZ.ini from then on; unset or empty, the working directory
//   of each call counts. Control gives no sign of a save that did not
//   happen (no folder, no right to write, another process's save holding
//   the file for more than 3 s): code 160 returns 0 whenever it has set the
//   speed. A host that must know reads the file back. Code 160 blocks its
//   caller while another process holds the settings lock, up to about 3 s,
//   after it has sent a move in progress at the new speed: a host calls it
//   from a thread that may wait, not from its user-interface thread.
//
// - Display name. GetDrvInfo gives the display name in the user's language.
//   On Windows that is the calling thread's user-interface language, in the
//   process's ANSI code page. On Linux the language is that of the first set of
//   LC_ALL, LC_MESSAGES and LANG, and the bytes are in the character set of
//   the character-type locale (the first set of LC_ALL, LC_CTYPE and LANG),
//   or in UTF-8 when that set lacks the name's characters or the locale is
//   not installed. The module neither reads nor changes the process's own
//   locale.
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

#include "tarvex_codes.h"

#if defined(_WIN32)
#define TARVEX_CDECL __cdecl
#else
#define TARVEX_CDECL
#endif

#if defined(__cplusplus)
#define TARVEX_NOEXCEPT noexcept
#define TARVEX_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TARVEX_NOEXCEPT
#define TARVEX_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
// C99 has no static assertion: an array of -1 elements stops the compile.
#define TARVEX_NOEXCEPT
#define TARVEX_STATIC_ASSERT(condition, name) \
  typedef char tarvex_assert_##name[(condition) ? 1 : -1]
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
typedef struct ComParam ComParam;

TARVEX_STATIC_ASSERT(sizeof(ComParam) == 16, ComParam_is_16_bytes);
TARVEX_STATIC_ASSERT(offsetof(ComParam, baudRate) == 0, ComParam_baudRate);
TARVEX_STATIC_ASSERT(offsetof(ComParam, parity) == 4, ComParam_parity);
TARVEX_STATIC_ASSERT(offsetof(ComParam, dataBits) == 5, ComParam_dataBits);
TARVEX_STATIC_ASSERT(offsetof(ComParam, stopBits) == 6, ComParam_stopBits);
TARVEX_STATIC_ASSERT(offsetof(ComParam, auxByte) == 7, ComParam_auxByte);
TARVEX_STATIC_ASSERT(offsetof(ComParam, auxWord1) == 8, ComParam_auxWord1);
TARVEX_STATIC_ASSERT(offsetof(ComParam, auxWord2) == 10, ComParam_auxWord2);
TARVEX_STATIC_ASSERT(offsetof(ComParam, auxDword) == 12, ComParam_auxDword);

// 1 where the compiler lays C++ tables out in another way than the Microsoft
// compiler does on Windows (GCC and clang for MinGW): there the header
// declares that compiler's last slot itself.
#if defined(_WIN32) && defined(__GNUC__)
#define TARVEX_DELETING_DESTRUCTOR_SLOT 1
#else
#define TARVEX_DELETING_DESTRUCTOR_SLOT 0
#endif

#if defined(__cplusplus)
class CXDrv;
#else
typedef struct CXDrv CXDrv;
#endif

// The host's send function, called once per frame with the sending driver,
// the channel (0 to 65535), the 7 frame bytes (valid only during the call),
// the length 7 and always the value 100, which the host may ignore. Its
// result is ignored and nothing is retried.
typedef int(TARVEX_CDECL* SendProc)(CXDrv* drv, int channel, const unsigned char* frame, int length,
                                    int value);

#if defined(__cplusplus)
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
  // The length is never consulted. Returns a TarvexResult. The codes by
  // name, and the frame each makes: tarvex/tarvex_codes.h.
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
#else
// The same driver seen from C: the table's slots in their order, each taking
// the driver first. On 32-bit Windows they are __thiscall, which GCC and
// clang spell as an attribute of the function pointer; a compiler that has
// no such attribute uses __fastcall instead, whose first argument also goes
// in ECX and whose callee also pops the stack, with an unused second
// argument taking EDX (define TARVEX_THISCALL_AS_FASTCALL to have that form
// with GCC or clang too). The CXDrv_ macros below hide the difference.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#if (defined(__GNUC__) || defined(__clang__)) && !defined(TARVEX_THISCALL_AS_FASTCALL)
#define TARVEX_THISCALL __attribute__((thiscall))
#define TARVEX_THIS CXDrv* self
#define TARVEX_SELF(driver) (driver)
#else
#define TARVEX_THISCALL __fastcall
#define TARVEX_THIS CXDrv *self, int unusedEdx
#define TARVEX_SELF(driver) (driver), 0
#endif
#else
#define TARVEX_THISCALL
#define TARVEX_THIS CXDrv* self
#define TARVEX_SELF(driver) (driver)
#endif

// GCC in pedantic C calls thiscall an attribute of class methods only, yet
// gives these pointers that convention.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#endif
typedef struct CXDrvVtbl {
  void(TARVEX_THISCALL* Release)(TARVEX_THIS);
  void(TARVEX_THISCALL* Reserved1)(TARVEX_THIS);
  void*(TARVEX_THISCALL* GetInstance)(TARVEX_THIS);
  int(TARVEX_THISCALL* SetAddress)(TARVEX_THIS, int channel, int address, int third);
  int(TARVEX_THISCALL* Reserved4)(TARVEX_THIS, int, int);
  int(TARVEX_THISCALL* Reserved5)(TARVEX_THIS, int, int);
  int(TARVEX_THISCALL* Reserved6)(TARVEX_THIS, int, int);
  int(TARVEX_THISCALL* Control)(TARVEX_THIS, int code, void* param, int length);
  void*(TARVEX_THISCALL* GetParam)(TARVEX_THIS, int kind, int second);
  // The C++ compiler's destructor slots, which a C host never calls (it ends
  // a driver with Release): the Microsoft layout's one deleting destructor
  // on Windows, the complete and the deleting destructor elsewhere.
#if defined(_WIN32)
  void*(TARVEX_THISCALL* DeletingDestructor)(TARVEX_THIS, unsigned flags);
#else
  void (*CompleteDestructor)(CXDrv* self);
  void (*DeletingDestructor)(CXDrv* self);
#endif
} CXDrvVtbl;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

struct CXDrv {
  const CXDrvVtbl* lpVtbl;
};

// The members as a C host calls them: CXDrv_Control(driver, 1, NULL, 0).
#define CXDrv_Release(driver) ((driver)->lpVtbl->Release(TARVEX_SELF(driver)))
#define CXDrv_GetInstance(driver) ((driver)->lpVtbl->GetInstance(TARVEX_SELF(driver)))
#define CXDrv_SetAddress(driver, channel, address, third) \
  ((driver)->lpVtbl->SetAddress(TARVEX_SELF(driver), channel, address, third))
#define CXDrv_Control(driver, code, param, length) \
  ((driver)->lpVtbl->Control(TARVEX_SELF(driver), code, param, length))
#define CXDrv_GetParam(driver, kind, second) \
  ((driver)->lpVtbl->GetParam(TARVEX_SELF(driver), kind, second))
#endif  // __cplusplus

// The five exports, with C linkage and undecorated names (on Windows also by
// ordinal: 1 FactroyCXDrv, 2 GetDrvInfo, 3 GetConnectType,
// 4 GetDefaultComParam, 5 GetUsertypeParam). A host that loads the module at
// run time uses the pointer types below with dlsym or GetProcAddress.
#if defined(__cplusplus)
extern "C" {
#endif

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
TARVEX_API int TARVEX_CDECL GetDrvInfo(char* name, int* first, int* second) TARVEX_NOEXCEPT;
// The connection kind: always 1 (serial line).
TARVEX_API int TARVEX_CDECL GetConnectType(void) TARVEX_NOEXCEPT;
// Fills the 16 bytes of *record (which must be writable) with the defaults.
TARVEX_API void TARVEX_CDECL GetDefaultComParam(ComParam* record) TARVEX_NOEXCEPT;
// Reads none of its arguments; always 0.
TARVEX_API int TARVEX_CDECL GetUsertypeParam(int, int, int, int) TARVEX_NOEXCEPT;
// Creates the driver for camera idHigh:idLow, which sends through send. Writes
// the result (null when no memory was available) to *outSlot and returns it.
TARVEX_API CXDrv* TARVEX_CDECL FactroyCXDrv(CXDrv** outSlot, unsigned idLow, unsigned idHigh,
                                            SendProc send, int ignored) TARVEX_NOEXCEPT;
#if defined(__cplusplus)
}  // extern "C"
#endif

typedef CXDrv*(TARVEX_CDECL* FactroyCXDrvFn)(CXDrv**, unsigned, unsigned, SendProc, int);
typedef int(TARVEX_CDECL* GetDrvInfoFn)(char*, int*, int*);
typedef int(TARVEX_CDECL* GetConnectTypeFn)(void);
typedef void(TARVEX_CDECL* GetDefaultComParamFn)(ComParam*);
typedef int(TARVEX_CDECL* GetUsertypeParamFn)(int, int, int, int);

#endif  // TARVEX_TARVEX_H
