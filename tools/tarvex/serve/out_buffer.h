// SPDX-License-Identifier: Apache-2.0
// What the server has yet to send one client, in fixed blocks: what it
// holds is what it allocated (a string grown by doubling holds up to twice
// its length), a block goes back as soon as it is sent, and the blocks
// are written together in one gather write.
#ifndef TARVEX_TOOLS_SERVE_OUT_BUFFER_H
#define TARVEX_TOOLS_SERVE_OUT_BUFFER_H

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace tarvex::cli::serve {

class OutBuffer {
 public:
  static constexpr size_t kBlock = 4096;

  struct Piece {
    const char* data;
    size_t size;
  };

  // Bytes allocated for what waits (its blocks and their list).
  size_t Held() const { return blocks_.size() * (kBlock + sizeof(void*)); }
  // What Held() becomes once `bytes` more are appended.
  size_t HeldAfter(size_t bytes) const;
  // Bytes waiting to be sent.
  size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  void Append(std::string_view text);
  // What waits, oldest first, in at most `most` pieces. Appending leaves
  // the pieces given valid: blocks never move.
  std::vector<Piece> Pieces(size_t most) const;
  // `bytes` of the front were sent: blocks wholly sent are freed.
  void Consume(size_t bytes);
  void Clear();

 private:
  std::deque<std::unique_ptr<char[]>> blocks_;
  size_t head_ = 0;  // the first unsent byte, in the front block
  size_t size_ = 0;
};

}  // namespace tarvex::cli::serve

#endif  // TARVEX_TOOLS_SERVE_OUT_BUFFER_H
