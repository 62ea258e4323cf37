/*
 * Composes the whole head of a bodiless request in one string, then appends it to the caller's
 * buffer in a single call. User headers outside the default set must be added last, because that
 * step sends whatever is still unwritten.
 */
#include "ndx/nodrixqos/layers/nwCHttpGETHeaderBuilder.h"

#include <string>

#include "ndx/nodrixqos/util/utSettings.h"

void nwCHttpGETHeaderBuilder::BuildRequest(tvCString& out) {
  std::string head = "GET " + RequestTarget() + " HTTP/1.1\r\n";
  AppendDefaultOrUser(head, "Accept", "*/*");
  AppendDefaultOrUser(head, "Referer", utGetSetting(utSetting::RefererUrl));
  AppendDefaultOrUser(head, "Accept-Language", "ko");
  AppendDefaultOrUser(head, "User-Agent", "NodrixClient");
  AppendDefaultOrUser(head, "Range", "");
  AppendDefaultOrUser(head, "Host", "");
  AppendDefaultOrUser(head, "Connection", "Keep-Alive");
  AppendExtraHeaders(head);
  head += "\r\n";
  out.Append(head.data(), static_cast<int32_t>(head.size()));
}

void nwCHttpGETHeaderBuilder::BuildTrailer(tvCString&) {}
