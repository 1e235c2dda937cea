# SPDX-License-Identifier: Apache-2.0
# Warnings for the project's own targets (not for third-party code).
function(tarvex_warnings target)
  # C++ only: a target may also hold resource scripts.
  target_compile_options(${target} PRIVATE 
    "$<$<COMPILE_LANGUAGE:CXX>:-Wall;-Wextra;-Wpedantic;-Werror>")
endfunction()
