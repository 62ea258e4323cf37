// The local engine protocol in one place: its channel and message numbers, and
// for every record the list of its body fields in body order, which the
// client layer (nwCCDNLocalClientLayer), the engine-side codec
// (nwEngineProtocol) and the tests all write and read through. All integers
// are little-endian; fixed-size text fields hold their text NUL-terminated
// inside the field; a reader never looks past the end of the body.
//
// A field list is a template over a visitor:
//
//     nwEngineFields<Record>::Visit(visitor, record)
//         BodySizer  ── the body's size         (writing)
//         BodyFiller ── the fields into a body  (writing)
//         BodyParser ── a body into the record  (reading; fails on a short body)
//
// so that one list gives the size, the bytes and the reading of a body. Header
// only: tests and the engine program use it without the network stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ndx/nodrixqos/layers/nwFrameHeader.h"
#include "ndx/nodrixqos/layers/nwICDNLocalClientEventListener.h"
#include "ndx/nodrixqos/layers/tvICDNLocalClientLayer.h"
#include "sys/ByteOrder.h"

namespace nwengine {

// Commands and messages go on channel 256, the whole list (command 14) on 258.
inline constexpr uint16_t kChannel = 256;
inline constexpr uint16_t kListChannel = 258;

// Commands to the engine.
inline constexpr uint16_t kCommandSpeedMode = 0;      // nwEngineSpeedMode
inline constexpr uint16_t kCommandJobCode = 1;        // nwEngineJobCode
inline constexpr uint16_t kCommandStopJob = 3;        // nwEngineStopJob
inline constexpr uint16_t kCommandEngineString = 12;  // nwEngineString
inline constexpr uint16_t kCommandJobFlag = 13;       // nwEngineJobFlag
inline constexpr uint16_t kCommandFileList = 14;      // nwEngineFileList, channel 258
inline constexpr uint16_t kCommandUseEngine = 17;     // nwEngineJobRef
inline constexpr uint16_t kCommandResumeAnswer = 18;  // nwEngineResumeAnswer
inline constexpr uint16_t kCommandFileListBegin = 19;  // nwEngineListHeader
inline constexpr uint16_t kCommandFileEntry = 20;     // nwEngineFileEntry
inline constexpr uint16_t kCommandFileListEnd = 21;   // nwEngineJobRef
inline constexpr uint16_t kCommandStateRequest = 22;  // nwEngineStateRequest
// Messages from the engine.
inline constexpr uint16_t kMessageJobAccepted = 4;      // nwEngineJobAccepted
inline constexpr uint16_t kMessageProgress = 5;         // nwEngineProgress
inline constexpr uint16_t kMessageJobFinished = 6;      // nwEngineJobFinished
inline constexpr uint16_t kMessageFileDone = 7;         // nwEngineFileDone
inline constexpr uint16_t kMessageNotice = 8;           // nwEngineNotice
inline constexpr uint16_t kMessageNetworkLost = 9;      // nwEngineNetworkNotice
inline constexpr uint16_t kMessageNetworkBack = 10;     // nwEngineNetworkNotice
inline constexpr uint16_t kMessageJobFailed = 11;       // nwEngineJobFailed
inline constexpr uint16_t kMessageFileDoneDetail = 15;  // nwEngineFileDoneDetail
inline constexpr uint16_t kMessageResumeQuestion = 16;  // nwEngineResumeQuestion
inline constexpr uint16_t kMessageState = 22;           // nwEngineState

// The channel a command goes on.
inline constexpr uint16_t ChannelOf(uint16_t command) { return command == kCommandFileList ? kListChannel : kChannel; }

inline constexpr uint32_t kMaxEntryUrl = UINT16_MAX;  // the URL length of command 20 has 16 bits
inline constexpr uint32_t kTrailerSize = 16;

inline size_t urlLength(const char* url) { return url ? std::strlen(url) : 0; }

// Writes fields in order from the start of a zero-filled body.
class BodyWriter {
 public:
  explicit BodyWriter(uint8_t* body) : at_(body) {}
  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) { le(v); }
  void u32(uint32_t v) { le(v); }
  void i64(int64_t v) { le(v); }
  void skip(size_t n) { at_ += n; }
  // A text in a zero-filled field of the given size, cut so that its
  // terminator stays inside the field.
  void text(const char* field, size_t size) {
    const size_t n = field ? strnlen(field, size - 1) : 0;
    if (n > 0) std::memcpy(at_, field, n);
    at_ += size;
  }
  void bytes(const void* data, size_t n) {
    if (n > 0) std::memcpy(at_, data, n);
    at_ += n;
  }

 private:
  template <class T>
  void le(T v) {
    sys::putLittleEndian(at_, v);
    at_ += sizeof v;
  }
  uint8_t* at_;
};

