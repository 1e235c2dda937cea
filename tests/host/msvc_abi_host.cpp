// SPDX-License-Identifier: Apache-2.0
// A host built as hosts built with the Microsoft compiler are: clang in that
// C++ ABI, no C or C++ runtime, only tarvex.h and a few kernel32 functions.
// The driver table is the one that compiler lays out for the header's
// CXDrv (nine operations, then its one deleting destructor; thiscall members
// on i686), so every call below goes through the table as such a host's
// would, `delete` included.
//
// It loads the module named by TARVEX_MODULE, checks each export's and each
// slot's answer and the frames, runs a short tour and checks its thread
// handle, deletes one driver during that tour, releases another, unloads,
// and prints one line: "msvc-abi host: PASS ..." or "msvc-abi host: FAIL ...",
// after a "FAIL:" line for each check that failed.
#include <stddef.h>
#include <stdint.h>

#include "tarvex/tarvex.h"

extern "C" {
#define WINAPI_IMPORT __declspec(dllimport)
WINAPI_IMPORT void* __stdcall LoadLibraryA(const char* name);
WINAPI_IMPORT int __stdcall FreeLibrary(void* module);
WINAPI_IMPORT void* __stdcall GetProcAddress(void* module, const char* name);
WINAPI_IMPORT void* __stdcall GetModuleHandleA(const char* name);
WINAPI_IMPORT unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* buffer,
                                                              unsigned long size);
WINAPI_IMPORT unsigned long __stdcall GetFileAttributesA(const char* path);
WINAPI_IMPORT void* __stdcall GetStdHandle(unsigned long which);
WINAPI_IMPORT int __stdcall WriteFile(void* file, const void* bytes, unsigned long size,
                                      unsigned long* written, void* overlapped);
WINAPI_IMPORT void __stdcall Sleep(unsigned long milliseconds);
WINAPI_IMPORT unsigned long __stdcall GetCurrentThreadId(void);
WINAPI_IMPORT unsigned long __stdcall GetThreadId(void* thread);
WINAPI_IMPORT void* __stdcall OpenThread(unsigned long access, int inherit, unsigned long id);
WINAPI_IMPORT unsigned long __stdcall WaitForSingleObject(void* object, unsigned long milliseconds);
WINAPI_IMPORT int __stdcall CloseHandle(void* object);
WINAPI_IMPORT __attribute__((noreturn)) void __stdcall ExitProcess(unsigned exitCode);

// What the compiler may call for copies and zeroing, with no C runtime.
void* memset(void* to, int value, size_t size);
void* memcpy(void* to, const void* from, size_t size);
}

void* memset(void* to, int value, size_t size) {
  auto* bytes = static_cast<volatile unsigned char*>(to);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(value);
  return to;
}

void* memcpy(void* to, const void* from, size_t size) {
  auto* out = static_cast<volatile unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
  return to;
}

// The table's deleting destructor frees in the module, never here; the
// compiler still wants the function to exist.
void operator delete(void*, size_t) noexcept;
void operator delete(void*, size_t) noexcept { ExitProcess(3); }

namespace {

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kWaitObject0 = 0;
constexpr unsigned long kWaitTimeout = 258;
constexpr unsigned long kSynchronize = 0x00100000;
constexpr unsigned long kNoSuchFile = 0xFFFFFFFF;

// ---- Output, without a C library.

void Write(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  unsigned long written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(length), &written, nullptr);
}

