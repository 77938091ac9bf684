#include "ThrowawayCluster.h"

#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/process.hpp>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace bp = boost::process;
namespace fs = boost::filesystem;

namespace {

std::string RandomHex(std::size_t length) {
    std::random_device device;
    std::string text;
    const char* digits = "0123456789abcdef";
    while (text.size() < length) text += digits[device() % 16];
    return text;
}

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

// initdb refuses to run as root; the server's files then belong to the
// unprivileged account that the PostgreSQL packages create.
struct ServerAccount {
    bool switchUser = ::geteuid() == 0;
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();

    ServerAccount() {
        if (!switchUser) return;
        const passwd* entry = ::getpwnam("postgres");
        if (entry == nullptr) throw std::runtime_error("running as root needs the 'postgres' account");
        uid = entry->pw_uid;
        gid = entry->pw_gid;
    }
    void Own(const std::string& path) const {
        if (switchUser && ::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown " + path);
    }
    std::vector<std::string> Command(std::vector<std::string> argv) const {
        if (switchUser) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
        return argv;
    }
};

std::string ServerBinary(const std::string& name) {
    std::string bindir = RunProgram({"pg_config", "--bindir"});
    while (!bindir.empty() && (bindir.back() == '\n' || bindir.back() == ' ')) bindir.pop_back();
    return bindir + "/" + name;
}

}  // namespace

std::string RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    bp::environment env = boost::this_process::environment();
    for (const auto& entry : environment) {
        const auto equals = entry.find('=');
        env[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    bp::ipstream out;
    const fs::path exe = argv[0].find('/') == std::string::npos ? bp::search_path(argv[0]) : fs::path(argv[0]);
    bp::child child(exe, std::vector<std::string>(argv.begin() + 1, argv.end()), bp::std_out > out,
                    bp::std_err > bp::null, bp::std_in < bp::null, env);
    std::stringstream text;
    text << out.rdbuf();
    child.wait();
    if (child.exit_code() != 0) {
        throw std::runtime_error(argv[0] + " failed with exit code " + std::to_string(child.exit_code()));
    }
    return text.str();
}

ThrowawayCluster::ThrowawayCluster() {
    char pattern[] = "/tmp/oxel-pgtest-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    ::chmod(folder_.c_str(), 0711);  // the server account only passes through
    password_ = "p'w\\ " + RandomHex(20);
    keyPassword_ = "k'\\" + RandomHex(16);
    MakeCertificates();
    InitAndStart();
}

void ThrowawayCluster::MakeCertificates() {
    const std::string certs = folder_ + "/certs";
    fs::create_directory(certs);
    const std::string c = certs + "/";
    caFile_ = c + "ca.crt";
    clientCert_ = c + "client.crt";
    clientKey_ = c + "client.key";
    WriteFile(c + "keypass", keyPassword_, 0600);
    WriteFile(c + "server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n", 0600);
    const std::vector<std::string> ec = {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"};
    auto genkey = [&](const std::string& out, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"openssl", "genpkey"};
        argv.insert(argv.end(), ec.begin(), ec.end());
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"-out", out});
        RunProgram(argv);
        ::chmod(out.c_str(), 0600);
    };
    genkey(c + "ca.key", {});
    RunProgram({"openssl", "req", "-x509", "-new", "-key", c + "ca.key", "-subj", "/CN=Oxel throwaway CA", "-days", "2",
                "-out", caFile_});
    auto issue = [&](const std::string& name, const std::string& subject, std::vector<std::string> keyOptions,
                     std::vector<std::string> extra) {
        genkey(c + name + ".key", keyOptions);
        std::vector<std::string> req = {"openssl", "req", "-new", "-key", c + name + ".key", "-subj", subject, "-out",
                                        c + name + ".csr"};
        if (!keyOptions.empty()) req.insert(req.end(), {"-passin", "file:" + c + "keypass"});
        RunProgram(req);
        std::vector<std::string> sign = {"openssl", "x509",    "-req",        "-in",   c + name + ".csr",
                                         "-CA",     caFile_,   "-CAkey",      c + "ca.key", "-CAcreateserial",
                                         "-days",   "2",       "-out",        c + name + ".crt"};
        sign.insert(sign.end(), extra.begin(), extra.end());
        RunProgram(sign);
    };
    issue("server", "/CN=127.0.0.1", {}, {"-extfile", c + "server.ext"});
    issue("client", std::string("/CN=") + CertUser(), {"-aes256", "-pass", "file:" + c + "keypass"}, {});
}

