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
