#include "connector_fixture.h"

#include <stdlib.h>

#include <map>

namespace testsupport {
namespace {

std::unique_ptr<ThrowawayCa> g_ca;
std::unique_ptr<ThrowawayCa> g_untrusted;
std::map<std::string, std::unique_ptr<EmulatorProcess>> g_emulators;

class Environment final : public ::testing::Environment {
public:
    Environment(std::vector<EmulatedService> services, double pauseScale, bool untrustedCa)
        : services_(std::move(services)), pauseScale_(pauseScale), untrustedCa_(untrustedCa) {}
    void SetUp() override { StartEmulators(services_, pauseScale_, untrustedCa_); }
    void TearDown() override { StopEmulators(); }

private:
    std::vector<EmulatedService> services_;
    double pauseScale_;
    bool untrustedCa_;
};

}  // namespace

void StartEmulators(const std::vector<EmulatedService>& services, double pauseScale, bool untrustedCa) {
    g_ca = std::make_unique<ThrowawayCa>();
    if (untrustedCa) g_untrusted = std::make_unique<ThrowawayCa>("Unrelated Test CA");
    for (const EmulatedService& service : services) {
        EmulatorOptions options;
        options.sourceDir = EMULATOR_SOURCE_DIR;
        options.service = service.module;
        options.tls = g_ca.get();
        options.untrustedTls = g_untrusted.get();
        auto emulator = std::make_unique<EmulatorProcess>(options);
        ::setenv(service.originVariable.c_str(), emulator->origin().c_str(), 1);
        g_emulators[service.module] = std::move(emulator);
    }
    g_ca->trustInPlugins();
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(pauseScale).c_str(), 1);
}

void StopEmulators() {
    g_emulators.clear();
    g_untrusted.reset();
    g_ca.reset();
}

EmulatorProcess& StartedEmulator(const std::string& module) { return *g_emulators.at(module); }

::testing::Environment* EmulatorEnvironment(std::vector<EmulatedService> services, double pauseScale,
                                            bool untrustedCa) {
    return new Environment(std::move(services), pauseScale, untrustedCa);
}

std::vector<web::json::value> Journal::Requests(const std::string& method, const std::string& prefix) const {
    std::vector<web::json::value> found;
    for (const auto& entry : entries.as_array()) {
        if ((method.empty() || entry.at("method").as_string() == method) &&
            entry.at("path").as_string().rfind(prefix, 0) == 0) {
            found.push_back(entry);
        }
    }
    return found;
}

}  // namespace testsupport
