// The cloud core's records through dlopen, on a probe service that sends
// chunks while the host writes (ChunkProbeStorage.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>

#include "OxelLib/Strings.h"
#include "PluginHarness.h"
#include "child_process.h"

namespace {

class ChunkedWrites : public ::testing::Test {
protected:
    void Load(std::size_t chunkSize) {
        link_.Set(L"ProbeRoot", OxelLib::strings::UTF8toWstr(root_.path()));
        link_.Set(L"ChunkSize", std::to_wstring(chunkSize));
        storage_ = harness::StoragePtr(LoadedPlugin(OXEL_CHUNK_PROBE_PLUGIN, "").GetBackupDataWrite(&log_, &link_));
        ASSERT_TRUE(storage_);
    }

    int Write(unsigned int handle, const std::string& bytes) {
        unsigned int size = static_cast<unsigned int>(bytes.size());
        return storage_->WriteFile(reinterpret_cast<const unsigned char*>(bytes.data()), size, handle);
    }

    // The chunks sent so far, as "offset size last".
    std::vector<std::string> Chunks() const {
        std::vector<std::string> chunks;
        for (const auto& line : log_.Lines()) {
            if (line.text.rfind(L"Chunk probe: chunk ", 0) == 0 && line.text.find(L"refused") == std::wstring::npos) {
                chunks.push_back(OxelLib::strings::WstrToUTF8(line.text.substr(19)));
            }
        }
        return chunks;
    }

    std::string Remote(const std::string& name) const { return harness::ReadLocalFile(root_.path() + "/" + name); }

