// One traffic report record: which URL served how many bytes of a job's file in
// one run. The relay receives these 298-byte records as they are laid out here,
// so the layout is packed and the byte count is stored little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "sys/ByteOrder.h"

#pragma pack(push, 1)
struct PlatformReportRecord {
  char key[33];          // the job's key, NUL-terminated, zero-filled
  char url[256];         // the file's whole URL text, at most 255 characters, NUL-terminated
  uint8_t received[8];   // int64, little-endian: bytes received for the file in this run
  uint8_t flag;          // always 1
};
#pragma pack(pop)

static_assert(sizeof(PlatformReportRecord) == 298, "the relay reads 298-byte records");

// Fills a record: the key and URL are cut to fit and the rest zero-filled.
inline void FillReportRecord(PlatformReportRecord* record, std::string_view key, std::string_view url,
                             int64_t received) {
  std::memset(record, 0, sizeof *record);
  std::memcpy(record->key, key.data(), key.size() < sizeof record->key ? key.size() : sizeof record->key - 1);
  std::memcpy(record->url, url.data(), url.size() < sizeof record->url ? url.size() : sizeof record->url - 1);
  sys::putLittleEndian(record->received, received);
  record->flag = 1;
}

// The byte count of a record.
inline int64_t ReportRecordReceived(const PlatformReportRecord& record) {
  return sys::getLittleEndian<int64_t>(record.received);
}
