// The request header builders: request settings in, the exact text of an
// HTTP/1.1 request head out.
//
// A builder collects header entries (in insertion order; names compared with the
// ASCII letters folded), query parameters (in insertion order) and, for uploads,
// the body size, and builds one request from them. The request target is kept as
// the header entry named "GET" or "POST" (any name beginning with them is a
// target entry and never written as a header line); a "?" in its value splits off
// the query, whose name=value pairs join the query parameters.
//
// The head has a fixed dialect: the default headers in a fixed order, each
// replaced in its position by a user entry of that name (written as stored),
// then the other user entries (values percent-encoded, except Cookie and
// If-Range), then the empty line. Paths and query parameters are kept unencoded
// (system code page) and percent-encoded as UTF-8 only here; an escape the URL
// already holds ("%" and two hex digits) goes out as it is. The Referer default
// is the library setting utSetting::RefererUrl.
//
// Building marks entries as written, so a builder serves exactly one request.
// Created by CreateHeaderBuilder and owned (destroyed) by the caller, the HTTP
// client layer. Worker thread; no locking of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ndx/nodrixqos/core/tvCString.h"

// Request types of CreateHeaderBuilder.
inline constexpr int32_t kHttpRequestGet = 1;
inline constexpr int32_t kHttpRequestPost = 2;

class nwCHttpRequestHeaderBuilder {
 public:
  nwCHttpRequestHeaderBuilder() = default;
  nwCHttpRequestHeaderBuilder(const nwCHttpRequestHeaderBuilder&) = delete;
  nwCHttpRequestHeaderBuilder& operator=(const nwCHttpRequestHeaderBuilder&) = delete;

  // slot 0
  virtual ~nwCHttpRequestHeaderBuilder() = default;
  // slot 1: appends the complete request head (request line, header lines, empty
  // line; for uploads also the opening of the body) to out.
  virtual void BuildRequest(tvCString& out) = 0;
  // slot 2: appends the text that closes an upload body to out.
  virtual void BuildTrailer(tvCString& out) = 0;

  // Stores a header entry: replaces the value of an entry of the same name in
  // its position, or appends one. A name beginning with "GET" or "POST" sets the
  // request target (and parses a query after "?"). A null name is ignored; a
  // null value counts as empty.
  void SetHeader(const char* name, const char* value);
  // Stores a query parameter: replaces the value of one of the same name in its
  // position, or appends one.
  void SetQueryParameter(const char* name, const char* value);
  // The upload body size (POST only).
  void SetBodySize(int64_t size) { bodySize_ = size; }

 protected:
  struct HeaderEntry {
    tvCString name;
    tvCString value;
    bool written = false;
    bool target = false;
  };
  struct QueryEntry {
    tvCString name;
    tvCString value;
  };

  // The request target text: the encoded path of the GET (else POST) entry, "/"
  // without one, and the encoded query. Marks the entry it used as written.
  std::string RequestTarget();
  // Appends "name: value\r\n" with the user's value of that name (marking it
  // written; nothing when it was written before), else the default when it is
  // not empty; nothing otherwise.
  void AppendDefaultOrUser(std::string& out, const char* name, const std::string& defaultValue);
  // Appends every user entry not yet written (targets never), marking each.
  void AppendExtraHeaders(std::string& out);
  static void AppendHeaderLine(std::string& out, const std::string& name, const std::string& value);

  std::vector<HeaderEntry> headers_;
  std::vector<QueryEntry> query_;
  int64_t bodySize_ = 0;

 private:
  HeaderEntry* FindHeader(const char* name);
  void ParseQuery(const char* text);
};

// Creates a builder: kHttpRequestGet (1) a nwCHttpGETHeaderBuilder,
// kHttpRequestPost (2) a nwCHttpPOSTHeaderBuilder; null for any other type. The
// caller owns the builder.
nwCHttpRequestHeaderBuilder* CreateHeaderBuilder(int32_t type);
