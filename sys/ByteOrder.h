// Little-endian integers in byte buffers: every binary format this system
// reads or writes (frame headers, protocol bodies, archive fields, records)
// keeps its integers least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace sys {

// The T at p, least significant byte first.
template <class T>
T getLittleEndian(const uint8_t* p) {
  using U = std::make_unsigned_t<T>;
  U v = 0;
  for (size_t i = sizeof(T); i > 0; --i) v = static_cast<U>((static_cast<uint64_t>(v) << 8) | p[i - 1]);
  return static_cast<T>(v);
}

template <class T>
T getLittleEndian(const char* p) {
  return getLittleEndian<T>(reinterpret_cast<const uint8_t*>(p));
}

// Writes v at p, least significant byte first.
template <class T>
void putLittleEndian(uint8_t* p, T v) {
  const auto u = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Appends v to out, least significant byte first.
template <class T>
void appendLittleEndian(std::string& out, T v) {
  uint8_t bytes[sizeof(T)];
  putLittleEndian(bytes, v);
  out.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace sys
