// Creates an object of the network stack by its class id (CID_...).
//
// The core knows no class: each creatable class is entered in one table by the
// code that knows it (CNdx::RegisterClasses enters the stack's classes, before
// the first object is made). tvCreateObject looks the id up and returns the new
// object's public interface at count 0, or nullptr for an id that names no
// registered class. tvSmartPtr::CreateInstance is the usual way in.
//
// Registration happens once, at start, on any thread; lookups may run on any
// thread at the same time.
#pragma once

#include <cstdint>

class tvIUnknown;

// Makes a new object and returns its public interface at count 0.
using tvClassCreator = tvIUnknown* (*)();

// Enters creator for classId. True when entered, or when the id already has this
// creator; false when it has another (the first one stays) or the table is full.
bool tvRegisterClass(int32_t classId, tvClassCreator creator);

tvIUnknown* tvCreateObject(int32_t classId);