// Reads fields in order from a received body, never past its end. A fixed
// field the body does not hold fails the reader; a NUL-terminated text ends at
// its terminator or, when the sender left it open, at the body's end.
class BodyReader {
 public:
  BodyReader(const uint8_t* body, uint32_t length) : body_(body), length_(length) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  uint32_t left() const { return length_ - at_; }
  uint8_t u8() { return le<uint8_t>(); }
  uint16_t u16() { return le<uint16_t>(); }
  uint32_t u32() { return le<uint32_t>(); }
  int64_t i64() { return le<int64_t>(); }
  void bytes(void* out, uint32_t n) {
    if (!take(n)) return;
    if (n > 0) std::memcpy(out, body_ + at_ - n, n);
  }
  // A fixed-size text field; the copy is always terminated inside it.
  void field(char* out, uint32_t n) {
    bytes(out, n);
    out[n - 1] = '\0';
  }
  // Bytes that follow the last text: what the body holds of them, the rest zero.
  void trailer(void* out, uint32_t n) {
    const uint32_t have = left() < n ? left() : n;
    if (have > 0) std::memcpy(out, body_ + at_, have);
    std::memset(static_cast<uint8_t*>(out) + have, 0, n - have);
    at_ += have;
  }
  // A NUL-terminated text, up to its terminator or the body's end.
  std::string text() {
    const uint8_t* start = body_ + at_;
    const void* nul = left() > 0 ? std::memchr(start, 0, left()) : nullptr;
    const uint32_t n = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) : left();
    at_ += nul ? n + 1 : n;
    return std::string(reinterpret_cast<const char*>(start), n);
  }

 private:
  bool take(uint32_t n) {
    if (!ok_ || left() < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  template <class T>
  T le() {
    if (!take(sizeof(T))) return 0;
    return sys::getLittleEndian<T>(body_ + at_ - sizeof(T));
  }
  const uint8_t* body_;
  uint32_t length_;
  uint32_t at_ = 0;
  bool ok_ = true;
};

// What a read record's pointers point at: its texts and item arrays. Addresses
// stay put while it lives, however it is moved or shared.
struct Storage {
  std::deque<std::string> texts;
  std::vector<std::shared_ptr<const void>> lists;

  const char* Keep(std::string text) { return texts.emplace_back(std::move(text)).c_str(); }
};

}  // namespace nwengine

// The body fields of each record, in body order. Visit(v, m) hands every field
// of m to the visitor; m is const when writing. The operations:
//   u8 u16 u32 i64   integers
//   field            a fixed-size text field (char[N])
//   bytes            fixed bytes (uint8_t[N])
//   zeros(n)         n bytes the sender leaves zero
//   text             a NUL-terminated text (null is sent empty)
//   trailer          bytes after the last text; a reader takes what the body holds
//   countedText      a 16-bit length, then the text's bytes
//   items(n, p)      n records of p, their count sent elsewhere
//   countedItems     a 32-bit count, then the records
//   optionalItems    like countedItems, but nothing at all when there are none
template <class R>
struct nwEngineFields;

// Commands.
template <>
struct nwEngineFields<nwEngineSpeedMode> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u8(m.mode);
    v.zeros(16);
  }
};
template <>
struct nwEngineFields<nwEngineJobCode> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.field(m.code);
  }
};
template <>
struct nwEngineFields<nwEngineStopJob> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
  }
};
template <>
struct nwEngineFields<nwEngineString> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.field(m.text);
  }
};
template <>
struct nwEngineFields<nwEngineJobFlag> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.u8(m.value);
  }
};
template <>
struct nwEngineFields<nwEngineListHeader> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.fileCount);
    v.field(m.key);
  }
};
template <>
struct nwEngineFields<nwEngineListItem> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u8(m.option1);
    v.u8(m.option2);
    v.i64(m.size);
    v.field(m.folder);
    v.field(m.name);
    v.text(m.url);
  }
};
template <>
struct nwEngineFields<nwEngineFileList> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    nwEngineFields<nwEngineListHeader>::Visit(v, m.header);
    v.items(m.header.fileCount, m.items);
  }
};
template <>
struct nwEngineFields<nwEngineFileEntry> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.index);
    v.u8(m.option1);
    v.u8(m.option2);
    v.i64(m.size);
    v.field(m.folder);
    v.field(m.name);
    v.countedText(m.url);
  }
};
template <>
struct nwEngineFields<nwEngineJobRef> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
  }
};
template <>
struct nwEngineFields<nwEngineResumeAnswer> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.engineJobId);
    v.u32(m.jobId);
    v.u8(m.resume);
    v.u8(m.applyToAll);
  }
};
// No fields: the frame's padding makes its two body bytes.
template <>
struct nwEngineFields<nwEngineStateRequest> {
  template <class V, class M>
  static void Visit(V&, M&) {}
};

