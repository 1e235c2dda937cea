// SPDX-License-Identifier: Apache-2.0
#include "host/elf_note.h"

#include <cstdint>
#include <vector>

namespace tarvex::cli {

namespace {

constexpr char kOwner[] = "Tarvex";
constexpr uint32_t kVersionType = 1;
constexpr uint32_t kSectionNote = 7;     // SHT_NOTE
constexpr uint32_t kSegmentNote = 4;     // PT_NOTE
constexpr uint64_t kMaxNotes = 1 << 20;  // more is no module's
constexpr size_t kMaxVersion = 64;

// Where the ELF header keeps each field, and the layout of one header table
// entry, for the two classes.
struct Layout {
  size_t phoff, shoff, phentsize, phnum, shentsize, shnum;  // file header
  size_t shType, shOffset, shSize, shAlign;                 // section header
  size_t phOffset, phFilesz, phAlign;                       // program header
  size_t word;                                              // address size
};
constexpr Layout kElf32{0x1C, 0x20, 0x2A, 0x2C, 0x2E, 0x30, 4, 0x10, 0x14, 0x20, 4, 0x10, 0x1C, 4};
constexpr Layout kElf64{0x20, 0x28, 0x36, 0x38, 0x3A, 0x3C, 4, 0x18, 0x20, 0x30, 8, 0x20, 0x30, 8};

class Reader {
 public:
  Reader(std::istream& file, bool bigEndian) : file_(file), bigEndian_(bigEndian) {}

  bool Bytes(uint64_t offset, size_t size, std::vector<unsigned char>* out) {
    out->assign(size, 0);
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(size));
    return file_.gcount() == static_cast<std::streamsize>(size);
  }
  // An unsigned number of `size` bytes (2, 4 or 8) at `offset`.
  bool Number(uint64_t offset, size_t size, uint64_t* value) {
    std::vector<unsigned char> bytes;
    if (!Bytes(offset, size, &bytes)) return false;
    *value = Decode(bytes.data(), size);
    return true;
  }
  uint64_t Decode(const unsigned char* bytes, size_t size) const {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
      value |= uint64_t{bytes[bigEndian_ ? size - 1 - i : i]} << (8 * i);
    return value;
  }

 private:
  std::istream& file_;
  const bool bigEndian_;
};

uint64_t Padded(uint64_t size, uint64_t align) { return (size + align - 1) / align * align; }

// The version among the notes of one section or segment.
std::string VersionIn(Reader& reader, uint64_t offset, uint64_t size, uint64_t align) {
  if (size > kMaxNotes) return std::string();
  std::vector<unsigned char> notes;
  if (!reader.Bytes(offset, static_cast<size_t>(size), &notes)) return std::string();
  if (align != 8) align = 4;
  for (uint64_t at = 0; at + 12 <= notes.size();) {
    const uint64_t nameSize = reader.Decode(&notes[at], 4);
    const uint64_t descSize = reader.Decode(&notes[at + 4], 4);
    const uint64_t type = reader.Decode(&notes[at + 8], 4);
    const uint64_t name = at + 12;
    const uint64_t desc = name + Padded(nameSize, align);
    const uint64_t next = desc + Padded(descSize, align);
    if (next > notes.size()) break;
    const bool ours = nameSize == sizeof kOwner &&
                      std::string(reinterpret_cast<const char*>(&notes[name]), nameSize) ==
                          std::string(kOwner, sizeof kOwner);
    if (ours && type == kVersionType && descSize >= 2 && descSize <= kMaxVersion &&
        notes[desc + descSize - 1] == 0) {
      std::string text(reinterpret_cast<const char*>(&notes[desc]), descSize - 1);
      bool printable = true;
      for (char c : text) printable = printable && c > ' ' && c < 0x7F;
      if (printable) return text;
    }
    at = next;
  }
  return std::string();
}

// The version in the table of `count` entries of `entrySize` bytes at
// `table` whose type is `noteType`.
std::string VersionInTable(Reader& reader, uint64_t table, uint64_t entrySize, uint64_t count,
                           size_t typeAt, uint32_t noteType, size_t offsetAt, size_t sizeAt,
                           size_t alignAt, size_t word) {
  if (table == 0 || entrySize == 0) return std::string();
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entry = table + i * entrySize;
    uint64_t type, offset, size, align;
    if (!reader.Number(entry + typeAt, 4, &type)) return std::string();
    if (type != noteType) continue;
    if (!reader.Number(entry + offsetAt, word, &offset) ||
        !reader.Number(entry + sizeAt, word, &size) ||
        !reader.Number(entry + alignAt, word, &align))
      return std::string();
    std::string version = VersionIn(reader, offset, size, align);
    if (!version.empty()) return version;
  }
  return std::string();
}

}  // namespace

std::string ElfVersionNote(std::istream& file) {
  unsigned char ident[6] = {};
  file.read(reinterpret_cast<char*>(ident), sizeof ident);
  if (file.gcount() != sizeof ident || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' ||
      ident[3] != 'F')
    return std::string();
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::string();
  const Layout& l = ident[4] == 1 ? kElf32 : kElf64;
  Reader reader(file, ident[5] == 2);
  uint64_t shoff, shentsize, shnum, phoff, phentsize, phnum;
  if (!reader.Number(l.shoff, l.word, &shoff) || !reader.Number(l.shentsize, 2, &shentsize) ||
      !reader.Number(l.shnum, 2, &shnum) || !reader.Number(l.phoff, l.word, &phoff) ||
      !reader.Number(l.phentsize, 2, &phentsize) || !reader.Number(l.phnum, 2, &phnum))
    return std::string();
  std::string version = VersionInTable(reader, shoff, shentsize, shnum, l.shType, kSectionNote,
                                       l.shOffset, l.shSize, l.shAlign, l.word);
  if (version.empty())
    version = VersionInTable(reader, phoff, phentsize, phnum, 0, kSegmentNote, l.phOffset,
                             l.phFilesz, l.phAlign, l.word);
  return version;
}

}  // namespace tarvex::cli
