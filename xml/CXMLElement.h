// An element of a parsed document: its name, its parent and five ordered lists
// (child elements, attributes, text nodes, CDATA nodes, comment nodes).
//
// The element owns everything in its lists; the parent pointer is a plain back
// pointer (null for a top-level element). The name is stored reference-encoded
// and decoded by Name(). Not thread-safe: a document belongs to the thread that
// parsed it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/CXMLAttribute.h"
#include "xml/CXMLNode.h"

class CXMLElement {
 public:
  // encodedName must already be reference-encoded.
  CXMLElement(std::string encodedName, CXMLElement* parent)
      : encodedName_(std::move(encodedName)), parent_(parent) {}
  CXMLElement(const CXMLElement&) = delete;
  CXMLElement& operator=(const CXMLElement&) = delete;

  // The decoded name.
  std::string Name() const;
  const std::string& EncodedName() const { return encodedName_; }
  CXMLElement* Parent() const { return parent_; }

  size_t ChildCount() const { return children_.size(); }
  CXMLElement* Child(size_t index) const { return index < children_.size() ? children_[index].get() : nullptr; }
  // The first child whose decoded name equals name when both are lower-cased
  // (ASCII letters only, so the bytes of multi-byte characters never change).
  CXMLElement* FindChild(std::string_view name) const;
  // The first attribute whose decoded name equals name exactly.
  const CXMLAttribute* FindAttribute(std::string_view name) const;

  const std::vector<std::unique_ptr<CXMLElement>>& Children() const { return children_; }
  const std::vector<CXMLAttribute>& Attributes() const { return attributes_; }
  const std::vector<CXMLNode>& Texts() const { return texts_; }
  const std::vector<CXMLNode>& CDatas() const { return cdatas_; }
  const std::vector<CXMLNode>& Comments() const { return comments_; }

  // Building the tree (the parser).
  void AppendChild(std::unique_ptr<CXMLElement> child) { children_.push_back(std::move(child)); }
  void AddAttribute(std::string rawName, std::string rawValue) {
    attributes_.emplace_back(std::move(rawName), std::move(rawValue), this);
  }
  void AddText(std::string text) { texts_.emplace_back(std::move(text), children_.size()); }
  void AddCData(std::string text) { cdatas_.emplace_back(std::move(text), children_.size()); }
  void AddComment(std::string text) { comments_.emplace_back(std::move(text), children_.size()); }

 private:
  std::string encodedName_;
  CXMLElement* parent_;
  std::vector<std::unique_ptr<CXMLElement>> children_;
  std::vector<CXMLAttribute> attributes_;
  std::vector<CXMLNode> texts_;
  std::vector<CXMLNode> cdatas_;
  std::vector<CXMLNode> comments_;
};
