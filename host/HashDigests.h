#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "host/FileHash.h"

// The digests behind StreamHash: OpenSSL's, and the two the services
// define themselves.
class StreamHash::Digest {
public:
    virtual ~Digest() = default;
    virtual void Add(const unsigned char* data, std::size_t size) = 0;
    virtual std::string Hex() = 0;
};

std::string HexOf(const unsigned char* bytes, std::size_t size);

// OneDrive's quickXorHash: each byte is XORed into a 160-bit block at a bit
// offset that advances by 11 per byte (wrapping round the block), and the
// length, as a little-endian 64-bit number, is XORed into the last 8 bytes.
// The service shows the 20 bytes in base64; the host compares them in hex.
class QuickXorDigest : public StreamHash::Digest {
public:
    void Add(const unsigned char* data, std::size_t size) override;
    std::string Hex() override;
    std::array<unsigned char, 20> Bytes() const;

private:
    std::array<unsigned char, 20> block_{};
    std::uint64_t length_ = 0;
    unsigned bit_ = 0;  // where the next byte goes, below 160
};

// Dropbox's content_hash: the SHA-256 of the concatenated SHA-256 digests
// of each 4 MiB block of the content (the last block may be shorter; an
// empty file has no block).
class BlockContentDigest : public StreamHash::Digest {
public:
    BlockContentDigest();
    ~BlockContentDigest() override;
    void Add(const unsigned char* data, std::size_t size) override;
    std::string Hex() override;

    static constexpr std::size_t kBlockSize = 4u << 20;

private:
    void EndBlock();
    struct Contexts;
    std::unique_ptr<Contexts> contexts_;
    std::size_t inBlock_ = 0;
};

std::unique_ptr<StreamHash::Digest> MakeEvpDigest(const std::string& algorithm);  // null when unknown
