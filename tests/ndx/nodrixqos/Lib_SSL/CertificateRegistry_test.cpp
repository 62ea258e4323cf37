/*
 * Registers PEM certificates under host names and looks them up again, using CA files made for the
 * test as input. The registry sits behind free functions and outlives a test case, so the fixture
 * empties it in TearDown; without that, the exact counts expected here would depend on which case
 * ran before.
 */
#include "ndx/nodrixqos/Lib_SSL/CertificateRegistry.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>

#include "tests/support/Nginx.h"

namespace {

class CertificateRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearRegisteredCertificates(); }
};

TEST_F(CertificateRegistryTest, AddsParsedCertificatesAndFindsTheFirstByExactName) {
  testsupport::TestCertificates first("first CA");
  testsupport::TestCertificates second("second CA");
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string pemA = testsupport::readAll(first.caFile());
  const std::string pemB = testsupport::readAll(second.caFile());

  EXPECT_EQ(RegisterCertificate("host.test", pemA.c_str()), ST_CP_OK);
  // A second entry under a taken name is accepted and counted beside the first, so nothing is
  // overwritten; the lookup below then has to return the earlier of the two.
  EXPECT_EQ(RegisterCertificate("host.test", pemB.c_str()), ST_CP_OK);
  EXPECT_EQ(RegisteredCertificateCount(), 2);

  X509* found = FindRegisteredCertificate("host.test");
  ASSERT_NE(found, nullptr);
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(found), subject, sizeof subject);
  EXPECT_NE(std::string(subject).find("first CA"), std::string::npos) << subject;
  EXPECT_EQ(FindRegisteredCertificate("HOST.test"), nullptr) << "names are compared byte for byte";
  EXPECT_EQ(FindRegisteredCertificate("host.tes"), nullptr);
  EXPECT_EQ(FindRegisteredCertificate(nullptr), nullptr);

  ClearRegisteredCertificates();
  EXPECT_EQ(RegisteredCertificateCount(), 0);
  EXPECT_EQ(FindRegisteredCertificate("host.test"), nullptr);
}

TEST_F(CertificateRegistryTest, RefusesWhatCannotBeAnEntry) {
  testsupport::TestCertificates ca;
  ASSERT_TRUE(ca.ok());
  const std::string pem = testsupport::readAll(ca.caFile());
  EXPECT_EQ(RegisterCertificate(nullptr, pem.c_str()), ST_CP_FAIL);
  EXPECT_EQ(RegisterCertificate("", pem.c_str()), ST_CP_FAIL);
  EXPECT_EQ(RegisterCertificate("h", nullptr), ST_CP_FAIL);
  EXPECT_EQ(RegisterCertificate("h", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"),
            ST_CP_FAIL);
  // The name limit is 255 bytes: 256 is refused and 255 accepted. The final count of 1 also shows
  // that the refused calls left no entry behind.
  EXPECT_EQ(RegisterCertificate(std::string(256, 'h').c_str(), pem.c_str()), ST_CP_FAIL);
  EXPECT_EQ(RegisterCertificate(std::string(255, 'h').c_str(), pem.c_str()), ST_CP_OK);
  EXPECT_EQ(RegisteredCertificateCount(), 1);
}

}  // namespace
