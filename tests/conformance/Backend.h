#pragma once
// The service behind a deliverable as the suite sees it: started once per
// test program, reset before every test, seeded and read back behind the
// plug-in's back, and (an emulator) made to misbehave on request.
//
// Paths are wide and backslash-separated, relative to the root the plug-in
// sees, as the host application hands them to the plug-in.
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Deliverable.h"

namespace conformance {

using LinkSettings = std::vector<std::pair<std::wstring, std::wstring>>;

// Faults injected the same way for every emulated service. A target names
// a kind of request: "api", "upload", "download" or "token"; each emulator
// module says which of its paths that is.
class FaultInjection {
public:
    virtual ~FaultInjection() = default;
    // The next `count` requests of `target`, after `skip` good ones, are
    // answered with `status`.
    virtual void Answer(const std::string& target, int status, int count, int skip = 0) = 0;
    // The next `count` requests of `target` (-1: all) are refused as the
    // service refuses one: its usual error answer for a final refusal,
    // with `message` as the human-readable text.
    virtual void Refuse(const std::string& target, const std::string& message, int count = 1) = 0;
    // No rule is left.
    virtual void ClearFaults() = 0;
    // ... or read and left without an answer, the connection closed.
    virtual void Drop(const std::string& target, int count, int skip = 0) = 0;
    // The next answer of `target` stops after `afterBytes` bytes of its body.
    virtual void BreakBody(const std::string& target, std::size_t afterBytes) = 0;
    virtual void ExpireAccessTokens() = 0;
    // Access tokens issued from now on last this long.
    virtual void TokenLifetime(double seconds) = 0;
    // Every request of `target` is answered this much later.
    virtual void Delay(const std::string& target, int milliseconds) = 0;
    // What the token endpoint's renewals answer from now on: a new refresh
    // token (`rotates`), the one presented, or (`holdsRefreshToken` false)
    // none at all.
    virtual void TokenAnswers(bool rotates, bool holdsRefreshToken) = 0;
    // Refresh tokens the service accepts now.
    virtual std::vector<std::string> RefreshTokens() = 0;
    // New connections meet a certificate of a CA the plug-in does not trust.
    virtual void PresentUntrustedCertificate(bool on) = 0;
    virtual int FailedHandshakes() = 0;
    // Requests the service received since the last reset, of one target or
    // (empty) of every kind.
    virtual std::size_t Requests(const std::string& target = "") = 0;
    // The most requests of `target` the service was serving at one moment
    // since the last reset (from each request's arrival to its answer); an
    // empty target: any request but the token's.
    virtual std::size_t MostAtOnce(const std::string& target) = 0;
    // Forgets the requests received so far.
    virtual void ClearJournal() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Before the plug-in is loaded: it reads its test seams then.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Reset() = 0;
    // Link settings that reach the service and sign in.
    virtual LinkSettings Link() = 0;

    // A new empty folder for one test, where entries (files, tables) go.
    virtual std::wstring FreshFolder() = 0;
    // A new folder name at the level where a whole tree can be put; it does
    // not exist yet.
    virtual std::wstring FreshTreeRoot() = 0;
    // A folder beside `fresh` (or in it) that does not exist.
    virtual std::wstring MissingFolder(const std::wstring& fresh) = 0;
    // A folder holding entries and a folder, made behind the plug-in's back.
    virtual std::wstring NonEmptyFolder(const std::wstring& fresh) = 0;

    // What the plug-in is given to write at `path`: about `size` bytes.
    virtual std::string Sample(const std::wstring& path, std::size_t size, unsigned seed) = 0;
    // Makes an entry at `path` holding a sample of about `size` bytes.
    virtual void SeedEntry(const std::wstring& path, std::size_t size, unsigned seed) = 0;
    // What the service holds at `path`; throws when there is nothing.
    virtual std::string StoredContent(const std::wstring& path) = 0;
    // Contents in a form that two reads of the same data share.
    virtual std::string Comparable(const std::string& content) const { return content; }

    // Null when the service cannot be made to fail on request.
    virtual FaultInjection* Faults() { return nullptr; }
};

// The backend of a deliverable, made (not started) for its service.
std::unique_ptr<Backend> MakeBackend(const Deliverable& deliverable);
// Its folders lie below `baseFolder` (a plug-in path; empty: the root).
std::unique_ptr<Backend> MakeEmulatedBackend(const EmulatedService& service, const std::wstring& baseFolder);
std::unique_ptr<Backend> MakePostgresBackend();

}  // namespace conformance
