#include "OxelLib/FileAttributes.h"

CFileAttributes::CFileAttributes()
    : CreationTime(0), AccessTime(0), ModificationTime(0), Size(0), Attributes(0), ValidFields(0) {}

bool CFileAttributes::IsDirectory() const { return (Attributes & FileAttributeBits::Directory) != 0; }

CFileInfo::CFileInfo() = default;

CFileInfo::CFileInfo(const std::wstring& name, const CFileAttributes& attributes)
    : Attributes(attributes), Name(name) {}
