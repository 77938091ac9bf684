#pragma once
#include <cstddef>
#include <string>
#include <vector>

// A plain SQL dump read the way the server reads it (with
// standard_conforming_strings on, which the restore session enforces): cut
// into statements, the rows of COPY data, and pg_dump's framing lines.
// Comments and blank space between statements go; nothing is executed here.
// Bytes arrive in pieces of any size and are judged alike whatever the cut.

struct SqlToken {
    enum class Kind {
        Word,         // a keyword or an unquoted name, folded to lower case
        QuotedName,   // "..." with "" undone
        UnicodeName,  // U&"..." (escapes not undone)
        String,       // '...' with '' undone
        OtherString,  // E'...', B'...', X'...', N'...', U&'...' (as written)
        DollarString, // $tag$...$tag$ (the body)
        Number,
        Param,        // $1
        Symbol,       // one character of punctuation or of an operator
    };
    Kind kind;
    std::string value;

    bool Is(Kind k, const char* text) const { return kind == k && value == text; }
    bool IsWord(const char* word) const { return Is(Kind::Word, word); }
    bool IsSymbol(char c) const { return kind == Kind::Symbol && value.size() == 1 && value[0] == c; }
};

struct SqlStatement {
    std::string text;              // from its first token to its ';'
    std::vector<SqlToken> tokens;  // without the ';'
    std::size_t line = 0;          // of its first token, counted from 1
};

// COPY ... FROM stdin: rows follow the statement, up to a line "\.".
bool IsCopyFromStdin(const SqlStatement& statement);

class SqlScriptEvents {
public:
    virtual ~SqlScriptEvents() = default;
    // Each returns false to stop the script; the handler keeps the reason.
    virtual bool OnStatement(const SqlStatement& statement) = 0;
    virtual bool OnCopyData(const char* data, std::size_t size) = 0;
    virtual bool OnCopyEnd() = 0;
};

class SqlScript {
public:
    static constexpr std::size_t kLongestStatement = 16 << 20;

    // False when the script is refused (Refusal() says why) or a handler
    // stopped it.
    bool Feed(const char* data, std::size_t size, SqlScriptEvents& events);
    // The input has ended.
    bool Finish(SqlScriptEvents& events);
    // After Finish: the script ended where pg_dump ends a dump: outside a
    // statement and outside COPY data, after the line "-- PostgreSQL
    // database dump complete" (and after "\unrestrict KEY" when it began
    // with "\restrict KEY"), with only blank and comment lines after that.
    bool Complete() const;
    // Why the script was refused; empty when it was not (or a handler stopped it).
    const std::string& Refusal() const { return refusal_; }
    // The line being read, counted from 1.
    std::size_t Line() const { return line_; }

private:
    enum class State {
        Between,       // no statement begun
        Space,         // in a statement, between tokens
        Word,
        Number,
        Dash,          // '-': a comment or an operator
        Slash,         // '/': a comment or an operator
        LineComment,
        BlockComment,
        BlockStar,
        BlockSlash,
        String,
        StringQuote,   // a quote inside a string: '' or its end
        EString,
        EStringEscape,
        QuotedName,
        QuotedNameQuote,
        UnicodePrefix, // the word "u" followed by '&'
        DollarStart,   // '$' seen
        DollarTag,
        Dollar,
        DollarClose,
        Framing,       // a line that starts with a backslash between statements
        CopyLineRest,  // after COPY ... FROM stdin; up to its line break
        Data,          // COPY data
    };

    bool Step(char c, SqlScriptEvents& events);
    bool Refuse(std::string why);
    void StartToken(SqlToken::Kind kind);
    void EndToken();
    void BeginStatement(std::string text);
    bool EndStatement(SqlScriptEvents& events);
    bool EndFraming();
    void JudgeComment();
    // COPY data from data[at]: hands rows on and finds their end line.
    bool FeedData(const char* data, std::size_t size, std::size_t& at, SqlScriptEvents& events);
    bool EndOfData(SqlScriptEvents& events);

    State state_ = State::Between;
    std::string refusal_;
    std::size_t line_ = 1;
    bool atLineStart_ = true;  // between statements: only blank space before on this line

    // The statement being read.
    SqlStatement statement_;
    SqlToken token_{SqlToken::Kind::Symbol, {}};
    bool inToken_ = false;
    bool inStatement_ = false;
    int parens_ = 0;
    State quoteReturn_ = State::String;  // where a doubled quote goes back to
    int blockDepth_ = 0;
    std::string dollarTag_;
    std::size_t dollarMatched_ = 0;
    State afterComment_ = State::Between;

    // Comments and framing lines between statements.
    std::string commentLine_;  // the start of a comment that began a line
    bool commentAtLineStart_ = false;
    std::string framing_;
    std::string key_;          // of "\restrict KEY"
    bool statementSeen_ = false;
    bool closing_ = false;     // after the closing comment
    bool unrestricted_ = false;
    bool afterEnd_ = false;    // a statement came after the closing lines

    // COPY data.
    bool dataLineStart_ = true;
    std::string heldMarker_;   // the start of a line that may be "\."
    bool finished_ = false;
    bool stopped_ = false;     // a handler stopped the script
};
