// Requests of one storage object share kept-alive connections per host, and
// a chunk whose answer is lost on such a connection is reported as lost,
// not sent a second time behind the caller's back.
#include "PluginHarness.h"
#include "EmulatorSuite.h"
#include "ScriptedStage.h"

#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cpprest/rawptrstream.h>

#include "OxelLib/Strings.h"
#include "rest/Chunks.h"
#include "rest/transport/Outgoing.h"
#include "rest/transport/SharedConnections.h"
#include "rest/transport/OnceOnlyBody.h"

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
        config_.MaxRedirects = 0;
        OxelLib::http::ShareConnections(config_);
    }

    OxelLib::http::result SendChunk(const std::string& body) {
        OxelLib::http::request request(OxelLib::http::methods::PUT);
        request.SetTextBody(body);
        return OxelLib::http::SendUpload(emulator_->origin() + kChunkPath, config_, request,
                                         chunk_credentials::none);
    }

    // The SDK alone gives a connection back just after the answer is
    // complete, so a request that followed at once could find it still
    // taken. A control call of the emulator lets it go.
    static void Apart() { emulator_->journal(); }

    harness::RecordingLog log_;
    resttest::PauseRecorder pauses_;
    OxelLib::http::http_client_config config_;
};

// A loopback port that was free a moment ago (the system hands out
// another next time): nothing listens there.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 1;
}

std::set<int> Connections(const web::json::value& journal) {
    std::set<int> numbers;
    for (const auto& entry : journal.as_array()) numbers.insert(entry.at("connection").as_integer());
    return numbers;
}

// The requests of all operations go on one kept-alive connection, and the
// chunks of all uploads on another (their bodies move in smaller pieces),
// each request following the answer before it at once.
TEST_F(SharedConnections, OperationsAndChunksOfOneObjectShareAConnection) {
    for (int operation = 0; operation < 3; ++operation) {
        OxelLib::http::http_client client(emulator_->origin() + "/v1/disk", config_);
        const OxelLib::http::request request(OxelLib::http::methods::GET, "resources?path=%2Fa");
        const auto outcome = client.Send(request);
        ASSERT_TRUE(outcome.Response) << OxelLib::strings::WstrToUTF8(outcome.ExceptionMessage);
    }
    for (int chunk = 0; chunk < 3; ++chunk) EXPECT_TRUE(SendChunk("chunk").Response);

    web::json::value journal = emulator_->journal();
    ASSERT_EQ(journal.as_array().size(), 6u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& entry = journal.as_array()[i];
        EXPECT_EQ(entry.at("path").as_string(), "/v1/disk/resources");
        EXPECT_EQ(entry.at("query").at("path").as_string(), "/a");
        EXPECT_EQ(entry.at("headers").at("Host").as_string(), "127.0.0.1:" + std::to_string(emulator_->port()));
    }
    EXPECT_EQ(journal.as_array()[3].at("path").as_string(), kChunkPath);
    const auto& entries = journal.as_array();
    const auto span = [&](std::size_t from) {
        return web::json::value::array({entries.at(from), entries.at(from + 1), entries.at(from + 2)});
    };
    EXPECT_EQ(Connections(span(0)).size(), 1u) << "operations: " << journal.serialize();
    EXPECT_EQ(Connections(span(3)).size(), 1u) << "chunks: " << journal.serialize();
}

TEST_F(SharedConnections, AConfigurationWithoutThemOpensAConnectionPerRequest) {
    config_.UploadConnections.reset();
    for (int chunk = 0; chunk < 2; ++chunk) EXPECT_TRUE(SendChunk("chunk").Response);
    EXPECT_EQ(Connections(emulator_->journal()).size(), 2u);
}

