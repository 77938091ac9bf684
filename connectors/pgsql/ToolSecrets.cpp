#include "ToolSecrets.h"

#include <sys/mman.h>
#include <unistd.h>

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

// Close-on-exec: only the tool's start clears the flag in the child.
int CreateServiceFile(const std::string& sslPassword) {
    if (!FitsServiceFile(sslPassword)) {
        throw PGException("The SSL key password cannot be handed to the tool: it holds a line break or ends in white space.");
    }
    const int fd = ::memfd_create("oxel-pgservice", MFD_CLOEXEC);
    if (fd == -1) throw PGException("Cannot create the connection service file for the tool.");
    if (!WriteFully(fd, std::string("[") + kServiceName + "]\nsslpassword=" + sslPassword + "\n")) {
        ::close(fd);
        throw PGException("Cannot write the connection service file for the tool.");
    }
    return fd;
}

}  // namespace

ToolSecrets::ToolSecrets(const std::string& password, const std::string& sslPassword) : password_(password) {
    if (!sslPassword.empty()) serviceFile_ = CreateServiceFile(sslPassword);
}

ToolSecrets::~ToolSecrets() {
    if (serviceFile_ != -1) ::close(serviceFile_);
}

boost::process::environment ToolSecrets::Environment() const {
    boost::process::environment environment = boost::this_process::environment();
    // An empty password must mean "no password" for the tool as it does for
    // the plug-in's own connections, not one inherited from elsewhere.
    environment.erase("PGPASSWORD");
    if (!password_.empty()) environment["PGPASSWORD"] = password_;
    environment.erase("PGSERVICEFILE");
    environment.erase("PGSERVICE");
    if (serviceFile_ != -1) {
        // The tool's own view of the inherited descriptor.
        environment["PGSERVICEFILE"] = "/proc/self/fd/" + std::to_string(serviceFile_);
        environment["PGSERVICE"] = kServiceName;
    }
    return environment;
}

std::vector<int> ToolSecrets::Inherited() const {
    if (serviceFile_ == -1) return {};
    return {serviceFile_};
}
