/*
 * Turns the list of files a session made into a line-based text and back, and keeps that text in
 * one file per job key. Format and Parse are a pair: a key written by one must be known to the
 * other, in the same spelling. Load and Save wrap them with the disk access, and Find then picks
 * the entry of a particular file from a loaded list. A record is taken whole or not at all, so one
 * bad line costs the job its entire resume state.
 */
#include "downloadlib/direct/DirectResumeRecord.h"

#include <charconv>

#include "downloadlib/base/Sha256Digest.h"
#include "downloadlib/engine/paths/CGetPath_V32.h"
#include "sys/Paths.h"

namespace directresume {
namespace {

constexpr std::string_view kFirstLine = "qdx-direct-resume 1";

bool oneLine(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

template <class Number>
bool numberOf(std::string_view text, Number* out) {
  // The number must fill the whole text: "12" passes, while "12x", " 12" and an empty value fail,
  // as does one too large for the field's type.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string RecordPath(std::string_view jobKey) {
  if (jobKey.empty()) return {};
  return sys::joinPath(sys::joinPath(EngineFolderPath(), "direct-resume"), Sha256Digest::Of(jobKey));
}

std::string Format(const std::vector<DirectResumeFile>& files) {
  std::string out(kFirstLine);
  out += '\n';
  for (const DirectResumeFile& f : files) {
    // Values are written unescaped, so a line break inside one would be read back as a further
    // line and make Parse reject every file's entry, not just this one.
    if (!oneLine(f.url) || !oneLine(f.folder) || !oneLine(f.name) || !oneLine(f.validator)) continue;
    out += "file\n";
    out += "url " + f.url + "\n";
    out += "folder " + f.folder + "\n";
    out += "name " + f.name + "\n";
    out += "validator " + f.validator + "\n";
    out += "total " + std::to_string(f.total) + "\n";
    out += "device " + std::to_string(f.identity.device) + "\n";
    out += "inode " + std::to_string(f.identity.inode) + "\n";
    out += "done " + std::to_string(f.done) + "\n";
    out += std::string("complete ") + (f.complete ? "1" : "0") + "\n";
  }
  // The closing line lets Parse tell a whole record from one cut off exactly at a line end.
  out += "end\n";
  return out;
}

// On false, files may still hold the entries read so far, so use them only after true. A first
// line followed directly by "end" is a valid record of no files.
bool Parse(std::string_view text, std::vector<DirectResumeFile>* files) {
  files->clear();
  bool first = true;
  bool ended = false;
  while (!text.empty()) {
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos) return false;  // a torn last line
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol + 1);
    if (ended) return false;
    if (first) {
      if (line != kFirstLine) return false;
      first = false;
      continue;
    }
    if (line == "end") {
      ended = true;
      continue;
    }
    if (line == "file") {
      files->emplace_back();
      continue;
    }
    if (files->empty()) return false;
    DirectResumeFile& f = files->back();
    // Only the first space separates: "name my file.bin" gives the value "my file.bin", and
    // "validator " gives an empty one.
    const size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    bool ok = true;
    if (name == "url") {
      f.url = value;
    } else if (name == "folder") {
      f.folder = value;
    } else if (name == "name") {
      f.name = value;
    } else if (name == "validator") {
      f.validator = value;
    } else if (name == "total") {
      ok = numberOf(value, &f.total);
    } else if (name == "device") {
      ok = numberOf(value, &f.identity.device);
    } else if (name == "inode") {
      ok = numberOf(value, &f.identity.inode);
    } else if (name == "done") {
      ok = numberOf(value, &f.done);
    } else if (name == "complete") {
      ok = value == "0" || value == "1";
      f.complete = value == "1";
    } else {
      // An unknown key rejects the record, so a key added to Format makes its records unreadable
      // to a Parse without it.
      ok = false;
    }
    if (!ok) return false;
  }
  return ended;
}

bool Load(const std::string& path, std::vector<DirectResumeFile>* files) {
  files->clear();
  std::string text;
  if (path.empty() || sys::readFile(path, text) != sys::FileError::Ok) return false;
  // Far more than a record of a real game's files.
  if (text.size() > (size_t{16} << 20)) return false;
  return Parse(text, files);
}

bool Save(const std::string& path, const std::vector<DirectResumeFile>& files) {
  if (path.empty()) return false;
  sys::createFolders(sys::parentOf(path));
  const std::string aside = path + ".new";
  if (sys::writeFile(aside, Format(files)) != sys::FileError::Ok) {
    sys::deleteFile(aside);
    return false;
  }
  return sys::renameFile(aside, path) == sys::FileError::Ok;
}

void Remove(const std::string& path) {
  if (!path.empty()) sys::deleteFile(path);
}

const DirectResumeFile* Find(const std::vector<DirectResumeFile>& files, std::string_view url,
                             std::string_view folder, std::string_view name) {
  // The pointer leads into the caller's vector and holds only until that vector changes.
  for (const DirectResumeFile& f : files) {
    if (f.url == url && f.folder == folder && f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace directresume
