// The MIME type map: file-name extensions to the Content-Type of an upload part.
//
// One process-wide map, empty when created; the system adds no pairs, so every
// lookup yields "application/octet-stream". The network stack owner creates it at
// start and destroys it; GetMimeTypeMap() creates it on first use if the owner
// has not. Worker thread (the process-wide pointer itself is guarded).
#pragma once

#include <string>
#include <utility>
#include <vector>

class nwCHttpMimeTypeMap {
 public:
  static constexpr const char* kDefaultType = "application/octet-stream";

  // The process-wide map, created if there is none.
  static nwCHttpMimeTypeMap* Create();
  // Deletes the process-wide map and clears the pointer.
  static void Destroy();
  // The process-wide map, or null, without creating one.
  static nwCHttpMimeTypeMap* Existing();

  nwCHttpMimeTypeMap() = default;
  nwCHttpMimeTypeMap(const nwCHttpMimeTypeMap&) = delete;
  nwCHttpMimeTypeMap& operator=(const nwCHttpMimeTypeMap&) = delete;
  virtual ~nwCHttpMimeTypeMap() = default;

  // slot 0: does nothing.
  virtual void Hook() {}
  // slot 1: frees every pair.
  virtual void Clear() { pairs_.clear(); }

  // Appends a pair (extension without the dot, MIME type).
  void AddType(const char* extension, const char* type);
  // The type of the first pair whose extension equals the given one exactly
  // (case-sensitive); kDefaultType for a null or empty extension or one not in
  // the list. Valid while the map lives.
  const char* GetMimeType(const char* extension) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

// The process-wide map, created on first use.
nwCHttpMimeTypeMap* GetMimeTypeMap();
