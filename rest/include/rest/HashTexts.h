#pragma once
#include <string>

// The services' hashes of a file's content as the attribute texts carry
// them towards the host: "<algorithm>:<lowercase hex>", so that a host can
// check a transfer against them.
namespace OxelLib::hashes {

// From a hex digest of `digits` digits (either case); empty when the text
// is not one, so that a garbled value never passes for a hash.
std::wstring HexHashText(const std::string& algorithm, const std::string& hex, std::size_t digits);

// From a base64 digest of `bytes` bytes (OneDrive's quickXorHash); empty
// when the text does not read as one.
std::wstring Base64HashText(const std::string& algorithm, const std::string& base64, std::size_t bytes);

}  // namespace OxelLib::hashes
