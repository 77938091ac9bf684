// The buffer between the body copy (SDK threads) and ReadFile (host
// thread): bounded, ordered, and never leaving a reader waiting for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

#include "rest/DownloadBuffer.h"
#include "rest/transport/DownloadSink.h"

using OxelLib::http::download_buffer;
using OxelLib::http::download_sink;

namespace {

std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed = 3) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) % 251);
    return bytes;
}

// Writes `data` in `piece`-sized writes, each waiting for the previous one,
// as the SDK does.
std::future<void> WriteAsTheSdkDoes(download_buffer& buffer, const std::vector<std::uint8_t>& data,
                                    std::size_t piece) {
    return std::async(std::launch::async, [&buffer, &data, piece] {
        for (std::size_t at = 0; at < data.size(); at += piece) {
            buffer.Write(data.data() + at, std::min(piece, data.size() - at)).get();
        }
        buffer.Finish();
    });
}

TEST(DownloadBuffer, SlowReaderGetsEveryByteInOrderThroughASmallBuffer) {
    download_buffer buffer(1000);
    const auto data = Bytes(100000);
    auto writer = WriteAsTheSdkDoes(buffer, data, 4096);  // pieces larger than the buffer
    std::vector<std::uint8_t> got;
    for (;;) {
        std::uint8_t chunk[777];
        std::size_t size = sizeof chunk;
        const auto end = buffer.Read(chunk, size);
        ASSERT_NE(end, download_buffer::read_end::failed);
        if (end == download_buffer::read_end::end_of_data) {
            EXPECT_EQ(size, 0u);
            break;
        }
        got.insert(got.end(), chunk, chunk + size);
    }
    writer.get();
    EXPECT_EQ(got, data);
}

// Writes that find the reader waiting go straight into its memory, the
// others through the ring: the reader sees one stream in order whichever
// way each piece came, with reads smaller, equal to and larger than the
// pieces and the ring.
TEST(DownloadBuffer, EveryMixOfPieceReadAndRingSizesKeepsTheOrder) {
    struct sizes {
        std::size_t capacity, piece, read;
    };
    const auto data = Bytes(300000, 11);
    for (const sizes& c : {sizes{1000, 4096, 777}, sizes{4096, 100, 10000}, sizes{64, 1000, 64},
                           sizes{65536, 65536, 65536}, sizes{65536, 30000, 70000}}) {
        SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.piece) + "/" + std::to_string(c.read));
        download_buffer buffer(c.capacity);
        auto writer = WriteAsTheSdkDoes(buffer, data, c.piece);
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> block(c.read);
        for (;;) {
            std::size_t size = block.size();
            const auto end = buffer.Read(block.data(), size);
            ASSERT_NE(end, download_buffer::read_end::failed);
            if (end == download_buffer::read_end::end_of_data) break;
            got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        }
        writer.get();
        EXPECT_EQ(got, data);
    }
}

// A read larger than the buffer must not wait for more than the buffer can
// ever hold: it drains as it goes.
TEST(DownloadBuffer, ReadLargerThanTheCapacityCompletes) {
    download_buffer buffer(64);
    const auto data = Bytes(10000);
    auto writer = WriteAsTheSdkDoes(buffer, data, 100);
    std::vector<std::uint8_t> got(20000);
    std::size_t size = got.size();
    EXPECT_EQ(buffer.Read(got.data(), size), download_buffer::read_end::more);
    EXPECT_EQ(size, data.size());
    got.resize(size);
    EXPECT_EQ(got, data);
    size = 10;
    EXPECT_EQ(buffer.Read(got.data(), size), download_buffer::read_end::end_of_data);
    writer.get();
}

TEST(DownloadBuffer, WriterIsHeldBackWhileTheBufferIsFull) {
    download_buffer buffer(100);
    const auto data = Bytes(250);
    auto first = buffer.Write(data.data(), 250);
    EXPECT_FALSE(first.is_done());
    std::uint8_t out[100];
    std::size_t size = 100;
    buffer.Read(out, size);
    EXPECT_FALSE(first.is_done());  // 50 bytes still wait
    size = 100;
    buffer.Read(out, size);
    ASSERT_TRUE(first.is_done());
    EXPECT_EQ(first.get(), 250u);
}

