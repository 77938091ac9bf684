#include "host/HashDigests.h"

#include <algorithm>
#include <openssl/evp.h>
#include <stdexcept>

std::string HexOf(const unsigned char* bytes, std::size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

namespace {

class EvpDigest : public StreamHash::Digest {
public:
    explicit EvpDigest(const EVP_MD* type) : context_(EVP_MD_CTX_new()) {
        if (context_ == nullptr || EVP_DigestInit_ex(context_, type, nullptr) != 1)
            throw std::runtime_error("cannot start a hash");
    }
    ~EvpDigest() override { EVP_MD_CTX_free(context_); }
    void Add(const unsigned char* data, std::size_t size) override { EVP_DigestUpdate(context_, data, size); }
    std::string Hex() override {
        unsigned char digest[EVP_MAX_MD_SIZE];
        return HexOf(digest, Finish(digest));
    }
    // Ends the hash into `digest` (EVP_MAX_MD_SIZE bytes); its length.
    unsigned int Finish(unsigned char* digest) {
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_, digest, &length);
        return length;
    }

private:
    EVP_MD_CTX* context_;
};

constexpr unsigned kQuickXorBits = 160;
constexpr unsigned kQuickXorShift = 11;

}  // namespace

std::unique_ptr<StreamHash::Digest> MakeEvpDigest(const std::string& algorithm) {
    const EVP_MD* type = algorithm == "sha256" ? EVP_sha256()
                         : algorithm == "sha1" ? EVP_sha1()
                         : algorithm == "md5"  ? EVP_md5()
                                               : nullptr;
    if (type == nullptr) return nullptr;
    return std::make_unique<EvpDigest>(type);
}

void QuickXorDigest::Add(const unsigned char* data, std::size_t size) {
    unsigned bit = bit_;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned index = bit >> 3;
        const unsigned shift = bit & 7;
        const unsigned value = static_cast<unsigned>(data[i]) << shift;
        block_[index] ^= static_cast<unsigned char>(value);
        // The high bits of a byte that straddles two cells, the last cell
        // included: the block is a ring.
        if (shift != 0) block_[index + 1 == block_.size() ? 0 : index + 1] ^= static_cast<unsigned char>(value >> 8);
        bit += kQuickXorShift;
        if (bit >= kQuickXorBits) bit -= kQuickXorBits;
    }
    bit_ = bit;
    length_ += size;
}

std::array<unsigned char, 20> QuickXorDigest::Bytes() const {
    std::array<unsigned char, 20> bytes = block_;
    for (unsigned i = 0; i < 8; ++i) bytes[12 + i] ^= static_cast<unsigned char>(length_ >> (8 * i));
    return bytes;
}

std::string QuickXorDigest::Hex() {
    const auto bytes = Bytes();
    return HexOf(bytes.data(), bytes.size());
}

struct BlockContentDigest::Contexts {
    EvpDigest whole{EVP_sha256()};
    std::unique_ptr<EvpDigest> block;
};

BlockContentDigest::BlockContentDigest() : contexts_(std::make_unique<Contexts>()) {}
BlockContentDigest::~BlockContentDigest() = default;

void BlockContentDigest::Add(const unsigned char* data, std::size_t size) {
    while (size > 0) {
        if (!contexts_->block) contexts_->block = std::make_unique<EvpDigest>(EVP_sha256());
        const std::size_t take = std::min(size, kBlockSize - inBlock_);
        contexts_->block->Add(data, take);
        inBlock_ += take;
        data += take;
        size -= take;
        if (inBlock_ == kBlockSize) EndBlock();
    }
}

void BlockContentDigest::EndBlock() {
    // The inner digests go into the outer hash as bytes, not as hex text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    contexts_->whole.Add(digest, contexts_->block->Finish(digest));
    contexts_->block.reset();
    inBlock_ = 0;
}

std::string BlockContentDigest::Hex() {
    if (contexts_->block) EndBlock();
    return contexts_->whole.Hex();
}
