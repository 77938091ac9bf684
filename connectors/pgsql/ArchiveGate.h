#pragma once
#include <string>

#include "RestoreGate.h"

// The gate of a custom archive on its way to pg_restore. It holds the
// archive back until its table of contents has been read, then checks that
// the first table the archive creates is the path's table and that every
// other table in it is a partition the archive attaches (pg_restore's
// --clean would otherwise drop and replace tables the path does not name).
// Whether the archive is whole is pg_restore's to find out: it fails on an
// archive that ends early, and its single transaction then rolls back.
class ArchiveGate final : public RestoreGate {
public:
    ArchiveGate(std::string schema, std::string table);

    bool Feed(const char* data, std::size_t size, Pieces& out) override;
    bool Finish(Pieces& out) override;
    bool Released() const override { return released_; }
    bool Complete() const override { return true; }
    const std::string& Refusal() const override { return refusal_; }

private:
    bool Refuse(std::string why);
    // 1: checked and passed; 0: more bytes needed; -1: refused.
    int Check();

    std::string schema_;
    std::string table_;
    std::string held_;  // until the check; then until it has been sent
    bool released_ = false;
    bool refused_ = false;
    std::string refusal_;
};
