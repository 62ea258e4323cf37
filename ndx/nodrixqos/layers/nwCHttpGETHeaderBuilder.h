// The GET request builder: request line, the default headers Accept, Referer,
// Accept-Language, User-Agent, Range (user value only), Host (user value only),
// Connection, the other user headers, and the empty line. No trailer.
//
// Created by CreateHeaderBuilder (kHttpRequestGet); see nwCHttpRequestHeaderBuilder
// for the rules. Worker thread.
#pragma once

#include "ndx/nodrixqos/layers/nwCHttpRequestHeaderBuilder.h"

class nwCHttpGETHeaderBuilder : public nwCHttpRequestHeaderBuilder {
 public:
  // slot 1
  void BuildRequest(tvCString& out) override;
  // slot 2: appends nothing.
  void BuildTrailer(tvCString& out) override;
};
