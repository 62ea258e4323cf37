// The direct route's small pieces: partial responses, range validators and
// the traffic record.
#include "downloadlib/direct/DirectRouteSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "downloadlib/direct/PlatformReportRecord.h"

namespace {

using namespace directroute;

TEST(DirectRouteSupport, ContentRangeValuesAreReadWhole) {
  struct Case {
    const char* value;
    bool ok;
    int64_t first, last, total;
  };
  // Positions count from 0 and the last one is included, so a total of 10 allows at most 0-9 and
  // "0-10/10" is refused. A total given as "*" is read as -1. Case of the unit and a leading space
  // don't matter, but trailing text does.
  const Case cases[] = {
      {"bytes 100-199/200", true, 100, 199, 200},
      {"Bytes 0-0/1", true, 0, 0, 1},
      {" bytes 5-9/*", true, 5, 9, -1},
      {"bytes */200", false, 0, 0, 0},
      {"items 1-2/3", false, 0, 0, 0},
      {"bytes 12", false, 0, 0, 0},
      {"bytes 12-", false, 0, 0, 0},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes 0-10/10", false, 0, 0, 0},
      {"bytes 0-9/10x", false, 0, 0, 0},
      {"bytes 99999999999999999999-1/2", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ContentRange range;
    ASSERT_EQ(parseContentRange(c.value, &range), c.ok);
    // The numbers are compared only for accepted values; the zeros in the refused rows are
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(range.first, c.first);
    EXPECT_EQ(range.last, c.last);
    EXPECT_EQ(range.total, c.total);
  }
}

TEST(DirectRouteSupport, IfRangeCarriesAStrongETagElseTheLastModifiedDate) {
  struct Case {
    const char* etag;
    const char* lastModified;
    const char* validator;
  };
  // A weak tag (W/) cannot serve in If-Range, which needs a strong match, so the date is taken, or
  // nothing when there is none. A value with a line break is passed over too, since it would add a
  // header line to the request.
  const Case cases[] = {
      {"\"5f3a-1e240\"", "Tue, 15 Dec 2026 10:00:00 GMT", "\"5f3a-1e240\""},
      {" \"a\" ", "", "\"a\""},
      {"W/\"5f3a\"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"W/\"5f3a\"", "", ""},
      {"", " Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"", "", ""},
      {"\"a\r\nX: 1\"", "Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 10:00:00 GMT"},
      {"", "Tue,\r\nX: 1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rangeValidator(c.etag, c.lastModified), c.validator) << c.etag << " / " << c.lastModified;
  }
}

TEST(PlatformReportRecord, RecordsAreLaidOutForTheRelay) {
  PlatformReportRecord record;
  // Longer than the url field, so the text must be cut to 255 characters and still end in a zero
  // byte.
  const std::string longUrl(300, 'u');
  FillReportRecord(&record, "0123456789abcdef0123456789abcdef", longUrl, 0x0102030405060708LL);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 32), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(bytes[32], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 33)), std::string(255, 'u'));
  EXPECT_EQ(bytes[33 + 255], 0);
  // The number starts at 289, straight after the url's zero byte at 33 + 255 = 288, with no
  // padding. Its lowest byte comes first: 0x08 at 289, up to 0x01 at 296.
  EXPECT_EQ(bytes[289], 0x08);
  EXPECT_EQ(bytes[296], 0x01);
  EXPECT_EQ(bytes[297], 1);
  EXPECT_EQ(ReportRecordReceived(record), 0x0102030405060708LL);
}

}  // namespace
