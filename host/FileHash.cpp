#include "host/FileHash.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "OxelLib/Strings.h"

namespace {

// Only well-formed texts count: a hash that cannot match must not pass as
// "not reported", nor the other way round.
bool Parse(const std::wstring& text, const std::string& algorithm, std::size_t digits, RemoteHash& hash) {
    const std::string value = OxelLib::strings::WstrToUTF8(text);
    const std::string prefix = algorithm + ":";
    if (value.compare(0, prefix.size(), prefix) != 0 || value.size() != prefix.size() + digits) return false;
    std::string hex = value.substr(prefix.size());
    for (char& ch : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    hash = RemoteHash{algorithm, hex};
    return true;
}

}  // namespace

RemoteHash HashOf(const CFileAttributes& attributes) {
    RemoteHash hash;
    for (const auto* text : {&attributes.Text1, &attributes.Text2})
        if (Parse(*text, "sha256", 64, hash)) return hash;
    for (const auto* text : {&attributes.Text1, &attributes.Text2})
        if (Parse(*text, "md5", 32, hash)) return hash;
    return RemoteHash{};
}

struct StreamHash::State {
    EVP_MD_CTX* context = nullptr;
};

StreamHash::StreamHash(const std::string& algorithm) : state_(std::make_unique<State>()) {
    const EVP_MD* digest = algorithm == "sha256" ? EVP_sha256() : algorithm == "md5" ? EVP_md5() : nullptr;
    if (digest == nullptr) throw std::invalid_argument("unknown hash " + algorithm);
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, digest, nullptr) != 1)
        throw std::runtime_error("cannot start a " + algorithm + " hash");
}

StreamHash::~StreamHash() { EVP_MD_CTX_free(state_->context); }

void StreamHash::Add(const void* data, std::size_t size) { EVP_DigestUpdate(state_->context, data, size); }

std::string StreamHash::Hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[digest[i] >> 4]);
        text.push_back(hex[digest[i] & 15]);
    }
    return text;
}

bool HashLocalFile(const std::string& path, const std::string& algorithm, std::string& hex) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    StreamHash hash(algorithm);
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return false;
        }
        if (got == 0) break;
        hash.Add(block.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    hex = hash.Hex();
    return true;
}
