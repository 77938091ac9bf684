#include "rest/StreamedDownload.h"

#include "OxelLib/Strings.h"
#include "rest/DownloadBuffer.h"
#include "rest/Redirects.h"
#include "rest/transport/Answer.h"
#include "rest/transport/DownloadSink.h"
#include "rest/transport/Outgoing.h"

namespace OxelLib {
namespace http {
namespace {

// A fresh sink per trial: the body of an answer that is retried must not
// reach the host.
class sink_per_trial final : public trial_preparation {
public:
    explicit sink_per_trial(std::shared_ptr<download_buffer> buffer) : buffer_(std::move(buffer)) {}

    void Prepare(request&) override {}

    void PrepareOutgoing(outgoing& sent) override {
        current_ = std::make_shared<download_sink>(buffer_);
        sent.Sdk().set_response_stream(download_sink::OpenStream(current_));
    }

    void Discard() override {
        if (current_) current_->Discard();
    }

    const std::shared_ptr<download_sink>& Current() const { return current_; }

private:
    std::shared_ptr<download_buffer> buffer_;
    std::shared_ptr<download_sink> current_;
};

// The request of the next hop: a 303 (and a 301 or 302 after a POST) turns
// into a GET, as browsers do; the caller's headers stay with their origin.
request NextRequest(const request& previous, status_code status, bool sameOrigin) {
    method verb = previous.Method();
    if (status == 303 || ((status == 301 || status == 302) && verb == methods::POST)) verb = methods::GET;
    request next(verb);
    if (sameOrigin) {
        for (const auto& [name, value] : previous.Headers()) next.SetHeader(name, value);
        next.RemoveHeader("Authorization");
    }
    return next;
}

// The body must be as long as announced, and as the caller knows it to be.
void SetExpectedSize(const web::http::http_response& answer, const std::optional<std::uint64_t>& knownSize,
                     download_buffer& buffer) {
    std::optional<std::uint64_t> announced;
    if (answer.headers().has(web::http::header_names::content_length)) {
        announced = answer.headers().content_length();
    }
    if (announced && knownSize && *announced != *knownSize) {
        buffer.Fail("the service announced " + std::to_string(*announced) + " bytes for a file of " +
                    std::to_string(*knownSize));
    } else if (announced || knownSize) {
        buffer.ExpectSize(announced ? *announced : *knownSize);
    }
}

void FinishWhenComplete(const web::http::http_response& answer, const std::shared_ptr<download_buffer>& buffer) {
    std::weak_ptr<download_buffer> target = buffer;
    answer.content_ready().then([target](pplx::task<web::http::http_response> body) {
        auto buffer = target.lock();
        try {
            body.get();
            if (buffer) buffer->Finish();
        } catch (const std::exception& e) {
            if (buffer) buffer->Fail(e.what());
        } catch (...) {
            if (buffer) buffer->Fail("the download broke off");
        }
    });
}

// A refusal's body is the service's words on why (small, and never file
// bytes): it is read to its end and becomes the answer's body again, so
// that the caller's log line can give it like any other error's.
void KeepRefusal(result& outcome, sink_per_trial& sinks) {
    if (!outcome.Response || !sinks.Current()) return;
    sinks.Current()->Collect();
    web::http::http_response& response = outcome.Response->Sdk();
    try {
        response.content_ready().wait();
    } catch (...) {
        // What came before the break is still worth showing.
    }
    const auto& headers = response.headers();
    const std::string type = headers.has(web::http::header_names::content_type)
                                 ? headers.content_type()
                                 : std::string("text/plain; charset=utf-8");
    response.set_body(sinks.Current()->Collected(), type);
    // Read from here on like any answer's body.
    outcome.Response = std::make_shared<answer>(response);
}

}  // namespace

result StartStreamedDownload(const http_client_config& config, const download_request& what,
                             const std::shared_ptr<download_buffer>& buffer) {
    std::string address = what.url;
    request next = what.request;
    for (int hop = 0;; ++hop) {
        // The SDK would follow a redirect with a request of its own, whose
        // body bypasses our sink, carrying the token to wherever it leads;
        // our client gives each hop the token only on its own origins.
        http_client_config hopConfig = config;
        hopConfig.MaxRedirects = 0;
        http_client client(address, hopConfig);
        auto sinks = std::make_shared<sink_per_trial>(buffer);
        result outcome = client.Send(next, sinks);
        const status_code status = outcome.StatusCode();
        if (status == status_codes::OK) {
            SetExpectedSize(outcome.Response->Sdk(), what.knownSize, *buffer);
            sinks->Current()->Keep();
            FinishWhenComplete(outcome.Response->Sdk(), buffer);
            return outcome;
        }
        if (!IsRedirect(status)) {
            KeepRefusal(outcome, *sinks);
            return outcome;
        }
        sinks->Discard();
        const redirect_target target = FollowLocation(address, *outcome.Response);
        std::string refusal = target.refusal;
        if (refusal.empty() && hop == kMaxDownloadRedirects) {
            refusal = "more than " + std::to_string(kMaxDownloadRedirects) + " redirects";
        }
        if (!refusal.empty()) {
            client.LogError(L"redirect of a download from " + strings::UTF8toWstr(OriginOf(address)) +
                            L" not followed: " + strings::UTF8toWstr(refusal));
            return outcome;
        }
        next = NextRequest(next, status, OriginOf(target.address) == OriginOf(address));
        address = target.address;
    }
}

}  // namespace http
}  // namespace OxelLib
