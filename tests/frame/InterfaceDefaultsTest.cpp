#include <gtest/gtest.h>

#include "PluginHarness.h"

namespace {

// The slots nobody overrides, and the ones every deliverable answers the
// same way, seen through both entry points.
class InterfaceDefaults : public ::testing::TestWithParam<std::string> {
protected:
    harness::RecordingLog log;
    harness::MapLink link;
};

void ExpectDefaults(IBackupDataRead& read) {
    unsigned long first = 11, second = 12;
    EXPECT_EQ(read.GetDirectorySpaceInfo(L"a", first, second), Result::NotSupported);
    EXPECT_EQ(first, 11u);
    EXPECT_EQ(second, 12u);
    unsigned int batch = 77;
    EXPECT_EQ(read.NewReadBatch(batch), Result::NotSupported);
    EXPECT_EQ(batch, 77u);
    EXPECT_EQ(read.AddToReadBatch(L"a", 1), Result::NotSupported);
    EXPECT_EQ(read.FlushReadBatch(1), Result::NotSupported);
    EXPECT_EQ(read.ReleaseReadBatch(1), Result::NotSupported);
    EXPECT_EQ(read.SeekFile(1u, 10ul), Result::NotSupported);
    EXPECT_EQ(read.EscapeIllegalSymbols(L"a:b|c*?\"<>\\d"), L"a:b|c*?\"<>\\d");
    read.OnStop();
}

TEST_P(InterfaceDefaults, WriteObject) {
    harness::StoragePtr storage = harness::MakeStorage(GetParam(), &log, &link);
    ExpectDefaults(*storage);
    unsigned int batch = 55;
    EXPECT_EQ(storage->NewWriteBatch(batch), Result::NotSupported);
    EXPECT_EQ(batch, 55u);
    EXPECT_EQ(storage->AddToWriteBatch(L"a", 1), Result::NotSupported);
    EXPECT_EQ(storage->ReleaseWriteBatch(1), Result::NotSupported);
    EXPECT_EQ(storage->MoveFile(L"a", L"b"), Result::NotSupported);
    EXPECT_EQ(storage->BeginTransaction(), Result::Success);
    EXPECT_EQ(storage->CommitTransaction(), Result::Success);
    // Handles never handed out are refused.
    unsigned char byte = 0;
    unsigned int size = 1;
    EXPECT_EQ(storage->ReadFile(&byte, size, 4242u), Result::Failure);
    EXPECT_EQ(storage->WriteFile(&byte, size, 4242u), Result::Failure);
}

TEST_P(InterfaceDefaults, ReadObjectIsTheSameObjectAndDestroysLikeOne) {
    IBackupDataRead* read = harness::Plugin(GetParam()).GetBackupDataRead(&log, &link);
    ASSERT_NE(read, nullptr);
    ExpectDefaults(*read);
    read->Destroy();  // a wrong offset here is caught by the sanitizer builds
}

INSTANTIATE_TEST_SUITE_P(Deliverables, InterfaceDefaults, ::testing::ValuesIn(harness::AllDeliverables()),
                         [](const auto& info) { return info.param; });

// An open mode other than read or write is refused by the cloud deliverables;
// all but one clear the handle first.
class UnknownOpenMode : public InterfaceDefaults {};

TEST_P(UnknownOpenMode, IsNotSupported) {
    harness::StoragePtr storage = harness::MakeStorage(GetParam(), &log, &link);
    unsigned int handle = 99;
    EXPECT_EQ(storage->OpenFile(L"file", static_cast<FileAccessMode::ID>(2), handle), Result::NotSupported);
    EXPECT_EQ(handle, GetParam() == "gdrive_connector" ? 99u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cloud, UnknownOpenMode, ::testing::ValuesIn(harness::CloudDeliverables()),
                         [](const auto& info) { return info.param; });

}  // namespace
