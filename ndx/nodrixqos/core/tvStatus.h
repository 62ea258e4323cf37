// Status codes of the network stack and the core object model.
//
// A status is severity | module << 20 | category << 16 | detail. Bit 31 marks a
// failure (the value is negative), bit 30 a success. Callers test success with
// tvSucceeded, failure with tvFailed, and particular conditions by comparing the
// low 20 bits (tvStatusCondition). These codes never mix with the library's own
// result codes (512 and up).
#pragma once

#include <cstdint>

using tvStatus = int32_t;

constexpr tvStatus tvMakeStatus(uint32_t bits) { return static_cast<tvStatus>(bits); }

// Modules: 0 core, 2 sockets/timers/connections, 3 protocol layers, 6 utilities.
inline constexpr tvStatus ST_CORE_OK = tvMakeStatus(0x40000000u);
inline constexpr tvStatus ST_CP_OK = tvMakeStatus(0x40200000u);
inline constexpr tvStatus ST_NW_OK = tvMakeStatus(0x40300000u);
inline constexpr tvStatus ST_UT_OK = tvMakeStatus(0x40600000u);
inline constexpr tvStatus ST_FAIL = tvMakeStatus(0x80000000u);
inline constexpr tvStatus ST_CORE_NOINTERFACE = tvMakeStatus(0x80010001u);
inline constexpr tvStatus ST_CP_FAIL = tvMakeStatus(0x80200000u);
inline constexpr tvStatus ST_CP_NOSOCKET = tvMakeStatus(0x80210002u);
inline constexpr tvStatus ST_CP_NOTSOCK = tvMakeStatus(0x80220004u);
inline constexpr tvStatus ST_CP_REFUSED = tvMakeStatus(0x80220005u);
inline constexpr tvStatus ST_CP_ALREADY = tvMakeStatus(0x80220006u);
inline constexpr tvStatus ST_CP_EXISTS = tvMakeStatus(0x80220007u);
inline constexpr tvStatus ST_CP_NOBUFS = tvMakeStatus(0x80220008u);
inline constexpr tvStatus ST_CP_INPROGRESS = tvMakeStatus(0x80220009u);
inline constexpr tvStatus ST_CP_WOULDBLOCK = tvMakeStatus(0x8022000Au);
inline constexpr tvStatus ST_NW_FAIL = tvMakeStatus(0x80300000u);
inline constexpr tvStatus ST_UT_FAIL = tvMakeStatus(0x80600000u);

constexpr bool tvSucceeded(tvStatus s) { return (static_cast<uint32_t>(s) & 0x40000000u) != 0; }
constexpr bool tvFailed(tvStatus s) { return s < 0; }
// Category and detail: what callers compare to recognise a condition.
constexpr uint32_t tvStatusCondition(tvStatus s) { return static_cast<uint32_t>(s) & 0xFFFFFu; }
constexpr bool tvSameCondition(tvStatus a, tvStatus b) { return tvStatusCondition(a) == tvStatusCondition(b); }
