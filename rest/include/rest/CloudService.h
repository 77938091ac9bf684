#pragma once
#include <string>

#include "frame/CloudDescription.h"
#include "frame/Endpoints.h"
#include "rest/CloudStorage.h"
#include "rest/Throttling.h"

// Everything that tells one cloud deliverable from another, stated once:
// who it is to the host (CloudIdentity) and how its storage object talks to
// the service (ServiceConduct, rest/CloudStorage.h).
struct ServiceDescriptor : ServiceConduct {
    CloudIdentity identity;
    // The name that starts the storage object's log lines; empty: the
    // plug-in's name.
    const wchar_t* logName = L"";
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
