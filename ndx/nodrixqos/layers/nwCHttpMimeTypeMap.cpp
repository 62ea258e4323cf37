/*
 * Keeps one lazily created map behind a mutex and searches its pairs from front to back. The lock
 * covers the pointer alone, so a map obtained earlier must not be used after Destroy.
 */
#include "ndx/nodrixqos/layers/nwCHttpMimeTypeMap.h"

#include <mutex>

namespace {

std::mutex g_mutex;
nwCHttpMimeTypeMap* g_map = nullptr;

}  // namespace

nwCHttpMimeTypeMap* nwCHttpMimeTypeMap::Create() {
  std::lock_guard guard(g_mutex);
  if (!g_map) g_map = new nwCHttpMimeTypeMap();
  return g_map;
}

void nwCHttpMimeTypeMap::Destroy() {
  std::lock_guard guard(g_mutex);
  delete g_map;
  g_map = nullptr;
}

nwCHttpMimeTypeMap* nwCHttpMimeTypeMap::Existing() {
  std::lock_guard guard(g_mutex);
  return g_map;
}

nwCHttpMimeTypeMap* GetMimeTypeMap() { return nwCHttpMimeTypeMap::Create(); }

void nwCHttpMimeTypeMap::AddType(const char* extension, const char* type) {
  if (!extension || !type) return;
  // Duplicates are kept, and since the lookup stops at the first match, a later pair for the same
  // extension has no effect.
  pairs_.emplace_back(extension, type);
}

const char* nwCHttpMimeTypeMap::GetMimeType(const char* extension) const {
  if (!extension || extension[0] == '\0') return kDefaultType;
  for (const auto& [ext, type] : pairs_) {
    if (ext == extension) return type.c_str();
  }
  return kDefaultType;
}
