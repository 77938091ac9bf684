#include "DumpGate.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include "SqlText.h"

namespace {

using TokenKind = SqlToken::Kind;

const char* const kForeign = "a statement that a dump of one table never holds";

// Settings of pg_dump's header that the restore session decides itself.
const char* const kOwnTimeouts[] = {"statement_timeout", "lock_timeout", "idle_in_transaction_session_timeout",
                                    "transaction_timeout"};
// Settings a dump may make for its own statements.
const char* const kDumpSettings[] = {"client_encoding",   "standard_conforming_strings", "check_function_bodies",
                                     "xmloption",         "client_min_messages",         "row_security",
                                     "default_tablespace", "default_table_access_method", "escape_string_warning",
                                     "default_with_oids"};

bool OneOf(const std::string& value, const char* const* list, std::size_t count) {
    return std::find_if(list, list + count, [&](const char* item) { return value == item; }) != list + count;
}

// Client encodings in which every byte below 0x80 stands for itself, so
// that quotes and backslashes are read alike here and by the server.
bool AsciiSafeEncoding(const std::string& value) {
    std::string name;
    for (const char c : value) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    static const char* const kSafe[] = {
        "utf8",     "unicode",  "sqlascii", "latin1",   "latin2",   "latin3",   "latin4",   "latin5",  "latin6",
        "latin7",   "latin8",   "latin9",   "latin10",  "win1250",  "win1251",  "win1252",  "win1253", "win1254",
        "win1255",  "win1256",  "win1257",  "win1258",  "win866",   "win874",   "koi8r",    "koi8u",   "iso88595",
        "iso88596", "iso88597", "iso88598", "eucjp",    "euccn",    "euckr",    "euctw",    "eucjis2004",
        "muleinternal"};
    return OneOf(name, kSafe, sizeof kSafe / sizeof kSafe[0]);
}

bool IsText(const SqlToken& token) { return token.kind == TokenKind::String; }

// Built-in functions that reach outside the table: server files and large
// objects, programs, configuration, other sessions, replication, and SQL
// text of their own that they run. A statement that passes the allow-list
// may still hold expressions (a default evaluated while rows are copied in,
// a check evaluated on every row) that run with the restore role's rights;
// none of these ever belongs in a table's definition. This list is a second
// layer, not the boundary: RestoreRole bounds what remains (functions that
// already exist in the database).
const char* const kReachingFunctions[] = {
    "set_config", "pg_reload_conf", "pg_rotate_logfile", "pg_promote", "pg_switch_wal", "pg_create_restore_point",
    "pg_start_backup", "pg_stop_backup", "pg_terminate_backend", "pg_cancel_backend", "pg_stat_file",
    "pg_log_backend_memory_contexts", "loread", "lowrite", "ts_stat", "pg_import_system_collations",
    "pg_current_logfile", "pg_sleep", "pg_sleep_for", "pg_sleep_until", "pg_notify",
    // Its text form runs a query of its own.
    "ts_rewrite",
    // pg_dump sets its sequences in a SELECT of its own, never in an expression.
    "setval"};
const char* const kReachingPrefixes[] = {
    "lo_", "pg_read_", "pg_ls_", "pg_file_", "pg_logdir_", "pg_backup_", "pg_wal_replay_", "pg_replication_",
    "pg_logical_", "pg_create_", "pg_drop_", "pg_copy_", "dblink", "query_to_xml", "cursor_to_xml",
    "table_to_xml", "schema_to_xml", "database_to_xml", "pg_stat_reset",
    // Advisory locks reach other sessions.
    "pg_advisory_", "pg_try_advisory_"};

bool Reaches(const std::string& name) {
    if (OneOf(name, kReachingFunctions, sizeof kReachingFunctions / sizeof kReachingFunctions[0])) return true;
    return std::any_of(std::begin(kReachingPrefixes), std::end(kReachingPrefixes),
                       [&](const char* prefix) { return name.compare(0, std::strlen(prefix), prefix) == 0; });
}

// Why `tokens` call a function that reaches outside the table; empty when
// they do not. A name followed by '(' is a call (a quoted name too) of a
// built-in function when it stands alone (the restore's search path is
// empty) or follows "pg_catalog."; a name another schema qualifies is a
// table's or a function of that schema, which this list does not judge
// (an extension's functions, dblink's among them, are bounded by
// RestoreRole only). A name in U& escapes is not read
// here, and pg_dump never writes one.
std::string ReachingCall(const std::vector<SqlToken>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::UnicodeName) return "a name in U& escapes, which pg_dump never writes";
        const bool name = tokens[i].kind == TokenKind::Word || tokens[i].kind == TokenKind::QuotedName;
        const bool qualified = i > 0 && tokens[i - 1].IsSymbol('.');
        const bool builtIn = !qualified || (i > 1 && tokens[i - 2].value == "pg_catalog" &&
                                            tokens[i - 2].kind != TokenKind::Symbol);
        if (name && builtIn && i + 1 < tokens.size() && tokens[i + 1].IsSymbol('(') && Reaches(tokens[i].value)) {
            return "calls " + tokens[i].value +
                   ", which reaches outside the table (server files, programs, settings, other sessions or"
                   " queries of its own)";
        }
    }
    return std::string();
}

