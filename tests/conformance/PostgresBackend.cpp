// A PostgreSQL server of the test program's own. Folders are databases and
// schemas, entries are tables; a table's content is what pg_dump makes of it.
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "Backend.h"
#include "OxelLib/Strings.h"
#include "ThrowawayCluster.h"

namespace conformance {
namespace {

// Samples are made here and dumped, never in a database under test.
const char* const kSamples = "conformance_samples";

struct TablePath {
    std::string database, schema, table;
};

TablePath Split(const std::wstring& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : OxelLib::strings::WstrToUTF8(path) + "\\") {
        if (c != '\\' && c != '/') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(part);
            part.clear();
        }
    }
    parts.resize(3);
    return {parts[0], parts[1], parts[2]};
}

std::wstring Wide(const std::string& text) { return OxelLib::strings::UTF8toWstr(text); }

std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

class PostgresBackend final : public Backend {
public:
    void Start() override {
        cluster_ = std::make_unique<ThrowawayCluster>();
        cluster_->Sql("postgres", std::string("CREATE DATABASE ") + kSamples);
    }

    void Stop() override { cluster_.reset(); }

    // Every test works in databases of its own.
    void Reset() override {}

    LinkSettings Link() override {
        return {{L"LinkModifTime", L"1"},
                {L"Host", L"127.0.0.1"},
                {L"Port", Wide(cluster_->Port())},
                {L"User", Wide(ThrowawayCluster::User())},
                {L"Password", Wide(cluster_->Password())}};
    }

    std::wstring FreshFolder() override { return Wide(NewDatabase()) + L"\\public"; }

    std::wstring FreshTreeRoot() override { return Wide(NewName()); }

    std::wstring MissingFolder(const std::wstring& fresh) override {
        return Wide(Split(fresh).database) + L"\\absent_schema";
    }

    // A database: only whole databases are folders that can be deleted.
    std::wstring NonEmptyFolder(const std::wstring&) override {
        const std::string database = NewDatabase();
        CreateTable(database, {database, "public", "a"}, 100, 1);
        CreateTable(database, {database, "second", "b"}, 100, 2);
        return Wide(database);
    }

    std::string Sample(const std::wstring& path, std::size_t size, unsigned seed) override {
        TablePath table = Split(path);
        table.database = kSamples;
        CreateTable(kSamples, table, size, seed);
        const std::string dump = Dump(table);
        cluster_->Sql(kSamples, "DROP TABLE " + Quoted(table.schema) + "." + Quoted(table.table));
        return dump;
    }

    void SeedEntry(const std::wstring& path, std::size_t size, unsigned seed) override {
        const TablePath table = Split(path);
        CreateTable(table.database, table, size, seed);
    }

    std::string StoredContent(const std::wstring& path) override { return Dump(Split(path)); }

    std::string Comparable(const std::string& content) const override { return WithoutRestrictKey(content); }

private:
    std::string NewName() { return "conformance_" + std::to_string(::getpid()) + "_" + std::to_string(++databases_); }

    std::string NewDatabase() {
        const std::string name = NewName();
        cluster_->Sql("postgres", "CREATE DATABASE " + Quoted(name));
        return name;
    }

    // Rows of about 100 bytes in a dump, with text that needs escaping.
    void CreateTable(const std::string& database, const TablePath& table, std::size_t size, unsigned seed) const {
        const std::string name = Quoted(table.schema) + "." + Quoted(table.table);
        const std::string rows = std::to_string(std::max<std::size_t>(1, size / 100));
        cluster_->Sql(database, "SET client_min_messages TO warning; CREATE SCHEMA IF NOT EXISTS " + Quoted(table.schema) + "; CREATE TABLE " + name +
                                    " (id integer PRIMARY KEY, note text); INSERT INTO " + name +
                                    " SELECT g, md5((g * " + std::to_string(seed + 1) +
                                    ")::text) || E' \\\\ '' \\t' || repeat(chr(233), g % 30)"
                                    " FROM generate_series(1, " +
                                    rows + ") AS g");
    }

    std::string Dump(const TablePath& table) const {
        return cluster_->Dump(table.database, Quoted(table.schema) + "." + Quoted(table.table), "plain");
    }

    std::unique_ptr<ThrowawayCluster> cluster_;
    int databases_ = 0;
};

}  // namespace

std::unique_ptr<Backend> MakePostgresBackend() { return std::make_unique<PostgresBackend>(); }

}  // namespace conformance
