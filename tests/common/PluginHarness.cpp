#include "PluginHarness.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace harness {

const std::vector<std::string>& AllDeliverables() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names;
        for (const auto& row : DeliverableTable()) names.push_back(row.library);
        return names;
    }();
    return all;
}

const std::vector<std::string>& CloudDeliverables() {
    static const std::vector<std::string> cloud = [] {
        std::vector<std::string> names;
        for (const auto& row : DeliverableTable()) {
            if (row.signIn) names.push_back(row.library);
        }
        return names;
    }();
    return cloud;
}

const LoadedPlugin& Plugin(const std::string& deliverable) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<LoadedPlugin>> loaded;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = loaded[deliverable];
    if (!slot) slot = std::make_unique<LoadedPlugin>(deliverable, OXEL_TEST_PLUGIN_DIR);
    return *slot;
}

void RecordingLog::Write(LogEvent::ID severity, const wchar_t* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({severity, text != nullptr ? text : L""});
}

std::vector<LogLine> RecordingLog::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool RecordingLog::Contains(const std::wstring& fragment) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const LogLine& line) { return line.text.find(fragment) != std::wstring::npos; });
}

std::wstring RecordingLog::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::wstring all;
    for (const auto& line : lines_) all += std::to_wstring(line.severity) + L": " + line.text + L"\n";
    return all;
}

void RecordingLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

bool MapLink::GetValue(const wchar_t* key, std::wstring& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.push_back(key);
    const auto found = values_.find(key);
    if (found == values_.end()) return false;
    value = found->second;
    return true;
}

void MapLink::SetValue(const wchar_t* key, const std::wstring& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
    writes_.emplace_back(key, value);
}

void MapLink::Set(const std::wstring& key, const std::wstring& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
}

std::wstring MapLink::Get(const std::wstring& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = values_.find(key);
    return found == values_.end() ? std::wstring() : found->second;
}

std::vector<std::pair<std::wstring, std::wstring>> MapLink::Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<std::wstring> MapLink::Reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

StoragePtr MakeStorage(const std::string& deliverable, ILog* log, ILink* link) {
    return StoragePtr(Plugin(deliverable).GetBackupDataWrite(log, link));
}

int ReadAll(IBackupDataWrite& storage, unsigned int handle, std::string& bytes, unsigned int chunk) {
    std::vector<unsigned char> buffer(chunk);
    for (;;) {
        unsigned int size = chunk;
        const int result = storage.ReadFile(buffer.data(), size, handle);
        if (result != Result::Success) return result;
        if (size > chunk) return -1;
        bytes.append(reinterpret_cast<const char*>(buffer.data()), size);
    }
}

int WriteAll(IBackupDataWrite& storage, unsigned int handle, const std::string& bytes, unsigned int chunk) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        unsigned int size = static_cast<unsigned int>(std::min<std::size_t>(chunk, bytes.size() - done));
        const int result =
            storage.WriteFile(reinterpret_cast<const unsigned char*>(bytes.data() + done), size, handle);
        if (result != Result::Success) return result;
        if (size == 0) return -1;
        done += size;
    }
    return Result::Success;
}

int Upload(IBackupDataWrite& storage, const std::wstring& path, const std::string& bytes, unsigned int chunk) {
    unsigned int handle = 0;
    const int opened = storage.OpenFile(path, FileAccessMode::Write, handle);
    if (opened != Result::Success) return opened;
    const int written = WriteAll(storage, handle, bytes, chunk);
    const int closed = storage.CloseFile(handle);
    return written != Result::Success ? written : closed;
}

int Download(IBackupDataWrite& storage, const std::wstring& path, std::string& bytes, unsigned int chunk) {
    unsigned int handle = 0;
    const int opened = storage.OpenFile(path, FileAccessMode::Read, handle);
    const int read = opened == Result::Success ? ReadAll(storage, handle, bytes, chunk) : opened;
    storage.CloseFile(handle);
    return read;
}

std::string ReadLocalFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteLocalFile(const std::string& path, const std::string& bytes) {
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string PatternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (std::size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<char>(state & 0xFF);
    }
    return bytes;
}

}  // namespace harness
