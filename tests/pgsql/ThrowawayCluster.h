#pragma once
#include <string>
#include <vector>

// A PostgreSQL cluster of its own for one test binary: initdb in a temporary
// folder as an unprivileged user, a free loopback port, SCRAM passwords for
// every TCP connection, SSL with a throwaway CA, stopped and removed at the
// end. The system's clusters are never touched.
class ThrowawayCluster {
public:
    ThrowawayCluster();
    ~ThrowawayCluster();
    ThrowawayCluster(const ThrowawayCluster&) = delete;
    ThrowawayCluster& operator=(const ThrowawayCluster&) = delete;

    std::string Port() const { return std::to_string(port_); }
    const std::string& Folder() const { return folder_; }
    // Superuser with a password holding a quote, a backslash and a blank.
    static const char* User() { return "oxel_tester"; }
    const std::string& Password() const { return password_; }
    // Role that must also present the client certificate (CN = role name).
    static const char* CertUser() { return "oxel_cert"; }
    const std::string& CaFile() const { return caFile_; }
    const std::string& ClientCertFile() const { return clientCert_; }
    const std::string& ClientKeyFile() const { return clientKey_; }  // encrypted
    const std::string& ClientKeyPassword() const { return keyPassword_; }

    // Runs statements as the superuser over TCP; the first column of every
    // row of the last result. Throws with the server's message on failure.
    std::vector<std::string> Sql(const std::string& database, const std::string& sql) const;
    std::string SqlValue(const std::string& database, const std::string& sql) const;
    // pg_dump run directly for one table pattern, in "plain" or "custom".
    std::string Dump(const std::string& database, const std::string& tablePattern, const std::string& format) const;

private:
    void MakeCertificates();
    void InitAndStart();

    std::string folder_;
    std::string dataDir_;
    int port_ = 0;
    std::string password_;
    std::string caFile_, clientCert_, clientKey_, keyPassword_;
    bool started_ = false;
};

// The one cluster of this test binary (ClusterEnvironment.cpp starts it).
ThrowawayCluster& Cluster();

// Runs a program without a shell; throws with its output when it fails.
std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Plain SQL without the per-run random \restrict key lines.
std::string WithoutRestrictKey(const std::string& sql);
