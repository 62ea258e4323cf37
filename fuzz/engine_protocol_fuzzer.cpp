// Feeds random bytes to the engine's end of the local engine protocol: reads
// commands from the stream until it runs out or a frame is refused, and reads
// every field and text of each command read (to its terminator), so a text or
// an item that reaches outside the frame is caught. Each command is then copied
// and read again, since a copy must keep the texts its records point at.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ndx/nodrixqos/layers/nwEngineProtocol.h"

namespace {

uint32_t checksum = 0;

void text(const char* t) {
  if (!t) std::abort();
  checksum += static_cast<uint32_t>(std::strlen(t));
}

void touch(const nwEngineCommand& c) {
  const nwEngineFileList list = c.FileList();
  if (list.header.fileCount != c.items.size() && c.command == 14) std::abort();
  for (const nwEngineListItem& item : c.items) {
    text(item.url);
    text(item.folder);
    text(item.name);
  }
  if (c.command == 20) text(c.fileEntry.url);
  text(c.jobCode.code);
  text(c.engineString.text);
  text(c.listHeader.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    nwEngineCommand command;
    size_t used = 0;
    if (nwEngineProtocol::ReadCommand(data + at, size - at, &command, &used) != nwEngineRead::kCommand) break;
    if (used == 0 || used > size - at) std::abort();
    at += used;
    const nwEngineCommand copy = command;
    command = nwEngineCommand();
    touch(copy);
  }
  return 0;
}
