/*
 * Turns a class id into a newly allocated object, with one switch listing the classes that can be
 * created this way.
 */
#include "ndx/nodrixqos/core/tvClassFactory.h"

#include "ndx/nodrixqos/layers/nwCAgentLayer.h"
#include "ndx/nodrixqos/layers/nwCHttpClientExLayer.h"
#include "ndx/nodrixqos/layers/nwCSecureSocketClientLayer.h"
#include "ndx/nodrixqos/layers/nwCStreamDispatcher.h"
#include "ndx/nodrixqos/platform/cpCMutex.h"
#include "ndx/nodrixqos/platform/cpCQoSContext.h"
#include "ndx/nodrixqos/platform/cpCSocket.h"
#include "ndx/nodrixqos/platform/cpCTimer.h"

tvIUnknown* tvCreateObject(int32_t classId) {
  switch (classId) {
    case CID_cpCSocket:
      return new cpCSocket();
    case CID_cpCTimer:
      return new cpCTimer();
    case CID_cpCMutex:
      return new cpCMutex();
    case CID_cpCQoSContext:
      return new cpCQoSContext();
    case CID_nwCStreamDispatcher:
      return new nwCStreamDispatcher();
    // Layers are handed out by their public interface.
    case CID_nwCAgentLayer:
      // The pointer from new is not kept: the interface that Public() returns is the caller's only
      // handle on the layer.
      return (new nwCAgentLayer())->Public();
    case CID_nwCHttpClientExLayer:
      return (new nwCHttpClientExLayer())->Public();
    case CID_nwCSecureSocketClientLayer:
      return (new nwCSecureSocketClientLayer())->Public();
    default:
      // An id without a case gives null and no error status, so the result must be tested before
      // use.
      return nullptr;
  }
}
