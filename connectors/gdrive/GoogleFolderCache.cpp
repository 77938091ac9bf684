#include "GoogleFolderCache.h"

#include "OxelLib/Strings.h"

GoogleFile::GoogleFile(std::string fileId, const CFileAttributes& fileAttributes)
    : CFileAttributes(fileAttributes), id(std::move(fileId)) {}

GoogleFolder::GoogleFolder() : id("root") { attributes.Attributes = FileAttributeBits::Directory; }

GoogleFolder::GoogleFolder(std::string folderId, const CFileAttributes& folderAttributes)
    : attributes(folderAttributes), id(std::move(folderId)) {}

std::vector<std::string> PathParts(const std::string& path) {
    std::vector<std::string> parts;
    for (std::string& part : OxelLib::strings::Split(path, "\\/")) {
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

std::string JoinParts(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : "/") + part;
    return joined;
}

GoogleFolder* FindCachedFolder(GoogleFolder& root, const std::vector<std::string>& parts) {
    GoogleFolder* folder = &root;
    for (const std::string& part : parts) {
        const auto found = folder->subfolders.find(part);
        if (found == folder->subfolders.end()) return nullptr;
        folder = &found->second;
    }
    return folder;
}