// A name written as pg_dump writes it inside a text ('s."t"'): a schema,
// a full stop and a name.
bool NameInText(const std::string& text, DumpGate::Name& name) {
    const std::string padded = text + " ";
    std::size_t at = 0;
    if (ReadIdentifier(padded, at, name.first) != 1 || at >= padded.size() || padded[at] != '.') return false;
    ++at;
    if (ReadIdentifier(padded, at, name.second) != 1) return false;
    return padded.find_first_not_of(' ', at) == std::string::npos;
}

}  // namespace

class DumpGate::Cursor {
public:
    explicit Cursor(const std::vector<SqlToken>& tokens) : t_(tokens) {}

    bool End() const { return i_ >= t_.size(); }
    const SqlToken* Peek() const { return End() ? nullptr : &t_[i_]; }
    void Next() { ++i_; }
    bool Word(const char* word) { return Take([&](const SqlToken& t) { return t.IsWord(word); }); }
    bool Symbol(char c) { return Take([&](const SqlToken& t) { return t.IsSymbol(c); }); }
    bool Text(std::string& value) {
        if (End() || !IsText(t_[i_])) return false;
        value = t_[i_++].value;
        return true;
    }
    bool NumberToken() {
        Symbol('-');
        return Take([](const SqlToken& t) { return t.kind == TokenKind::Number; });
    }
    // A name: a word or a quoted name (U&"..." is not read).
    bool Name(std::string& value) {
        if (End() || (t_[i_].kind != TokenKind::Word && t_[i_].kind != TokenKind::QuotedName)) return false;
        value = t_[i_++].value;
        return true;
    }
    bool Qualified(DumpGate::Name& name) { return Name(name.first) && Symbol('.') && Name(name.second); }
    // schema.table.column
    bool ColumnOf(DumpGate::Name& table) {
        std::string column;
        return Qualified(table) && Symbol('.') && Name(column);
    }
    // Passes a parenthesised group that starts here.
    bool Group() {
        if (End() || !t_[i_].IsSymbol('(')) return false;
        int depth = 0;
        for (; i_ < t_.size(); ++i_) {
            if (t_[i_].IsSymbol('(')) ++depth;
            if (t_[i_].IsSymbol(')') && --depth == 0) {
                ++i_;
                return true;
            }
        }
        return false;
    }
    // Moves to the next word `word` outside parentheses; false when none.
    bool SeekWord(const char* word) {
        int depth = 0;
        for (std::size_t j = i_; j < t_.size(); ++j) {
            if (t_[j].IsSymbol('(')) ++depth;
            if (t_[j].IsSymbol(')')) --depth;
            if (depth == 0 && t_[j].IsWord(word)) {
                i_ = j + 1;
                return true;
            }
        }
        return false;
    }
    bool HasWordOutsideParentheses(const char* word) const {
        Cursor probe(*this);
        return probe.SeekWord(word);
    }
    bool HasCommaOutsideParentheses() const {
        int depth = 0;
        for (std::size_t j = i_; j < t_.size(); ++j) {
            if (t_[j].IsSymbol('(')) ++depth;
            if (t_[j].IsSymbol(')')) --depth;
            if (depth == 0 && t_[j].IsSymbol(',')) return true;
        }
        return false;
    }
    // IS 'text' or IS NULL, and nothing after it.
    bool IsTextAtEnd() {
        std::string ignored;
        return Word("is") && (Text(ignored) || Word("null")) && End();
    }

private:
    template <typename Match>
    bool Take(Match match) {
        if (End() || !match(t_[i_])) return false;
        ++i_;
        return true;
    }

