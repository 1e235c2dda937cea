// SPDX-License-Identifier: Apache-2.0
// The module's version as the tool reads it from the file: the ELF note in
// made-up images of both classes and byte orders, in sections or only in
// segments, among other notes, damaged or cut short; and the real module
// of this build, whatever its platform's format.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "host/elf_note.h"
#include "host/module_library.h"

namespace tarvex::cli {
namespace {

class Bytes {
 public:
  explicit Bytes(bool bigEndian) : bigEndian_(bigEndian) {}
  Bytes& Number(uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (bigEndian_ ? size - 1 - i : i);
      text_.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
    return *this;
  }
  Bytes& Text(const std::string& text) {
    text_ += text;
    return *this;
  }
  Bytes& PadTo(size_t align) {
    while (text_.size() % align != 0) text_.push_back('\0');
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  const bool bigEndian_;
  std::string text_;
};

// One note; `name` and `desc` as stored (give the terminating NUL).
std::string Note(bool bigEndian, const std::string& name, uint32_t type, const std::string& desc) {
  return Bytes(bigEndian)
      .Number(name.size(), 4)
      .Number(desc.size(), 4)
      .Number(type, 4)
      .Text(name)
      .PadTo(4)
      .Text(desc)
      .PadTo(4)
      .str();
}

std::string OurNote(bool bigEndian, const std::string& version) {
  return Note(bigEndian, std::string("Tarvex", 7), 1, version + '\0');
}

// An ELF image holding `notes`, listed by a note section (with a null
// section before it), by a note segment, or both.
std::string Image(bool is64, bool bigEndian, const std::string& notes, bool sections,
                  bool segments) {
  const int word = is64 ? 8 : 4;
  const uint64_t headerSize = is64 ? 64 : 52, phentsize = is64 ? 56 : 32,
                 shentsize = is64 ? 64 : 40;
  const uint64_t phoff = segments ? headerSize : 0;
  const uint64_t notesAt = headerSize + (segments ? phentsize : 0);
  const uint64_t shoff = sections ? notesAt + notes.size() : 0;
  Bytes b(bigEndian);
  b.Text(
       "\x7F"
       "ELF")
      .Number(is64 ? 2 : 1, 1)
      .Number(bigEndian ? 2 : 1, 1)
      .Number(1, 1);
  b.PadTo(16).Number(3, 2).Number(62, 2).Number(1, 4);        // ET_DYN, machine, version
  b.Number(0, word).Number(phoff, word).Number(shoff, word);  // entry, tables
  b.Number(0, 4).Number(headerSize, 2);                       // flags, header size
  b.Number(phentsize, 2).Number(segments ? 1 : 0, 2);
  b.Number(shentsize, 2).Number(sections ? 2 : 0, 2).Number(0, 2);
  if (segments) {
    b.Number(4, 4);                                           // PT_NOTE
    if (is64) b.Number(4, 4);                                 // flags
    b.Number(notesAt, word).Number(0, word).Number(0, word);  // offset, addresses
    b.Number(notes.size(), word).Number(notes.size(), word);  // file and memory size
    if (!is64) b.Number(4, 4);
    b.Number(4, word);  // align
  }
  b.Text(notes);
  if (sections) {
    b.Text(std::string(static_cast<size_t>(shentsize), '\0'));  // the null section
    const size_t start = b.str().size();
    b.Number(0, 4).Number(7, 4).Number(2, word).Number(0, word);  // name, SHT_NOTE, flags, addr
    b.Number(notesAt, word).Number(notes.size(), word).Number(0, 4).Number(0, 4);
    b.Number(4, word).Number(0, word);  // align, entry size
    EXPECT_EQ(b.str().size() - start, shentsize);
  }
  return b.str();
}

std::string Read(const std::string& image) {
  std::istringstream file(image);
  return ElfVersionNote(file);
}

struct ImageCase {
  const char* name;
  bool is64;
  bool bigEndian;
  bool sections;
  bool segments;
  const char* version;  // that the note holds
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class VersionNote : public ::testing::TestWithParam<ImageCase> {};

TEST_P(VersionNote, IsReadFromEveryLayout) {
  const ImageCase& c = GetParam();
  const std::string gnu = Note(c.bigEndian, std::string("GNU", 4), 3, std::string(20, 'x'));
  const std::string image =
      Image(c.is64, c.bigEndian, gnu + OurNote(c.bigEndian, c.version), c.sections, c.segments);
  EXPECT_EQ(Read(image), c.version);
  // Cut anywhere, the file gives the version or nothing, and never more
  // than its bytes hold.
  for (size_t length = 0; length < image.size(); ++length) {
    const std::string got = Read(image.substr(0, length));
    EXPECT_TRUE(got.empty() || got == c.version) << "cut at " << length << ": " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, VersionNote,
    ::testing::Values(ImageCase{"Elf64LittleSection", true, false, true, false, "1.0.0"},
                      ImageCase{"Elf64BigSection", true, true, true, false, "10.20.30"},
                      ImageCase{"Elf32LittleSection", false, false, true, false, "2.3.4"},
                      ImageCase{"Elf32BigSegmentOnly", false, true, false, true, "1.0.0-rc1"},
                      ImageCase{"Elf64LittleSegmentOnly", true, false, false, true, "1.2.3"},
                      ImageCase{"Elf64BothTables", true, false, true, true, "4.5.6"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NoVersionCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const NoVersionCase& c, std::ostream* os) { *os << c.name; }

class NoVersion : public ::testing::TestWithParam<NoVersionCase> {};

TEST_P(NoVersion, GivesNothing) { EXPECT_EQ(Read(GetParam().bytes), ""); }

std::string Section(const std::string& notes) { return Image(true, false, notes, true, false); }

INSTANTIATE_TEST_SUITE_P(
    Files, NoVersion,
    ::testing::Values(
        NoVersionCase{"Empty", ""}, NoVersionCase{"NotElf", "MZ\x90\x00 not an ELF file at all"},
        NoVersionCase{"UnknownClass",
                      "\x7F"
                      "ELF\x03\x01" +
                          std::string(80, '\0')},
        NoVersionCase{"NoNotes", Section("")},
        NoVersionCase{"OtherOwnerOnly", Section(Note(false, std::string("GNU", 4), 1, "1.0.0\0"))},
        NoVersionCase{"OwnerWithoutTerminator",
                      Section(Note(false, "Tarvex", 1, std::string("1.0.0", 6)))},
        NoVersionCase{"OtherType",
                      Section(Note(false, std::string("Tarvex", 7), 2, std::string("1.0.0", 6)))},
        NoVersionCase{"VersionWithoutTerminator",
                      Section(Note(false, std::string("Tarvex", 7), 1, "1.0.0x"))},
        NoVersionCase{"VersionWithControlCharacter",
                      Section(Note(false, std::string("Tarvex", 7), 1, std::string("1.0\n0", 6)))},
        NoVersionCase{"EmptyVersion",
                      Section(Note(false, std::string("Tarvex", 7), 1, std::string(1, '\0')))},
        NoVersionCase{"SizePastTheEnd", Section(Bytes(false)
                                                    .Number(7, 4)
                                                    .Number(0xFFFFFFF0u, 4)
                                                    .Number(1, 4)
                                                    .Text(std::string("Tarvex\0\0"
                                                                      "1.0.0\0\0\0",
                                                                      16))
                                                    .str())}),
    [](const auto& info) { return std::string(info.param.name); });

// The real module of this build: its note (Linux) or version resource
// (Windows) gives the project's version.
TEST(ModuleFileVersion, OfTheBuiltModuleIsTheProjectVersion) {
  const char* module = std::getenv("TARVEX_MODULE");
  ASSERT_NE(module, nullptr) << "TARVEX_MODULE names the built module";
  EXPECT_EQ(platform::ModuleFileVersion(module), TARVEX_EXPECTED_MODULE_VERSION);
}

TEST(ModuleFileVersion, OfAFileWithoutOneIsEmpty) {
  EXPECT_EQ(platform::ModuleFileVersion("no-such-module"), "");
  const std::string self = platform::ExecutableDirectory() + TARVEX_TEST_PROGRAM;
  EXPECT_EQ(platform::ModuleFileVersion(self), "") << self;
}

}  // namespace
}  // namespace tarvex::cli
