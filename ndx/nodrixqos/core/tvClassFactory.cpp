/*
 * Keeps a fixed table from class id to creator function, searched from the front. Registration
 * checks for duplicates and appends under one mutex, while creation reads the count once and calls
 * the creator it finds.
 */
#include "ndx/nodrixqos/core/tvClassFactory.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace {

struct ClassEntry {
  int32_t classId;
  tvClassCreator create;
};

// Entries are only ever appended, each written before the count that publishes
// it, so a lookup reads without the registration mutex.
constexpr size_t kCapacity = 32;
std::array<ClassEntry, kCapacity> g_classes{};
std::atomic<size_t> g_classCount{0};
std::mutex g_registerMutex;

const ClassEntry* findClass(int32_t classId, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (g_classes[i].classId == classId) return &g_classes[i];
  }
  return nullptr;
}

}  // namespace

bool tvRegisterClass(int32_t classId, tvClassCreator creator) {
  if (!creator) return false;
  std::lock_guard guard(g_registerMutex);
  // Relaxed order is enough, since the count changes only under the mutex held here.
  const size_t count = g_classCount.load(std::memory_order_relaxed);
  if (const ClassEntry* entry = findClass(classId, count)) return entry->create == creator;
  if (count == kCapacity) return false;
  g_classes[count] = {classId, creator};
  // Pairs with the acquire load in tvCreateObject: a thread that sees the new count also sees the
  // filled entry.
  g_classCount.store(count + 1, std::memory_order_release);
  return true;
}

tvIUnknown* tvCreateObject(int32_t classId) {
  const ClassEntry* entry = findClass(classId, g_classCount.load(std::memory_order_acquire));
  return entry ? entry->create() : nullptr;
}
