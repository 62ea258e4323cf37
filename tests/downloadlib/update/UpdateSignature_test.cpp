/*
 * Checks the Base64 coding of keys and signatures, and then the signature check itself, using key
 * pairs and signatures made by the publisher library. Publisher and updater must agree on the
 * encoding, the sizes and the signed bytes, so both sides are used together here.
 */
#include "downloadlib/update/UpdateSignature.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/publish-engine/EnginePublisher.h"

namespace {

// The span only borrows the string, so a temporary argument is good just until the end of the full
// expression, as in the calls below.
std::span<const uint8_t> bytesOf(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The lengths run through all three padding cases, and the last vector yields '/', a character
  // outside letters and digits.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(bytesOf(plain)), encoded);
    const auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
  }
  EXPECT_TRUE(Base64Decode("  Zm9v\n"));  // as a settings file or a key file holds it
}

TEST(Base64, RefusesWhatNoEncoderWrites) {
  // "Zh==" and "Zm9=" have correct padding but nonzero leftover bits: 'h' is 33, binary 100001,
  // and its low four bits belong to no byte. Whitespace is refused inside the text, though
  // accepted around it.
  for (const char* text : {"Zm9", "Zm9v=", "Zg=", "Zg==Zg==", "Z===", "Zm9v!A==", "Zh==", "Zm9=", "Zm 9v"}) {
    EXPECT_FALSE(Base64Decode(text)) << text;
  }
}

TEST(UpdateSignature, VerifiesOnlyTheSignedBytesWithTheRightKey) {
  const publisher::KeyPair keys = *publisher::GenerateKeyPair();
  const std::string archive = "archive bytes";
  const std::string signature = publisher::Sign(bytesOf(archive), keys.privateKey);
  ASSERT_EQ(Base64Decode(signature)->size(), kUpdateSignatureSize);
  ASSERT_EQ(Base64Decode(keys.publicKey)->size(), kUpdatePublicKeySize);
  EXPECT_EQ(publisher::PublicKeyOf(keys.privateKey), keys.publicKey);

  EXPECT_TRUE(UpdateSignatureValid(bytesOf(archive), signature, keys.publicKey));
  EXPECT_FALSE(UpdateSignatureValid(bytesOf(archive + " "), signature, keys.publicKey));
  EXPECT_FALSE(UpdateSignatureValid(bytesOf(archive), signature, publisher::GenerateKeyPair()->publicKey));
  EXPECT_FALSE(UpdateSignatureValid(bytesOf(archive), signature, ""));
  EXPECT_FALSE(UpdateSignatureValid(bytesOf(archive), "", keys.publicKey));
  // The private key in the place of the public one is a 32-byte key too, but not the signer's.
  EXPECT_FALSE(UpdateSignatureValid(bytesOf(archive), signature, keys.privateKey));
}

}  // namespace