// Messages.
template <>
struct nwEngineFields<nwEngineJobAccepted> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.u32(m.fileCount);
    v.i64(m.totalSize);
  }
};
template <>
struct nwEngineFields<nwEngineProgressItem> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.bytes(m.unused0);
    v.i64(m.fileSize);
    v.i64(m.fileDone);
    v.u32(m.speedSample);
    v.bytes(m.unused53);
    v.text(m.text);
  }
};
template <>
struct nwEngineFields<nwEngineProgress> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.u32(m.unused8);
    v.u32(m.fileCount);
    v.u32(m.filesDone);
    v.i64(m.totalBytes);
    v.i64(m.doneBytes);
    v.u32(m.speedSample);
    v.u32(m.unused40);
    v.i64(m.elapsedSeconds);
    v.bytes(m.unused52);
    v.countedItems(m.entryCount, m.items);
  }
};
template <>
struct nwEngineFields<nwEngineJobFinished> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.u32(m.unused8);
    v.u32(m.filesDone);
    v.u32(m.result);
  }
};
template <>
struct nwEngineFields<nwEngineFileDone> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.field(m.unused8);
    v.field(m.path);
    v.text(m.text);
  }
};
template <>
struct nwEngineFields<nwEngineNotice> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.u8(m.code);
    v.text(m.text);
    v.trailer(m.trailer);
  }
};
template <>
struct nwEngineFields<nwEngineNetworkNotice> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.bytes(m.bytes);
  }
};
template <>
struct nwEngineFields<nwEngineJobFailed> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.second);
    v.text(m.reason);
    v.trailer(m.trailer);
  }
};
template <>
struct nwEngineFields<nwEngineFileDoneDetail> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.u32(m.engineJobId);
    v.field(m.unused8);
    v.field(m.path);
    v.field(m.detail);
    v.text(m.text);
  }
};
template <>
struct nwEngineFields<nwEngineResumeQuestion> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
  }
};
template <>
struct nwEngineFields<nwEngineJobTransfer> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.jobId);
    v.i64(m.fromPeers);
    v.i64(m.fromServers);
    v.i64(m.toPeers);
  }
};
// The state value, then what each job moved; an engine with no job sends the
// value alone (the tail was added later: a client that reads only the value
// reads both alike).
template <>
struct nwEngineFields<nwEngineState> {
  template <class V, class M>
  static void Visit(V& v, M& m) {
    v.u32(m.state);
    v.optionalItems(m.jobCount, m.jobs);
  }
};

namespace nwengine {

// The size of a record's body (64-bit: a whole list may not fit a frame).
class BodySizer {
 public:
  uint64_t size = 0;

  void u8(const uint8_t&) { size += 1; }
  void u16(const uint16_t&) { size += 2; }
  void u32(const uint32_t&) { size += 4; }
  void i64(const int64_t&) { size += 8; }
  template <size_t N>
  void field(const char (&)[N]) {
    size += N;
  }
  template <size_t N>
  void bytes(const uint8_t (&)[N]) {
    size += N;
  }
  void zeros(size_t n) { size += n; }
  void text(const char* const& t) { size += urlLength(t) + 1; }
  template <size_t N>
  void trailer(const uint8_t (&)[N]) {
    size += N;
  }
  void countedText(const char* const& t) { size += 2 + urlLength(t); }
  template <class I>
  void items(const uint32_t& count, const I* const& list) {
    for (uint32_t i = 0; list && i < count; ++i) nwEngineFields<I>::Visit(*this, list[i]);
  }
  template <class I>
  void countedItems(const uint32_t& count, const I* const& list) {
    size += 4;
    items(count, list);
  }
  template <class I>
  void optionalItems(const uint32_t& count, const I* const& list) {
    if (count > 0 && list) countedItems(count, list);
  }
};

// Writes a record's fields into a zero-filled body of its size.
class BodyFiller {
 public:
  explicit BodyFiller(uint8_t* body) : w_(body) {}

  void u8(const uint8_t& v) { w_.u8(v); }
  void u16(const uint16_t& v) { w_.u16(v); }
  void u32(const uint32_t& v) { w_.u32(v); }
  void i64(const int64_t& v) { w_.i64(v); }
  template <size_t N>
  void field(const char (&f)[N]) {
    w_.text(f, N);
  }
  template <size_t N>
  void bytes(const uint8_t (&b)[N]) {
    w_.bytes(b, N);
  }
  void zeros(size_t n) { w_.skip(n); }
  void text(const char* const& t) {
    w_.bytes(t, urlLength(t));
    w_.skip(1);
  }
  template <size_t N>
  void trailer(const uint8_t (&b)[N]) {
    w_.bytes(b, N);
  }
  // The caller keeps the text within kMaxEntryUrl.
  void countedText(const char* const& t) {
    const size_t n = urlLength(t);
    w_.u16(static_cast<uint16_t>(n));
    w_.bytes(t, n);
  }
  template <class I>
  void items(const uint32_t& count, const I* const& list) {
    for (uint32_t i = 0; list && i < count; ++i) nwEngineFields<I>::Visit(*this, list[i]);
  }
  template <class I>
  void countedItems(const uint32_t& count, const I* const& list) {
    w_.u32(list ? count : 0);
    items(count, list);
  }
  template <class I>
  void optionalItems(const uint32_t& count, const I* const& list) {
    if (count > 0 && list) countedItems(count, list);
  }

