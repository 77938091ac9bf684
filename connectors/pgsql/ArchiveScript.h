#pragma once
#include <memory>
#include <string>

#include "ToolProcess.h"

// pg_restore turning a custom archive into the SQL it would run
// ("--file=-"), so that archives pass the same gate and the same session as
// plain dumps. It reads the archive as the installed tools write it,
// whatever its format version. It connects to no server.
class ArchiveScript {
public:
    // `definitions`: only what defines the objects (no rows), for checking
    // a dump as it is made. Throws when the tool cannot start.
    ArchiveScript(const std::string& toolFolder, bool definitions);

    // Passes archive bytes in and hands the SQL that comes out to `sink`;
    // false when the sink stopped. A tool that stops reading has ended: its
    // failure raises its report at once, and after a clean end the rest of
    // the bytes are not its business (the definitions come first).
    bool Push(const char* data, std::size_t size, const ToolProcess::Sink& sink);
    // The archive has ended: the rest of the SQL, and the tool's exit (a
    // failure raises its report as a PGException).
    bool Finish(const ToolProcess::Sink& sink);

private:
    std::unique_ptr<ToolProcess> tool_;
    bool ended_ = false;
};
