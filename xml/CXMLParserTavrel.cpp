/*
 * Wraps one owned CXMLDocument: Parse replaces it, and the lookups read from it or from elements
 * it handed out, turning null arguments into empty results.
 */
#include "xml/CXMLParserTavrel.h"

#include <cstring>
#include <string>

CXMLParserTavrel::CXMLParserTavrel() = default;

CXMLParserTavrel::~CXMLParserTavrel() = default;

void CXMLParserTavrel::Parse(const char* text) {
  // The old tree is freed before loading, and the new one is stored only after Load returns, so an
  // exception leaves no document.
  document_.reset();
  auto document = std::make_unique<CXMLDocument>();
  document->Load(text);
  document_ = std::move(document);
}

CXMLElement* CXMLParserTavrel::Root() const { return document_ ? document_->Root() : nullptr; }

// Without a document this equals the normal status, so only a null Root tells the two apart.
int CXMLParserTavrel::Status() const { return document_ ? document_->Status() : CXMLDocument::kStatusNormal; }

int CXMLParserTavrel::ChildCount(const CXMLElement* element) const {
  return element != nullptr ? static_cast<int>(element->ChildCount()) : 0;
}

CXMLElement* CXMLParserTavrel::FindChild(const CXMLElement* element, const char* name) const {
  if (element == nullptr || name == nullptr) return nullptr;
  return element->FindChild(name);
}

int CXMLParserTavrel::Attribute(const CXMLElement* element, const char* name, char* buffer, size_t capacity) const {
  if (buffer == nullptr || capacity == 0) return 0;
  buffer[0] = '\0';
  if (element == nullptr || name == nullptr) return 0;
  const CXMLAttribute* attribute = element->FindAttribute(name);
  if (attribute == nullptr) return 0;
  std::string value = attribute->Value();
  // Equality is refused too, as the terminator needs a byte: capacity 8 takes at most 7 bytes.
  if (value.size() >= capacity) return 0;
  std::memcpy(buffer, value.data(), value.size());
  buffer[value.size()] = '\0';
  return static_cast<int>(value.size());
}
