#include "rest/CloudService.h"

#include "OxelLib/Strings.h"

namespace {

// The origin override is read once, when the library is loaded.
const bool kServiceMadeAtLoad = (ThisService(), true);

}  // namespace

const CloudService& ThisService() {
    static const CloudService service(DeliverableDescriptor());
    return service;
}

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = ThisService().Describe();
    return description;
}

CloudService::CloudService(ServiceDescriptor descriptor)
    : descriptor_(std::move(descriptor)), endpoints_(descriptor_.identity.originVariable) {}

std::string CloudService::Resolve(const char* address) const { return endpoints_.Resolve(std::string(address)); }

PluginDescription CloudService::Describe() const { return MakeCloudDescription(descriptor_.identity, endpoints_); }

CloudServiceValues CloudService::StorageValues() const {
    const CloudIdentity& identity = descriptor_.identity;
    CloudServiceValues values;
    static_cast<ServiceConduct&>(values) = descriptor_;
    values.serviceName = *descriptor_.logName != L'\0' ? descriptor_.logName : identity.name;
    values.clientId = identity.clientId;
    values.clientSecret = identity.clientSecret;
    values.authorizationEndpoint = Resolve(identity.authorizationEndpoint);
    values.tokenEndpoint = Resolve(identity.tokenEndpoint);
    values.scope = OxelLib::strings::WstrToUTF8(identity.scope);
    return values;
}