void WriteNumber(unsigned long value) {
  char digits[24];
  int at = 23;
  digits[at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Write(digits + at);
}

int checks = 0;
int failures = 0;

void Check(bool ok, const char* what) {
  ++checks;
  if (ok) return;
  ++failures;
  Write("FAIL: ");
  Write(what);
  Write("\r\n");
}

bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// ---- The host's SendProc: every frame recorded with the thread it came from.

struct SentFrame {
  unsigned char bytes[7];
  int length;
  int channel;
  int value;
  CXDrv* driver;
  unsigned long thread;
};

constexpr int kKeptFrames = 64;
SentFrame sent[kKeptFrames];
int sentCount = 0;  // frames recorded so far; atomic: the tour's worker sends too

int __cdecl Send(CXDrv* driver, int channel, const unsigned char* frame, int length, int value) {
  const int index = __atomic_load_n(&sentCount, __ATOMIC_ACQUIRE);
  if (index < kKeptFrames) {
    SentFrame& kept = sent[index];
    for (int i = 0; i < 7; ++i) kept.bytes[i] = i < length ? frame[i] : 0;
    kept.length = length;
    kept.channel = channel;
    kept.value = value;
    kept.driver = driver;
    kept.thread = GetCurrentThreadId();
  }
  // Only one thread sends at a time here: the host's frames come while no
  // tour runs, the tour's while the host waits.
  __atomic_store_n(&sentCount, index + 1, __ATOMIC_RELEASE);
  return 0;
}

int SentSoFar() { return __atomic_load_n(&sentCount, __ATOMIC_ACQUIRE); }

bool FrameIs(const SentFrame& frame, const unsigned char (&want)[7]) {
  if (frame.length != 7 || frame.value != 100) return false;
  for (int i = 0; i < 7; ++i) {
    if (frame.bytes[i] != want[i]) return false;
  }
  return true;
}

// ---- The checks.

struct Exports {
  FactroyCXDrvFn factory;
  GetDrvInfoFn getDrvInfo;
  GetConnectTypeFn getConnectType;
  GetDefaultComParamFn getDefaultComParam;
  GetUsertypeParamFn getUsertypeParam;
};

template <typename Fn>
Fn Export(void* module, const char* name, uintptr_t ordinal) {
  void* byName = GetProcAddress(module, name);
  Check(byName != nullptr, name);
  Check(GetProcAddress(module, reinterpret_cast<const char*>(ordinal)) == byName,
        "export's ordinal gives its name's function");
  return reinterpret_cast<Fn>(byName);
}

Exports FindExports(void* module) {
  Exports e;
  e.factory = Export<FactroyCXDrvFn>(module, "FactroyCXDrv", 1);
  e.getDrvInfo = Export<GetDrvInfoFn>(module, "GetDrvInfo", 2);
  e.getConnectType = Export<GetConnectTypeFn>(module, "GetConnectType", 3);
  e.getDefaultComParam = Export<GetDefaultComParamFn>(module, "GetDefaultComParam", 4);
  e.getUsertypeParam = Export<GetUsertypeParamFn>(module, "GetUsertypeParam", 5);
  return e;
}

void CheckIdentification(const Exports& e) {
  char name[128];
  int first = -1;
  int second = -1;
  Check(e.getDrvInfo(name, &first, &second) == 1, "GetDrvInfo gives 1");
  Check(SameText(name, "Tarvex protocol(9600bps)"), "GetDrvInfo's English name");
  Check(first == 0 && second == 0, "GetDrvInfo writes 0 to both outputs");
  Check(e.getDrvInfo(nullptr, nullptr, nullptr) == 1, "GetDrvInfo without outputs gives 1");
  Check(e.getConnectType() == 1, "GetConnectType gives 1");
  Check(e.getUsertypeParam(1, 2, 3, 4) == 0, "GetUsertypeParam gives 0");

  // 16 bytes, little-endian, and nothing past them written.
  unsigned char record[20];
  memset(record, 0xCC, sizeof record);
  e.getDefaultComParam(reinterpret_cast<ComParam*>(record));
  const unsigned char want[20] = {0x80, 0x25, 0, 0, 'N', 8, 1,    0,    1,    0,
                                  0xFF, 0xFF, 0, 0, 0,   0, 0xCC, 0xCC, 0xCC, 0xCC};
  bool same = true;
  for (int i = 0; i < 20; ++i) same = same && record[i] == want[i];
  Check(same, "GetDefaultComParam's 16 bytes, and nothing after them");
}

// One Control call that should send exactly `want` from this thread.
void CheckFrame(CXDrv* driver, int code, unsigned param, const unsigned char (&want)[7],
                const char* what) {
  unsigned char bytes[4] = {static_cast<unsigned char>(param),
                            static_cast<unsigned char>(param >> 8), 0, 0};
  const int before = SentSoFar();
  Check(driver->Control(code, bytes, sizeof bytes) == TARVEX_OK, what);
  const bool one = SentSoFar() == before + 1 && before < kKeptFrames;
  Check(one && FrameIs(sent[before], want), what);
  Check(one && sent[before].driver == driver && sent[before].channel == 5 &&
            sent[before].thread == GetCurrentThreadId(),
        "SendProc gets the driver and channel, on the caller's thread");
}

struct FrameCase {
  int code;
  unsigned param;
  unsigned char want[7];
  const char* what;
};

// At speed 0x4E4E (both bytes 78, the default) for device address 0x17.
const FrameCase kFrames[] = {
    {16, 0, {0xEB, 0x17, 0x00, 0x00, 0x00, 0x00, 0x17}, "code 16 with nothing moving"},
    {1, 0, {0xEB, 0x17, 0x80, 0x04, 0x31, 0x31, 0xFD}, "code 1 (up)"},
    {2, 0, {0xEB, 0x17, 0x80, 0x08, 0x31, 0x31, 0x01}, "code 2 (down)"},
    {3, 0, {0xEB, 0x17, 0x80, 0x02, 0x31, 0x31, 0xFB}, "code 3 (left)"},
    {4, 0, {0xEB, 0x17, 0x80, 0x01, 0x31, 0x31, 0xFA}, "code 4 (right)"},
    {5, 0, {0xEB, 0x17, 0x80, 0x06, 0x31, 0x31, 0xFF}, "code 5"},
    {6, 0, {0xEB, 0x17, 0x80, 0x05, 0x31, 0x31, 0xFE}, "code 6"},
    {7, 0, {0xEB, 0x17, 0x80, 0x0A, 0x31, 0x31, 0x03}, "code 7"},
    {8, 0, {0xEB, 0x17, 0x80, 0x09, 0x31, 0x31, 0x02}, "code 8"},
    {16, 0, {0xEB, 0x17, 0x80, 0x00, 0x00, 0x00, 0x97}, "code 16 after a move"},
    {9, 0, {0xEB, 0x17, 0x8E, 0x31, 0x00, 0x00, 0xD6}, "code 9"},
    {10, 0, {0xEB, 0x17, 0x81, 0x10, 0x00, 0x00, 0xA8}, "code 10"},
    {11, 0, {0xEB, 0x17, 0x81, 0x20, 0x00, 0x00, 0xB8}, "code 11"},
    {12, 0, {0xEB, 0x17, 0x81, 0x08, 0x00, 0x06, 0xA6}, "code 12"},
    {13, 0, {0xEB, 0x17, 0x81, 0x04, 0x00, 0x06, 0xA2}, "code 13"},
    {14, 0, {0xEB, 0x17, 0x81, 0x01, 0x06, 0x00, 0x9F}, "code 14"},
    {15, 0, {0xEB, 0x17, 0x81, 0x02, 0x06, 0x00, 0xA0}, "code 15"},
    {16, 0, {0xEB, 0x17, 0x81, 0x00, 0x00, 0x00, 0x98}, "code 16 after a lens code"},
    {25, 42, {0xEB, 0x17, 0x82, 0x2A, 0x00, 0x00, 0xC3}, "code 25 (recall 42)"},
    {26, 43, {0xEB, 0x17, 0x83, 0x2B, 0x00, 0x00, 0xC5}, "code 26 (43)"},
    {27, 44, {0xEB, 0x17, 0x84, 0x2C, 0x00, 0x00, 0xC7}, "code 27 (44)"},
};

void CheckOtherSlots(CXDrv* driver, void* module) {
  driver->Reserved1();
  Check(driver->GetInstance() == module, "GetInstance gives LoadLibraryA's handle");
  Check(driver->Reserved4(1, 2) == 1, "Reserved4 gives 1");
  Check(driver->Reserved5(1, 2) == 1, "Reserved5 gives 1");
  Check(driver->Reserved6(1, 2) == 0, "Reserved6 gives 0");
  Check(driver->GetParam(3, 0) == nullptr, "GetParam(3) gives null");
  auto* thread = static_cast<void* const*>(driver->GetParam(2, 0));
  Check(thread != nullptr && *thread == nullptr, "no tour thread before a tour");
}

void CheckCommands(CXDrv* driver) {
  for (const FrameCase& c : kFrames) CheckFrame(driver, c.code, c.param, c.want, c.what);

  const int before = SentSoFar();
  Check(driver->Control(99, nullptr, 0) == TARVEX_UNSUPPORTED, "unknown code gives 1");
  Check(driver->Control(25, nullptr, 0) == TARVEX_UNSUPPORTED, "code 25 without a preset gives 1");
  Check(driver->Control(161, nullptr, 0) == TARVEX_TOUR_EMPTY, "code 161 without a list gives 2");
  Check(SentSoFar() == before, "no frame for a refused code");

  // The speed word through GetParam(1), written as the host may.
  auto* speed = static_cast<uint16_t*>(driver->GetParam(1, 0));
  Check(speed != nullptr && *speed == 0x4E4E, "GetParam(1): the default speed 0x4E4E");
  if (speed == nullptr) return;
  __atomic_store_n(speed, static_cast<uint16_t>(0x6432), __ATOMIC_RELAXED);
  const unsigned char fast[7] = {0xEB, 0x17, 0x80, 0x04, 0x1F, 0x3F, 0xF9};
  CheckFrame(driver, 1, 0, fast, "code 1 at the speed the host wrote");
  // Code 160 sends the move again at the new speed; with no ini folder
  // below the working directory it saves nothing and makes no folder.
  const unsigned char slower[7] = {0xEB, 0x17, 0x80, 0x04, 0x0A, 0x14, 0xB9};
  CheckFrame(driver, 160, 0x2010, slower, "code 160 sends the move at speed 0x2010");
  Check(*speed == 0x2010, "code 160 sets the speed word");
  Check(GetFileAttributesA("ini") == kNoSuchFile, "code 160 makes no ini folder");
}

// A tour of one entry (preset 9, speed 0x4E4E, 1 s): its first recall comes
// after about 41 ms from the worker, whose thread handle GetParam(2) gives.
// Deleting the driver then stops the worker and ends it.
void CheckTourAndDelete(CXDrv* driver) {
  unsigned char list[] = {1, 9, 0x4E, 0x4E, 1};
  const int before = SentSoFar();
  Check(driver->Control(161, list, sizeof list) == TARVEX_OK, "code 161 starts the tour");
  for (int waited = 0; SentSoFar() == before && waited < 3000; waited += 10) Sleep(10);
  Check(SentSoFar() == before + 1, "the tour's first recall within 3 s");
  const unsigned char recall[7] = {0xEB, 0x17, 0x82, 0x09, 0x00, 0x00, 0xA2};
  const SentFrame& frame = sent[before];
  Check(FrameIs(frame, recall) && frame.driver == driver && frame.channel == 5,
        "the tour recalls preset 9");
  Check(frame.thread != GetCurrentThreadId(), "the tour sends from its own thread");

  void* handle = *static_cast<void* const*>(driver->GetParam(2, 0));
  Check(handle != nullptr, "GetParam(2): a thread handle while the tour runs");
  Check(handle != nullptr && GetThreadId(handle) == frame.thread,
        "the handle is the worker's thread");
  Check(handle != nullptr && WaitForSingleObject(handle, 0) == kWaitTimeout,
        "the worker runs between its steps");

  void* worker = OpenThread(kSynchronize, 0, frame.thread);
  Check(worker != nullptr, "OpenThread on the worker");
  delete driver;  // the table's deleting destructor
  Check(worker != nullptr && WaitForSingleObject(worker, 3000) == kWaitObject0,
        "delete during a tour ends its worker");
  if (worker != nullptr) CloseHandle(worker);
}

void CheckDriverReleased(const Exports& e) {
  CXDrv* slot = nullptr;
  CXDrv* driver = e.factory(&slot, 6, 0, Send, 0);
  Check(driver != nullptr && slot == driver, "a second driver");
  if (driver == nullptr) return;
  driver->SetAddress(5, 0x2A, 0);
  const unsigned char stop[7] = {0xEB, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x2A};
  CheckFrame(driver, 16, 0, stop, "the second driver's own address");
  driver->Release();
}

void Run() {
  char path[1024];
  const unsigned long length = GetEnvironmentVariableA("TARVEX_MODULE", path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    Check(false, "TARVEX_MODULE names the module");
    return;
  }
  for (char* c = path; *c != '\0'; ++c) {
    if (*c == '/') *c = '\\';
  }
  void* module = LoadLibraryA(path);
  Check(module != nullptr, "LoadLibraryA of TARVEX_MODULE");
  if (module == nullptr) return;
  const Exports e = FindExports(module);
  if (failures == 0) {
    CheckIdentification(e);
    CXDrv* slot = nullptr;
    CXDrv* driver = e.factory(&slot, 5, 0, Send, 0);
    Check(driver != nullptr && slot == driver, "FactroyCXDrv gives a driver in both ways");
    if (driver != nullptr) {
      Check(driver->SetAddress(5, 0x17, 0) == 0, "SetAddress gives 0");
      CheckOtherSlots(driver, module);
      CheckCommands(driver);
      CheckTourAndDelete(driver);
    }
    CheckDriverReleased(e);
  }
  Check(FreeLibrary(module) != 0, "FreeLibrary");
  Check(GetModuleHandleA("Tarvex.dll") == nullptr, "the module is unloaded");
}

}  // namespace

extern "C" __attribute__((noreturn)) void HostMain() {
  Run();
  Write(failures == 0 ? "msvc-abi host: PASS, " : "msvc-abi host: FAIL, ");
  WriteNumber(static_cast<unsigned long>(failures));
  Write(" of ");
  WriteNumber(static_cast<unsigned long>(checks));
  Write(" checks failed\r\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
