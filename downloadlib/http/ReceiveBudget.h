// The receive limit of a session whose limit holds for the session as a whole,
// not for each of its connections: it counts what the session's connections
// received in the socket manager's current 100 ms slice, so that a new
// connection may use what is left of the slice's share at once. A fresh
// connection would otherwise start with an empty budget and idle until the next
// slice tick.
//
// Worker thread, under the library lock.
#pragma once

#include <cstdint>

class ReceiveBudget {
 public:
  // Adds bytes that one of the session's connections received.
  void Count(int64_t bytes);
  // What a new connection may still receive in the current slice under limit
  // (bytes per second). Before the session's first bytes only the part of the
  // share that the slice's remaining time stands for, so that the first slice
  // holds the limit too; 0 without a socket manager (the connection then waits
  // for its first slice tick).
  uint32_t Left(uint32_t limit) const;

 private:
  bool started_ = false;
  uint32_t slice_ = 0;
  int64_t received_ = 0;
};
