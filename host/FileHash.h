#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "OxelLib/FileAttributes.h"

// The service's own hash of a file, and the same hash of the local bytes.
//
// A plug-in reports a hash in the attribute texts of an element: `Text1` or
// `Text2` holding "<algorithm>:<lowercase hex>". The algorithms are those the
// services keep: "sha256", "sha1", "md5", "quickxor" (OneDrive's 160-bit
// shifting XOR) and "dropbox" (the SHA-256 of the SHA-256s of each 4 MiB
// block). Elements without such a text have no hash the host can check.
struct RemoteHash {
    std::string algorithm;  // one of HashAlgorithms(); empty: none reported
    std::string hex;
    bool Known() const { return !algorithm.empty(); }
};

// Every algorithm the host can compute, strongest first.
const std::vector<std::string>& HashAlgorithms();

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

    class Digest;

private:
    std::unique_ptr<Digest> digest_;
};

// The hash of a whole local file; false when it cannot be read.
bool HashLocalFile(const std::string& path, const std::string& algorithm, std::string& hex);
