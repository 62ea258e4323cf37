/*
 * Asks the C library to trim free heap memory, without padding.
 */
#include "sys/Memory.h"

#include <malloc.h>

namespace sys {

void returnFreeMemory() { malloc_trim(0); }

}  // namespace sys
