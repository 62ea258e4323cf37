// The declaration of a parsed document: the declaration text as it stood in the
// source (or the default one) and the comments and processing instructions found
// outside every element. Owned by the document. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "xml/CXMLNode.h"

class CXMLDeclaration {
 public:
  const std::string& Text() const { return text_; }
  const std::vector<CXMLNode>& Comments() const { return comments_; }

  void SetText(std::string text) { text_ = std::move(text); }
  void AddComment(std::string text) { comments_.emplace_back(std::move(text), 0); }

 private:
  std::string text_;
  std::vector<CXMLNode> comments_;
};
