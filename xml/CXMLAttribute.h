// One attribute of an element, kept as it stands in the source text.
//
// Name and value are stored raw (references not decoded); the accessors decode.
// The owning element holds the attribute and outlives it. Not thread-safe: a
// document belongs to the thread that parsed it.
#pragma once

#include <string>

class CXMLElement;

class CXMLAttribute {
 public:
  CXMLAttribute(std::string rawName, std::string rawValue, CXMLElement* owner)
      : rawName_(std::move(rawName)), rawValue_(std::move(rawValue)), owner_(owner) {}

  // The decoded name and value.
  std::string Name() const;
  std::string Value() const;
  const std::string& RawName() const { return rawName_; }
  const std::string& RawValue() const { return rawValue_; }
  CXMLElement* Owner() const { return owner_; }

 private:
  std::string rawName_;
  std::string rawValue_;
  CXMLElement* owner_;
};
