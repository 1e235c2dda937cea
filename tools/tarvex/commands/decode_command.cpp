// SPDX-License-Identifier: Apache-2.0
// tarvex decode: frames given in hexadecimal, or read from standard input as
// they come (raw bytes, or hexadecimal text with --hex).
#include <cctype>
#include <cstdio>

#include "commands/console.h"
#include "commands/subcommand.h"
#include "host/session.h"
#include "wire/decode_output.h"
#include "wire/hex_text.h"

namespace tarvex::cli {

namespace {

// A pipe gives what it has, up to this much a read.
constexpr size_t kReadSize = 64 * 1024;

struct DecodeOptions {
  std::vector<std::string> hex;
  bool hexText = false;
};
DecodeOptions options;

void AddOptions(CLI::App& command) {
  AddOptionRows(command,
                {
                    {"HEX", &options.hex, "HEX", "frame bytes, e.g. EB17800431 31FD"},
                    {"--hex", &options.hexText, nullptr,
                     "standard input is hexadecimal text (EB 17, 0xEB,0x17, EB17...), not raw "
                     "bytes"},
                });
  command.footer(
      "Without HEX, standard input is decoded as it comes: each frame is shown once its last "
      "byte is in. Exit status 0 when every frame was good, 1 when a bad checksum, a stray byte "
      "or a cut-off frame was seen.");
}

// Someone at a terminal gets told what to type and how to stop.
void HintAtATerminal() {
  if (!platform::StandardInputIsTerminal()) return;
  if (options.hexText) {
    std::fprintf(stderr,
                 "tarvex: type frames in hexadecimal (EB 17 80 04 31 31 FD); each is decoded "
                 "once complete; end with %s\n",
                 platform::EndOfInputKeys());
  } else {
    std::fprintf(stderr,
                 "tarvex: reading raw frame bytes from the terminal; to type frames in "
                 "hexadecimal use 'tarvex decode --hex' or give them as arguments; end with %s\n",
                 platform::EndOfInputKeys());
  }
}

// What hexadecimal text is made of: digits, separators, 0x prefixes.
bool HexTextByte(uint8_t b) {
  return std::isxdigit(b) != 0 || b == ' ' || b == '\t' || b == '\r' || b == '\n' || b == ',' ||
         b == 'x' || b == 'X';
}

class InputDecoder {
 public:
  explicit InputDecoder(bool json)
      : printer_(stdout, json, TimeColumn::kNone), decoder_([this](const DecodeEvent& e) {
          printer_.Print(e);
          printer_.FlushIfFull();
        }) {}

  void Bytes(const uint8_t* data, size_t size) { decoder_.Feed(data, size, 0); }
  // Raw input, watched for what looks like hexadecimal text.
  void RawInput(const uint8_t* data, size_t size) {
    if (size > 0 && rawInput_ == RawLook::kNone) rawInput_ = RawLook::kLooksHex;
    for (size_t i = 0; i < size && rawInput_ == RawLook::kLooksHex; ++i)
      if (!HexTextByte(data[i])) rawInput_ = RawLook::kBinary;
    Bytes(data, size);
  }

  void HexText(const char* text, size_t size) {
    bytes_.clear();
    try {
      hexReader_.Feed(text, size, bytes_);
    } catch (const RunError& error) {
      Bytes(bytes_.data(), bytes_.size());
      Finish();
      throw RunError(std::string("standard input, ") + error.what());
    }
    Bytes(bytes_.data(), bytes_.size());
  }

  void EndOfHexText() {
    try {
      hexReader_.Finish();
    } catch (const RunError& error) {
      Finish();
      throw RunError(std::string("standard input, ") + error.what());
    }
  }

  // Shows what the last read completed, before waiting for the next.
  void Show() { printer_.Flush(); }

  int Finish() {
    decoder_.Flush();
    printer_.PrintSummary(decoder_.summary());
    printer_.Flush();
    if (rawInput_ == RawLook::kLooksHex && !decoder_.summary().Clean())
      Notice(
          "standard input looks like hexadecimal text, read here as raw bytes: use 'tarvex "
          "decode --hex' for text such as EB 17 80 04 31 31 FD");
    return decoder_.summary().Clean() ? kExitDone : kExitFailure;
  }

 private:
  DecodePrinter printer_;
  StreamDecoder decoder_;
  HexTextReader hexReader_;
  std::vector<uint8_t> bytes_;
  // What raw standard input looked like; kNone with --hex or arguments.
  enum class RawLook { kNone, kLooksHex, kBinary };
  RawLook rawInput_ = RawLook::kNone;
};

int DecodeStandardInput(InputDecoder& input) {
  HintAtATerminal();
  std::vector<uint8_t> buffer(kReadSize);
  size_t n;
  while ((n = platform::ReadStandardInputSome(buffer.data(), buffer.size())) > 0) {
    if (options.hexText) {
      input.HexText(reinterpret_cast<const char*>(buffer.data()), n);
    } else {
      input.RawInput(buffer.data(), n);
    }
    input.Show();
  }
  if (options.hexText) input.EndOfHexText();
  return input.Finish();
}

int Run(const GlobalOptions& global) {
  InputDecoder input(global.json);
  if (options.hex.empty()) return DecodeStandardInput(input);
  const std::vector<uint8_t> bytes = ParseHexBytes(options.hex);
  input.Bytes(bytes.data(), bytes.size());
  return input.Finish();
}

}  // namespace

extern const Subcommand kDecodeCommand{
    "decode",
    "decode frames given in hexadecimal, or read from standard input as they come",
    AddOptions,
    Run,
    kExitInterrupted,
    kExitDone};

}  // namespace tarvex::cli
