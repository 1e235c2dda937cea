// SPDX-License-Identifier: Apache-2.0
// The version note of a module file in ELF format, read from the file
// itself without loading it: the note of owner "Tarvex" and type 1, whose
// text the module's build puts there.
#ifndef TARVEX_TOOLS_ELF_NOTE_H
#define TARVEX_TOOLS_ELF_NOTE_H

#include <istream>
#include <string>

namespace tarvex::cli {

// The version text of the ELF image in `file` (32 or 64 bits, either byte
// order), from its note sections or, without section headers, its note
// segments. Empty when `file` is not ELF, is cut short, or has no such note.
std::string ElfVersionNote(std::istream& file);

}  // namespace tarvex::cli

#endif  // TARVEX_TOOLS_ELF_NOTE_H
