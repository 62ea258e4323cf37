// The reader through which the engine updater reads its update manifest: parses a
// byte text into a lenient document and answers element and attribute lookups.
//
// Element names are matched without regard to ASCII case, attribute names exactly.
// Values are decoded into the caller's buffer and refused (empty, length 0) when
// they do not fit it, so a caller's fixed buffer is never overrun. The reader owns
// its document; elements it hands out live until the next Parse or its
// destruction. Not thread-safe: used on the library worker thread.
#pragma once

#include <cstddef>
#include <memory>

#include "xml/CXMLDocument.h"

class CXMLParserTavrel {
 public:
  CXMLParserTavrel();
  virtual ~CXMLParserTavrel();

  // Discards any earlier document and parses a copy of the zero-terminated text.
  void Parse(const char* text);

  // The document's root element; null before the first Parse.
  CXMLElement* Root() const;
  // The status of the last parse (CXMLDocument's list); 0 before the first Parse.
  int Status() const;
  // Number of child elements; 0 for a null element.
  int ChildCount(const CXMLElement* element) const;
  // The first child whose decoded name equals name, ignoring ASCII case; null when
  // there is none or an argument is null.
  CXMLElement* FindChild(const CXMLElement* element, const char* name) const;
  // Writes the decoded value of the first attribute named exactly name into buffer
  // (zero-terminated) and returns its length. Returns 0 with an empty buffer when
  // there is no such attribute, an argument is missing, or the value and its
  // terminator do not fit in capacity bytes.
  int Attribute(const CXMLElement* element, const char* name, char* buffer, size_t capacity) const;

 private:
  std::unique_ptr<CXMLDocument> document_;
};