void ThrowawayCluster::InitAndStart() {
    const ServerAccount account;
    dataDir_ = folder_ + "/data";
    const std::string pwfile = folder_ + "/pwfile";
    WriteFile(pwfile, password_ + "\n", 0600);
    account.Own(pwfile);
    fs::create_directory(dataDir_);
    ::chmod(dataDir_.c_str(), 0700);
    account.Own(dataDir_);
    RunProgram(account.Command({ServerBinary("initdb"), "-D", dataDir_, "-U", User(), "--pwfile=" + pwfile,
                                "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C",
                                "--no-sync"}));
    fs::remove(pwfile);
    for (const char* name : {"server.crt", "server.key", "ca.crt"}) {
        const std::string target = dataDir_ + "/" + name;
        fs::copy_file(folder_ + "/certs/" + name, target, fs::copy_option::overwrite_if_exists);
        ::chmod(target.c_str(), 0600);
        account.Own(target);
    }
    // No trust over TCP: every host connection proves its password; the
    // certificate role must in addition present a valid client certificate.
    WriteFile(dataDir_ + "/pg_hba.conf",
              std::string("local all all trust\n") + "hostssl all " + CertUser() +
                  " 127.0.0.1/32 scram-sha-256 clientcert=verify-full\n" + "host all " + CertUser() +
                  " 127.0.0.1/32 reject\n" + "host all all 127.0.0.1/32 scram-sha-256\n",
              0600);
    account.Own(dataDir_ + "/pg_hba.conf");
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        port_ = FreeLoopbackPort();
        std::ofstream(dataDir_ + "/postgresql.auto.conf", std::ios::app)
            << "listen_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << dataDir_
            << "'\nssl = on\nssl_cert_file = 'server.crt'\nssl_key_file = 'server.key'\nssl_ca_file = 'ca.crt'\n"
            << "fsync = off\nfull_page_writes = off\nsynchronous_commit = off\nmax_connections = 30\n";
        try {
            RunProgram(account.Command({ServerBinary("pg_ctl"), "-D", dataDir_, "-l", dataDir_ + "/server.log", "-w",
                                        "-t", "60", "start"}));
            started_ = true;
        } catch (const std::runtime_error&) {
            // Someone took the port in the meantime: try another one.
        }
    }
    if (!started_) throw std::runtime_error("the throwaway PostgreSQL server did not start");
    // Same password as the superuser: the certificate is what differs.
    std::string literal;
    for (const char ch : password_) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
    Sql("postgres", std::string("CREATE ROLE ") + CertUser() + " LOGIN SUPERUSER PASSWORD '" + literal + "'");
}

ThrowawayCluster::~ThrowawayCluster() {
    if (started_) {
        const ServerAccount account;
        try {
            RunProgram(account.Command({ServerBinary("pg_ctl"), "-D", dataDir_, "-m", "immediate", "-w", "stop"}));
        } catch (const std::exception&) {
            // Removing the folder below still ends the test run cleanly.
        }
    }
    boost::system::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::vector<std::string> ThrowawayCluster::Sql(const std::string& database, const std::string& sql) const {
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const std::string port = Port();
    const char* values[] = {"127.0.0.1", port.c_str(), database.c_str(), User(), password_.c_str(), "disable", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    if (PQstatus(conn.get()) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn.get()));
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        throw std::runtime_error(sql + ": " + PQerrorMessage(conn.get()));
    }
    std::vector<std::string> rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) rows.emplace_back(PQgetvalue(result.get(), row, 0));
    return rows;
}

std::string ThrowawayCluster::SqlValue(const std::string& database, const std::string& sql) const {
    const auto rows = Sql(database, sql);
    return rows.empty() ? std::string() : rows.front();
}

std::string ThrowawayCluster::Dump(const std::string& database, const std::string& tablePattern,
                                   const std::string& format) const {
    return RunProgram({"pg_dump", "-h", "127.0.0.1", "-p", Port(), "-U", User(), "-d", database,
                       "--table=" + tablePattern, "--format=" + format, "-w"},
                      {"PGPASSWORD=" + password_});
}

std::string WithoutRestrictKey(const std::string& sql) {
    std::string kept;
    std::size_t start = 0;
    while (start < sql.size()) {
        std::size_t end = sql.find('\n', start);
        end = end == std::string::npos ? sql.size() : end + 1;
        const std::string line = sql.substr(start, end - start);
        if (line.rfind("\\restrict ", 0) != 0 && line.rfind("\\unrestrict ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}
