// The public interface of the local engine client layer (nwCCDNLocalClientLayer):
// turns the engine downloader's requests into framed commands to the local
// download engine and hands the engine's messages to a listener.
// CreateInstance (CID_nwCCDNLocalClientLayer) hands it out. Worker thread,
// under the library lock.
//
// Each send operation takes a record that holds the command's body fields in
// body order. Fixed-size text fields are written NUL-terminated within their
// field (a longer text is cut); a send before the connection is up waits in the
// connection's send queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ndx/nodrixqos/core/tvIUnknown.h"

class nwICDNLocalClientEventListener;

inline constexpr uint32_t kEngineNoJobId = 0xFFFFFFFFu;  // an engineJobId the engine has not given yet
inline constexpr uint32_t kEngineKeySize = 33;
inline constexpr uint32_t kEngineJobCodeSize = 20;
inline constexpr uint32_t kEnginePathSize = 260;

// Fills a record's fixed-size text field, cut so that its terminator stays inside.
template <size_t N>
void nwEngineCopyText(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  text.copy(field, n);
  field[n] = '\0';
}

struct nwEngineSpeedMode {  // command 0
  uint8_t mode = 1;         // 2 when the job's start flag is set, else 1
};
struct nwEngineJobCode {  // command 1
  char code[kEngineJobCodeSize] = {};
};
struct nwEngineStopJob {  // command 3
  uint32_t jobId = 0;
  uint32_t engineJobId = kEngineNoJobId;
};
struct nwEngineString {  // command 12
  char text[kEnginePathSize] = {};
};
struct nwEngineJobFlag {  // command 13
  uint32_t jobId = 0;
  uint32_t engineJobId = kEngineNoJobId;
  uint8_t value = 0;
};
// One file of the whole-list command 14.
struct nwEngineListItem {
  uint8_t option1 = 0;
  uint8_t option2 = 0;
  int64_t size = -1;
  char folder[kEnginePathSize] = {};
  char name[kEnginePathSize] = {};
  const char* url = nullptr;  // NUL-terminated; null is sent as an empty URL
};
// The list header of commands 14 and 19.
struct nwEngineListHeader {
  uint32_t jobId = 0;
  uint32_t fileCount = 0;
  char key[kEngineKeySize] = {};
};
struct nwEngineFileList {  // command 14 (channel 258): fileCount items
  nwEngineListHeader header;
  const nwEngineListItem* items = nullptr;
};
struct nwEngineFileEntry {  // command 20
  uint32_t jobId = 0;
  uint32_t index = 0;  // 0-based position in the job
  uint8_t option1 = 0;
  uint8_t option2 = 0;
  int64_t size = -1;
  char folder[kEnginePathSize] = {};
  char name[kEnginePathSize] = {};
  const char* url = nullptr;  // NUL-terminated; sent with a 16-bit length, no terminator
};
struct nwEngineJobRef {  // commands 17 and 21
  uint32_t jobId = 0;
};
struct nwEngineResumeAnswer {  // command 18
  uint32_t engineJobId = kEngineNoJobId;
  uint32_t jobId = 0;
  uint8_t resume = 0;
  uint8_t applyToAll = 0;
};
struct nwEngineStateRequest {};  // command 22: no fields

class tvICDNLocalClientLayer : public tvIUnknown {
 public:
  // slot 4: stores the listener (not owned; null detaches) and its context value.
  virtual tvStatus SetEventListener(nwICDNLocalClientEventListener* listener, uint32_t context) = 0;
  // slot 5: command 0, 17 bytes: the mode and 16 zero bytes.
  virtual tvStatus SendSpeedMode(const nwEngineSpeedMode* record) = 0;
  // slot 6: command 1, the job code in a 20-byte field.
  virtual tvStatus SendJobCode(const nwEngineJobCode* record) = 0;
  // slot 7: command 14 on channel 258: the list header and one item per file; ST_NW_FAIL when it cannot be framed.
  virtual tvStatus SendFileList(const nwEngineFileList* record) = 0;
  // slot 8: command 19, the 41-byte list header.
  virtual tvStatus SendFileListBegin(const nwEngineListHeader* record) = 0;
  // slot 9: command 20, one file entry; ST_NW_FAIL for a URL longer than 65,535 bytes.
  virtual tvStatus SendFileEntry(const nwEngineFileEntry* record) = 0;
  // slot 10: command 21, the jobId.
  virtual tvStatus SendFileListEnd(const nwEngineJobRef* record) = 0;
  // slot 11: command 3, jobId and engineJobId.
  virtual tvStatus SendStopJob(const nwEngineStopJob* record) = 0;
  // slot 12: command 12, the engine string in a 260-byte field (at most 259 characters).
  virtual tvStatus SendEngineString(const nwEngineString* record) = 0;
  // slot 13: command 13, jobId, engineJobId and the value byte.
  virtual tvStatus SendJobFlag(const nwEngineJobFlag* record) = 0;
  // slot 14: command 17, the jobId.
  virtual tvStatus SendUseEngine(const nwEngineJobRef* record) = 0;
  // slot 15: command 18, the two answer bytes of a resume question.
  virtual tvStatus SendResumeAnswer(const nwEngineResumeAnswer* record) = 0;
  // slot 16: command 22 with an empty (2-byte zero) body.
  virtual tvStatus SendStateRequest() = 0;
};
