/*
 * Cuts a plain-text PostgreSQL dump, fed in pieces of any size, into SQL statements with their
 * tokens and into raw COPY rows, and hands both to an SqlScriptEvents receiver in script order.
 * Feed drives a state machine byte by byte through Step, but gives the bytes to FeedData while
 * COPY rows last. The state and the partly built token, statement or end line outlive a call, so a
 * piece may end anywhere. A refusal, or a receiver that returns false during Feed, ends the
 * reading for good. After the last piece, Finish settles what lacked a line break, and Complete
 * then judges the whole.
 */
#include "SqlScript.h"

#include <algorithm>
#include <cstring>

#include "SqlText.h"

namespace {

const char kClosingComment[] = "-- PostgreSQL database dump complete";
constexpr std::size_t kLongestComment = 64;
constexpr std::size_t kLongestFraming = 4096;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u >= 0x80;
}
bool IsWordPart(char c) { return IsLetter(c) || IsDigit(c) || c == '$'; }
bool IsTagPart(char c) { return IsLetter(c) || IsDigit(c); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A line of COPY data that starts with `probe`: 1 when it is the end line
// "\." (`length` then covers it with its line break), 0 when more bytes
// are needed to tell, -1 when it is a row.
int EndLine(const std::string& probe, std::size_t& length) {
    // A piece that ends inside the marker must not decide early: "\.\r" gives 0, since only the
    // next byte tells the end line "\.\r\n" (length 4) from a row. "\.x" gives -1 at its third
    // byte.
    if (probe.empty()) return 0;
    if (probe[0] != '\\') return -1;
    if (probe.size() < 2) return 0;
    if (probe[1] != '.') return -1;
    if (probe.size() < 3) return 0;
    if (probe[2] == '\n') {
        length = 3;
        return 1;
    }
    if (probe[2] != '\r') return -1;
    if (probe.size() < 4) return 0;
    if (probe[3] != '\n') return -1;
    length = 4;
    return 1;
}

}  // namespace

bool IsCopyFromStdin(const SqlStatement& statement) {
    const auto& t = statement.tokens;
    // The last two tokens must be FROM stdin, so a COPY with options after stdin does not match.
    // The size test comes first because a lone ";" is a statement without tokens.
    return t.size() >= 3 && t.front().IsWord("copy") && t[t.size() - 2].IsWord("from") && t.back().IsWord("stdin");
}

bool SqlScript::Refuse(std::string why) {
    refusal_ = std::move(why) + " (line " + std::to_string(line_) + ")";
    return false;
}

void SqlScript::StartToken(SqlToken::Kind kind) {
    token_.kind = kind;
    token_.value.clear();
    inToken_ = true;
}

void SqlScript::EndToken() {
    if (!inToken_) return;
    statement_.tokens.push_back(std::move(token_));
    token_ = SqlToken{SqlToken::Kind::Symbol, {}};
    inToken_ = false;
}

bool SqlScript::Feed(const char* data, std::size_t size, SqlScriptEvents& events) {
    if (!refusal_.empty() || stopped_) return false;
    std::size_t at = 0;
    while (at < size) {
        // COPY rows bypass Step: FeedData scans them in bulk and moves at itself. It can leave the
        // Data state halfway through the piece, so the state is tested again on each round.
        if (state_ == State::Data) {
            if (!FeedData(data, size, at, events)) return false;
            continue;
        }
        if (!Step(data[at++], events)) return false;
    }
    return true;
}