 private:
  BodyWriter w_;
};

// Reads a body into a record; texts and item arrays go to the storage. ok()
// is false once a fixed field ran past the body, a count named more items
// than the body can hold, or a counted text ran past it.
class BodyParser {
 public:
  BodyParser(const uint8_t* body, uint32_t length, Storage& storage) : r_(body, length), storage_(storage) {}
  bool ok() const { return r_.ok(); }

  void u8(uint8_t& v) { v = r_.u8(); }
  void u16(uint16_t& v) { v = r_.u16(); }
  void u32(uint32_t& v) { v = r_.u32(); }
  void i64(int64_t& v) { v = r_.i64(); }
  template <size_t N>
  void field(char (&f)[N]) {
    r_.field(f, N);
  }
  template <size_t N>
  void bytes(uint8_t (&b)[N]) {
    r_.bytes(b, N);
  }
  void zeros(size_t n) {
    uint8_t skipped[64];
    while (n > 0 && r_.ok()) {
      const uint32_t step = n < sizeof skipped ? static_cast<uint32_t>(n) : sizeof skipped;
      r_.bytes(skipped, step);
      n -= step;
    }
  }
  void text(const char*& t) {
    if (!r_.ok()) return;
    t = storage_.Keep(r_.text());
  }
  template <size_t N>
  void trailer(uint8_t (&b)[N]) {
    if (r_.ok()) r_.trailer(b, N);
  }
  // A NUL inside the counted bytes ends the text there, as it would a NUL-terminated one.
  void countedText(const char*& t) {
    const uint32_t n = r_.u16();
    if (!r_.ok()) return;
    if (n > r_.left()) return r_.fail();
    std::string bytes(n, '\0');
    r_.bytes(bytes.data(), n);
    bytes.resize(std::strlen(bytes.c_str()));
    t = storage_.Keep(std::move(bytes));
  }
  template <class I>
  void items(uint32_t& count, const I*& list) {
    list = nullptr;
    if (!r_.ok() || count == 0) return;
    // Each item takes at least its fixed bytes and a terminator (the last text
    // may end at the body's end without one): a count the body cannot hold is
    // refused before anything is allocated for it.
    BodySizer least;
    const I empty{};
    nwEngineFields<I>::Visit(least, empty);
    if (static_cast<uint64_t>(count) * least.size > uint64_t{r_.left()} + 1) return r_.fail();
    auto read = std::make_shared<std::vector<I>>(count);
    for (I& item : *read) {
      nwEngineFields<I>::Visit(*this, item);
      if (!r_.ok()) return;
    }
    list = read->data();
    storage_.lists.push_back(std::move(read));
  }
  template <class I>
  void countedItems(uint32_t& count, const I*& list) {
    count = r_.u32();
    items(count, list);
  }
  template <class I>
  void optionalItems(uint32_t& count, const I*& list) {
    count = 0;
    list = nullptr;
    if (r_.ok() && r_.left() >= 4) countedItems(count, list);
  }

 private:
  BodyReader r_;
  Storage& storage_;
};

template <class R>
uint64_t BodySize(const R& record) {
  BodySizer s;
  nwEngineFields<R>::Visit(s, record);
  return s.size;
}

// Writes the record's body into a zero-filled buffer of BodySize bytes.
template <class R>
void FillBody(uint8_t* body, const R& record) {
  BodyFiller f(body);
  nwEngineFields<R>::Visit(f, record);
}

// The whole frame of a record under a command or message number.
template <class R>
std::string Frame(uint16_t number, const R& record) {
  std::string body(BodySize(record), '\0');
  FillBody(reinterpret_cast<uint8_t*>(body.data()), record);
  return nwFrameHeader::Frame(ChannelOf(number), number, body);
}

// Reads a body into *out; texts and item arrays go to storage. False when the
// body is too short for the record's fields.
template <class R>
bool ReadBody(const uint8_t* body, uint32_t length, R* out, Storage& storage) {
  BodyParser p(body, length, storage);
  nwEngineFields<R>::Visit(p, *out);
  return p.ok();
}

}  // namespace nwengine
