// The public interface of the TLS layer (nwCSecureSocketClientLayer). It adds no
// operations: the layer is configured through its connection (the host name)
// and works through the layer interface alone. CreateInstance
// (CID_nwCSecureSocketClientLayer) hands it out.
#pragma once

#include "ndx/nodrixqos/core/tvIUnknown.h"

class tvISecureSocketClientLayer : public tvIUnknown {};
