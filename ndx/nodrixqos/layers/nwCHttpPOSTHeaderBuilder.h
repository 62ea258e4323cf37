// The multipart POST request builder: an upload of one file part in
// multipart/form-data form.
//
// BuildRequest writes the POST head (Accept, Referer, Accept-Language,
// Content-Type, User-Agent, Host, Content-Length, Connection, the other user
// headers, the empty line) followed by the part header that opens the body;
// the caller then sends the body bytes, and BuildTrailer gives the closing
// delimiter. The boundary is fixed when the builder is made.
//
// Created by CreateHeaderBuilder (kHttpRequestPost); see
// nwCHttpRequestHeaderBuilder for the common rules. Worker thread.
#pragma once

#include <cstdint>
#include <string>

#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"

class nwCHttpPOSTHeaderBuilder : public nwCHttpRequestHeaderBuilder {
 public:
  // Picks the boundary: 27 hyphens and two pseudo-random values in 0..32767 as
  // eight upper-case hex digits each (43 characters).
  nwCHttpPOSTHeaderBuilder();

  // slot 1
  void BuildRequest(tvCString& out) override;
  // slot 2: "\r\n--" boundary "--\r\n".
  void BuildTrailer(tvCString& out) override;

  const std::string& Boundary() const { return boundary_; }
  // The text that opens the body: "--" boundary "\r\n", and for a body size
  // above 0 the Content-Disposition and Content-Type lines.
  std::string PartHeader() const;

 private:
  std::string boundary_;
};