// Takes one byte. In the loop below, return means the byte is used up, and continue means that the
// new state must look at the same byte again: in "a;" the ';' ends the word and is then read by
// Space as the end of the statement.
bool SqlScript::Step(char c, SqlScriptEvents& events) {
    if (inStatement_) {
        // Added once, before the loop, so a second look at the byte cannot store it twice.
        // Comments inside a statement stay in its text but yield no tokens.
        statement_.text += c;
        if (statement_.text.size() > kLongestStatement) return Refuse("a statement longer than 16 MiB");
    }
    const bool newline = c == '\n';
    if (newline) ++line_;
    for (;;) {
        switch (state_) {
            case State::Between:
                if (IsSpace(c)) {
                    if (newline) atLineStart_ = true;
                    return true;
                }
                if (c == '-' || c == '/') {
                    state_ = c == '-' ? State::Dash : State::Slash;
                    return true;
                }
                if (c == '\\') {
                    framing_.assign(1, c);
                    state_ = State::Framing;
                    return true;
                }
                // The byte was not stored above because no statement was open, so it is passed as
                // the first text. Space then looks at it again to make its token.
                BeginStatement(std::string(1, c));
                state_ = State::Space;
                continue;

            case State::Space:
                if (IsSpace(c)) return true;
                // A semicolon inside parentheses, as between the actions of CREATE RULE ... DO (a;
                // b), does not end the statement and becomes a symbol token.
                if (c == ';' && parens_ == 0) return EndStatement(events);
                if (c == '-' || c == '/') {
                    state_ = c == '-' ? State::Dash : State::Slash;
                    return true;
                }
                if (c == '\'') {
                    StartToken(SqlToken::Kind::String);
                    quoteReturn_ = State::String;
                    state_ = State::String;
                    return true;
                }
                if (c == '"') {
                    StartToken(SqlToken::Kind::QuotedName);
                    state_ = State::QuotedName;
                    return true;
                }
                if (c == '$') {
                    state_ = State::DollarStart;
                    return true;
                }
                if (c == '\\') return Refuse("a backslash outside quoted text, which psql would take for a command");
                if (IsDigit(c)) {
                    StartToken(SqlToken::Kind::Number);
                    token_.value += c;
                    state_ = State::Number;
                    return true;
                }
                if (IsLetter(c)) {
                    StartToken(SqlToken::Kind::Word);
                    token_.value += Lower(c);
                    state_ = State::Word;
                    return true;
                }
                if (c == '(') ++parens_;
                if (c == ')' && parens_ > 0) --parens_;
                StartToken(SqlToken::Kind::Symbol);
                token_.value += c;
                EndToken();
                return true;

            case State::Word:
                if (IsWordPart(c)) {
                    token_.value += Lower(c);
                    return true;
                }
                // A single letter right before the quote is part of the string: the token starts
                // over as OtherString, and its value keeps prefix and quotes, such as b'01'. Only
                // e'...' has backslash escapes, hence the separate state to return to after a
                // doubled quote.
                if (c == '\'' && token_.value.size() == 1) {
                    const char prefix = token_.value[0];
                    if (prefix == 'e' || prefix == 'b' || prefix == 'x' || prefix == 'n') {
                        StartToken(SqlToken::Kind::OtherString);
                        token_.value.assign(1, prefix);
                        token_.value += '\'';
                        quoteReturn_ = prefix == 'e' ? State::EString : State::String;
                        state_ = quoteReturn_;
                        return true;
                    }
                }
                if (c == '&' && token_.value == "u") {
                    state_ = State::UnicodePrefix;
                    return true;
                }
                EndToken();
                state_ = State::Space;
                continue;

            case State::Number:
                // Also finishes a parameter such as $1. A signed exponent is split: 1e-5 becomes
                // the number 1e, the symbol '-' and the number 5, while the statement's text stays
                // whole.
                if (IsWordPart(c) || c == '.') {
                    token_.value += c;
                    return true;
                }
                EndToken();
                state_ = State::Space;
                continue;

            case State::Dash:
            case State::Slash: {
                const char first = state_ == State::Dash ? '-' : '/';
                if ((first == '-' && c == '-') || (first == '/' && c == '*')) {
                    afterComment_ = inStatement_ ? State::Space : State::Between;
                    commentAtLineStart_ = !inStatement_ && atLineStart_;
                    if (first == '-') {
                        commentLine_ = "--";
                        state_ = State::LineComment;
                    } else {
                        blockDepth_ = 1;
                        state_ = State::BlockComment;
                    }
                    return true;
                }
                // An operator character, perhaps the first of a statement.
                if (!inStatement_) {
                    // Neither byte is in the text yet, since no statement was open when they came.
                    // The first gets its token below, and Space reads c next.
                    BeginStatement(std::string(1, first));
                    statement_.text += c;
                }
                StartToken(SqlToken::Kind::Symbol);
                token_.value += first;
                EndToken();
                state_ = State::Space;
                continue;
            }

            case State::LineComment:
                if (c == '\n' || c == '\r') {
                    if (afterComment_ == State::Between) {
                        JudgeComment();
                        atLineStart_ = newline;
                    }
                    state_ = afterComment_;
                    return true;
                }
                // Stops growing just past the limit. The closing comment has 36 characters, so a
                // cut line cannot equal it.
                if (commentLine_.size() <= kLongestComment) commentLine_ += c;
                return true;

            case State::BlockComment:
                if (c == '*') state_ = State::BlockStar;
                if (c == '/') state_ = State::BlockSlash;
                return true;

            case State::BlockStar:
                if (c == '*') return true;
                if (c == '/') {
                    state_ = --blockDepth_ == 0 ? afterComment_ : State::BlockComment;
                    if (state_ == State::Between) atLineStart_ = false;
                    return true;
                }
                state_ = State::BlockComment;
                continue;

            case State::BlockSlash:
                if (c == '*') {
                    ++blockDepth_;
                    state_ = State::BlockComment;
                    return true;
                }
                state_ = State::BlockComment;
                continue;

            case State::String:
            case State::EString:
                if (c == '\'') {
                    state_ = State::StringQuote;
                    return true;
                }
                // In e'...' the byte after a backslash is taken unseen, so \' does not end the
                // string; the value keeps the escape undecoded. In a plain string a backslash is
                // ordinary text, as with standard_conforming_strings on.
                if (c == '\\' && state_ == State::EString) state_ = State::EStringEscape;
                token_.value += c;
                return true;

            case State::EStringEscape:
                token_.value += c;
                state_ = State::EString;
                return true;

            // A quote ends the string only if no second quote follows: 'it''s' gives the value
            // it's. The byte that shows the end belongs to what comes next, so it is read again.
            case State::StringQuote:
                if (c == '\'') {
                    token_.value += c;
                    state_ = quoteReturn_;
                    return true;
                }
                if (token_.kind == SqlToken::Kind::OtherString) token_.value += '\'';
                EndToken();
                state_ = State::Space;
                continue;

            case State::QuotedName:
                if (c == '"') {
                    state_ = State::QuotedNameQuote;
                    return true;
                }
                token_.value += c;
                return true;

            case State::QuotedNameQuote:
                if (c == '"') {
                    token_.value += c;
                    state_ = State::QuotedName;
                    return true;
                }
                if (token_.value.empty()) return Refuse("an empty quoted name");
                EndToken();
                state_ = State::Space;
                continue;

            // The word "u" is still open here. A quote turns it into a Unicode string or name,
            // whose escapes stay undecoded in the value.
            case State::UnicodePrefix:
                if (c == '\'' || c == '"') {
                    const bool name = c == '"';
                    StartToken(name ? SqlToken::Kind::UnicodeName : SqlToken::Kind::OtherString);
                    if (!name) token_.value = "u&'";
                    quoteReturn_ = State::String;
                    state_ = name ? State::QuotedName : State::String;
                    return true;
                }
                // The word "u", then the operator '&'.
                EndToken();
                StartToken(SqlToken::Kind::Symbol);
                token_.value = "&";
                EndToken();
                state_ = State::Space;
                continue;

            case State::DollarStart:
                if (IsDigit(c)) {
                    StartToken(SqlToken::Kind::Param);
                    token_.value = "$";
                    token_.value += c;
                    state_ = State::Number;
                    return true;
                }
                if (c == '$') {
                    dollarTag_.clear();
                    StartToken(SqlToken::Kind::DollarString);
                    state_ = State::Dollar;
                    return true;
                }
                if (IsLetter(c)) {
                    dollarTag_.assign(1, c);
                    state_ = State::DollarTag;
                    return true;
                }
                return Refuse("a '$' that starts no quoted text");

            case State::DollarTag:
                if (IsTagPart(c)) {
                    dollarTag_ += c;
                    return true;
                }
                if (c == '$') {
                    StartToken(SqlToken::Kind::DollarString);
                    state_ = State::Dollar;
                    return true;
                }
                return Refuse("a '$' that starts no quoted text");

            case State::Dollar:
                if (c == '$') {
                    dollarMatched_ = 0;
                    state_ = State::DollarClose;
                    return true;
                }
                token_.value += c;
                return true;

            case State::DollarClose:
                // Compares byte by byte with the tag. With the tag a, the text x$b$a$ goes: '$'
                // may close, b does not match, so '$' is put back and b read as text; then "$a$"
                // matches whole and the value is x$b.
                if (dollarMatched_ < dollarTag_.size() && c == dollarTag_[dollarMatched_]) {
                    ++dollarMatched_;
                    return true;
                }
                if (dollarMatched_ == dollarTag_.size() && c == '$') {
                    EndToken();
                    state_ = State::Space;
                    return true;
                }
                // Not the closing delimiter: what was taken for it is text.
                token_.value += '$';
                token_.value.append(dollarTag_, 0, dollarMatched_);
                dollarMatched_ = 0;
                // This '$' may itself start the closing delimiter, so the state stays: with the
                // tag a, "$$a$" is one '$' of text and then the end.
                if (c == '$') return true;
                state_ = State::Dollar;
                continue;

            case State::Framing:
                if (newline) {
                    state_ = State::Between;
                    atLineStart_ = true;
                    return EndFraming();
                }
                framing_ += c;
                if (framing_.size() > kLongestFraming) {
                    return Refuse("the dump holds a psql meta-command, which a restore never runs: " + Excerpt(framing_));
                }
                return true;

            case State::CopyLineRest:
                if (newline) {
                    state_ = State::Data;
                    dataLineStart_ = true;
                    return true;
                }
                if (IsSpace(c)) return true;
                return Refuse("text after COPY ... FROM stdin; on its line");

            case State::Data:
                return true;  // FeedData reads the rows
        }
    }
}

