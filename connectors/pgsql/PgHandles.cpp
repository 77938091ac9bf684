#include "PgHandles.h"

#include "OxelLib/Strings.h"

PgResult Execute(PGconn* conn, const std::string& sql, const std::vector<std::string>& values) {
    std::vector<const char*> params;
    params.reserve(values.size());
    for (const auto& value : values) params.push_back(value.c_str());
    return PgResult(PQexecParams(conn, sql.c_str(), static_cast<int>(params.size()), nullptr, params.data(), nullptr,
                                 nullptr, 0));
}

std::string QuoteIdentifier(PGconn* conn, const std::string& name) {
    char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
    if (quoted == nullptr) return std::string();
    std::string result(quoted);
    PQfreemem(quoted);
    return result;
}

bool HasStatus(const PgResult& result, ExecStatusType status) {
    return result != nullptr && PQresultStatus(result.get()) == status;
}

std::vector<std::string> ErrorLines(PGconn* conn) {
    std::vector<std::string> lines;
    for (auto& line : OxelLib::strings::Split(PQerrorMessage(conn), "\n")) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

const char* const kDependentObjectsStillExist = "2BP01";

namespace {

std::string Field(const PgResult& result, int field) {
    const char* text = result ? PQresultErrorField(result.get(), field) : nullptr;
    return text != nullptr ? text : std::string();
}

}  // namespace

std::string ResultState(const PgResult& result) { return Field(result, PG_DIAG_SQLSTATE); }

std::string ResultDetail(const PgResult& result) { return Field(result, PG_DIAG_MESSAGE_DETAIL); }
