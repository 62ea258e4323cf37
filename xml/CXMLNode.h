// A text, CDATA or comment node of an element (comments also of the declaration).
//
// Text nodes hold their trimmed source text with references not decoded; CDATA and
// comment nodes hold their content as found. Position is the number of child
// elements the parent had when the node was read, which places it among them.
// Owned by its element or declaration. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>

class CXMLNode {
 public:
  CXMLNode(std::string content, size_t position) : content_(std::move(content)), position_(position) {}

  const std::string& Content() const { return content_; }
  size_t Position() const { return position_; }

 private:
  std::string content_;
  size_t position_;
};