// The second request goes on the connection the first one kept alive; the
// emulator takes it and closes without an answer (or closes before taking
// it). The SDK alone sends a body it can rewind, and a bodiless request, again
// on a new connection without a word; the core's requests go out once, so
// the loss is the caller's to see and the service sees each request once.
// Either way the request after it reaches the service.
TEST_F(SharedConnections, AnswerLostOnAKeptAliveConnectionIsNotSentAgain) {
    struct LostCase {
        const char* name;
        const char* method;
        const char* action;
        bool throughCore;
        std::size_t sends;
        bool lost;
    };
    const LostCase cases[] = {
        {"stored, then closed", "PUT", "commit_then_drop", true, 1, true},
        {"closed unread", "PUT", "drop", true, 1, true},
        {"bodiless GET closed unread", "GET", "drop", true, 1, true},
        {"the SDK alone: stored, then closed", "PUT", "commit_then_drop", false, 2, false},
        {"the SDK alone: bodiless GET closed unread", "GET", "drop", false, 2, false},
    };
    const web::uri address(emulator_->origin() + kChunkPath);
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->reset();
        config_.Connections = std::make_shared<shared_connections>(OxelLib::http::SdkSettings(config_));
        web::http::client::http_client sdkAlone(address, OxelLib::http::SdkSettings(config_));
        const auto send = [&](web::http::http_request& request) {
            if (c.throughCore) return OxelLib::http::SendShared(*config_.Connections, address, request);
            OxelLib::http::sent_once sent;
            sent.answer = sdkAlone.request(request).get();
            return sent;
        };
        web::http::http_request first(web::http::methods::PUT);
        first.set_body(std::string("first"));
        ASSERT_TRUE(send(first).answer);
        Apart();
        emulator_->queueFault(Fault(c.method, kChunkPath, c.action));

        web::http::http_request second{web::http::method(c.method)};
        if (std::string(c.method) == "PUT") second.set_body(std::string("second"));
        const OxelLib::http::sent_once lost = send(second);

        EXPECT_EQ(!lost.answer && lost.failure.kind == OxelLib::http::failure_kind::lost_answer, c.lost)
            << lost.failure.text;
        // After a loss the next request still reaches the service (the
        // SDK leaves a connection it never opened in its pool then).
        web::http::http_request third(web::http::methods::PUT);
        third.set_body(std::string("third"));
        EXPECT_TRUE(send(third).answer) << "the request after the loss";
        web::json::value journal = emulator_->journal();
        ASSERT_EQ(journal.as_array().size(), 1 + c.sends + 1) << journal.serialize();
        EXPECT_EQ(journal.as_array()[0].at("connection").as_integer(),
                  journal.as_array()[1].at("connection").as_integer())
            << "the second request went on the kept-alive connection";
    }
}

// Each way a request can fail without an answer comes back as its kind,
// told apart by what happened (error codes, the body's progress), never by
// the SDK's words; a chunk whose connection closed before its answer is a
// lost answer whether or not the connection was new.
TEST_F(SharedConnections, FailuresComeBackAsTheirKind) {
    using OxelLib::http::failure_kind;
    struct FailureCase {
        const char* name;
        std::string origin;
        const char* action;  // a fault of the emulator's, or none
        failure_kind kind;
    };
    // A port that was just free: nothing listens there.
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(FreePort());
    const std::string tlsToPlain = "https://127.0.0.1:" + std::to_string(emulator_->port());
    const FailureCase cases[] = {
        {"nothing listens", closedPort, nullptr, failure_kind::refused_connection},
        {"TLS to a plain server", tlsToPlain, nullptr, failure_kind::tls_refused},
        {"stored, then closed", emulator_->origin(), "commit_then_drop", failure_kind::lost_answer},
        {"closed unread", emulator_->origin(), "drop", failure_kind::lost_answer},
        {"no answer within the time-out", emulator_->origin(), "delay", failure_kind::lost_answer},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        emulator_->reset();
        if (c.action != nullptr) {
            web::json::value rule = Fault("PUT", kChunkPath, c.action);
            if (std::string(c.action) == "delay") rule["delay_ms"] = web::json::value::number(2000);
            emulator_->queueFault(rule);
        }
        web::http::client::http_client_config settings;
        settings.set_timeout(std::chrono::milliseconds(200));
        web::http::client::http_client client(web::uri(c.origin), settings);
        web::http::http_request request(web::http::methods::PUT);
        request.set_request_uri(U(kChunkPath));
        request.set_body(std::string("chunk"));
        const OxelLib::http::sent_once sent = OxelLib::http::SendOnce(client, request);
        ASSERT_FALSE(sent.answer);
        EXPECT_EQ(static_cast<int>(sent.failure.kind), static_cast<int>(c.kind)) << sent.failure.text;
        EXPECT_FALSE(sent.failure.text.empty());
    }
}

// Every request goes out with a body that cannot be rewound: a bodiless one
// with an empty body and its length (or the SDK would send none), a body
// sent again by its caller still whole and wrapped once.
TEST(OnceOnlyBody, EveryRequestGetsABodyThatCannotBeRewound) {
    for (const auto& method : {web::http::methods::POST, web::http::methods::GET, web::http::methods::DEL}) {
        SCOPED_TRACE(method);
        web::http::http_request bodiless(method);
        OxelLib::http::MakeBodyOnceOnly(bodiless);
        EXPECT_EQ(bodiless.headers().content_length(), 0u);
        ASSERT_TRUE(static_cast<bool>(bodiless.body()));
        EXPECT_FALSE(bodiless.body().streambuf().can_seek());
    }

    const std::string text = "abc";
    web::http::http_request put(web::http::methods::PUT);
    put.set_body(text);
    OxelLib::http::MakeBodyOnceOnly(put);
    OxelLib::http::MakeBodyOnceOnly(put);
    EXPECT_EQ(put.headers().content_length(), 3u);
    EXPECT_EQ(put.body().streambuf().seekpos(0, std::ios_base::in), static_cast<std::streampos>(-1));
    std::string read(3, '\0');
    EXPECT_EQ(put.body().streambuf().getn(reinterpret_cast<std::uint8_t*>(&read[0]), 3).get(), 3u);
    EXPECT_EQ(read, text);
    EXPECT_EQ(put.body().streambuf().sgetc(), std::char_traits<char>::eof()) << "nothing after the body";
}

}  // namespace
