#pragma once
#include <memory>
#include <string>

#include "ArchiveScript.h"
#include "BackupFormat.h"
#include "DumpGate.h"
#include "SqlScript.h"

// A dump checked while it is being made, by the gate a restore of it would
// pass: a backup that the plug-in would refuse to restore is found when it
// is made, not when it is needed. Plain SQL is read as it goes by; for a
// custom archive, pg_restore renders the definitions it holds.
class DumpCheck : private SqlScriptEvents {
public:
    // The names the path gives, as UTF-8. Throws when pg_restore cannot start.
    DumpCheck(BackupFormat format, std::string schema, std::string relation, const std::string& toolFolder);
    ~DumpCheck() override;

    // False once the dump would be refused (Refusal() says why).
    bool Feed(const unsigned char* data, std::size_t size);
    // The dump has ended.
    bool Finish();
    const std::string& Refusal() const { return refusal_; }

private:
    bool OnStatement(const SqlStatement& statement) override;
    bool OnCopyData(const char*, std::size_t) override { return true; }
    bool OnCopyEnd() override { return true; }
    bool Refuse(const std::string& why);

    std::unique_ptr<ArchiveScript> archive_;
    SqlScript script_;
    DumpGate gate_;
    std::string refusal_;
};
