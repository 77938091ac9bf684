#include "ToolSecrets.h"

#include <unistd.h>

#include <boost/process/environment.hpp>
#include <cstdio>
#include <cstdlib>

#include "PGException.h"

namespace {

const char* const kServiceName = "oxel_tool";

// libpq reads a service file line by line and trims trailing white space, so
// such a value would arrive changed; refuse it instead of failing obscurely.
bool FitsServiceFile(const std::string& value) {
    if (value.find_first_of("\r\n") != std::string::npos) return false;
    return value.empty() || (value.back() != ' ' && value.back() != '\t' && value.back() != '\f' && value.back() != '\v');
}

bool WriteFully(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string CreateServiceFile(const std::string& sslPassword) {
    if (!FitsServiceFile(sslPassword)) {
        throw PGException("The SSL key password cannot be handed to the tool: it holds a line break or ends in white space.");
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/oxel-pgservice-XXXXXX";
    // mkstemp creates the file with mode 0600.
    const int fd = ::mkstemp(&path[0]);
    if (fd == -1) throw PGException("Cannot create the connection service file for the tool.");
    const bool written = WriteFully(fd, std::string("[") + kServiceName + "]\nsslpassword=" + sslPassword + "\n");
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        throw PGException("Cannot write the connection service file for the tool.");
    }
    return path;
}

}  // namespace

ToolSecrets::ToolSecrets(const std::string& password, const std::string& sslPassword) : password_(password) {
    if (!sslPassword.empty()) serviceFile_ = CreateServiceFile(sslPassword);
}

ToolSecrets::~ToolSecrets() {
    if (!serviceFile_.empty()) ::unlink(serviceFile_.c_str());
}

boost::process::environment ToolSecrets::Environment() const {
    boost::process::environment environment = boost::this_process::environment();
    // An empty password must mean "no password" for the tool as it does for
    // the plug-in's own connections, not one inherited from elsewhere.
    environment.erase("PGPASSWORD");
    if (!password_.empty()) environment["PGPASSWORD"] = password_;
    if (!serviceFile_.empty()) {
        environment["PGSERVICEFILE"] = serviceFile_;
        environment["PGSERVICE"] = kServiceName;
    }
    return environment;
}