TEST(DownloadBuffer, BreakOffEndsAWaitingReadWithFailureAfterTheBytesBeforeIt) {
    download_buffer buffer(1000);
    const auto data = Bytes(10);
    buffer.Write(data.data(), data.size()).get();
    std::uint8_t out[100];
    std::size_t size = sizeof out;
    auto reader = std::async(std::launch::async, [&] { return buffer.Read(out, size); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    buffer.Fail("connection reset");
    EXPECT_EQ(reader.get(), download_buffer::read_end::failed);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(buffer.FailureReason(), "connection reset");
    size = sizeof out;
    EXPECT_EQ(buffer.Read(out, size), download_buffer::read_end::failed);
    EXPECT_EQ(size, 0u);
}

// A body that ends after more or fewer bytes than announced is not the
// file: its end fails the read.
TEST(DownloadBuffer, EndAfterAnotherCountThanExpectedFailsTheRead) {
    for (const std::size_t written : {6u, 12u}) {
        download_buffer buffer(1000);
        buffer.ExpectSize(10);
        const auto data = Bytes(written);
        buffer.Write(data.data(), data.size()).get();
        buffer.Finish();
        std::uint8_t out[100];
        std::size_t size = sizeof out;
        EXPECT_EQ(buffer.Read(out, size), download_buffer::read_end::failed) << written;
        EXPECT_EQ(buffer.FailureReason(), "the body ended after " + std::to_string(written) + " of 10 bytes");
    }
    download_buffer exact(1000);
    exact.ExpectSize(10);
    const auto data = Bytes(10);
    exact.Write(data.data(), data.size()).get();
    exact.Finish();
    std::uint8_t out[100];
    std::size_t size = sizeof out;
    EXPECT_EQ(exact.Read(out, size), download_buffer::read_end::more);
    EXPECT_EQ(size, 10u);
    size = sizeof out;
    EXPECT_EQ(exact.Read(out, size), download_buffer::read_end::end_of_data);
}

TEST(DownloadBuffer, AbandonFailsTheHeldAndLaterWrites) {
    download_buffer buffer(10);
    const auto data = Bytes(30);
    auto held = buffer.Write(data.data(), data.size());
    ASSERT_FALSE(held.is_done());
    buffer.Abandon();
    EXPECT_ANY_THROW(held.get());
    EXPECT_ANY_THROW(buffer.Write(data.data(), 1).get());
}

// The sink of a trial holds the body until the status is judged.
// The ring is no larger than the announced body needs (a small file's
// download held the whole default capacity, several at once with parallel
// transfers): a write beyond it is held back; an unknown or large body
// keeps the whole capacity.
TEST(DownloadBuffer, RingIsSizedToTheAnnouncedBody) {
    constexpr std::size_t kSmall = download_buffer::kSmallestRing;
    struct Case {
        const char* name;
        std::optional<std::uint64_t> announced;
        std::size_t written;
        bool heldBack;
    };
    const Case cases[] = {
        {"4 KiB announced, more than the smallest ring written", 4096, kSmall + 1000, true},
        {"4 KiB announced, the smallest ring written", 4096, kSmall, false},
        {"200 KiB announced and written", 200u << 10, 200u << 10, false},
        {"200 KiB announced, a byte more written", 200u << 10, (200u << 10) + 1, true},
        {"nothing announced", std::nullopt, 1u << 20, false},
        {"more than the capacity announced", 8u << 20, 1u << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        download_buffer buffer;
        if (c.announced) buffer.ExpectSize(*c.announced);
        const auto data = Bytes(c.written);
        auto write = buffer.Write(data.data(), data.size());
        EXPECT_EQ(!write.is_done(), c.heldBack);
        std::vector<std::uint8_t> got(data.size());
        std::size_t size = got.size();
        EXPECT_EQ(buffer.Read(got.data(), size), download_buffer::read_end::more);
        EXPECT_EQ(size, data.size());
        ASSERT_TRUE(write.is_done());
        EXPECT_EQ(got, data);
    }
}

// A reader that began waiting before the first write (the ring not made
// yet) for more than the ring then holds is woken by the full ring; else
// the writer, held back, and the reader would wait for each other.
TEST(DownloadBuffer, ReaderWaitingBeforeTheRingIsMadeIsWokenByAFullRing) {
    download_buffer buffer;
    std::vector<std::uint8_t> got(1u << 20);
    std::size_t size = got.size();
    auto reader = std::async(std::launch::async, [&] { return buffer.Read(got.data(), size); });
    buffer.ExpectSize(10);
    const auto data = Bytes(3 * download_buffer::kSmallestRing);
    auto writer = WriteAsTheSdkDoes(buffer, data, data.size());
    // More than announced: every byte arrives, then the end fails the read.
    EXPECT_EQ(reader.get(), download_buffer::read_end::failed);
    writer.get();
    ASSERT_EQ(size, data.size());
    got.resize(size);
    EXPECT_EQ(got, data);
}

TEST(DownloadSink, KeptBodyReachesTheBufferDiscardedBodyDoesNot) {
    const auto data = Bytes(40);
    for (const bool keep : {true, false}) {
        auto buffer = std::make_shared<download_buffer>(1000);
        auto sink = std::make_shared<download_sink>(buffer);
        auto stream = download_sink::OpenStream(sink);
        auto write = stream.streambuf().putn_nocopy(data.data(), data.size());
        EXPECT_FALSE(write.is_done());
        keep ? sink->Keep() : sink->Discard();
        EXPECT_EQ(write.get(), data.size());
        EXPECT_EQ(stream.streambuf().putn_nocopy(data.data(), 5).get(), 5u);
        buffer->Finish();
        std::vector<std::uint8_t> got(100);
        std::size_t size = got.size();
        buffer->Read(got.data(), size);
        EXPECT_EQ(size, keep ? 45u : 0u);
    }
}

}  // namespace
