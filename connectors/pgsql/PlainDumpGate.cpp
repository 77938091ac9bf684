#include "PlainDumpGate.h"

#include <algorithm>
#include <cstring>

#include "SqlText.h"

namespace {

constexpr std::size_t kHeaderLimit = 1 << 20;
constexpr std::size_t kHeldLimit = 4096;
constexpr std::size_t kHeadKeep = 64;
constexpr std::size_t kTailKeep = 16;
const char kUnrestrict[] = "\\unrestrict";
constexpr std::size_t kUnrestrictLength = sizeof kUnrestrict - 1;
const char kClosingLine[] = "-- PostgreSQL database dump complete";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, const char* suffix) {
    const std::size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

// A line without its line feed and carriage return.
std::string Bare(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

bool HoldsUnrestrict(const std::string& text) { return text.find(kUnrestrict) != std::string::npos; }

// "\unrestrict" in `data`, or across the border with the bytes before it.
bool HoldsUnrestrict(const std::string& before, const char* data, std::size_t size) {
    if (::memmem(data, size, kUnrestrict, kUnrestrictLength) != nullptr) return true;
    const std::size_t keep = before.size() < kUnrestrictLength ? before.size() : kUnrestrictLength - 1;
    std::string border = before.substr(before.size() - keep);
    border.append(data, size < kUnrestrictLength ? size : kUnrestrictLength - 1);
    return HoldsUnrestrict(border);
}

const char* const kMetaCommand = "the dump holds a psql meta-command, which a restore never runs: ";

}  // namespace

PlainDumpGate::PlainDumpGate(std::string schema, std::string table)
    : schema_(std::move(schema)), table_(std::move(table)) {}

bool PlainDumpGate::Refuse(std::string why) {
    phase_ = Phase::Refused;
    refusal_ = std::move(why);
    return false;
}

bool PlainDumpGate::Feed(const char* data, std::size_t size, Pieces& out) {
    if (!released_.empty()) std::string().swap(released_);
    switch (phase_) {
        case Phase::Header:
            return HeaderBytes(data, size, out);
        case Phase::Body:
            return BodyBytes(data, size, out);
        case Phase::Refused:
            break;
    }
    return false;
}

bool PlainDumpGate::HeaderBytes(const char* data, std::size_t size, Pieces& out) {
    header_.append(data, size);
    if (StartsWith(header_, "PGDMP")) {
        return Refuse("this is a custom archive, not a plain SQL dump (BackupFormat CUSTOM restores it)");
    }
    const int verdict = JudgeHeader();
    if (verdict < 0) return false;
    if (verdict == 0) {
        if (header_.size() > kHeaderLimit) {
            return Refuse("the first MiB of the dump holds no CREATE TABLE: this is not a table dump by pg_dump");
        }
        return true;
    }
    phase_ = Phase::Body;
    // What was judged, then the rest as the start of the body.
    released_ = passed_ + header_.substr(judged_);
    const std::size_t judged = passed_.size();
    std::string().swap(header_);
    std::string().swap(passed_);
    if (judged > 0) out.push_back({released_.data(), judged});
    return BodyBytes(released_.data() + judged, released_.size() - judged, out);
}

int PlainDumpGate::JudgeHeader() {
    for (;;) {
        const std::size_t end = header_.find('\n', judged_);
        if (end == std::string::npos) return 0;
        const std::string line = Bare(header_.substr(judged_, end - judged_));
        if (!inSetting_ && (StartsWith(line, "CREATE TABLE ") || StartsWith(line, "CREATE UNLOGGED TABLE "))) {
            return JudgeCreateTable(judged_);
        }
        bool keep = true;
        if (!JudgeHeaderLine(line, keep)) return -1;
        if (keep) passed_.append(header_, judged_, end + 1 - judged_);
        judged_ = end + 1;
    }
}

// `keep` turns false for the dump's own "\restrict KEY" line.
bool PlainDumpGate::JudgeHeaderLine(const std::string& line, bool& keep) {
    if (HoldsUnrestrict(line) || (!line.empty() && line.front() == '\\' && !StartsWith(line, "\\restrict "))) {
        return Refuse(std::string(kMetaCommand) + Excerpt(line));
    }
    if (inSetting_) {
        inSetting_ = !EndsWith(line, ";");
        return true;
    }
    if (line.empty() || StartsWith(line, "--")) return true;
    if (StartsWith(line, "\\restrict ")) {
        if (!key_.empty()) return Refuse(std::string(kMetaCommand) + Excerpt(line));
        key_ = line.substr(std::strlen("\\restrict "));
        keep = false;
        return !key_.empty() || Refuse("the dump's \\restrict line holds no key");
    }
    if (StartsWith(line, "SET ") || StartsWith(line, "SELECT pg_catalog.set_config(")) {
        inSetting_ = !EndsWith(line, ";");
        return true;
    }
    return Refuse("the dump does not begin like a table dump by pg_dump: its first statement is not a CREATE TABLE: " +
                  Excerpt(line));
}

// Reads the qualified name after CREATE [UNLOGGED] TABLE, which may run
// over several lines when a quoted name holds a line feed.
int PlainDumpGate::JudgeCreateTable(std::size_t start) {
    std::size_t at = header_.find(" TABLE ", start) + std::strlen(" TABLE ");
    std::string names[2];
    for (int part = 0; part < 2; ++part) {
        const int read = ReadIdentifier(header_, at, names[part]);
        if (read == 0) return 0;
        if (read < 0) {
            Refuse("the table name of the dump's CREATE TABLE cannot be read: " + Excerpt(header_.substr(start)));
            return -1;
        }
        if (part == 0) {
            if (at >= header_.size()) return 0;
            if (header_[at] != '.') {
                Refuse("the dump's CREATE TABLE names no schema: " + Excerpt(header_.substr(start)));
                return -1;
            }
            ++at;
        }
    }
    if (at >= header_.size()) return 0;
    if (names[0] != schema_ || names[1] != table_) {
        Refuse("the dump holds the table " + QualifiedName(names[0], names[1]) + ", not " +
               QualifiedName(schema_, table_) + " that the path names");
        return -1;
    }
    return 1;
}

// The start and the end of one line, without its line break: enough to tell
// what the line is without keeping a long line whole.
struct PlainDumpGate::LineEnds {
    const char* head;
    std::size_t headLength;
    const char* tail;
    std::size_t tailLength;
    bool whole;  // head holds all of the line

    bool Is(const char* text) const {
        return whole && headLength == std::strlen(text) && std::memcmp(head, text, headLength) == 0;
    }
    bool Empty() const { return whole && headLength == 0; }
    bool StartsWith(const char* text) const {
        const std::size_t length = std::strlen(text);
        return headLength >= length && std::memcmp(head, text, length) == 0;
    }
    bool EndsWith(const char* text) const {
        const std::size_t length = std::strlen(text);
        return tailLength >= length && std::memcmp(tail + tailLength - length, text, length) == 0;
    }
};

namespace {

std::size_t WithoutBreak(const char* line, std::size_t length) {
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
    return length;
}

}  // namespace

PlainDumpGate::LineEnds PlainDumpGate::EndsOf(const char* line, std::size_t length) {
    length = WithoutBreak(line, length);
    const std::size_t tail = std::min(length, kTailKeep);
    return {line, std::min(length, kHeadKeep), line + length - tail, tail, length <= kHeadKeep};
}

// A line that began in an earlier chunk: its first and last bytes were kept.
void PlainDumpGate::Keep(const char* piece, std::size_t length) {
    if (head_.size() < kHeadKeep + 2) head_.append(piece, std::min(length, kHeadKeep + 2 - head_.size()));
    tail_.append(piece, length);
    if (tail_.size() > kTailKeep + 2) tail_.erase(0, tail_.size() - (kTailKeep + 2));
    lineLength_ += length;
}

PlainDumpGate::LineEnds PlainDumpGate::KeptEnds() const {
    const std::size_t tail = WithoutBreak(tail_.data(), tail_.size());
    const std::size_t length = lineLength_ - (tail_.size() - tail);
    const std::size_t tailLength = std::min(tail, kTailKeep);
    return {head_.data(), std::min(length, kHeadKeep), tail_.data() + tail - tailLength, tailLength,
            length <= kHeadKeep};
}

bool PlainDumpGate::BodyBytes(const char* data, std::size_t size, Pieces& out) {
    // One search of the whole piece first: lines are looked at one by one
    // for "\unrestrict" only when the piece holds it.
    const bool suspicious = HoldsUnrestrict(border_, data, size);
    if (size >= kUnrestrictLength) {
        border_.assign(data + size - kUnrestrictLength, kUnrestrictLength);
    } else {
        border_.append(data, size);
        if (border_.size() > kUnrestrictLength) border_.erase(0, border_.size() - kUnrestrictLength);
    }
    std::size_t passed = 0;  // bytes before this one have gone to `out` or are held
    std::size_t at = 0;
    while (at < size) {
        if (atLineStart_ && inData_ && !suspicious) {
            const std::size_t next = SkipRows(data, size, at);
            if (next != at) {
                at = next;
                continue;
            }
        }
        if (atLineStart_) {
            atLineStart_ = false;
            holding_ = !inData_ && data[at] == '\\';
            held_.clear();
            head_.clear();
            tail_.clear();
            lineLength_ = 0;
            if (holding_) {
                if (at > passed) out.push_back({data + passed, at - passed});
                passed = at;
            }
        }
        const void* feed = std::memchr(data + at, '\n', size - at);
        const std::size_t end = feed != nullptr ? static_cast<const char*>(feed) - data + 1 : size;
        const char* piece = data + at;
        const std::size_t length = end - at;
        if (holding_) {
            held_.append(piece, length);
            if (held_.size() > kHeldLimit) return Refuse(std::string(kMetaCommand) + Excerpt(held_));
            passed = end;
        } else if (suspicious && HoldsUnrestrict(tail_, piece, length)) {
            return Refuse("the dump holds the text \\unrestrict, which psql would take for a command: " +
                          Excerpt(head_ + std::string(piece, length)));
        }
        at = end;
        if (feed == nullptr) {
            if (!holding_) Keep(piece, length);
            break;
        }
        atLineStart_ = true;
        if (holding_) {
            if (!EndOfHeldLine()) return false;
        } else if (lineLength_ == 0) {
            Classify(EndsOf(piece, length));
        } else {
            Keep(piece, length);
            Classify(KeptEnds());
        }
    }
    if (!holding_ && size > passed) out.push_back({data + passed, size - passed});
    return true;
}

// Rows are most of a dump: whole rows are passed over without a look at
// each, up to the next line that starts with "\." (perhaps the end of the
// data) or the last line break of the piece.
std::size_t PlainDumpGate::SkipRows(const char* data, std::size_t size, std::size_t at) const {
    const char* from = data + at;
    const std::size_t left = size - at;
    if (from[0] == '\\') return at;
    const void* marker = ::memmem(from, left, "\n\\.", 3);
    if (marker != nullptr) return static_cast<std::size_t>(static_cast<const char*>(marker) - data) + 1;
    const void* last = ::memrchr(from, '\n', left);
    return last != nullptr ? static_cast<std::size_t>(static_cast<const char*>(last) - data) + 1 : at;
}

// A line that starts with a backslash outside COPY data: a psql
// meta-command, of which only the dump's closing \unrestrict may pass (and
// goes no further: psql runs under the plug-in's own key).
bool PlainDumpGate::EndOfHeldLine() {
    const std::string line = Bare(held_);
    if (closing_ && !key_.empty() && line == "\\unrestrict " + key_) {
        complete_ = true;
        return true;
    }
    return Refuse(std::string(kMetaCommand) + Excerpt(line));
}

void PlainDumpGate::Classify(const LineEnds& line) {
    if (inData_) {
        if (line.Is("\\.")) inData_ = false;
        return;
    }
    if (closing_ && !line.Empty() && !line.StartsWith("--")) {
        closing_ = false;
        complete_ = false;
    }
    if (copyStatement_ || line.StartsWith("COPY ")) {
        copyStatement_ = !line.EndsWith(";");
        inData_ = !copyStatement_ && line.EndsWith(" FROM stdin;");
        return;
    }
    if (line.Is(kClosingLine)) {
        closing_ = true;
        complete_ = key_.empty();
    }
}

bool PlainDumpGate::Finish(Pieces& out) {
    if (phase_ == Phase::Header) {
        if (header_.empty()) return Refuse("the dump is empty");
        if (header_.back() != '\n') header_ += '\n';
        const int verdict = JudgeHeader();
        if (verdict < 0) return false;
        if (verdict == 0) return Refuse("the dump ends before the CREATE TABLE of " + QualifiedName(schema_, table_));
        if (!HeaderBytes("", 0, out)) return false;
    }
    if (phase_ == Phase::Refused) return false;
    if (!atLineStart_) {
        atLineStart_ = true;
        if (holding_) {
            if (!EndOfHeldLine()) return false;
        } else {
            Classify(KeptEnds());
        }
    }
    finished_ = true;
    return true;
}

bool PlainDumpGate::Complete() const {
    return finished_ && phase_ == Phase::Body && complete_ && !inData_ && !copyStatement_;
}
