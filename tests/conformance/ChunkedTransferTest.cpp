// Round trips of files at the deliverable's chunk boundaries: the bytes the
// service holds and the bytes that come back are the bytes written.
#include "Suite.h"

namespace conformance {
namespace {

class ChunkedTransfer : public Conformance {};

struct SizeCase {
    const char* name;
    long chunks;    // whole chunks ...
    long bytes;     // ... and bytes more (or less)
    bool oneWrite;  // the host hands everything over in one WriteFile
    unsigned int readSize;
};

const SizeCase kSizes[] = {
    {"empty", 0, 0, false, 1u << 16},
    {"one byte", 0, 1, false, 1u << 16},
    {"a chunk less one byte", 1, -1, false, 1u << 16},
    {"one chunk", 1, 0, false, 1u << 16},
    {"a chunk and one byte", 1, 1, false, 4093},
    {"several chunks", 3, 7, false, (1u << 20) + 1},
    {"several chunks in one write", 2, 3, true, 1u << 20},
};

TEST_P(ChunkedTransfer, BytesComeBackExactlyAtChunkBoundaries) {
    const std::wstring folder = Service().FreshFolder();
    unsigned seed = 0;
    for (const SizeCase& c : kSizes) {
        SCOPED_TRACE(c.name);
        const std::size_t size = static_cast<std::size_t>(c.chunks * static_cast<long>(D().chunkSize) + c.bytes);
        const std::wstring path = Join(folder, L"size" + std::to_wstring(size) + L".bin");
        const std::string bytes = Service().Sample(path, size, ++seed);
        const unsigned int writeSize = c.oneWrite ? static_cast<unsigned int>(size) : 1u << 16;

        ASSERT_EQ(Write(path, bytes, writeSize), Result::Success) << log_.All();
        EXPECT_TRUE(Service().StoredContent(path) == bytes) << "the service holds other bytes";
        EXPECT_TRUE(StagingFiles().empty());
        std::string back;
        EXPECT_EQ(Read(path, back, c.readSize), Result::EndOfData) << log_.All();
        EXPECT_TRUE(back == bytes) << "read " << back.size() << " of " << size << " bytes, or other bytes";
    }
    EXPECT_FALSE(LoggedError()) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Running, ChunkedTransfer, ::testing::ValuesIn(Running([](const Deliverable& d) {
                             return d.chunkSize > 0 && d.content == Content::AnyBytes;
                         })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ChunkedTransfer);

}  // namespace
}  // namespace conformance
