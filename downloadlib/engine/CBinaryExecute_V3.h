// The process starter of this engine generation: the executable named by the
// engine paths. One process-wide instance, EngineBinary().
#pragma once

#include <string>

#include "downloadlib/engine/CBinaryExecBase.h"

class CBinaryExecute_V3 : public CBinaryExecBase {
 public:
  int FindExecutable(std::string& out) override;
  void CopyPath(std::string& out, const std::string& in) override;
  // slot 3
  virtual ~CBinaryExecute_V3() = default;
};

// The process-wide starter. Any thread.
CBinaryExecute_V3& EngineBinary();
