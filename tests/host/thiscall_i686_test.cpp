// SPDX-License-Identifier: Apache-2.0
// A 32-bit host built with the Microsoft compiler calls each slot of the
// driver table with `this` in ECX and the arguments on the stack, and
// expects the callee to pop them (thiscall). This suite calls the slots the
// same way, through thiscall member-function pointers of its own and
// through a probe that measures the stack pointer around each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host_module.h"
#include "temp_dir.h"

// ProbeThiscall(fn, self, count, args, result): pushes args[count - 1] down
// to args[0], puts self in ECX, calls fn, stores EAX in *result, and returns
// how far ESP moved over the call: 0 when the callee popped exactly its
// arguments, as thiscall requires. ESP is restored either way.
extern "C" int ProbeThiscall(const void* fn, void* self, int count, const uint32_t* args,
                             uint32_t* result);
asm(R"(
    .text
    .globl _ProbeThiscall
_ProbeThiscall:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %esi
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl 12(%ebp), %ecx
    call *8(%ebp)
    movl 24(%ebp), %edx
    movl %eax, (%edx)
    movl %esp, %eax
    subl %edi, %eax
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace host {

// Declared outside an unnamed namespace: there, with no class deriving from
// it in this file, the compiler may take its calls for calls of pure virtual
// functions and never make them.
// The table as a 32-bit host declares it, every member thiscall, and the
// member-function pointers it calls them through.
class ThiscallDriver {
 public:
  virtual void __thiscall Release() = 0;
  virtual void __thiscall Reserved1() = 0;
  virtual void* __thiscall GetInstance() = 0;
  virtual int __thiscall SetAddress(int channel, int address, int third) = 0;
  virtual int __thiscall Reserved4(int, int) = 0;
  virtual int __thiscall Reserved5(int, int) = 0;
  virtual int __thiscall Reserved6(int, int) = 0;
  virtual int __thiscall Control(int code, void* param, int length) = 0;
  virtual void* __thiscall GetParam(int kind, int second) = 0;
  virtual void* __thiscall DeletingDestructor(unsigned flags) = 0;

 protected:
  ~ThiscallDriver() = default;
};

}  // namespace host

namespace {

int framesSent = 0;

int HostSend(host::Driver*, int channel, const unsigned char* frame, int length, int value) {
  if (channel == 1 && length == 7 && value == 100 && frame[0] == 0xEB) ++framesSent;
  return 0;
}

// Member-function pointer types taken from those declarations, so that they
// carry the thiscall of each member.
using VoidMember = decltype(&host::ThiscallDriver::Release);
using PointerMember = decltype(&host::ThiscallDriver::GetInstance);
using SetAddressMember = decltype(&host::ThiscallDriver::SetAddress);
using ReservedMember = decltype(&host::ThiscallDriver::Reserved4);
using ControlMember = decltype(&host::ThiscallDriver::Control);
using GetParamMember = decltype(&host::ThiscallDriver::GetParam);

void* const* Table(void* driver) { return *static_cast<void* const* const*>(driver); }

class ThiscallHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module_.loaded()) << host::ModulePath();
    framesSent = 0;
  }
  void* Create() {
    host::Driver* slot = nullptr;
    return module_.Get<host::FactoryFn>("FactroyCXDrv")(&slot, 5, 0, HostSend, 0);
  }

  tarvex::test::ScopedWorkDir dir_;
  host::Module module_{host::ModulePath()};
};

TEST_F(ThiscallHost, EverySlotAnswersThroughThiscallMemberPointers) {
  auto* driver = static_cast<host::ThiscallDriver*>(Create());
  ASSERT_NE(driver, nullptr);
  const VoidMember reserved1 = &host::ThiscallDriver::Reserved1;
  const PointerMember getInstance = &host::ThiscallDriver::GetInstance;
  const SetAddressMember setAddress = &host::ThiscallDriver::SetAddress;
  const ReservedMember reserved[] = {&host::ThiscallDriver::Reserved4,
                                     &host::ThiscallDriver::Reserved5,
                                     &host::ThiscallDriver::Reserved6};
  const ControlMember control = &host::ThiscallDriver::Control;
  const GetParamMember getParam = &host::ThiscallDriver::GetParam;
  const VoidMember release = &host::ThiscallDriver::Release;

  (driver->*reserved1)();
  EXPECT_EQ((driver->*getInstance)(), module_.handle());
  EXPECT_EQ((driver->*setAddress)(1, 0x17, 99), 0);
  EXPECT_EQ((driver->*reserved[0])(3, 4), 1);
  EXPECT_EQ((driver->*reserved[1])(3, 4), 1);
  EXPECT_EQ((driver->*reserved[2])(3, 4), 0);
  EXPECT_EQ((driver->*control)(1, nullptr, 0), 0);
  EXPECT_EQ((driver->*control)(17, nullptr, 0), 1);
  EXPECT_EQ(framesSent, 1);
  auto* speed = static_cast<uint16_t*>((driver->*getParam)(1, 0));
  ASSERT_NE(speed, nullptr);
  EXPECT_EQ(*speed, 20046);
  EXPECT_EQ((driver->*getParam)(3, 0), nullptr);
  (driver->*release)();
}

struct SlotCall {
  const char* name;
  int index;
  int count;
  uint32_t args[3];
};

TEST_F(ThiscallHost, EverySlotPopsExactlyItsArguments) {
  const SlotCall calls[] = {
      {"Reserved1", 1, 0, {}},
      {"GetInstance", 2, 0, {}},
      {"SetAddress", 3, 3, {1, 0x17, 99}},
      {"Reserved4", 4, 2, {3, 4}},
      {"Reserved5", 5, 2, {3, 4}},
      {"Reserved6", 6, 2, {3, 4}},
      {"Control", 7, 3, {1, 0, 0}},
      {"GetParam", 8, 2, {1, 0}},
  };
  void* driver = Create();
  ASSERT_NE(driver, nullptr);
  for (const SlotCall& call : calls) {
    SCOPED_TRACE(call.name);
    uint32_t result = 0;
    EXPECT_EQ(ProbeThiscall(Table(driver)[call.index], driver, call.count, call.args, &result), 0);
  }
  uint32_t result = 0;
  EXPECT_EQ(ProbeThiscall(Table(driver)[0], driver, 0, nullptr, &result), 0) << "Release";
}

TEST_F(ThiscallHost, LastSlotPopsItsFlagsAndGivesTheObjectsAddress) {
  void* driver = Create();
  ASSERT_NE(driver, nullptr);
  const uint32_t flags[1] = {1};
  uint32_t result = 0;
  EXPECT_EQ(ProbeThiscall(Table(driver)[9], driver, 1, flags, &result), 0);
  EXPECT_EQ(result, reinterpret_cast<uintptr_t>(driver));
}

}  // namespace