    const std::vector<SqlToken>& t_;
    std::size_t i_ = 0;
};

DumpGate::DumpGate(std::string schema, std::string relation) : target_(std::move(schema), std::move(relation)) {}

std::string DumpGate::Shown(const Name& name) const { return QualifiedName(name.first, name.second); }

bool DumpGate::Ours(const Name& name) const { return name == target_ || tables_.count(name) != 0; }

DumpGate::Verdict DumpGate::Refuse(const SqlStatement& statement, const std::string& why) const {
    return {Action::Refuse, "line " + std::to_string(statement.line) + ": " + why + ": " + Excerpt(statement.text)};
}

DumpGate::Verdict DumpGate::Judge(const SqlStatement& statement) {
    if (statement.tokens.empty()) return {Action::Skip, {}};
    const SqlToken& first = statement.tokens.front();
    // SELECT passes only in the two exact forms of pg_dump's (set_config of
    // an empty search_path, setval of an own sequence).
    if (!first.IsWord("select")) {
        const std::string reach = ReachingCall(statement.tokens);
        if (!reach.empty()) return Refuse(statement, reach);
    }
    if (authorization_ && !first.IsWord("grant") && !first.IsWord("revoke") && !first.IsWord("reset")) {
        return Refuse(statement, "only grants may run under SET SESSION AUTHORIZATION");
    }
    if (!created_) return Header(statement);
    Cursor at(statement.tokens);
    if (first.IsWord("set")) return Set(statement);
    if (first.IsWord("reset")) {
        at.Word("reset");
        if (at.Word("session") && at.Word("authorization") && at.End()) {
            authorization_ = false;
            return {Action::ResetAuthorization, {}};
        }
        return Refuse(statement, kForeign);
    }
    if (first.IsWord("select")) return Select(statement);
    if (first.IsWord("create")) return Create(statement);
    if (at.Word("alter")) {
        if (at.Word("table")) return AlterTable(statement, at);
        if (at.Word("index")) return AlterIndex(statement, at);
        if (at.Word("sequence")) return AlterSequence(statement, at);
        return Refuse(statement, kForeign);
    }
    if (first.IsWord("comment") || first.IsWord("security")) return Comment(statement, at);
    if (first.IsWord("grant") || first.IsWord("revoke")) return Grant(statement, at);
    if (first.IsWord("copy")) return Copy(statement, at);
    return Refuse(statement, kForeign);
}

// Before the relation is created: only settings.
DumpGate::Verdict DumpGate::Header(const SqlStatement& statement) {
    const SqlToken& first = statement.tokens.front();
    if (first.IsWord("set")) return Set(statement);
    if (first.IsWord("select")) {
        const Verdict verdict = Select(statement);
        if (verdict.action == Action::Setting) return verdict;
    }
    if (first.IsWord("create")) {
        const Verdict verdict = Create(statement);
        if (verdict.action == Action::Create || verdict.action == Action::Refuse) return verdict;
    }
    return Refuse(statement, "the dump does not begin like a dump of one table by pg_dump");
}

