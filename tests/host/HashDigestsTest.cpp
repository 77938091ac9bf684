#include <bitset>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <random>
#include <string>
#include <vector>

#include "OxelLib/FileAttributes.h"
#include "host/FileHash.h"
#include "host/HashDigests.h"

namespace {

std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

// The hash fed in pieces of odd sizes, so that every boundary case of the
// digest's own state (a byte across the ring's end, a block's end) is met
// inside an Add as well as between two.
std::string HashInPieces(const std::string& algorithm, const std::vector<unsigned char>& bytes) {
    StreamHash hash(algorithm);
    std::size_t at = 0;
    for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 + 3) {
        const std::size_t take = std::min(piece % 1000003, bytes.size() - at);
        hash.Add(bytes.data() + at, take);
        at += take;
    }
    return hash.Hex();
}

// The quickXorHash as its published pseudo-code states it: each byte
// rotated left by i * 11 bits in a 160-bit number and XORed in, the number
// written least significant byte first, and the length (little-endian)
// XORed into the last 8 bytes, where the published example has it.
std::string QuickXorByTheBook(const std::vector<unsigned char>& bytes) {
    std::bitset<160> block;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::bitset<160> one(bytes[i]);
        const std::size_t n = (i * 11) % 160;
        block ^= (one << n) | (one >> (160 - n) % 160);
    }
    unsigned char digest[20] = {};
    for (std::size_t k = 0; k < 160; ++k)
        if (block[k]) digest[k / 8] |= static_cast<unsigned char>(1u << (k % 8));
    const std::uint64_t length = bytes.size();
    for (int i = 0; i < 8; ++i) digest[12 + i] ^= static_cast<unsigned char>(length >> (8 * i));
    return HexOf(digest, sizeof digest);
}

std::string ContentHashByTheBook(const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> digests;
    for (std::size_t at = 0; at < bytes.size(); at += BlockContentDigest::kBlockSize) {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        SHA256(bytes.data() + at, std::min(BlockContentDigest::kBlockSize, bytes.size() - at), digest);
        digests.insert(digests.end(), digest, digest + sizeof digest);
    }
    unsigned char outer[SHA256_DIGEST_LENGTH];
    SHA256(digests.data(), digests.size(), outer);
    return HexOf(outer, sizeof outer);
}

TEST(HashDigests, QuickXorOfThePublishedExample) {
    const std::string text = "hello world";
    StreamHash hash("quickxor");
    hash.Add(text.data(), text.size());
    // "aCgDG9jwBhDc4Q1yawMZAAAAAAA=" in base64.
    EXPECT_EQ(hash.Hex(), "6828031bd8f00610dce10d726b03190000000000");
}

TEST(HashDigests, ServiceDigestsMatchTheirDefinitionAtEveryBoundary) {
    const std::size_t block = BlockContentDigest::kBlockSize;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{19}, std::size_t{159},
                                   std::size_t{160}, std::size_t{161}, std::size_t{4099}, block - 1, block,
                                   block + 1, 2 * block + 160}) {
        SCOPED_TRACE(size);
        const auto bytes = RandomBytes(size, static_cast<unsigned>(size));
        EXPECT_EQ(HashInPieces("quickxor", bytes), QuickXorByTheBook(bytes));
        EXPECT_EQ(HashInPieces("dropbox", bytes), ContentHashByTheBook(bytes));
    }
}

TEST(HashDigests, TheStrongestWellFormedHashIsTheOneCompared) {
    const std::string sha256(64, 'a'), sha1(40, 'b'), md5(32, 'c'), quickxor(40, 'd');
    struct Case {
        const char* what;
        std::string text1, text2;
        std::string algorithm;
    } cases[] = {
        {"none", "", "", ""},
        {"sha256 over md5", "md5:" + md5, "sha256:" + sha256, "sha256"},
        {"sha1 over quickxor", "quickxor:" + quickxor, "sha1:" + sha1, "sha1"},
        {"dropbox's content hash", "dropbox:" + sha256, "", "dropbox"},
        {"quickxor alone", "", "quickxor:" + quickxor, "quickxor"},
        {"a short digest is none", "sha1:" + sha1.substr(1), "", ""},
        {"a digest that is not hex is none", "md5:" + std::string(31, 'c') + "g", "", ""},
        {"an unknown algorithm is none", "crc32:" + std::string(8, 'e'), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CFileAttributes attributes;
        attributes.Text1 = std::wstring(c.text1.begin(), c.text1.end());
        attributes.Text2 = std::wstring(c.text2.begin(), c.text2.end());
        EXPECT_EQ(HashOf(attributes).algorithm, c.algorithm);
    }
}

}  // namespace