void SqlScript::BeginStatement(std::string text) {
    statement_.text = std::move(text);
    statement_.tokens.clear();
    statement_.line = line_;
    parens_ = 0;
    inStatement_ = true;
    // A statement after the closing comment does not stop the reading, but the flag makes Complete
    // false.
    if (closing_) afterEnd_ = true;
}

bool SqlScript::EndStatement(SqlScriptEvents& events) {
    EndToken();
    inStatement_ = false;
    statementSeen_ = true;
    atLineStart_ = false;
    const bool copy = IsCopyFromStdin(statement_);
    // The state is set before the receiver is called. statement_ is overwritten when the next
    // statement begins, so its contents last no longer than that.
    state_ = copy ? State::CopyLineRest : State::Between;
    if (!events.OnStatement(statement_)) {
        stopped_ = true;
        return false;
    }
    return true;
}

void SqlScript::JudgeComment() {
    std::string line = commentLine_;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Comments inside statements are not judged, and the same words in a dollar-quoted body are
    // text, so neither can pass for the end of the dump.
    if (commentAtLineStart_ && line == kClosingComment) closing_ = true;
}

bool SqlScript::EndFraming() {
    std::string line = framing_;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    static const char kRestrict[] = "\\restrict ";
    static const char kUnrestrict[] = "\\unrestrict ";
    // Accepted once, before the first statement and the closing comment. Trailing blanks are cut
    // off above, so a line with no key no longer matches the prefix, which ends in a blank, and is
    // refused.
    if (line.compare(0, sizeof kRestrict - 1, kRestrict) == 0 && !statementSeen_ && key_.empty() && !closing_) {
        key_ = line.substr(sizeof kRestrict - 1);
        if (!key_.empty()) return true;
    } else if (line.compare(0, sizeof kUnrestrict - 1, kUnrestrict) == 0 && closing_ && !key_.empty() &&
               !unrestricted_ && line.substr(sizeof kUnrestrict - 1) == key_) {
        unrestricted_ = true;
        return true;
    }
    return Refuse("the dump holds a psql meta-command, which a restore never runs: " + Excerpt(line));
}