DumpGate::Verdict DumpGate::Set(const SqlStatement& statement) {
    Cursor at(statement.tokens);
    at.Word("set");
    if (at.Word("local")) return Refuse(statement, kForeign);
    if (at.Word("session") && at.Word("authorization")) {
        std::string role;
        if (!created_ || !(at.Name(role) || at.Text(role)) || !at.End() || role == "default") {
            return Refuse(statement, kForeign);
        }
        authorization_ = true;
        return {Action::SetAuthorization, {}};
    }
    std::string name;
    if (!at.Name(name) || !(at.Symbol('=') || at.Word("to"))) return Refuse(statement, kForeign);
    const SqlToken* value = at.Peek();
    if (value == nullptr || !(value->kind == TokenKind::Word || value->kind == TokenKind::String ||
                              value->kind == TokenKind::Number)) {
        return Refuse(statement, kForeign);
    }
    at.Next();
    if (!at.End()) return Refuse(statement, kForeign);
    if (OneOf(name, kOwnTimeouts, sizeof kOwnTimeouts / sizeof kOwnTimeouts[0])) return {Action::Skip, {}};
    if (!OneOf(name, kDumpSettings, sizeof kDumpSettings / sizeof kDumpSettings[0])) {
        return Refuse(statement, "a setting that a dump of one table never makes");
    }
    const std::string& v = value->value;
    if (name == "standard_conforming_strings" && v != "on" && v != "true") {
        return Refuse(statement, "standard_conforming_strings must stay on");
    }
    if (name == "default_with_oids" && v != "false" && v != "off") return Refuse(statement, kForeign);
    if (name == "client_encoding" && !AsciiSafeEncoding(v)) {
        return Refuse(statement, "a client encoding in which quotes could hide inside characters");
    }
    return {Action::Setting, {}};
}

DumpGate::Verdict DumpGate::Select(const SqlStatement& statement) {
    Cursor at(statement.tokens);
    std::string first, second;
    if (!at.Word("select") || !at.Word("pg_catalog") || !at.Symbol('.')) return Refuse(statement, kForeign);
    if (at.Word("set_config")) {
        if (at.Symbol('(') && at.Text(first) && first == "search_path" && at.Symbol(',') && at.Text(second) &&
            second.empty() && at.Symbol(',') && at.Word("false") && at.Symbol(')') && at.End()) {
            return {Action::Setting, {}};
        }
        return Refuse(statement, kForeign);
    }
    Name sequence;
    if (created_ && at.Word("setval") && at.Symbol('(') && at.Text(first) && NameInText(first, sequence) &&
        at.Symbol(',') && at.NumberToken() && at.Symbol(',') && (at.Word("true") || at.Word("false")) &&
        at.Symbol(')') && at.End()) {
        if (sequences_.count(sequence) != 0) return {Action::Run, {}};
        return Refuse(statement, "sets a sequence that this dump did not create");
    }
    return Refuse(statement, kForeign);
}

DumpGate::Verdict DumpGate::Create(const SqlStatement& statement) {
    Cursor at(statement.tokens);
    at.Word("create");
    Cursor afterUnique(at);
    if (afterUnique.Word("unique")) {
        if (!afterUnique.Word("index")) return Refuse(statement, kForeign);
        at.Word("unique");
    }
    const bool unlogged = at.Word("unlogged");
    if (at.Word("table")) return CreateTable(statement, at);
    if (unlogged) return Refuse(statement, kForeign);
    Name name;
    if (at.Word("view")) {
        if (created_) return Refuse(statement, "a second relation besides the one the path names");
        if (!at.Qualified(name) || !at.HasWordOutsideParentheses("as")) return Refuse(statement, kForeign);
        if (name != target_) {
            return Refuse(statement, "the dump holds the view " + Shown(name) + ", not " + Shown(target_) +
                                         " that the path names");
        }
        created_ = true;
        kind_ = Kind::View;
        return {Action::Create, {}};
    }
    if (!created_) return Refuse(statement, "the dump does not begin like a dump of one table by pg_dump");
    if (at.Word("index")) {
        std::string index;
        if (at.Word("concurrently") || at.Word("if") || !at.Name(index) || !at.Word("on")) {
            return Refuse(statement, kForeign);
        }
        at.Word("only");
        if (!at.Qualified(name) || !Ours(name)) return Refuse(statement, "an index on a table that is not this one");
        if (!indexes_.insert({name.first, index}).second) return Refuse(statement, "an index created twice");
        return {Action::Run, {}};
    }
    if (at.Word("sequence")) {
        if (at.Word("if") || !at.Qualified(name) || at.HasWordOutsideParentheses("owned")) {
            return Refuse(statement, kForeign);
        }
        if (Ours(name) || !sequences_.emplace(name, false).second) return Refuse(statement, "a sequence created twice");
        return {Action::Run, {}};
    }
    const bool constraint = at.Word("constraint");
    std::string object;
    if (at.Word("trigger")) {
        if (!at.Name(object) || !at.SeekWord("on") || !at.Qualified(name) || !Ours(name)) {
            return Refuse(statement, "a trigger on a table that is not this one");
        }
        return {Action::Run, {}};
    }
    if (constraint) return Refuse(statement, kForeign);
    if (at.Word("policy")) {
        if (!at.Name(object) || !at.Word("on") || !at.Qualified(name) || !Ours(name)) {
            return Refuse(statement, "a policy on a table that is not this one");
        }
        return {Action::Run, {}};
    }
    if (at.Word("rule")) {
        return Refuse(statement, "a rule, which can act on other tables whenever this one is used");
    }
    return Refuse(statement, kForeign);
}

