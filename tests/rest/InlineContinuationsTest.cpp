// The body reads and writes that complete in place hand the SDK's next step
// to the same thread: on the SDK's default scheduler every piece of a body
// would cost a wake-up of another pool thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <cpprest/http_msg.h>
#include <cpprest/rawptrstream.h>

#include "rest/DownloadBuffer.h"
#include "rest/transport/DownloadSink.h"
#include "rest/transport/InlineContinuations.h"
#include "rest/transport/OnceOnlyBody.h"

namespace {

using OxelLib::http::download_buffer;
using OxelLib::http::download_sink;
using OxelLib::http::WithInlineContinuations;

// The thread a continuation attached to `done` runs on, as the SDK attaches
// one (a plain then()).
std::thread::id ContinuationThread(const pplx::task<std::size_t>& done) {
    return done.then([](std::size_t) { return std::this_thread::get_id(); }).get();
}

TEST(InlineContinuations, ABodyReadInPlaceGoesOnOnTheReadingThread) {
    const std::vector<std::uint8_t> bytes(100, 7);
    web::http::http_request put(web::http::methods::PUT);
    concurrency::streams::rawptr_buffer<std::uint8_t> body(bytes.data(), bytes.size());
    put.set_body(concurrency::streams::istream(body), bytes.size(), "application/octet-stream");
    OxelLib::http::MakeBodyOnceOnly(put);

    std::vector<std::uint8_t> piece(60);
    auto buffer = put.body().streambuf();
    for (const std::size_t expected : {60u, 40u, 0u}) {
        SCOPED_TRACE(expected);
        const auto read = buffer.getn(piece.data(), piece.size());
        EXPECT_EQ(ContinuationThread(read), std::this_thread::get_id());
        EXPECT_EQ(read.get(), expected);
    }
}

TEST(InlineContinuations, ADownloadWriteWithRoomGoesOnOnTheWritingThread) {
    auto target = std::make_shared<download_buffer>(64);
    const std::vector<std::uint8_t> data(16, 1);
    for (const auto decide : {&download_sink::Keep, &download_sink::Discard, &download_sink::Collect}) {
        auto sink = std::make_shared<download_sink>(target);
        (sink.get()->*decide)();
        auto stream = download_sink::OpenStream(sink);
        const auto written = stream.streambuf().putn_nocopy(data.data(), data.size());
        EXPECT_EQ(ContinuationThread(written), std::this_thread::get_id());
        EXPECT_EQ(written.get(), data.size());
    }
    std::vector<std::uint8_t> out(64);
    std::size_t size = 16;
    target->Finish();
    EXPECT_EQ(target->Read(out.data(), size), download_buffer::read_end::more);
    EXPECT_EQ(size, 16u) << "only the kept write reached the buffer";
}

// What completes later is left to whoever completes it; a failure stays one.
TEST(InlineContinuations, OnlyCompletedTasksAreRewrapped) {
    EXPECT_EQ(WithInlineContinuations(pplx::task_from_result<std::size_t>(5)).get(), 5u);

    const auto failed = WithInlineContinuations(
        pplx::task_from_exception<std::size_t>(std::make_exception_ptr(std::runtime_error("gone"))));
    EXPECT_THROW(failed.get(), std::runtime_error);

    pplx::task_completion_event<std::size_t> later;
    const auto pending = WithInlineContinuations(pplx::create_task(later));
    EXPECT_FALSE(pending.is_done());
    later.set(3);
    EXPECT_EQ(pending.get(), 3u);
}

}  // namespace
