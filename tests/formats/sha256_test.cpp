/*
 * Checks the SHA-256 code against known digests, then its three routes against each other: a
 * message hashed in one call, fed in pieces to an object used before, and read from a file.
 */
#include "formats/sha256.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "test_files.h"

namespace formats {
namespace {

// FIPS 180-2 examples and the empty message.
TEST(Sha256Test, KnownVectors) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : cases) {
        EXPECT_EQ(DigestText(Sha256Of(message)), digest) << message.size();
        // Fed in pieces of odd sizes, and again after Final started it anew.
        Sha256 sha;
        sha.Update("x");
        sha.Final();
        // The cuts drift through the hash's 64-byte blocks: 1,000,000 bytes take 1004 calls, the
        // last of 9 bytes. The empty message makes no call.
        for (size_t at = 0; at < message.size(); at += 997)
            sha.Update(std::string_view(message).substr(at, 997));
        EXPECT_EQ(DigestText(sha.Final()), digest) << message.size();
    }
}

class Sha256FileTest : public formats_test::TempDir {};

TEST_F(Sha256FileTest, DigestOfAFileIsTheDigestOfItsBytes) {
    std::string bytes;
    // 31 is odd, so the product's low byte runs through all 256 values, zero and line ends among
    // them.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 31);
    const std::string path = Write("bytes.bin", bytes);
    EXPECT_EQ(Sha256OfFile(path).value(), Sha256Of(bytes));
    EXPECT_EQ(Sha256OfFile(Path("missing")).error().kind, ErrorKind::kCannotOpen);
}

}  // namespace
}  // namespace formats
