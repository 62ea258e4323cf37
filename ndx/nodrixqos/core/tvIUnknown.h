// The base interface of every reference-counted object of the network stack.
//
// Objects start with a count of 0; whoever creates one takes the first reference
// at once through a tvSmartPtr. Release() deletes the object when the count drops
// to 0. Both return ST_CORE_OK whatever the count. Back-pointers (a layer's owner,
// listeners) are never counted.
#pragma once

#include <atomic>
#include <cstdint>

#include "ndx/nodrixqos/core/tvStatus.h"

// Class ids accepted by CreateInstance.
inline constexpr int32_t CID_cpCSocket = 4101;
inline constexpr int32_t CID_cpCTimer = 4102;
inline constexpr int32_t CID_cpCMutex = 4104;
inline constexpr int32_t CID_cpCQoSContext = 4106;
inline constexpr int32_t CID_nwCAgentLayer = 8195;
inline constexpr int32_t CID_nwCStreamDispatcher = 8198;
inline constexpr int32_t CID_nwCHTTPDownloader = 8201;
inline constexpr int32_t CID_nwCHttpClientExLayer = 8207;
inline constexpr int32_t CID_nwCCDNLocalClientLayer = 8213;
inline constexpr int32_t CID_nwCSecureSocketClientLayer = 8215;

// The one interface id that objects answer: the layer interface of protocol layers.
inline constexpr int32_t IID_nwIQoSNetStack = 8214;

class tvIUnknown {
 public:
  // slot 0: takes a reference.
  virtual tvStatus AddRef() = 0;
  // slot 1: drops a reference; deletes the object at 0.
  virtual tvStatus Release() = 0;
  // slot 2: stores the interface for iid in *out, or leaves *out untouched and fails.
  virtual tvStatus QueryInterface(int32_t iid, void** out) = 0;
  // slot 3
  virtual ~tvIUnknown() = default;
};

// The counting slots for a class with one counted interface I (derived from
// tvIUnknown). The base answer to QueryInterface is ST_CORE_NOINTERFACE.
//
// The count is atomic for every class: objects are used on the worker thread or
// under the library lock, and atomic counting keeps a stray cross-thread release
// from corrupting it.
template <class I>
class tvCObject : public I {
 public:
  tvStatus AddRef() override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    return ST_CORE_OK;
  }
  tvStatus Release() override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    return ST_CORE_OK;
  }
  tvStatus QueryInterface(int32_t, void**) override { return ST_CORE_NOINTERFACE; }

  // The current count, for tests and diagnostics.
  int32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refs_{0};
};
