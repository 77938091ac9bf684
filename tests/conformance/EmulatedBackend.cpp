// A cloud service played by its emulator (tests/emulators), driven through
// the control interface that every emulator module shares.
#include <algorithm>
#include <gtest/gtest.h>  // before cpprest, whose U() macro breaks gtest

#include <stdlib.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Backend.h"
#include "OxelLib/Strings.h"
#include "PluginHarness.h"
#include "emulator_process.h"

namespace conformance {
namespace {

using web::json::value;

const char* const kRefreshToken = "rt-conformance";

// One CA signs the certificates of every emulator of the program: the
// plug-ins trust it through SSL_CERT_FILE, which they all share.
testsupport::ThrowawayCa& TrustedCa() {
    static testsupport::ThrowawayCa ca;
    return ca;
}

testsupport::ThrowawayCa& UntrustedCa() {
    static testsupport::ThrowawayCa ca("Unrelated Test CA");
    return ca;
}

// "\a\b" as the control interface names it: "/a/b".
std::string ServicePath(const std::wstring& path) {
    std::string narrow = OxelLib::strings::WstrToUTF8(path);
    for (char& c : narrow) {
        if (c == '\\') c = '/';
    }
    return narrow.empty() || narrow.front() != '/' ? "/" + narrow : narrow;
}

// One emulator per module: variants of a deliverable share it, since the
// plug-in reads its origin once, when it is loaded.
std::map<std::string, std::shared_ptr<testsupport::EmulatorProcess>>& Emulators() {
    static std::map<std::string, std::shared_ptr<testsupport::EmulatorProcess>> emulators;
    return emulators;
}

class EmulatedBackend final : public Backend, public FaultInjection {
public:
    EmulatedBackend(EmulatedService service, std::wstring baseFolder)
        : service_(std::move(service)), base_(baseFolder.empty() ? baseFolder : L"\\" + baseFolder) {}

    void Start() override {
        auto& shared = Emulators()[service_.module];
        if (shared) {
            emulator_ = shared;
            return;
        }
        testsupport::EmulatorOptions options;
        options.sourceDir = OXEL_SOURCE_DIR;
        options.service = service_.module;
        options.tls = &TrustedCa();
        options.untrustedTls = &UntrustedCa();
        emulator_ = shared = std::make_shared<testsupport::EmulatorProcess>(options);
        ::setenv(service_.originVariable.c_str(), emulator_->origin().c_str(), 1);
        ::setenv("SSL_CERT_FILE", TrustedCa().certFile().c_str(), 1);
    }

    void Stop() override {
        emulator_.reset();
        const auto found = Emulators().find(service_.module);
        if (found != Emulators().end() && found->second.use_count() == 1) Emulators().erase(found);
    }

    void Reset() override {
        emulator_->reset();
        emulator_->seedOAuth(service_.clientId, service_.clientSecret, kRefreshToken);
    }

    LinkSettings Link() override { return {{L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken)}}; }

    std::wstring FreshFolder() override {
        const std::wstring path = base_ + L"\\conformance\\" + std::to_wstring(++folders_);
        emulator_->makeFolder(ServicePath(path));
        return path;
    }

    // Its parent is there: not every service makes missing parents.
    std::wstring FreshTreeRoot() override {
        emulator_->makeFolder(ServicePath(base_ + L"\\conformance"));
        return base_ + L"\\conformance\\tree" + std::to_wstring(++folders_);
    }

    std::wstring MissingFolder(const std::wstring& fresh) override { return fresh + L"\\absent"; }

    std::wstring NonEmptyFolder(const std::wstring& fresh) override {
        const std::wstring folder = fresh + L"\\full";
        SeedEntry(folder + L"\\a.bin", 10, 1);
        SeedEntry(folder + L"\\sub\\b.bin", 10, 2);
        emulator_->makeFolder(ServicePath(folder + L"\\empty"));
        return folder;
    }

    std::string Sample(const std::wstring&, std::size_t size, unsigned seed) override {
        return harness::PatternBytes(size, seed);
    }

    void SeedEntry(const std::wstring& path, std::size_t size, unsigned seed) override {
        emulator_->putFile(ServicePath(path), Sample(path, size, seed));
    }

