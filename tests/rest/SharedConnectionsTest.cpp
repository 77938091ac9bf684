// Requests of one storage object share kept-alive connections per host, and
// a chunk whose answer is lost on such a connection is reported as lost,
// not sent a second time behind the caller's back.
#include "PluginHarness.h"
#include "EmulatorSuite.h"
#include "ScriptedStage.h"

#include <algorithm>
#include <map>
#include <set>

#include <cpprest/rawptrstream.h>

#include "OxelLib/Strings.h"
#include "rest/Chunks.h"
#include "rest/OnceOnlyBody.h"

namespace {

using OxelLib::http::chunk_credentials;
using OxelLib::http::shared_connections;
using testsupport::Fault;

const char* const kChunkPath = "/upload-target/none";

class SharedConnections : public resttest::EmulatorSuite {
protected:
    void SetUp() override {
        emulator_->reset();
        config_ = resttest::RecordingConfig(&log_, pauses_, 1);
        // As the storage object has it: redirects are never the SDK's.
        config_.set_max_redirects(0);
        config_.Connections = std::make_shared<shared_connections>(config_);
    }

    OxelLib::http::result SendChunk(const std::string& body) {
        web::http::http_request request(web::http::methods::PUT);
        request.set_body(body);
        return OxelLib::http::SendOnFreshConnection(emulator_->origin() + kChunkPath, config_, request,
                                                    chunk_credentials::none);
    }

    // Operations of a run lie apart; the SDK gives a connection back just
    // after the answer is complete, so a request that followed at once
    // could find it still taken. A control call of the emulator lets it go.
    static void Apart() { emulator_->journal(); }

    harness::RecordingLog log_;
    resttest::PauseRecorder pauses_;
    OxelLib::http::http_client_config config_;
};

std::set<int> Connections(const web::json::value& journal) {
    std::set<int> numbers;
    for (const auto& entry : journal.as_array()) numbers.insert(entry.at("connection").as_integer());
    return numbers;
}

// The most requests that one connection brought.
std::size_t BusiestConnection(const web::json::value& journal) {
    std::map<int, std::size_t> requests;
    std::size_t most = 0;
    for (const auto& entry : journal.as_array()) {
        most = std::max(most, ++requests[entry.at("connection").as_integer()]);
    }
    return most;
}

TEST_F(SharedConnections, OperationsAndChunksOfOneObjectShareAConnection) {
    for (int operation = 0; operation < 3; ++operation) {
        OxelLib::http::http_client client(emulator_->origin() + "/v1/disk", config_);
        web::http::http_request request(web::http::methods::GET);
        request.set_request_uri(U("resources?path=%2Fa"));
        const auto outcome = client.request(request).get();
        ASSERT_TRUE(outcome.Response) << OxelLib::strings::WstrToUTF8(outcome.ExceptionMessage);
        EXPECT_EQ(request.request_uri().to_string(), "resources?path=%2Fa") << "the caller's address stays";
        Apart();
    }
    for (int chunk = 0; chunk < 3; ++chunk) {
        EXPECT_TRUE(SendChunk("chunk").Response);
        Apart();
    }

    web::json::value journal = emulator_->journal();
    ASSERT_EQ(journal.as_array().size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& entry = journal.as_array()[i];
        EXPECT_EQ(entry.at("path").as_string(), "/v1/disk/resources");
        EXPECT_EQ(entry.at("query").at("path").as_string(), "/a");
        EXPECT_EQ(entry.at("headers").at("Host").as_string(), "127.0.0.1:" + std::to_string(emulator_->port()));
    }
    EXPECT_EQ(journal.as_array()[3].at("path").as_string(), kChunkPath);
    EXPECT_LE(Connections(journal).size(), 2u) << journal.serialize();
    EXPECT_GE(BusiestConnection(journal), 5u) << journal.serialize();
}

TEST_F(SharedConnections, AConfigurationWithoutThemOpensAConnectionPerRequest) {
    config_.Connections.reset();
    for (int chunk = 0; chunk < 2; ++chunk) EXPECT_TRUE(SendChunk("chunk").Response);
    EXPECT_EQ(Connections(emulator_->journal()).size(), 2u);
}

// The second request goes on the connection the first one kept alive; the
// emulator takes it and closes without an answer (or closes before taking
// it). The SDK would rewind a body it can and send it again on a new
// connection: the once-only body makes that loss the caller's to see.
TEST_F(SharedConnections, AnswerLostOnAKeptAliveConnectionIsNotSentAgain) {
    struct LostCase {
        const char* name;
        const char* action;
        bool onceOnly;
        std::size_t sends;
        bool lost;
    };
    const LostCase cases[] = {
        {"stored, then closed; once-only body", "commit_then_drop", true, 1, true},
        {"closed unread; once-only body", "drop", true, 1, true},
        {"stored, then closed; a body the SDK can rewind", "commit_then_drop", false, 2, false},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->reset();
        config_.Connections = std::make_shared<shared_connections>(config_);
        ASSERT_TRUE(SendChunk("first").Response);
        emulator_->queueFault(Fault("PUT", kChunkPath, c.action));

        OxelLib::http::result outcome;
        const std::string second = "second";
        web::http::http_request request(web::http::methods::PUT);
        request.set_body(second);
        if (c.onceOnly) {
            outcome = OxelLib::http::SendOnFreshConnection(emulator_->origin() + kChunkPath, config_, request,
                                                           chunk_credentials::none);
        } else {
            try {
                outcome.Response = std::make_shared<web::http::http_response>(
                    OxelLib::http::SendShared(*config_.Connections, web::uri(emulator_->origin() + kChunkPath),
                                              request, shared_connections::use::repeatable));
            } catch (const std::exception& e) {
                outcome.SetExceptionMessage(OxelLib::strings::UTF8toWstr(e.what()));
            }
        }

        EXPECT_EQ(OxelLib::http::IsLostAnswer(outcome), c.lost) << OxelLib::strings::WstrToUTF8(outcome.ExceptionMessage);
        web::json::value journal = emulator_->journal();
        ASSERT_EQ(journal.as_array().size(), 1 + c.sends) << journal.serialize();
        EXPECT_EQ(journal.as_array()[0].at("connection").as_integer(),
                  journal.as_array()[1].at("connection").as_integer())
            << "the second request went on the kept-alive connection";
    }
}

// A POST without a body is once-only too: it keeps the length the SDK
// would have sent; a GET stays as it was.
TEST(OnceOnlyBody, GivesBodilessPostsTheirLengthAndLeavesGetsAlone) {
    web::http::http_request post(web::http::methods::POST);
    OxelLib::http::MakeBodyOnceOnly(post);
    EXPECT_EQ(post.headers().content_length(), 0u);
    EXPECT_FALSE(post.body().streambuf().can_seek());

    web::http::http_request get(web::http::methods::GET);
    OxelLib::http::MakeBodyOnceOnly(get);
    EXPECT_FALSE(get.headers().has(web::http::header_names::content_length));
    EXPECT_FALSE(static_cast<bool>(get.body()));

    const std::string text = "abc";
    web::http::http_request put(web::http::methods::PUT);
    put.set_body(text);
    OxelLib::http::MakeBodyOnceOnly(put);
    EXPECT_EQ(put.headers().content_length(), 3u);
    EXPECT_EQ(put.body().streambuf().seekpos(0, std::ios_base::in), static_cast<std::streampos>(-1));
}

}  // namespace