// Passes rows on undecoded until the end line. heldMarker_ has bytes of earlier pieces that may
// begin an end line: taken from their piece, but not yet given to the receiver.
bool SqlScript::FeedData(const char* data, std::size_t size, std::size_t& at, SqlScriptEvents& events) {
    while (at < size) {
        if (dataLineStart_) {
            // The line that starts here may be the end line "\.".
            std::string probe = heldMarker_;
            // EndLine decides by the fourth byte at the latest, so at most three bytes are held
            // and the difference stays positive.
            const std::size_t take = std::min(size - at, 4 - probe.size());
            probe.append(data + at, take);
            std::size_t length = 0;
            const int verdict = EndLine(probe, length);
            if (verdict == 0) {
                heldMarker_ = std::move(probe);
                at += take;
                return true;
            }
            if (verdict == 1) {
                // length covers the held bytes too, which came from earlier pieces. With "\" held
                // and ".\n" next, length is 3 and at moves by 2.
                at += length - heldMarker_.size();
                heldMarker_.clear();
                ++line_;
                return EndOfData(events);
            }
            dataLineStart_ = false;
            // The line is a row after all. What was held must go out first to keep the bytes in
            // order; the new bytes in the probe are still ahead of at and follow below.
            if (!heldMarker_.empty()) {
                const std::string held = std::move(heldMarker_);
                heldMarker_.clear();
                if (!events.OnCopyData(held.data(), held.size())) {
                    stopped_ = true;
                    return false;
                }
            }
        }
        // Rows up to the next line that starts with "\.", or to the last
        // line break of the piece when it ends with what may begin one.
        const char* from = data + at;
        const std::size_t left = size - at;
        std::size_t rows = left;
        // The search includes the line break, so "\." in the middle of a row is passed over. A row
        // such as "\.x" is found too; EndLine tells it from the end line in the next round.
        const void* marker = ::memmem(from, left, "\n\\.", 3);
        if (marker != nullptr) {
            rows = static_cast<std::size_t>(static_cast<const char*>(marker) - from) + 1;
            dataLineStart_ = true;
        } else if (from[left - 1] == '\n') {
            dataLineStart_ = true;
        } else if (left >= 2 && from[left - 1] == '\\' && from[left - 2] == '\n') {
            // The backslash stays for the next round, which holds it back: for "1\n\" left is 3,
            // and only "1\n" goes out.
            rows = left - 1;
            dataLineStart_ = true;
        }
        // Held bytes never contain '\n', so they need no count of their own.
        line_ += static_cast<std::size_t>(std::count(from, from + rows, '\n'));
        if (rows > 0 && !events.OnCopyData(from, rows)) {
            stopped_ = true;
            return false;
        }
        at += rows;
    }
    return true;
}

