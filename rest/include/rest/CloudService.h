#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <cpprest/json.h>

#include "frame/CloudDescription.h"
#include "frame/Endpoints.h"
#include "rest/CloudStorage.h"
#include "rest/Throttling.h"

// Everything that tells one cloud deliverable from another, stated once:
// who it is to the host (CloudIdentity) and how its storage object talks to
// the service. A field left alone keeps the value most services share.
struct ServiceDescriptor {
    CloudIdentity identity;
    // The name that starts the storage object's log lines; empty: the
    // plug-in's name.
    const wchar_t* logName = L"";
    // How often a request is tried.
    std::uint64_t trials = 3;
    // Empty: the throttling signs that every service shares.
    std::shared_ptr<const OxelLib::http::throttle_policy> throttle;
    std::chrono::seconds timeout{300};
    // Scheme of the Authorization header once a stored token is restored.
    std::int32_t authorizationScheme = 1;
    TokenMode tokenMode = TokenMode::RenewAndStore;
    // The service's own words in an error answer's JSON body (UTF-8).
    std::function<std::string(const web::json::value& body)> errorText;
};

// A deliverable's descriptor with its origin override, read once when the
// service is made: when the library is loaded. Both the plug-in
// description and the storage object's values come from here.
class CloudService {
public:
    explicit CloudService(ServiceDescriptor descriptor);

    const ServiceDescriptor& Descriptor() const { return descriptor_; }
    const EndpointResolver& Endpoints() const { return endpoints_; }
    // A constant address of the service, after the override.
    std::string Resolve(const char* address) const;

    PluginDescription Describe() const;
    CloudServiceValues StorageValues() const;

private:
    ServiceDescriptor descriptor_;
    EndpointResolver endpoints_;
};

// Each cloud connector defines its descriptor once.
ServiceDescriptor DeliverableDescriptor();
// The service of this library, made from that descriptor; it also gives
// the library's DescribePlugin() (CloudService.cpp).
const CloudService& ThisService();
