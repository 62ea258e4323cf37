// Creates an object of the network stack by its class id (CID_...).
//
// Returns the object's public interface at count 0, or nullptr for an id that
// names no class. tvSmartPtr::CreateInstance is the usual way in.
#pragma once

#include <cstdint>

class tvIUnknown;

tvIUnknown* tvCreateObject(int32_t classId);