DumpGate::Verdict DumpGate::CreateTable(const SqlStatement& statement, Cursor& at) {
    Name name;
    if (at.Word("if") || !at.Qualified(name)) return Refuse(statement, kForeign);
    // CREATE TABLE ... AS runs a query.
    if (at.HasWordOutsideParentheses("as")) return Refuse(statement, kForeign);
    Name parent;
    Cursor partitionOf(at);
    const bool attached = partitionOf.SeekWord("partition") && partitionOf.Word("of") && partitionOf.Qualified(parent);
    if (!created_) {
        if (name != target_) {
            return Refuse(statement, "the dump holds the table " + Shown(name) + ", not " + Shown(target_) +
                                         " that the path names");
        }
        created_ = true;
        kind_ = Kind::Table;
        return {Action::Create, {}};
    }
    if (kind_ == Kind::View) return Refuse(statement, "a table besides the view the path names");
    if (Ours(name) || sequences_.count(name) != 0) return Refuse(statement, "a table created twice");
    if (attached && !Ours(parent)) return Refuse(statement, "a partition of a table that is not this one");
    tables_[name] = attached ? parent : Name();
    return {Action::Run, {}};
}

DumpGate::Verdict DumpGate::AlterTable(const SqlStatement& statement, Cursor& at) {
    Name name;
    if (at.Word("if")) return Refuse(statement, kForeign);
    at.Word("only");
    if (!at.Qualified(name)) return Refuse(statement, kForeign);
    if (at.HasCommaOutsideParentheses()) return Refuse(statement, "more than one change in one ALTER TABLE");
    std::string word;
    if (at.Word("owner")) {
        if (at.Word("to") && at.Name(word) && at.End() && OursOrSequence(name)) return {Action::Run, {}};
        return Refuse(statement, "sets the owner of a relation that is not this one");
    }
    if (at.Word("attach")) {
        Name partition;
        if (!at.Word("partition") || !at.Qualified(partition)) return Refuse(statement, kForeign);
        // The relation joins its parent as it was dumped; any other table
        // must be one this dump created, attached to a table of its own.
        if (partition == target_) return {Action::Run, {}};
        const auto created = tables_.find(partition);
        if (created == tables_.end() || !Ours(name)) {
            return Refuse(statement, "attaches a table that this dump did not create");
        }
        created->second = name;
        return {Action::Run, {}};
    }
    if (!Ours(name)) return Refuse(statement, "changes a table that is not this one");
    if (at.Word("alter")) {
        at.Word("column");
        if (!at.Name(word)) return Refuse(statement, kForeign);
        return AlterColumn(statement, at);
    }
    if (at.Word("add")) {
        std::string constraint;
        if (!at.Word("constraint") || !at.Name(constraint)) return Refuse(statement, kForeign);
        if (at.HasWordOutsideParentheses("foreign")) {
            foreignKeys_.insert(constraint);
            return {Action::ForeignKey, {}};
        }
        if (at.HasWordOutsideParentheses("primary") || at.HasWordOutsideParentheses("unique") ||
            at.HasWordOutsideParentheses("exclude")) {
            indexes_.insert({name.first, constraint});
        }
        return {Action::Run, {}};
    }
    if (at.Word("replica")) {
        if (at.Word("identity")) return {Action::Run, {}};
        return Refuse(statement, kForeign);
    }
    if (at.Word("cluster")) {
        if (at.Word("on") && at.Name(word) && at.End()) return {Action::Run, {}};
        return Refuse(statement, kForeign);
    }
    const bool force = at.Word("force") || (at.Word("no") && at.Word("force"));
    if (force || at.Word("enable") || at.Word("disable")) {
        if (at.Word("row") && at.Word("level") && at.Word("security") && at.End()) return {Action::Run, {}};
        if (!force) {
            if (!at.Word("always")) at.Word("replica");
            if (at.Word("trigger") && at.Name(word) && at.End()) return {Action::Run, {}};
        }
        return Refuse(statement, kForeign);
    }
    if ((at.Word("set") || at.Word("reset")) && at.Group() && at.End()) return {Action::Run, {}};
    return Refuse(statement, kForeign);
}

