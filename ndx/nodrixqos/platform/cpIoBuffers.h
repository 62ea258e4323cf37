// The two buffers a connection context moves bytes through: the send buffer being
// written to the socket, and the receive buffer of bytes read and not yet
// consumed by the bottom layer. The context owns both; its I/O action works on
// them by reference. Worker thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

// A send buffer: owned bytes, how many were written, how many there are. Empty
// (data null) when there is nothing to send.
struct cpSendBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint32_t offset = 0;
  uint32_t length = 0;

  bool Empty() const { return data == nullptr; }
  uint32_t Remaining() const { return length - offset; }
  // A copy of the bytes, offset 0.
  static cpSendBuffer Copy(const uint8_t* bytes, uint32_t count) {
    cpSendBuffer b;
    b.data = std::make_unique_for_overwrite<uint8_t[]>(count);
    if (count > 0) std::memcpy(b.data.get(), bytes, count);
    b.length = count;
    return b;
  }
};

// The receive buffer: bytes at the start, capacity behind them. Empty (data null,
// length and capacity 0) when nothing is kept.
struct cpReceiveBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
  uint32_t capacity = 0;

  // Makes room for `extra` more bytes: allocates `initial` bytes when empty, then
  // doubles the capacity (keeping the bytes) until length + extra fits.
  void Reserve(uint32_t extra, uint32_t initial) {
    uint64_t wanted = static_cast<uint64_t>(length) + extra;
    if (data && wanted <= capacity) return;
    uint64_t grown = data ? capacity : initial;
    if (grown == 0) grown = 1;
    while (grown < wanted) grown *= 2;
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
    if (length > 0) std::memcpy(bigger.get(), data.get(), length);
    data = std::move(bigger);
    capacity = static_cast<uint32_t>(grown);
  }
  // Drops the first n bytes: frees the buffer when nothing is left, else moves the
  // unconsumed tail to the start.
  void Consume(uint32_t n) {
    if (n >= length) {
      Clear();
      return;
    }
    if (n > 0) std::memmove(data.get(), data.get() + n, length - n);
    length -= n;
  }
  void Clear() {
    data.reset();
    length = 0;
    capacity = 0;
  }
};
