// The counting part of a concrete protocol layer.
//
// A layer has two interface bases: its layer interface (through
// nwCApplicationStack) and its public interface PublicI (tvIAgentLayer and the
// like). Both derive from tvIUnknown; the count lives once here and AddRef,
// Release and QueryInterface of both bases land on it. The layer answers
// IID_nwIQoSNetStack with its layer interface and fails every other id.
// CreateInstance hands out the public interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "ndx/nodrixqos/layers/nwCApplicationStack.h"

template <class PublicI>
class nwCLayerObject : public nwCApplicationStack, public PublicI {
 public:
  tvStatus AddRef() override {
    refs_.fetch_add(1, std::memory_order_relaxed);
    return ST_CORE_OK;
  }
  tvStatus Release() override {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    return ST_CORE_OK;
  }
  tvStatus QueryInterface(int32_t iid, void** out) override {
    if (iid != IID_nwIQoSNetStack || !out) return ST_NW_FAIL;
    *out = static_cast<nwIQoSNetStack*>(this);
    return ST_NW_OK;
  }

  // The interface that CreateInstance and the context's layer getters hand out.
  PublicI* Public() { return this; }
  int32_t RefCount() const { return refs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refs_{0};
};
