// SPDX-License-Identifier: Apache-2.0
// The module's version as an ELF note (name "Tarvex", type 1, the version
// text). Tools read it from the file without loading the module, and it
// adds no symbol: the exports stay the five of the version script.
#ifndef TARVEX_VERSION
#error "TARVEX_VERSION must name the project's version"
#endif

// clang-format off
asm(".pushsection .note.tarvex.version, \"a\", %note\n"
    ".balign 4\n"
    ".long 2f - 1f\n"  // name size, with its terminator
    ".long 4f - 3f\n"  // version size, with its terminator
    ".long 1\n"        // type: the version text
    "1: .asciz \"Tarvex\"\n"
    "2: .balign 4\n"
    "3: .asciz \"" TARVEX_VERSION "\"\n"
    "4: .balign 4\n"
    ".popsection\n");
// clang-format on
