#include "xml/CXMLElement.h"

#include "xml/XMLReferences.h"

namespace {

// Lower-cases ASCII letters only: in UTF-8 no byte of a multi-byte character is
// below 0x80, so the other characters keep their bytes.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string CXMLAttribute::Name() const { return DecodeReferences(rawName_); }

std::string CXMLAttribute::Value() const { return DecodeReferences(rawValue_); }

std::string CXMLElement::Name() const { return DecodeReferences(encodedName_); }

CXMLElement* CXMLElement::FindChild(std::string_view name) const {
  std::string wanted = lowerAscii(name);
  for (const auto& child : children_) {
    if (lowerAscii(child->Name()) == wanted) return child.get();
  }
  return nullptr;
}

const CXMLAttribute* CXMLElement::FindAttribute(std::string_view name) const {
  for (const CXMLAttribute& attribute : attributes_) {
    if (attribute.Name() == name) return &attribute;
  }
  return nullptr;
}
