#pragma once
#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

// Owners of libpq objects, so that every way out of an operation closes its
// connection and frees its results.
struct PgConnFinish {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct PgResultClear {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnection = std::unique_ptr<PGconn, PgConnFinish>;
using PgResult = std::unique_ptr<PGresult, PgResultClear>;

// Runs one statement; `values` become $1, $2, ... as text parameters so that
// they never take part in the statement's syntax.
PgResult Execute(PGconn* conn, const std::string& sql, const std::vector<std::string>& values = {});

// A name quoted as an SQL identifier by libpq; empty when libpq refuses it
// (the connection's error text then says why).
std::string QuoteIdentifier(PGconn* conn, const std::string& name);

bool HasStatus(const PgResult& result, ExecStatusType status);

// The connection's error text, one entry per non-empty line.
std::vector<std::string> ErrorLines(PGconn* conn);

// SQLSTATE of a failed statement ("" when there is none).
std::string ResultState(const PgResult& result);
// The DETAIL text of a failed statement ("" when there is none).
std::string ResultDetail(const PgResult& result);

extern const char* const kDependentObjectsStillExist;
