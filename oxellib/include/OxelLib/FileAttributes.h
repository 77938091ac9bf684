#pragma once
#include <cstdint>
#include <string>

// Records read by the host application as well: field order and types are
// part of the binary interface and must not change.

namespace FileAttributeBits {
constexpr std::uint32_t Directory = 16;
constexpr std::uint32_t Normal = 128;
}

namespace ValidField {
constexpr std::uint8_t CreationTime = 1;
constexpr std::uint8_t AccessTime = 2;
constexpr std::uint8_t ModificationTime = 4;
constexpr std::uint8_t Size = 8;
constexpr std::uint8_t LowFour = 0x0F;
}

class CFileAttributes {
public:
    CFileAttributes();
    bool IsDirectory() const;

    std::int64_t CreationTime;
    std::int64_t AccessTime;
    std::int64_t ModificationTime;
    std::uint64_t Size;
    std::uint32_t Attributes;
    std::uint8_t ValidFields;
    std::wstring Text1;
    std::wstring Text2;
};

class CFileInfo {
public:
    CFileInfo();
    CFileInfo(const std::wstring& name, const CFileAttributes& attributes);

    CFileAttributes Attributes;
    std::wstring Name;
    std::wstring Text;
};
