// SPDX-License-Identifier: Apache-2.0
// What a host knows of the module: the five exports by name, the driver's
// table of operations by position, the SendProc shape and the 16-byte
// parameter record. Declared here from the interface description alone, not
// from the module's own header, so that this suite checks the binary
// interface rather than agreeing with itself.
#ifndef TARVEX_TESTS_HOST_HOST_MODULE_H
#define TARVEX_TESTS_HOST_HOST_MODULE_H

#include <string>

namespace host {

class Driver {
 public:
  virtual void Release() = 0;
  virtual void Reserved1() = 0;
  virtual void* GetInstance() = 0;
  virtual int SetAddress(int channel, int address, int third) = 0;
  virtual int Reserved4(int, int) = 0;
  virtual int Reserved5(int, int) = 0;
  virtual int Reserved6(int, int) = 0;
  virtual int Control(int code, void* param, int length) = 0;
  virtual void* GetParam(int kind, int second) = 0;

 protected:
  ~Driver() = default;  // hosts end a driver with Release
};

using SendFn = int (*)(Driver* driver, int channel, const unsigned char* frame, int length,
                       int value);
using FactoryFn = Driver* (*)(Driver** out, unsigned idLow, unsigned idHigh, SendFn send,
                              int ignored);
using GetDrvInfoFn = int (*)(char* name, int* first, int* second);
using GetConnectTypeFn = int (*)();
using GetDefaultComParamFn = void (*)(void* record);
using GetUsertypeParamFn = int (*)(int, int, int, int);

// The module, loaded for the lifetime of the object.
class Module {
 public:
  explicit Module(const std::string& path);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void* handle() const { return handle_; }
  // The export called `name`, or null.
  void* Find(const char* name) const;
  template <typename Fn>
  Fn Get(const char* name) const {
    return reinterpret_cast<Fn>(Find(name));
  }
  // Unloads now; true when the loader agreed.
  bool Unload();

 private:
  void* handle_ = nullptr;
};

// The built module's path (from the test environment).
std::string ModulePath();
// The load address of the module that contains `address`, as the loader
// reports it; null when unknown.
void* LoadBaseOf(void* address);
// Whether anything of the file at `path` is still mapped in this process.
bool IsMapped(const std::string& path);

}  // namespace host

#endif  // TARVEX_TESTS_HOST_HOST_MODULE_H
