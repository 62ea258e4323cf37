// Feeds arbitrary bytes to the manifest reader: the parse must end, every lookup
// must stay inside the tree, and no value may be written past a caller's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xml/CXMLParserTavrel.h"

namespace {

constexpr char kCanary = '\x5A';

void walk(const CXMLParserTavrel& reader, const CXMLElement* element, int depth) {
  if (element == nullptr || depth > CXMLDocument::kMaxDepth + 1) return;
  (void)element->Name();
  for (const CXMLAttribute& attribute : element->Attributes()) {
    const std::string name = attribute.Name();
    // A value into a 16-byte buffer with a canary behind it.
    char buffer[16 + 1];
    std::memset(buffer, kCanary, sizeof buffer);
    const int length = reader.Attribute(element, name.c_str(), buffer, 16);
    if (buffer[16] != kCanary || length < 0 || length > 15 || std::strlen(buffer) != static_cast<size_t>(length)) {
      std::abort();
    }
  }
  for (size_t i = 0; i < element->ChildCount(); ++i) {
    const CXMLElement* child = element->Child(i);
    if (child->Parent() != element) std::abort();
    if (reader.FindChild(element, child->Name().c_str()) == nullptr) std::abort();
    walk(reader, child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CXMLParserTavrel reader;
  reader.Parse(text.c_str());
  if (reader.Root() == nullptr) std::abort();
  walk(reader, reader.Root(), 0);
  char version[128];
  reader.Attribute(reader.FindChild(reader.FindChild(reader.Root(), "file"), "QDXDownloadV32.exe"), "ver", version,
                   sizeof version);
  return 0;
}
