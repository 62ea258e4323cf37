// Offers a fuzz input to a receive function the way a connection delivers a
// stream: in pieces of the given size, the bytes a delivery did not consume
// offered again in front of the next piece. Each offer is a copy of exactly the
// bytes on offer, so a read past them is out of bounds. Stops when a delivery
// fails (negative: the connection would close); a delivery that claims more
// than it was offered aborts. afterDelivery(allConsumed) runs after each one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

template <class Receive, class AfterDelivery>
void feedInPieces(const uint8_t* data, size_t size, size_t piece, Receive receive, AfterDelivery afterDelivery) {
  std::vector<uint8_t> pending;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = at + piece <= size ? piece : size - at;
    pending.insert(pending.end(), data + at, data + at + n);
    std::vector<uint8_t> offer(pending);
    const int32_t consumed = receive(offer.data(), static_cast<int32_t>(offer.size()));
    if (consumed < 0) return;
    if (static_cast<size_t>(consumed) > offer.size()) std::abort();
    pending.erase(pending.begin(), pending.begin() + consumed);
    afterDelivery(pending.empty());
  }
}

template <class Receive>
void feedInPieces(const uint8_t* data, size_t size, size_t piece, Receive receive) {
  feedInPieces(data, size, piece, receive, [](bool) {});
}
