// Checks a file piece by piece against the SHA-1 hashes of its metainfo (the
// ".torrent" published beside it), as its bytes are written in order.
//
// Made from the bencoded metainfo of one file; Feed takes the file's bytes in
// order from Hashed() on and tells the first piece they complete that fails.
// A session that drops bytes (a failed piece, a file started over) restarts the
// hashing at a piece boundary. Owned by one session; worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

class PieceVerifier {
 public:
  // Nothing when metainfo is not bencoded metainfo of one file of `length`
  // bytes with a positive piece length and a 20-byte hash for every piece.
  static std::optional<PieceVerifier> FromMetainfo(std::string_view metainfo, int64_t length);

  PieceVerifier(PieceVerifier&&) noexcept;
  PieceVerifier& operator=(PieceVerifier&&) noexcept;
  ~PieceVerifier();

  int64_t PieceLength() const { return pieceLength_; }
  int64_t Length() const { return length_; }
  // Bytes fed since the start, all in whole pieces that passed except the last
  // one's part.
  int64_t Hashed() const { return hashed_; }
  // Hashing starts again at the piece that holds offset; returns that piece's
  // first byte.
  int64_t RestartAt(int64_t offset);
  // Feeds the bytes that follow Hashed(). -1 when every piece they complete
  // passed; else the index of the first piece that failed, and the hashing
  // stops at that piece's start (the caller drops its bytes).
  int64_t Feed(const uint8_t* data, size_t length);

  // The byte range [first, end) of a piece, and whether bytes are that piece
  // exactly (its whole length and its hash). Apart from the running hashing,
  // for pieces fetched out of order.
  int64_t PieceStart(int64_t piece) const { return piece * pieceLength_; }
  int64_t PieceEnd(int64_t piece) const;
  bool PieceMatches(int64_t piece, const uint8_t* data, size_t length) const;

 private:
  PieceVerifier() = default;
  bool CurrentPieceMatches();

  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  std::string hashes_;  // 20 bytes a piece
  int64_t pieceLength_ = 0;
  int64_t length_ = 0;
  int64_t hashed_ = 0;
};
