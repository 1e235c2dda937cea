# Warnings for the project's own targets (not for third-party code).
function(tarvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
endfunction()
