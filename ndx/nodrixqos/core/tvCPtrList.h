// A doubly linked list of untyped pointers with index access.
//
// The network stack keeps its short lists (timers, queued sends, handlers, tokens)
// in it. The list owns its nodes, never the items: Clear, RemoveAt, Remove and the
// destructor free nodes only, and whoever put an item in frees it.
//
// Index access walks from the head every time, so a scan by increasing index is
// quadratic; lists stay short. The list remembers the node that GetAt last reached
// (the cursor), and Remove looks there first, which makes "GetAt(i), then
// Remove(item)" cheap.
//
// Not thread-safe: a list belongs to the thread that uses it.
#pragma once

#include <cstdint>

class tvCPtrList {
 public:
  tvCPtrList() = default;
  tvCPtrList(const tvCPtrList&) = delete;
  tvCPtrList& operator=(const tvCPtrList&) = delete;
  // Frees the nodes; the items stay with their owners.
  virtual ~tvCPtrList();

  // Adds item after the last node.
  void Append(void* item);
  // The item at index, counted from the head, and that node becomes the cursor.
  // Null (cursor unchanged) for a negative or too large index.
  void* GetAt(int32_t index);
  // Unlinks the node at index and returns its item; the cursor goes back to the
  // head. Null (nothing changed) for a negative or too large index.
  void* RemoveAt(int32_t index);
  // Unlinks the first node holding item, except that the cursor node is taken
  // when it holds item; returns item, or null when no node holds it. When the
  // cursor node goes, the cursor goes back to the head.
  void* Remove(void* item);
  // The head item, or null for an empty list.
  void* First() const { return head_ != nullptr ? head_->item : nullptr; }
  int32_t Count() const { return count_; }
  // Frees every node; the items are not touched.
  void Clear();

 private:
  struct Node {
    void* item;
    Node* prev;
    Node* next;
  };

  Node* NodeAt(int32_t index) const;
  void Unlink(Node* node);

  int32_t count_ = 0;
  Node* head_ = nullptr;
  Node* tail_ = nullptr;
  Node* cursor_ = nullptr;
};
