/*
 * Links untyped pointers into a doubly linked list whose head, tail and count change together.
 * Index calls go through one bounds-checked walk from the head, and both removals share one unlink
 * step. The cursor must be null or point at a live node, so code that deletes nodes has to re-aim
 * it.
 */
#include "ndx/nodrixqos/core/tvCPtrList.h"

tvCPtrList::~tvCPtrList() { Clear(); }

void tvCPtrList::Append(void* item) {
  Node* node = new Node{item, tail_, nullptr};
  if (tail_ != nullptr) {
    tail_->next = node;
  } else {
    head_ = node;
  }
  tail_ = node;
  ++count_;
}

tvCPtrList::Node* tvCPtrList::NodeAt(int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  Node* node = head_;
  for (int32_t i = 0; i < index; ++i) node = node->next;
  return node;
}

void* tvCPtrList::GetAt(int32_t index) {
  Node* node = NodeAt(index);
  if (node == nullptr) return nullptr;
  cursor_ = node;
  return node->item;
}

void tvCPtrList::Unlink(Node* node) {
  if (node->prev != nullptr) {
    node->prev->next = node->next;
  } else {
    head_ = node->next;
  }
  if (node->next != nullptr) {
    node->next->prev = node->prev;
  } else {
    tail_ = node->prev;
  }
  delete node;
  --count_;
}

void* tvCPtrList::RemoveAt(int32_t index) {
  Node* node = NodeAt(index);
  if (node == nullptr) return nullptr;
  void* item = node->item;
  Unlink(node);
  cursor_ = head_;
  return item;
}

void* tvCPtrList::Remove(void* item) {
  // With items A, B, A and the cursor on the last, Remove(A) takes the third node, not the first.
  Node* node = cursor_ != nullptr && cursor_->item == item ? cursor_ : nullptr;
  for (Node* n = head_; node == nullptr && n != nullptr; n = n->next) {
    if (n->item == item) node = n;
  }
  if (node == nullptr) return nullptr;
  // Tested before Unlink, which deletes the node.
  const bool wasCursor = node == cursor_;
  Unlink(node);
  if (wasCursor) cursor_ = head_;
  return item;
}

void tvCPtrList::Clear() {
  Node* node = head_;
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
  head_ = tail_ = cursor_ = nullptr;
  count_ = 0;
}
