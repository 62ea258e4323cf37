// The engine's end of the local engine protocol: reads the command frames the
// client layer (nwCCDNLocalClientLayer) sends into the same records the layer
// sends them from (tvICDNLocalClientLayer.h), and builds the message frames the
// layer turns into listener events from the listener's records
// (nwICDNLocalClientEventListener.h).
//
// Frames are those of the layer (nwFrameHeader.h), and every body is read and
// written through the field lists both ends share (nwEngineBody.h). Commands
// come on channel 256, the whole list (command 14) on channel 258; messages go
// out on channel 256.
//
// The reader holds to the layer's discipline: fields are taken in order from the
// body and never past its end, a text without terminator ends at the body's end,
// and a body shorter than its fixed fields, a command or channel no client
// sends, and a body longer than kMaxCommandBody are refused (the engine closes
// the connection). No state is kept between frames; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwEngineBody.h"
#include "ndx/nodrixqos/layers/nwICDNLocalClientEventListener.h"
#include "ndx/nodrixqos/layers/tvICDNLocalClientLayer.h"

// One command as the engine read it. `command` says which record holds its
// fields; the others keep their defaults. The URLs the records point at are
// owned by the command and stay in place when it is copied or moved.
struct nwEngineCommand {
  uint16_t channel = 0;
  uint32_t command = 0;
  nwEngineSpeedMode speedMode;                            // 0
  nwEngineJobCode jobCode;                                // 1
  nwEngineStopJob stopJob;                                // 3
  nwEngineString engineString;                            // 12
  nwEngineJobFlag jobFlag;                                // 13
  nwEngineListHeader listHeader;                          // 14 and 19
  std::vector<nwEngineListItem> items;                    // 14, listHeader.fileCount items
  nwEngineFileEntry fileEntry;                            // 20
  nwEngineJobRef jobRef;                                  // 17 and 21
  nwEngineResumeAnswer resumeAnswer;                      // 18
  std::shared_ptr<const nwengine::Storage> storage;       // the texts of 14 and 20

  // Command 14 as the record the layer sent it from.
  nwEngineFileList FileList() const;
};

enum class nwEngineRead {
  kCommand,     // one command was read
  kIncomplete,  // the frame is not whole yet: wait for more bytes
  kMalformed,   // the frame cannot be a command: close the connection
};

class nwEngineProtocol {
 public:
  // The largest command body the engine accepts. Every command a client sends
  // fits: a whole list above 130,047 bytes goes out in pieces, and a file entry
  // is at most 540 bytes plus a URL of 65,535.
  static constexpr uint32_t kMaxCommandBody = 1u << 20;

  // Reads the command frame at the start of data. kCommand: *out holds it and
  // *consumed the frame's length (header and padded body); otherwise neither is
  // touched.
  static nwEngineRead ReadCommand(const uint8_t* data, size_t length, nwEngineCommand* out, size_t* consumed);

  // Message frames, each the record's fields in body order. Text pointers may be
  // null (sent as an empty text); the progress items are those the record
  // points at (entryCount of them).
  static std::string JobAccepted(const nwEngineJobAccepted& m);
  static std::string Progress(const nwEngineProgress& m);
  static std::string JobFinished(const nwEngineJobFinished& m);
  static std::string FileDone(const nwEngineFileDone& m);
  static std::string Notice(const nwEngineNotice& m);
  static std::string NetworkLost(const nwEngineNetworkNotice& m);
  static std::string NetworkBack(const nwEngineNetworkNotice& m);
  static std::string JobFailed(const nwEngineJobFailed& m);
  static std::string FileDoneDetail(const nwEngineFileDoneDetail& m);
  static std::string ResumeQuestion(uint32_t jobId);
  static std::string State(const nwEngineState& m);
  static std::string State(uint32_t state);

  // The same frames from their fields, for an engine that has no record at hand.
  // Texts for fixed-size fields are cut to fit, NUL-terminated.
  static std::string JobAccepted(uint32_t jobId, uint32_t engineJobId, uint32_t fileCount, int64_t totalSize);
  static std::string JobFinished(uint32_t jobId, uint32_t engineJobId, uint32_t filesDone, uint32_t result);
  static std::string FileDone(uint32_t jobId, uint32_t engineJobId, const std::string& path, const std::string& text);
  static std::string FileDoneDetail(uint32_t jobId, uint32_t engineJobId, const std::string& path,
                                    const std::string& detail, const std::string& text);
  static std::string Notice(uint32_t jobId, uint32_t engineJobId, uint8_t code, const std::string& text);
  static std::string JobFailed(uint32_t jobId, const std::string& reason);

};