DumpGate::Verdict DumpGate::AlterColumn(const SqlStatement& statement, Cursor& at) {
    if (at.Word("set")) {
        if (at.Word("default") || at.Word("statistics") || at.Word("storage") || at.Word("compression") ||
            (at.Word("not") && at.Word("null") && at.End()) || (at.Group() && at.End())) {
            return {Action::Run, {}};
        }
        return Refuse(statement, kForeign);
    }
    if (at.Word("reset")) {
        if (at.Group() && at.End()) return {Action::Run, {}};
        return Refuse(statement, kForeign);
    }
    if (at.Word("drop")) {
        if (at.Word("default") && at.End()) return {Action::Run, {}};
        return Refuse(statement, kForeign);
    }
    if (at.Word("add") && at.Word("generated") && (at.Word("always") || (at.Word("by") && at.Word("default"))) &&
        at.Word("as") && at.Word("identity")) {
        Cursor options(at);
        if (!at.End() && !(at.Group() && at.End())) return Refuse(statement, kForeign);
        Name sequence;
        if (options.SeekWord("sequence") || (options.Symbol('(') && options.Word("sequence"))) {
            if (!options.Word("name") || !options.Qualified(sequence)) return Refuse(statement, kForeign);
            if (Ours(sequence) || !sequences_.emplace(sequence, true).second) {
                return Refuse(statement, "a sequence created twice");
            }
        }
        return {Action::Run, {}};
    }
    return Refuse(statement, kForeign);
}

DumpGate::Verdict DumpGate::AlterIndex(const SqlStatement& statement, Cursor& at) {
    Name index, partition;
    std::string column;
    if (!at.Qualified(index)) return Refuse(statement, kForeign);
    if (at.Word("attach")) {
        // The parent index belongs to the parent table; the one attached
        // must be this dump's own.
        if (at.Word("partition") && at.Qualified(partition) && at.End() && indexes_.count(partition) != 0) {
            return {Action::Run, {}};
        }
        return Refuse(statement, "attaches an index that this dump did not create");
    }
    if (indexes_.count(index) == 0) return Refuse(statement, "changes an index that this dump did not create");
    if (at.Word("alter")) {
        at.Word("column");
        if (at.NumberToken() && at.Word("set") && at.Word("statistics") && at.NumberToken() && at.End()) {
            return {Action::Run, {}};
        }
        return Refuse(statement, kForeign);
    }
    if ((at.Word("set") || at.Word("reset")) && at.Group() && at.End()) return {Action::Run, {}};
    return Refuse(statement, kForeign);
}

