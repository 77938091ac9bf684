#include "rest/TrialPreparation.h"

namespace OxelLib {
namespace http {

trial_preparation::~trial_preparation() = default;
void trial_preparation::PrepareOutgoing(outgoing&) {}
void trial_preparation::Discard() {}

json_body_preparation::json_body_preparation(json::value body) : body_(std::move(body)) {}
void json_body_preparation::Prepare(request& what) { what.SetJsonBody(body_); }

text_body_preparation::text_body_preparation(std::string body, std::string contentType)
    : body_(std::move(body)), contentType_(std::move(contentType)) {}
void text_body_preparation::Prepare(request& what) { what.SetTextBody(body_, contentType_); }

}  // namespace http
}  // namespace OxelLib
