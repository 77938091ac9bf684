#include "host/FileHash.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/HashDigests.h"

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

namespace {

struct Kind {
    const char* name;
    std::size_t digits;
};

// Strongest first: the cryptographic hashes before the XOR one.
const Kind kKinds[] = {{"sha256", 64}, {"dropbox", 64}, {"sha1", 40}, {"md5", 32}, {"quickxor", 40}};

}  // namespace

const std::vector<std::string>& HashAlgorithms() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const Kind& kind : kKinds) all.emplace_back(kind.name);
        return all;
    }();
    return names;
}

RemoteHash HashOf(const CFileAttributes& attributes) {
    RemoteHash hash;
    for (const Kind& kind : kKinds)
        for (const auto* text : {&attributes.Text1, &attributes.Text2})
            if (Parse(*text, kind.name, kind.digits, hash)) return hash;
    return RemoteHash{};
}

StreamHash::StreamHash(const std::string& algorithm) {
    if (algorithm == "quickxor")
        digest_ = std::make_unique<QuickXorDigest>();
    else if (algorithm == "dropbox")
        digest_ = std::make_unique<BlockContentDigest>();
    else
        digest_ = MakeEvpDigest(algorithm);
    if (!digest_) throw std::invalid_argument("unknown hash " + algorithm);
}

StreamHash::~StreamHash() = default;

void StreamHash::Add(const void* data, std::size_t size) { digest_->Add(static_cast<const unsigned char*>(data), size); }

std::string StreamHash::Hex() { return digest_->Hex(); }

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