DumpGate::Verdict DumpGate::AlterSequence(const SqlStatement& statement, Cursor& at) {
    Name sequence, table;
    if (at.Qualified(sequence) && at.Word("owned") && at.Word("by") && at.ColumnOf(table) && at.End()) {
        const auto created = sequences_.find(sequence);
        if (created == sequences_.end()) return Refuse(statement, "a sequence that this dump did not create");
        if (!Ours(table)) return Refuse(statement, "a sequence owned by a table that is not this one");
        created->second = true;
        return {Action::Run, {}};
    }
    return Refuse(statement, kForeign);
}

// COMMENT ON ... IS and SECURITY LABEL [FOR provider] ON ... IS.
DumpGate::Verdict DumpGate::Comment(const SqlStatement& statement, Cursor& at) {
    std::string word;
    if (at.Word("security")) {
        if (!at.Word("label")) return Refuse(statement, kForeign);
        if (at.Word("for") && !at.Name(word)) return Refuse(statement, kForeign);
    } else {
        at.Word("comment");
    }
    if (!at.Word("on")) return Refuse(statement, kForeign);
    Name name;
    bool known = false;
    Action action = Action::Run;
    if (at.Word("table") || at.Word("view")) {
        known = at.Qualified(name) && Ours(name);
    } else if (at.Word("column")) {
        known = at.ColumnOf(name) && Ours(name);
    } else if (at.Word("index")) {
        known = at.Qualified(name) && indexes_.count(name) != 0;
    } else if (at.Word("sequence")) {
        known = at.Qualified(name) && sequences_.count(name) != 0;
    } else if (at.Word("constraint")) {
        known = at.Name(word) && at.Word("on") && at.Qualified(name) && Ours(name);
        if (foreignKeys_.count(word) != 0) action = Action::ForeignKey;
    } else if (at.Word("trigger") || at.Word("policy")) {
        known = at.Name(word) && at.Word("on") && at.Qualified(name) && Ours(name);
    }
    if (!known) return Refuse(statement, "a comment or label on an object that is not this table's");
    if (!at.IsTextAtEnd()) return Refuse(statement, kForeign);
    return {action, {}};
}

DumpGate::Verdict DumpGate::Grant(const SqlStatement& statement, Cursor& at) {
    const bool grant = at.Word("grant");
    if (!grant) at.Word("revoke");
    Name name;
    if (!at.SeekWord("on") || at.Word("all")) return Refuse(statement, kForeign);
    if (!at.Word("table")) at.Word("sequence");
    if (!at.Qualified(name) || !at.Word(grant ? "to" : "from")) {
        return Refuse(statement, "a grant on something that is not a table or a sequence");
    }
    if (!OursOrSequence(name)) return Refuse(statement, "a grant on a relation that is not this one");
    return {Action::Run, {}};
}

DumpGate::Verdict DumpGate::Copy(const SqlStatement& statement, Cursor& at) {
    Name name;
    at.Word("copy");
    if (!at.Qualified(name)) return Refuse(statement, "COPY of something that is not a table");
    if (at.Peek() != nullptr && at.Peek()->IsSymbol('(') && !at.Group()) return Refuse(statement, kForeign);
    if (!at.Word("from") || !at.Word("stdin") || !at.End()) {
        return Refuse(statement, "COPY from anywhere but the dump itself");
    }
    if (!Ours(name)) return Refuse(statement, "rows of a table that is not this one");
    return {Action::Copy, {}};
}

std::string DumpGate::Unfinished() const {
    if (!created_) return "the dump creates no table";
    if (authorization_) return "the dump ends under another role's authorization";
    for (const auto& table : tables_) {
        // Up the chain of parents to the relation itself.
        Name at = table.first;
        std::size_t steps = 0;
        while (at != target_ && steps++ <= tables_.size()) {
            const auto found = tables_.find(at);
            if (found == tables_.end() || found->second.first.empty()) {
                return "the dump creates the table " + Shown(table.first) + " and does not attach it as a partition of " +
                       Shown(target_);
            }
            at = found->second;
        }
        if (at != target_) return "the dump's partitions of " + Shown(target_) + " form a cycle";
    }
    for (const auto& sequence : sequences_) {
        if (!sequence.second) {
            return "the dump creates the sequence " + Shown(sequence.first) + ", which no column of " +
                   Shown(target_) + " owns";
        }
    }
    return std::string();
}