bool SqlScript::EndOfData(SqlScriptEvents& events) {
    state_ = State::Between;
    atLineStart_ = true;
    dataLineStart_ = true;
    if (!events.OnCopyEnd()) {
        stopped_ = true;
        return false;
    }
    return true;
}

// Call it after the last Feed; Complete is false until then. A true result does not mean that the
// dump is complete: input that ends inside a statement also gives true.
bool SqlScript::Finish(SqlScriptEvents& events) {
    if (!refusal_.empty() || stopped_) return false;
    if (finished_) return true;
    finished_ = true;
    switch (state_) {
        case State::Data: {
            std::size_t length = 0;
            // The last line may lack its line break. One is added for the test, so a held "\." or
            // "\.\r" still counts as the end line.
            const std::string probe = heldMarker_ + "\n";
            if (!heldMarker_.empty() && (heldMarker_ == "\\." || heldMarker_ == "\\.\r") &&
                EndLine(probe, length) == 1) {
                heldMarker_.clear();
                return EndOfData(events);
            }
            // Other held bytes are row text. state_ stays Data, which makes Complete false.
            if (!heldMarker_.empty()) {
                const std::string held = std::move(heldMarker_);
                heldMarker_.clear();
                if (!events.OnCopyData(held.data(), held.size())) return false;
            }
            return true;  // ends inside the rows: not complete
        }
        case State::Framing:
            // Set first because Complete needs Between; the line is then judged as if its break
            // had come.
            state_ = State::Between;
            return EndFraming();
        case State::LineComment:
            if (afterComment_ == State::Between) {
                JudgeComment();
                state_ = State::Between;
            }
            return true;
        case State::Dash:
        case State::Slash:
            // A lone '-' or '/' at the end counts as the start of a statement, and an open
            // statement makes Complete false.
            if (!inStatement_) BeginStatement(state_ == State::Dash ? "-" : "/");
            return true;
        default:
            return true;
    }
}

bool SqlScript::Complete() const {
    return finished_ && refusal_.empty() && !stopped_ && state_ == State::Between && !inStatement_ && closing_ &&
           !afterEnd_ && (key_.empty() || unrestricted_);
}
