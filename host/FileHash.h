#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "OxelLib/FileAttributes.h"

// The service's own hash of a file, and the same hash of the local bytes.
//
// A plug-in reports a hash in the attribute texts of an element: `Text1` or
// `Text2` holding "<algorithm>:<lowercase hex>", with the algorithm "sha256"
// or "md5". Elements without such a text have no hash the host can check.
struct RemoteHash {
    std::string algorithm;  // "sha256" or "md5"; empty: none reported
    std::string hex;
    bool Known() const { return !algorithm.empty(); }
};

// The strongest hash the attributes carry.
RemoteHash HashOf(const CFileAttributes& attributes);

// Hashes bytes as they pass.
class StreamHash {
public:
    explicit StreamHash(const std::string& algorithm);  // throws for an unknown one
    ~StreamHash();
    StreamHash(const StreamHash&) = delete;
    StreamHash& operator=(const StreamHash&) = delete;
    void Add(const void* data, std::size_t size);
    std::string Hex();  // ends the hash

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The hash of a whole local file; false when it cannot be read.
bool HashLocalFile(const std::string& path, const std::string& algorithm, std::string& hex);
