#pragma once
#include <map>
#include <set>
#include <string>
#include <utility>

#include "SqlScript.h"

// What a restore of one table may run, judged statement by statement: an
// allow-list of what pg_dump writes for a table (or a view), naming only
// that relation and what belongs to it: the partitions it creates and
// attaches, the sequences its columns own, its indexes, constraints,
// triggers, policies, comments, grants and owner. Everything else is
// refused: transaction control, DO, functions, roles, system settings,
// COPY to or from programs and files, other tables.
//
// The first statement after the settings must create the relation the
// path names; the restore starts only then.
class DumpGate {
public:
    enum class Action {
        Setting,            // a session setting of the dump's header: run it
        Skip,               // a time-out the restore sets itself
        Create,             // the relation the path names is created
        Run,
        Copy,               // COPY ... FROM stdin: rows follow
        ForeignKey,         // a foreign key (or its comment): another table must exist
        SetAuthorization,   // SET SESSION AUTHORIZATION before a grant
        ResetAuthorization,
        Refuse,
    };
    struct Verdict {
        Action action;
        std::string refusal;  // for Refuse: what and where
    };
    enum class Kind { Table, View };

    // The names the path gives, as UTF-8.
    DumpGate(std::string schema, std::string relation);

    Verdict Judge(const SqlStatement& statement);
    // After the script ended: every table it created is a partition of the
    // relation, and every sequence it created is owned by it. "" when so.
    std::string Unfinished() const;

    bool Created() const { return created_; }
    const std::pair<std::string, std::string>& Target() const { return target_; }
    Kind CreatedKind() const { return kind_; }

    using Name = std::pair<std::string, std::string>;  // schema, name

private:
    class Cursor;

    Verdict Refuse(const SqlStatement& statement, const std::string& why) const;
    Verdict Header(const SqlStatement& statement);
    Verdict Set(const SqlStatement& statement);
    Verdict Select(const SqlStatement& statement);
    Verdict Create(const SqlStatement& statement);
    Verdict CreateTable(const SqlStatement& statement, Cursor& at);
    Verdict AlterTable(const SqlStatement& statement, Cursor& at);
    Verdict AlterColumn(const SqlStatement& statement, Cursor& at);
    Verdict AlterIndex(const SqlStatement& statement, Cursor& at);
    Verdict AlterSequence(const SqlStatement& statement, Cursor& at);
    Verdict Comment(const SqlStatement& statement, Cursor& at);
    Verdict Grant(const SqlStatement& statement, Cursor& at);
    Verdict Copy(const SqlStatement& statement, Cursor& at);

    bool Ours(const Name& name) const;  // the relation or a table it created
    bool OursOrSequence(const Name& name) const { return Ours(name) || sequences_.count(name) != 0; }
    std::string Shown(const Name& name) const;

    Name target_;
    bool created_ = false;
    Kind kind_ = Kind::Table;
    std::map<Name, Name> tables_;      // created besides the relation -> the table it is attached to
    std::map<Name, bool> sequences_;   // created -> owned by a column of ours
    std::set<Name> indexes_;           // created (also by constraints)
    std::set<std::string> foreignKeys_;
    bool authorization_ = false;       // after SET SESSION AUTHORIZATION
};
