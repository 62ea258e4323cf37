/*
 * Reads the bencoded metainfo of a single file into a list of SHA-1 hashes and checks bytes
 * against them. FromMetainfo runs one MetainfoReader over the text, holds what it found against
 * the expected file length, and only then builds a verifier. Feed and CurrentPieceMatches share
 * one running digest and the position hashed_, and the digest starts afresh whenever a piece is
 * closed. PieceMatches computes a separate digest and leaves that running state alone, so calls to
 * it may fall between calls to Feed.
 */
#include "downloadlib/direct/PieceVerifier.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHashSize = 20;

// Just enough of a bencode reader for one-file metainfo: walks a value,
// keeping the spans of the few fields wanted, refusing anything malformed.
class MetainfoReader {
 public:
  explicit MetainfoReader(std::string_view text) : text_(text) {}

  bool Read(int64_t* pieceLength, std::string_view* pieces, int64_t* length) {
    // Bytes left over after the outermost value make the whole text invalid.
    if (!Value(0, "") || at_ != text_.size()) return false;
    *pieceLength = pieceLength_;
    *pieces = pieces_;
    *length = length_;
    return havePieceLength_ && havePieces_ && haveLength_;
  }

 private:
  // path: where the value sits ("info" for the info dictionary's own fields).
  bool Value(int depth, std::string_view path) {
    // The depth limit bounds the recursion, so deeply nested input is refused before it can
    // exhaust the stack.
    if (depth > 32 || at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == 'i') {
      ++at_;
      int64_t number = 0;
      if (!Integer('e', &number)) return false;
      if (path == "info/piece length") {
        pieceLength_ = number;
        havePieceLength_ = true;
      } else if (path == "info/length") {
        length_ = number;
        haveLength_ = true;
      }
      return true;
    }
    if (c == 'l') {
      ++at_;
      while (at_ < text_.size() && text_[at_] != 'e') {
        if (!Value(depth + 1, "-")) return false;
      }
      return Take('e');
    }
    if (c == 'd') {
      ++at_;
      while (at_ < text_.size() && text_[at_] != 'e') {
        std::string_view key;
        if (!String(&key)) return false;
        std::string inner;
        if (path.empty() && key == "info") {
          inner = "info";
        } else if (path == "info") {
          // Only the info dictionary's own keys get a real path. Anything nested deeper is read
          // under "-", so a "length" inside a list of files is not taken for the file's length.
          inner = "info/" + std::string(key);
        } else {
          inner = "-";
        }
        if (!Value(depth + 1, inner)) return false;
      }
      return Take('e');
    }
    std::string_view bytes;
    if (!String(&bytes)) return false;
    if (path == "info/pieces") {
      pieces_ = bytes;
      havePieces_ = true;
    }
    return true;
  }

  bool Integer(char end, int64_t* number) {
    bool negative = false;
    if (at_ < text_.size() && text_[at_] == '-') {
      negative = true;
      ++at_;
    }
    size_t digits = 0;
    int64_t value = 0;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      // Eighteen digits are at most 999999999999999999, which fits int64_t, so the multiplication
      // below cannot overflow.
      if (++digits > 18) return false;
      value = value * 10 + (text_[at_++] - '0');
    }
    if (digits == 0) return false;
    *number = negative ? -value : value;
    return Take(end);
  }

  bool String(std::string_view* bytes) {
    int64_t size = 0;
    // For "4:spam" Integer consumes "4:" and leaves at_ on the "s". at_ never passes the end of
    // the text, so the subtraction cannot wrap.
    if (!Integer(':', &size) || size < 0 || static_cast<uint64_t>(size) > text_.size() - at_) return false;
    *bytes = text_.substr(at_, static_cast<size_t>(size));
    at_ += static_cast<size_t>(size);
    return true;
  }

  bool Take(char c) {
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  int64_t pieceLength_ = 0;
  int64_t length_ = 0;
  // A view into the caller's metainfo, valid only as long as that text is.
  std::string_view pieces_;
  bool havePieceLength_ = false;
  bool havePieces_ = false;
  bool haveLength_ = false;
};

}  // namespace

