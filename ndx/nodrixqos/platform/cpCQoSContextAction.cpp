/*
 * Turns an action type id into a freshly allocated action, and holds the base parts the actions
 * share: the binding to a connection's socket and buffers, and limit and refresh calls that do
 * nothing. An action starts unbound, so Bind has to follow Create before a step can move bytes.
 */
#include "ndx/nodrixqos/platform/cpCQoSContextAction.h"

#include "ndx/nodrixqos/platform/cpCQoSHighContextAction.h"
#include "ndx/nodrixqos/platform/cpCQoSLowServerReceiveOnlyContextAction.h"
#include "ndx/nodrixqos/platform/cpCQoSLowServerSendOnlyContextAction.h"
#include "ndx/nodrixqos/platform/cpCQoSOwnReceiveOnlyContextAction.h"
#include "ndx/nodrixqos/platform/cpCQoSOwnSendOnlyContextAction.h"

std::unique_ptr<cpCQoSContextAction> cpCQoSContextAction::Create(int32_t type) {
  switch (type) {
    case kQoSActionHigh:
      return std::make_unique<cpCQoSHighContextAction>();
    case kQoSActionLowServer:
      return std::make_unique<cpCQoSLowServerContextAction>();
    case kQoSActionLowServerReceiveOnly:
      return std::make_unique<cpCQoSLowServerReceiveOnlyContextAction>();
    case kQoSActionLowServerSendOnly:
      return std::make_unique<cpCQoSLowServerSendOnlyContextAction>();
    case kQoSActionOwn:
      return std::make_unique<cpCQoSOwnContextAction>();
    case kQoSActionOwnReceiveOnly:
      return std::make_unique<cpCQoSOwnReceiveOnlyContextAction>();
    case kQoSActionOwnSendOnly:
      return std::make_unique<cpCQoSOwnSendOnlyContextAction>();
    default:
      // The caller has to test for null before it calls Bind on the result.
      return nullptr;
  }
}

void cpCQoSContextAction::Bind(cpSocketRecord* const* socket, cpSendBuffer* send, cpReceiveBuffer* receive) {
  // Only pointers are kept, so the socket field and both buffers must stay valid while steps run.
  socket_ = socket;
  send_ = send;
  receive_ = receive;
}

// Types 1 to 4 inherit these empty versions, so limits and refreshes can be sent to an action
// without checking its type.
void cpCQoSContextAction::SetLimit(int32_t, const uint32_t*) {}

void cpCQoSContextAction::Refresh() {}
