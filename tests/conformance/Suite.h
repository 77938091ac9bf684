#pragma once
// The fixture every case of the behaviour suite runs in: one deliverable
// (the test parameter), loaded with dlopen and driven through the storage
// interface against its started backend.
#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "Backend.h"
#include "Deliverable.h"
#include "PluginHarness.h"
#include "child_process.h"

namespace conformance {

// Pauses of the plug-ins last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// Starts the backends of the deliverables that run: the one named, or
// (empty) every one that is not pending. Before any plug-in is loaded.
void StartBackends(const std::string& only);
// Before main() returns: the REST SDK's statics are gone at exit.
void StopBackends();

using Param = const Deliverable*;

// Every deliverable; a pending one is listed, and skipped with its reason.
std::vector<Param> Every();
// The deliverables that run and to which a group of cases applies.
std::vector<Param> Running(const std::function<bool(const Deliverable&)>& applies);
std::string ParamName(const ::testing::TestParamInfo<Param>& info);

class Conformance : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override;
    void TearDown() override;

    const Deliverable& D() const { return *GetParam(); }
    Backend& Service() const;
    // The storage object of this test, made on first use.
    IBackupDataWrite& Storage();
    harness::StoragePtr MakeStorage();
    // Settings of a link that reaches the service, staging folder included.
    const LinkSettings& Settings() const { return settings_; }

    // Open, write everything in `writeSize` pieces, close: the first code
    // that is not 0, or the close result.
    int Write(const std::wstring& path, const std::string& bytes, unsigned int writeSize = 1u << 16);
    // Open and read to the end in `readSize` pieces: the last code (5 when
    // complete). The handle is closed in every case.
    int Read(const std::wstring& path, std::string& bytes, unsigned int readSize = 1u << 16);
    std::vector<std::wstring> Names(const std::list<CFileInfo>& entries) const;
    // The entry of that name, or null.
    const CFileInfo* Find(const std::list<CFileInfo>& entries, const std::wstring& name) const;
    bool LoggedError() const;
    std::vector<std::string> StagingFiles() const;
    // What is known to go wrong in the named case for this deliverable.
    std::string KnownFault(const std::string& name) const;

    testsupport::TempDir staging_{"conformance-staging-"};
    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;

private:
    LinkSettings settings_;
};

// A case the suite found broken for this deliverable, named in its
// description, is skipped with what goes wrong.
#define SKIP_IF_KNOWN_FAULT(name)                                    \
    if (const std::string fault_ = KnownFault(name); !fault_.empty()) \
    GTEST_SKIP() << "known fault of " << D().library << ": " << fault_

std::wstring Join(const std::wstring& folder, const std::wstring& name);

}  // namespace conformance
