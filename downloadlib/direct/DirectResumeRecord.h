// The direct route's resume record: what a job's download session knows about
// the files it made, kept in the library's data folder so that a later run on
// the same folder and list continues them instead of starting over.
//
// One record per job key, named by the SHA-256 of the whole key in hexadecimal
// (hosts use any text as the key, the download folder say, of any length, and
// none of it may reach the path as it is). Records named otherwise by older
// versions are never found, so never continued. A record is written aside and renamed over the old one, so a run that
// ends at any moment leaves the last whole record, never a torn one.
//
// Worker thread (the session that owns the job's files); the parsing helpers
// are pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sys/File.h"

// One file the session made: where it came from, which version of it on the
// server its bytes are, the local file itself, and how far it got.
struct DirectResumeFile {
  std::string url;        // the job's URL text (alternatives and all)
  std::string folder;     // the job's folder of the file
  std::string name;       // the local name
  std::string validator;  // the If-Range value of the answer the bytes came from; empty: none
  int64_t total = -1;     // that answer's total length; -1: not known
  sys::FileIdentity identity;
  int64_t done = 0;       // bytes on disk when the record was written
  bool complete = false;  // the session finished the file
};

namespace directresume {

// The record file of a job key in the library's data folder; empty for an empty
// key (such a job keeps no record).
std::string RecordPath(std::string_view jobKey);

// The record's text, and back. Parse is false for a text that is not a whole
// record; a file whose texts hold a line break is left out of the text.
std::string Format(const std::vector<DirectResumeFile>& files);
bool Parse(std::string_view text, std::vector<DirectResumeFile>* files);

// Reads the record; false when there is none or it cannot be read whole.
bool Load(const std::string& path, std::vector<DirectResumeFile>* files);
// Writes the record aside and renames it into place; false when it could not.
bool Save(const std::string& path, const std::vector<DirectResumeFile>& files);
void Remove(const std::string& path);

// The recorded file for a job's file: same URL text, folder and name; null when
// there is none.
const DirectResumeFile* Find(const std::vector<DirectResumeFile>& files, std::string_view url,
                             std::string_view folder, std::string_view name);

}  // namespace directresume
