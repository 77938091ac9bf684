/*
 * Quotes and reads SQL identifiers, and cuts dump text down for messages. Nothing here keeps
 * state; ReadIdentifier moves the caller's position only when it returns 1.
 */
#include "SqlText.h"

std::string QuoteSqlIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) {
        // The inner quote is doubled, so a"b becomes "a""b" and cannot end the identifier early.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string QualifiedName(const std::string& schema, const std::string& table) {
    return QuoteSqlIdentifier(schema) + "." + QuoteSqlIdentifier(table);
}

int ReadIdentifier(const std::string& text, std::size_t& at, std::string& name) {
    name.clear();
    if (at >= text.size()) return 0;
    if (text[at] == '"') {
        std::size_t from = at + 1;
        for (;;) {
            const std::size_t quote = text.find('"', from);
            // A quote that is the last byte also gives 0, because the next byte could be a second
            // quote that continues the name.
            if (quote == std::string::npos || quote + 1 >= text.size()) return 0;
            name.append(text, from, quote - from);
            if (text[quote + 1] != '"') {
                at = quote + 1;
                return name.empty() ? -1 : 1;
            }
            name += '"';
            from = quote + 2;
        }
    }
    std::size_t end = at;
    for (; end < text.size(); ++end) {
        const unsigned char c = static_cast<unsigned char>(text[end]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        // Digits and '$' count only after the first character; bytes from 0x80 up pass as letters,
        // unfolded.
        if (!letter && !(end > at && ((c >= '0' && c <= '9') || c == '$'))) break;
        name += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    }
    if (end == text.size()) return 0;
    if (end == at) return -1;
    at = end;
    return 1;
}

std::string Excerpt(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size() && shown.size() < 60; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        shown += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    }
    // 61 bytes come out as 60 and "...".
    return text.size() > shown.size() ? shown + "..." : shown;
}
