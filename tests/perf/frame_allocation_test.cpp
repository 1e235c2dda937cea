// SPDX-License-Identifier: Apache-2.0
// The frame path allocates nothing: this program replaces the global
// allocation functions with counting ones and sends every frame code
// 10,000 times through the driver's table.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarvex/tarvex.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* CountedAllocation(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

// Every form of operator new ends here; malloc itself is counted below when
// no sanitizer owns it.
void* operator new(std::size_t size) {
  if (void* p = CountedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return CountedAllocation(size);
}
// Out of line: inlined, the compiler would see new's memory reach free and
// take it for a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && defined(__GLIBC__)
#define TARVEX_COUNTS_MALLOC 1
// glibc's own entry points, so that malloc and calloc called from C code (or
// from the driver's own allocator) count too.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void* malloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return __libc_realloc(p, size);
}
#endif

namespace {

int TARVEX_CDECL DiscardFrame(CXDrv*, int, const unsigned char*, int, int) { return 0; }

// Counts what `work` allocates.
template <typename Work>
long AllocationsDuring(Work work) {
  allocations = 0;
  counting = true;
  work();
  counting = false;
  return allocations.load();
}

TEST(FrameAllocationTest, TheCounterSeesAnAllocation) {
  EXPECT_GT(AllocationsDuring([] { delete new int(1); }), 0);
#if defined(TARVEX_COUNTS_MALLOC)
  EXPECT_GT(AllocationsDuring([] {
              void* volatile memory = std::malloc(16);
              std::free(memory);
            }),
            0);
#endif
}

TEST(FrameAllocationTest, NoFrameCodeAllocates) {
  CXDrv* driver = nullptr;
  ASSERT_NE(FactroyCXDrv(&driver, 5, 0, &DiscardFrame, 0), nullptr);
  driver->SetAddress(5, 0x17, 0);
  const int frameCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 25, 26, 27};
  unsigned char preset[4] = {42, 0, 0, 0};
  for (int code : frameCodes) {
    SCOPED_TRACE(code);
    long made = AllocationsDuring([&] {
      for (int i = 0; i < 10000; ++i) driver->Control(code, preset, sizeof preset);
    });
    EXPECT_EQ(made, 0);
  }
  driver->Release();
}

}  // namespace
