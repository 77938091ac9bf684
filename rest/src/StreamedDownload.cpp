#include "rest/StreamedDownload.h"

#include "rest/DownloadSink.h"

namespace OxelLib {
namespace http {
namespace {

// A fresh sink per trial: the body of an answer that is retried must not
// reach the host.
class sink_per_trial final : public trial_preparation {
public:
    explicit sink_per_trial(std::shared_ptr<download_buffer> buffer) : buffer_(std::move(buffer)) {}

    void Prepare(web::http::http_request& request) override {
        current_ = std::make_shared<download_sink>(buffer_);
        request.set_response_stream(download_sink::OpenStream(current_));
    }

    void Discard() override {
        if (current_) current_->Discard();
    }

    const std::shared_ptr<download_sink>& Current() const { return current_; }

private:
    std::shared_ptr<download_buffer> buffer_;
    std::shared_ptr<download_sink> current_;
};

}  // namespace

result StartStreamedDownload(http_client& client, const web::http::http_request& request,
                             const std::shared_ptr<download_buffer>& buffer) {
    auto sinks = std::make_shared<sink_per_trial>(buffer);
    result outcome = client.request(request, sinks).get();
    if (outcome.StatusCode() != web::http::status_codes::OK) {
        sinks->Discard();
        return outcome;
    }
    sinks->Current()->Keep();
    std::weak_ptr<download_buffer> target = buffer;
    outcome.Response->content_ready().then([target](pplx::task<web::http::http_response> body) {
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
    return outcome;
}

}  // namespace http
}  // namespace OxelLib
