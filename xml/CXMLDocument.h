// A lenient XML document: the status of the parse, the declaration and the root
// element, built from byte text by scanning for markup characters.
//
// Nothing is validated and nothing is converted: text stays in the input's byte
// encoding, and malformed input yields a partial tree whose cause the status
// tells. The document owns every node; destroying it destroys the whole tree.
// Not thread-safe: a document belongs to the thread that uses it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "xml/CXMLDeclaration.h"
#include "xml/CXMLElement.h"

class CXMLDocument {
 public:
  // Document status, one list.
  static constexpr int kStatusNormal = 0;
  // The input had no "?>" declaration end, or no element at all.
  static constexpr int kStatusNoDeclarationOrElement = 1;
  // An element's end tag was not found (or the nesting went too deep).
  static constexpr int kStatusUnclosedElement = 2;

  // Elements nested deeper than this end the parse of their range with status 2,
  // so that hostile input cannot exhaust the stack.
  static constexpr int kMaxDepth = 256;

  CXMLDocument() = default;
  CXMLDocument(const CXMLDocument&) = delete;
  CXMLDocument& operator=(const CXMLDocument&) = delete;

  // Builds the document from a zero-terminated text, which is copied first. A null
  // or empty text gives the default declaration and an empty element "root".
  // Replaces anything loaded before.
  void Load(const char* text);

  int Status() const { return status_; }
  const CXMLDeclaration& Declaration() const { return declaration_; }
  // Never null after Load: a document without elements has an empty "root".
  CXMLElement* Root() const { return root_; }

  // Building the tree (the parser).
  void SetStatus(int status) { status_ = status; }
  CXMLDeclaration& MutableDeclaration() { return declaration_; }
  // Keeps an element that has no parent; returns it.
  CXMLElement* AdoptTopLevel(std::unique_ptr<CXMLElement> element);

 private:
  int status_ = kStatusNormal;
  CXMLDeclaration declaration_;
  std::vector<std::unique_ptr<CXMLElement>> topLevel_;
  CXMLElement* root_ = nullptr;
};
