// The process's heap as the system sees it.
#pragma once

namespace sys {

// Gives the whole free pages of every thread's heap back to the system. A
// program whose threads allocate and free many short-lived objects keeps such
// pages resident otherwise, and its resident size climbs far above what it
// holds. Walks the free lists: call it now and then, not per allocation. Any
// thread.
void returnFreeMemory();

}  // namespace sys