    testsupport::TempDir root_{"chunk-probe-"};
    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

struct ChunkCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> sentWhileWriting;
    std::vector<std::string> sentAtClose;
};

std::ostream& operator<<(std::ostream& out, const ChunkCase& c) { return out << c.name; }

class ChunkBoundaries : public ChunkedWrites, public ::testing::WithParamInterface<ChunkCase> {};

// Full chunks go while the host writes; the last one, which knows the
// file's size, at the close. The last full chunk may still be in flight
// when the writes return; every one before it has gone.
TEST_P(ChunkBoundaries, FullChunksGoWhileWritingAndTheLastAtTheClose) {
    const ChunkCase& c = GetParam();
    Load(4);
    unsigned int handle = 0;
    ASSERT_EQ(storage_->OpenFile(L"f.bin", FileAccessMode::Write, handle), Result::Success);
    std::string all;
    for (const auto& piece : c.writes) {
        EXPECT_EQ(Write(handle, piece), Result::Success) << log_.All();
        all += piece;
    }
    const std::vector<std::string> gone = Chunks();
    ASSERT_LE(gone.size(), c.sentWhileWriting.size());
    EXPECT_GE(gone.size() + 1, c.sentWhileWriting.size());
    EXPECT_TRUE(std::equal(gone.begin(), gone.end(), c.sentWhileWriting.begin()));

    EXPECT_EQ(storage_->CloseFile(handle), Result::Success) << log_.All();

    std::vector<std::string> expected = c.sentWhileWriting;
    expected.insert(expected.end(), c.sentAtClose.begin(), c.sentAtClose.end());
    EXPECT_EQ(Chunks(), expected);
    EXPECT_EQ(Remote("f.bin"), all);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkBoundaries,
    ::testing::Values(ChunkCase{"ShortLastChunk", {"abc", "def", "ghij"}, {"0 4 0", "4 4 0"}, {"8 2 1"}},
                      ChunkCase{"SizeAMultipleOfTheChunk", {"abcdefgh"}, {"0 4 0"}, {"4 4 1"}},
                      ChunkCase{"EmptyFile", {}, {}, {"0 0 1"}},
                      ChunkCase{"OneWriteOfManyChunks", {"abcdefghijklm"}, {"0 4 0", "4 4 0", "8 4 0"}, {"12 1 1"}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return std::string(info.param.name); });

// A refused chunk marks the file failed: no more chunks, the close fails,
// and the file the service held before stays as it was. Chunk 1 goes in
// the background while "ijkl" is taken; its refusal fails the next write,
// which reports nothing written.
TEST_F(ChunkedWrites, RefusedChunkFailsTheFileForGood) {
    Load(4);
    harness::WriteLocalFile(root_.path() + "/fail-chunk-1.bin", "old");
    unsigned int handle = 0;
    ASSERT_EQ(storage_->OpenFile(L"fail-chunk-1.bin", FileAccessMode::Write, handle), Result::Success);
    EXPECT_EQ(Write(handle, "abcd"), Result::Success);
    EXPECT_EQ(Write(handle, "efgh"), Result::Success);
    EXPECT_EQ(Write(handle, "ijkl"), Result::Success);  // shows that chunk 1 was not the last
    unsigned int size = 4;
    EXPECT_EQ(storage_->WriteFile(reinterpret_cast<const unsigned char*>("mnop"), size, handle), Result::Failure);
    EXPECT_EQ(size, 0u);
    size = 4;
    EXPECT_EQ(storage_->WriteFile(reinterpret_cast<const unsigned char*>("qrst"), size, handle), Result::Failure);
    EXPECT_EQ(size, 0u) << "a write to a file already failed takes nothing either";

    EXPECT_EQ(storage_->CloseFile(handle), Result::Failure);

    EXPECT_EQ(Chunks(), std::vector<std::string>{"0 4 0"});
    EXPECT_TRUE(log_.Contains(L"Chunk probe: 'fail-chunk-1.bin' is not uploaded: writing it failed")) << log_.All();
    EXPECT_EQ(Remote("fail-chunk-1.bin"), "old");
}

struct ThrowCase {
    const char* name;
    std::vector<std::string> writes;
    std::vector<int> results;  // of the writes
};

// An exception from the service's chunk hook never reaches the host: thrown
// in the background, it fails the next write that waits for the chunk, or
// the close; thrown by the last chunk, the close. Once a file.
TEST_F(ChunkedWrites, ChunkHookThatThrowsFailsTheWriteOrTheClose) {
    const ThrowCase cases[] = {
        {"a chunk in flight, then a write that waits for it", {"abcde", "fghij"}, {Result::Success, Result::Failure}},
        {"a chunk in flight at the close", {"abcde"}, {Result::Success}},
        {"the last chunk, at the close", {"ab"}, {Result::Success}},
    };
    Load(4);
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        log_.Clear();
        unsigned int handle = 0;
        ASSERT_EQ(storage_->OpenFile(L"throw-chunk.bin", FileAccessMode::Write, handle), Result::Success);
        for (std::size_t i = 0; i < c.writes.size(); ++i) EXPECT_EQ(Write(handle, c.writes[i]), c.results[i]);
        EXPECT_EQ(storage_->CloseFile(handle), Result::Failure);

        std::size_t unexpected = 0;
        for (const auto& line : log_.Lines()) {
            unexpected += line.text == L"Chunk probe: unexpected error: probe chunk exploded";
        }
        EXPECT_EQ(unexpected, 1u) << log_.All();
        EXPECT_FALSE(std::filesystem::exists(root_.path() + "/throw-chunk.bin"));
    }
}

// Whatever kept a download from starting, its reads fail at once.
TEST_F(ChunkedWrites, ReadAfterADownloadThatDidNotStartFailsAtOnce) {
    Load(4);
    unsigned int handle = 0;
    EXPECT_EQ(storage_->OpenFile(L"f.bin", FileAccessMode::Read, handle), Result::Failure);
    auto* storage = storage_.get();
    auto read = std::async(std::launch::async, [storage, handle] {
        unsigned char byte = 0;
        unsigned int size = 1;
        return storage->ReadFile(&byte, size, handle);
    });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read hangs";
    EXPECT_EQ(read.get(), Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Chunk probe: file downloading failed: the download did not start")) << log_.All();
    EXPECT_EQ(storage_->CloseFile(handle), Result::Success);
}

}  // namespace
