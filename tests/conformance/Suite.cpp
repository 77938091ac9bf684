#include "Suite.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "OxelLib/Strings.h"

namespace conformance {
namespace {

std::map<std::string, std::unique_ptr<Backend>>& Started() {
    static std::map<std::string, std::unique_ptr<Backend>> backends;
    return backends;
}

}  // namespace

void StartBackends(const std::string& only) {
    for (const auto& d : Deliverables()) {
        if (!d.pending.empty() || (!only.empty() && d.library != only)) continue;
        auto backend = MakeBackend(d);
        backend->Start();
        Started()[Name(d)] = std::move(backend);
    }
}

void StopBackends() {
    for (auto& started : Started()) started.second->Stop();
    Started().clear();
}

std::vector<Param> Every() {
    std::vector<Param> all;
    for (const auto& d : Deliverables()) all.push_back(&d);
    return all;
}

std::vector<Param> Running(const std::function<bool(const Deliverable&)>& applies) {
    std::vector<Param> running;
    for (const auto& d : Deliverables()) {
        if (d.pending.empty() && applies(d)) running.push_back(&d);
    }
    return running;
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) { return Name(*info.param); }

std::wstring Join(const std::wstring& folder, const std::wstring& name) { return folder + L"\\" + name; }

void Conformance::SetUp() {
    if (!D().pending.empty()) GTEST_SKIP() << D().library << ": " << D().pending;
    if (Started().count(Name(D())) == 0) GTEST_SKIP() << "not selected: run with --deliverable=" << D().library;
    Service().Reset();
    settings_ = Service().Link();
    settings_.emplace_back(L"WSTempPath", OxelLib::strings::UTF8toWstr(staging_.path()));
    for (const auto& setting : settings_) link_.Set(setting.first, setting.second);
}

void Conformance::TearDown() { storage_.reset(); }

Backend& Conformance::Service() const {
    const auto found = Started().find(Name(D()));
    if (found == Started().end()) throw std::logic_error(D().library + ": its backend was not started");
    return *found->second;
}

harness::StoragePtr Conformance::MakeStorage() { return harness::MakeStorage(D().library, &log_, &link_); }

IBackupDataWrite& Conformance::Storage() {
    if (!storage_) storage_ = MakeStorage();
    return *storage_;
}

int Conformance::Write(const std::wstring& path, const std::string& bytes, unsigned int writeSize) {
    return harness::Upload(Storage(), path, bytes, writeSize);
}

int Conformance::Read(const std::wstring& path, std::string& bytes, unsigned int readSize) {
    return harness::Download(Storage(), path, bytes, readSize);
}

std::vector<std::wstring> Conformance::Names(const std::list<CFileInfo>& entries) const {
    std::vector<std::wstring> names;
    for (const auto& entry : entries) names.push_back(entry.Name);
    std::sort(names.begin(), names.end());
    return names;
}

const CFileInfo* Conformance::Find(const std::list<CFileInfo>& entries, const std::wstring& name) const {
    const auto found =
        std::find_if(entries.begin(), entries.end(), [&](const CFileInfo& entry) { return entry.Name == name; });
    return found == entries.end() ? nullptr : &*found;
}

bool Conformance::LoggedError() const {
    const auto lines = log_.Lines();
    return std::any_of(lines.begin(), lines.end(), [](const harness::LogLine& line) {
        return line.severity == LogEvent::Error || line.severity == LogEvent::ActionRequired;
    });
}

std::vector<std::string> Conformance::StagingFiles() const { return harness::FolderEntries(staging_.path()); }

std::string Conformance::KnownFault(const std::string& name) const {
    const auto found = D().knownFaults.find(name);
    return found == D().knownFaults.end() ? std::string() : found->second;
}

}  // namespace conformance
