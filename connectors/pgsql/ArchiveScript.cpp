#include "ArchiveScript.h"

#include "PGException.h"
#include "SearchPath.h"

ArchiveScript::ArchiveScript(const std::string& toolFolder, bool definitions) {
    const std::string executable = BPSearchPath("pg_restore", toolFolder);
    if (executable.empty()) throw PGException(ToolNotFound("pg_restore", toolFolder));
    std::vector<std::string> arguments = {"--file=-"};
    if (definitions) arguments.push_back("--schema-only");
    // It reads bytes and writes text: no password of any kind is its business.
    boost::process::environment environment = boost::this_process::environment();
    for (const char* secret : {"PGPASSWORD", "PGSERVICEFILE", "PGSERVICE", "PGSSLPASSWORD"}) environment.erase(secret);
    tool_ = std::make_unique<ToolProcess>(executable, arguments, environment, ToolProcess::Streams::Both);
}

bool ArchiveScript::Push(const char* data, std::size_t size, const ToolProcess::Sink& sink) {
    if (ended_) return true;
    if (!tool_->Exchange(data, size, sink)) return false;
    if (!tool_->InputGone()) return true;
    ended_ = true;
    return tool_->EndExchange(sink);
}

bool ArchiveScript::Finish(const ToolProcess::Sink& sink) {
    if (ended_) return true;
    ended_ = true;
    return tool_->EndExchange(sink);
}
