// SPDX-License-Identifier: Apache-2.0
// What a Windows host sees of the DLL beyond what every host sees: exports
// by ordinal, the instance handle that LoadLibraryA returned, the entry
// point's answers, the Microsoft-shaped last slot of the driver table, and a
// tour thread handle that is a real Win32 thread HANDLE.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "host_module.h"
#include "temp_dir.h"
#include "windows_lean.h"

namespace host {

// Declared outside an unnamed namespace: there, with no class deriving from
// it in this file, the compiler may take its calls for calls of pure virtual
// functions and never make them.
// The table as a host built with the Microsoft compiler sees it: the nine
// operations, then the compiler's one deleting destructor. Members use the
// default member convention, thiscall on i686.
class MsvcShapedDriver {
 public:
  virtual void Slot0() = 0;
  virtual void Slot1() = 0;
  virtual void Slot2() = 0;
  virtual void Slot3() = 0;
  virtual void Slot4() = 0;
  virtual void Slot5() = 0;
  virtual void Slot6() = 0;
  virtual void Slot7() = 0;
  virtual void Slot8() = 0;
  // Destroys, frees when bit 0 of flags is set, gives the object's address.
  virtual void* DeletingDestructor(unsigned flags) = 0;

 protected:
  ~MsvcShapedDriver() = default;
};

}  // namespace host

namespace {

std::atomic<int> framesSent{0};

int HostSend(host::Driver*, int, const unsigned char*, int, int) {
  framesSent.fetch_add(1);
  return 0;
}

// The blocks in use on the C runtime's heap. The DLL and this program share
// msvcrt.dll, so a driver's memory is counted here. (HeapWalk directly: the
// runtime's own _heapwalk loses its place on Wine.)
int UsedHeapBlocks() {
  HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
  int used = 0;
  PROCESS_HEAP_ENTRY entry{};
  entry.lpData = nullptr;
  EXPECT_TRUE(HeapLock(heap));
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++used;
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
  HeapUnlock(heap);
  return used;
}

class WindowsHost : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(module_.loaded()) << host::ModulePath(); }
  HMODULE Handle() const { return static_cast<HMODULE>(module_.handle()); }
  host::Driver* Create(unsigned idLow = 5) {
    host::Driver* slot = nullptr;
    return module_.Get<host::FactoryFn>("FactroyCXDrv")(&slot, idLow, 0, HostSend, 0);
  }

  tarvex::test::ScopedWorkDir dir_;
  host::Module module_{host::ModulePath()};
};

TEST_F(WindowsHost, EachOrdinalGivesTheFunctionOfItsName) {
  const char* const names[] = {"FactroyCXDrv", "GetDrvInfo", "GetConnectType", "GetDefaultComParam",
                               "GetUsertypeParam"};
  for (int ordinal = 1; ordinal <= 5; ++ordinal) {
    const char* name = names[ordinal - 1];
    SCOPED_TRACE(name);
    FARPROC byName = GetProcAddress(Handle(), name);
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(GetProcAddress(Handle(), MAKEINTRESOURCEA(ordinal)), byName);
  }
  EXPECT_EQ(GetProcAddress(Handle(), MAKEINTRESOURCEA(6)), nullptr);
  EXPECT_EQ(GetProcAddress(Handle(), "DllMain"), nullptr);
}

TEST_F(WindowsHost, GetInstanceIsTheHandleLoadLibraryReturned) {
  host::Driver* driver = Create();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetInstance(), module_.handle());
  driver->Release();
}

// The loader's process attach is what LoadLibraryA ran (a refused attach
// fails the load), and its detach is covered by the unload tests. The thread
// notifications change nothing: here sent by the loader for a thread of our
// own and, as a loader would, straight to the entry point.
TEST_F(WindowsHost, ThreadNotificationsAreAnsweredAndChangeNothing) {
  auto* base = reinterpret_cast<const unsigned char*>(Handle());
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  using EntryFn = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);
  auto entry = reinterpret_cast<EntryFn>(base + nt->OptionalHeader.AddressOfEntryPoint);

  std::thread([] {}).join();
  EXPECT_EQ(entry(Handle(), DLL_THREAD_ATTACH, nullptr), TRUE);
  EXPECT_EQ(entry(Handle(), DLL_THREAD_DETACH, nullptr), TRUE);

  host::Driver* driver = Create();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetInstance(), module_.handle());
  driver->Release();
  EXPECT_EQ(module_.Get<host::GetConnectTypeFn>("GetConnectType")(), 1);
}

TEST_F(WindowsHost, TourThreadIsARealThreadHandleAHostCanWaitOn) {
  host::Driver* driver = Create();
  ASSERT_NE(driver, nullptr);
  unsigned char block[] = {1, 3, 0x10, 0x20, 5};  // preset 3, speed 0x2010, 5 s
  ASSERT_EQ(driver->Control(161, block, sizeof block), 0);
  auto* field = static_cast<HANDLE*>(driver->GetParam(2, 0));
  HANDLE thread = *field;
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(GetThreadId(thread), 0u);
  EXPECT_NE(GetThreadId(thread), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  HANDLE own = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &own,
                              SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0));

  EXPECT_EQ(driver->Control(162, nullptr, 0), 0);
  EXPECT_EQ(*field, nullptr);
  // The stop waited for the worker: the host's own handle is signalled.
  EXPECT_EQ(WaitForSingleObject(own, 0), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(own, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(own);
  driver->Release();
}

TEST_F(WindowsHost, LastSlotWithFlagOneDestroysAndFreesTheDriver) {
  Create()->Release();  // anything the first driver sets up once
  const int before = UsedHeapBlocks();
  host::Driver* kept[10];
  for (host::Driver*& driver : kept) driver = Create();
  // The count sees driver memory: ten live drivers are ten more blocks.
  EXPECT_EQ(UsedHeapBlocks(), before + 10);
  for (host::Driver* driver : kept) driver->Release();
  EXPECT_EQ(UsedHeapBlocks(), before);

  for (int i = 0; i < 100; ++i) {
    host::Driver* driver = Create();
    ASSERT_NE(driver, nullptr);
    auto* shaped = reinterpret_cast<host::MsvcShapedDriver*>(driver);
    ASSERT_EQ(shaped->DeletingDestructor(1), static_cast<void*>(driver));
  }
  EXPECT_EQ(UsedHeapBlocks(), before);
}

}  // namespace
