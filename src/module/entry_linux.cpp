// SPDX-License-Identifier: Apache-2.0
// The Linux entry point. An ELF constructor plays the part of the Windows
// loader's process-attach notification: it runs once at load, before dlopen
// returns, and hands OnProcessAttach the load base, the value a Windows
// module handle also has.
#include <dlfcn.h>

#include "module/module.h"

namespace {

__attribute__((constructor)) void AttachModule() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&AttachModule), &info) != 0) {
    tarvex::OnProcessAttach(info.dli_fbase);
  }
}

}  // namespace
