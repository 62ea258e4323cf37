#include "app/common/PublishedChecksums.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "sys/File.h"

namespace publishedsums {

std::string FolderOf(std::string_view listUrl) {
  const size_t slash = listUrl.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(listUrl.substr(0, slash + 1));
}

bool Parse(std::string_view text, std::map<std::string, std::string>* byName) {
  byName->clear();
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.size() < 67 || (line[64] != ' ') || (line[65] != ' ' && line[65] != '*')) return false;
    std::string hex(line.substr(0, 64));
    for (char& c : hex) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    if (!byName->emplace(std::string(line.substr(66)), std::move(hex)).second) return false;
  }
  return true;
}

std::string FileSha256(const std::string& path) {
  sys::File file;
  if (file.open(path, sys::File::Mode::ReadOnly) != sys::FileError::Ok) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return {};
  std::vector<unsigned char> block(1 << 20);
  for (;;) {
    size_t got = 0;
    if (file.read(block.data(), block.size(), &got) != sys::FileError::Ok) return {};
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), got);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace publishedsums
