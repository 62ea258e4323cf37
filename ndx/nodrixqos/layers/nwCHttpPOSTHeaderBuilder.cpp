/*
 * Frames one upload as multipart text around body bytes that the caller sends itself. The boundary
 * chosen at construction ties the pieces together: it appears in the Content-Type header, in the
 * part header and in the trailer. The body size must be set before the head is built, because it
 * decides both the part's own header lines and the announced length.
 */
#include "ndx/nodrixqos/layers/nwCHttpPOSTHeaderBuilder.h"

#include <cstdio>
#include <random>

#include "ndx/nodrixqos/layers/nwCHttpMimeTypeMap.h"
#include "ndx/nodrixqos/util/utSettings.h"

namespace {

// Values in 0..32767, as the classic run-time generator gives them. Boundaries
// only have to differ from the body in practice, so any seed will do.
uint32_t nextBoundaryValue() {
  // One generator per thread, seeded on that thread's first use, so no lock is needed.
  thread_local std::minstd_rand generator{std::random_device{}()};
  return static_cast<uint32_t>(generator() % 32768u);
}

}  // namespace

nwCHttpPOSTHeaderBuilder::nwCHttpPOSTHeaderBuilder() {
  const uint32_t first = nextBoundaryValue();
  const uint32_t second = nextBoundaryValue();
  char text[64];
  // The second value drawn is printed first. Each is padded to eight digits, so 0x1A2B becomes
  // 00001A2B and the length stays 43.
  std::snprintf(text, sizeof text, "---------------------------%08X%08X", second, first);
  boundary_ = text;
}

std::string nwCHttpPOSTHeaderBuilder::PartHeader() const {
  std::string part = "--" + boundary_ + "\r\n";
  if (bodySize_ > 0) {
    part += "Content-Disposition: form-data; name=attach_file; filename=unknown\r\n";
    part += "Content-Type: ";
    part += GetMimeTypeMap()->GetMimeType(nullptr);
    part += "\r\n";
  }
  return part;
}

void nwCHttpPOSTHeaderBuilder::BuildRequest(tvCString& out) {
  const std::string contentType = "multipart/form-data; boundary=" + boundary_;
  const std::string part = PartHeader();
  std::string contentLength;
  // For a body of 1000 bytes the part header is 155 bytes, its closing line end 2 and the trailer
  // 51, so Content-Length is 1208. A change to the part header or trailer text must keep this sum
  // in step.
  if (bodySize_ > 0) {
    // Everything after the head: the part header, the line end closing it, the
    // body and the trailer.
    const long long total = static_cast<long long>(part.size()) + 2 + bodySize_ +
                            static_cast<long long>(2 + 2 + boundary_.size() + 2 + 2);
    char text[32];
    std::snprintf(text, sizeof text, "%lld", total);
    contentLength = text;
  }

  std::string head = "POST " + RequestTarget() + " HTTP/1.1\r\n";
  AppendDefaultOrUser(head, "Accept", "*/*");
  AppendDefaultOrUser(head, "Referer", utGetSetting(utSetting::RefererUrl));
  AppendDefaultOrUser(head, "Accept-Language", "ko");
  AppendDefaultOrUser(head, "Content-Type", contentType);
  AppendDefaultOrUser(head, "User-Agent", "NodrixClient");
  AppendDefaultOrUser(head, "Host", "");
  if (bodySize_ > 0) AppendDefaultOrUser(head, "Content-Length", contentLength);
  AppendDefaultOrUser(head, "Connection", "Keep-Alive");
  AppendExtraHeaders(head);
  head += "\r\n";
  head += part;
  head += "\r\n";
  out.Append(head.data(), static_cast<int32_t>(head.size()));
}

void nwCHttpPOSTHeaderBuilder::BuildTrailer(tvCString& out) {
  const std::string trailer = "\r\n--" + boundary_ + "--\r\n";
  out.Append(trailer.data(), static_cast<int32_t>(trailer.size()));
}