    std::string StoredContent(const std::wstring& path) override {
        const auto bytes = emulator_->fileBytes(ServicePath(path));
        return std::string(bytes.begin(), bytes.end());
    }

    FaultInjection* Faults() override { return this; }

    void Answer(const std::string& target, int status, int count, int skip) override {
        value rule = Rule(target, "status", count, skip);
        rule["status"] = value::number(status);
        emulator_->queueFault(rule);
    }

    void ClearFaults() override { emulator_->clearFaults(); }

    void Refuse(const std::string& target, const std::string& message, int count) override {
        value rule = Rule(target, "status", count, 0);
        // Dropbox refuses a call with 409 and a tagged error; the others
        // with 403 and their error object.
        const bool dropbox = service_.module.rfind("dropbox", 0) == 0;
        rule["status"] = value::number(dropbox ? 409 : 403);
        rule["message"] = value::string(message);
        emulator_->queueFault(rule);
    }

    void Drop(const std::string& target, int count, int skip) override {
        emulator_->queueFault(Rule(target, "drop", count, skip));
    }

    void BreakBody(const std::string& target, std::size_t afterBytes) override {
        value rule = Rule(target, "break_body", 1, 0);
        rule["after_bytes"] = value::number(static_cast<std::uint64_t>(afterBytes));
        emulator_->queueFault(rule);
    }

    void ExpireAccessTokens() override { emulator_->expireAccessTokens(); }

    void TokenLifetime(double seconds) override {
        value options = value::object();
        options["expires_in"] = value::number(seconds);
        emulator_->setOAuth(options);
    }

    void Delay(const std::string& target, int milliseconds) override {
        value rule = Rule(target, "delay", -1, 0);
        rule["delay_ms"] = value::number(milliseconds);
        emulator_->queueFault(rule);
    }

    void TokenAnswers(bool rotates, bool holdsRefreshToken) override {
        value options = value::object();
        options["rotate"] = value::boolean(rotates);
        options["refresh_in_answer"] = value::boolean(holdsRefreshToken);
        emulator_->setOAuth(options);
    }

    std::vector<std::string> RefreshTokens() override { return emulator_->refreshTokens(); }

    void PresentUntrustedCertificate(bool on) override { emulator_->presentUntrustedCertificate(on); }

    int FailedHandshakes() override { return emulator_->failedHandshakes(); }

    std::size_t Requests(const std::string& target) override {
        std::size_t count = 0;
        const value journal = emulator_->journal();  // alive for the loop
        for (const auto& entry : journal.as_array()) {
            count += target.empty() || (entry.has_string_field("target") && entry.at("target").as_string() == target);
        }
        return count;
    }

    void ClearJournal() override { emulator_->clearJournal(); }

    std::size_t MostAtOnce(const std::string& target) override {
        // +1 at each arrival, -1 at each answer; answers first at one instant.
        std::vector<std::pair<double, int>> edges;
        const value journal = emulator_->journal();
        for (const auto& entry : journal.as_array()) {
            if (!entry.has_string_field("target") || !entry.has_number_field("received")) continue;
            const std::string kind = entry.at("target").as_string();
            if (target.empty() ? kind == "token" : kind != target) continue;
            edges.emplace_back(entry.at("received").as_double(), +1);
            edges.emplace_back(entry.at("time").as_double(), -1);
        }
        std::sort(edges.begin(), edges.end());
        std::size_t most = 0;
        long serving = 0;
        for (const auto& edge : edges) {
            serving += edge.second;
            most = std::max<std::size_t>(most, static_cast<std::size_t>(std::max(0L, serving)));
        }
        return most;
    }

private:
    static value Rule(const std::string& target, const std::string& action, int count, int skip) {
        value rule = value::object();
        rule["target"] = value::string(target);
        rule["action"] = value::string(action);
        rule["count"] = value::number(count);
        rule["skip"] = value::number(skip);
        return rule;
    }

    EmulatedService service_;
    std::wstring base_;  // "" or "\\" followed by the base folder
    std::shared_ptr<testsupport::EmulatorProcess> emulator_;
    int folders_ = 0;
};

}  // namespace

std::unique_ptr<Backend> MakeEmulatedBackend(const EmulatedService& service, const std::wstring& baseFolder) {
    return std::make_unique<EmulatedBackend>(service, baseFolder);
}

}  // namespace conformance