void PieceVerifier::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

PieceVerifier::PieceVerifier(PieceVerifier&&) noexcept = default;
PieceVerifier& PieceVerifier::operator=(PieceVerifier&&) noexcept = default;
PieceVerifier::~PieceVerifier() = default;

std::optional<PieceVerifier> PieceVerifier::FromMetainfo(std::string_view metainfo, int64_t length) {
  int64_t pieceLength = 0;
  int64_t described = 0;
  std::string_view pieces;
  if (!MetainfoReader(metainfo).Read(&pieceLength, &pieces, &described)) return std::nullopt;
  if (pieceLength <= 0 || described != length || length < 0) return std::nullopt;
  // Rounds up, so a short last piece has its own hash: 100 bytes in pieces of 40 give 139 / 40 = 3
  // hashes, or 60 bytes. An empty file needs none.
  const int64_t count = (length + pieceLength - 1) / pieceLength;
  if (pieces.size() != static_cast<uint64_t>(count) * kHashSize) return std::nullopt;
  PieceVerifier verifier;
  verifier.context_.reset(EVP_MD_CTX_new());
  if (!verifier.context_ || EVP_DigestInit_ex(verifier.context_.get(), EVP_sha1(), nullptr) != 1) return std::nullopt;
  verifier.hashes_.assign(pieces);
  verifier.pieceLength_ = pieceLength;
  verifier.length_ = length;
  return verifier;
}

int64_t PieceVerifier::RestartAt(int64_t offset) {
  // Rounds down to a piece start: with pieces of 40, offset 95 gives 80. The digest of a half-fed
  // piece cannot be resumed, so the caller has to feed again from the returned position.
  hashed_ = std::clamp<int64_t>(offset, 0, length_) / pieceLength_ * pieceLength_;
  EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr);
  return hashed_;
}

bool PieceVerifier::CurrentPieceMatches() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &size);
  // A finalized context takes no more data until it is initialized again, whether the piece passed
  // or not.
  EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr);
  // hashed_ stands just past the piece, hence the minus one: at 80 with pieces of 40, 79 / 40 is
  // piece 1.
  const size_t piece = static_cast<size_t>((hashed_ - 1) / pieceLength_);
  return size == kHashSize && std::memcmp(digest, hashes_.data() + piece * kHashSize, kHashSize) == 0;
}

int64_t PieceVerifier::Feed(const uint8_t* data, size_t length) {
  while (length > 0 && hashed_ < length_) {
    const int64_t pieceEnd = std::min(length_, (hashed_ / pieceLength_ + 1) * pieceLength_);
    const size_t n = static_cast<size_t>(std::min<int64_t>(pieceEnd - hashed_, static_cast<int64_t>(length)));
    EVP_DigestUpdate(context_.get(), data, n);
    hashed_ += static_cast<int64_t>(n);
    data += n;
    length -= n;
    // On a mismatch hashed_ goes back to the piece's start, and the rest of data is left unread.
    // The digest is already fresh by then, so the piece can be fed again at once.
    if (hashed_ == pieceEnd && !CurrentPieceMatches()) {
      const int64_t piece = (hashed_ - 1) / pieceLength_;
      hashed_ = piece * pieceLength_;
      return piece;
    }
  }
  return -1;
}

int64_t PieceVerifier::PieceEnd(int64_t piece) const { return std::min(length_, (piece + 1) * pieceLength_); }

bool PieceVerifier::PieceMatches(int64_t piece, const uint8_t* data, size_t length) const {
  if (piece < 0 || PieceStart(piece) >= length_ || static_cast<int64_t>(length) != PieceEnd(piece) - PieceStart(piece)) {
    return false;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) != 1 || size != kHashSize) return false;
  return std::memcmp(digest, hashes_.data() + static_cast<size_t>(piece) * kHashSize, kHashSize) == 0;
}
