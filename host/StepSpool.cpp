/*
 * Stores planner steps as binary records in a temporary file and replays them in order. Writer and
 * Reader must handle the fields in the same order, because a record carries no tags and no total
 * length. Write and Read share one stream, whose position rests at the end of the data between
 * calls. The first failure clears good_, and from then on both turn away at once.
 */
#include "host/StepSpool.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// The file is read back by the process that wrote it: plain native bytes.
class Writer {
public:
    explicit Writer(std::FILE* file) : file_(file) {}
    template <typename Number>
    void operator()(const Number& value) {
        // After one failed write the short circuit skips the rest, so a single Ok() at the end
        // covers the whole record.
        ok_ = ok_ && std::fwrite(&value, sizeof value, 1, file_) == 1;
    }
    template <typename Chars>
    void Text(const Chars& text) {
        (*this)(static_cast<std::uint64_t>(text.size()));
        // The stored length counts characters, not bytes: with a 4-byte wchar_t, a wide text of 3
        // stores 3 and then 12 bytes.
        if (!text.empty()) ok_ = ok_ && std::fwrite(text.data(), sizeof text[0], text.size(), file_) == text.size();
    }
    void Attributes(const std::optional<CFileAttributes>& attributes);
    bool Ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

class Reader {
public:
    explicit Reader(std::FILE* file) : file_(file) {}
    template <typename Number>
    void operator()(Number& value) {
        ok_ = ok_ && std::fread(&value, sizeof value, 1, file_) == 1;
    }
    template <typename Chars>
    void Text(Chars& text) {
        std::uint64_t size = 0;
        (*this)(size);
        if (!ok_) return;
        text.resize(size);
        if (size != 0) ok_ = std::fread(text.data(), sizeof text[0], size, file_) == size;
    }
    void Attributes(std::optional<CFileAttributes>& attributes);
    bool Ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// The fields of the attributes, one list for both ways.
template <typename Stream, typename Attributes>
void AttributeFields(Stream& stream, Attributes& attributes) {
    stream(attributes.CreationTime);
    stream(attributes.AccessTime);
    stream(attributes.ModificationTime);
    stream(attributes.Size);
    stream(attributes.Attributes);
    stream(attributes.ValidFields);
    stream.Text(attributes.Text1);
    stream.Text(attributes.Text2);
}

void Writer::Attributes(const std::optional<CFileAttributes>& attributes) {
    (*this)(static_cast<std::uint8_t>(attributes.has_value()));
    if (attributes) AttributeFields(*this, *attributes);
}

void Reader::Attributes(std::optional<CFileAttributes>& attributes) {
    std::uint8_t present = 0;
    (*this)(present);
    // Read reuses one step for all records, so an absent value must clear what the previous record
    // left.
    attributes.reset();
    if (!ok_ || present == 0) return;
    AttributeFields(*this, attributes.emplace());
}

}  // namespace

StepSpool::~StepSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

void StepSpool::Write(const PlanStep& step) {
    if (!good_) return;
    if (file_ == nullptr) {
        std::string name = folder_ + "/plan-XXXXXX";
        // mkstemp writes the real name into the buffer, and the unlink needs that name.
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            good_ = false;
            return;
        }
        ::unlink(name.c_str());
        file_ = ::fdopen(fd, "w+b");
        // Without a stream nothing else owns the descriptor, so it is closed by hand.
        if (file_ == nullptr) {
            ::close(fd);
            good_ = false;
            return;
        }
    }
    Writer out(file_);
    out(static_cast<std::uint8_t>(step.action));
    out(static_cast<std::uint8_t>(step.folder));
    out(static_cast<std::uint8_t>(step.sourceUnusable));
    out.Text(step.path);
    out.Text(step.why);
    out.Attributes(step.source);
    out.Attributes(step.target);
    // After a record cut short, Read refuses the file instead of parsing half a step.
    good_ = out.Ok();
}

bool StepSpool::Read(const std::function<bool(const PlanStep&)>& each) {
    if (!good_) return false;
    if (file_ == nullptr) return true;
    // The position marks the end of the last record here, so it bounds the loop below.
    const long end = std::ftell(file_);
    if (end < 0 || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return good_ = false;
    Reader in(file_);
    // `each` must not call Write or Clear on this spool: both would disturb the stream being read.
    PlanStep step;
    while (in.Ok() && std::ftell(file_) < end) {
        std::uint8_t action = 0, folder = 0, unusable = 0;
        in(action);
        in(folder);
        in(unusable);
        in.Text(step.path);
        in.Text(step.why);
        in.Attributes(step.source);
        in.Attributes(step.target);
        if (!in.Ok()) break;
        step.action = static_cast<PlanStep::Action>(action);
        step.folder = folder != 0;
        step.sourceUnusable = static_cast<TreeEntry::Unusable>(unusable);
        // Stopping early is no failure: Ok() still holds, so Read can return true.
        if (!each(step)) break;
    }
    const bool read = in.Ok();
    // Later steps go after the earlier ones.
    if (std::fseek(file_, 0, SEEK_END) != 0) good_ = false;
    return read && good_;
}

bool StepSpool::Flush() {
    if (good_ && file_ != nullptr && std::fflush(file_) != 0) good_ = false;
    return good_;
}

void StepSpool::Clear() {
    if (file_ != nullptr) std::fclose(file_);
    // The next Write makes a new file, but good_ is left alone, so an earlier failure outlasts
    // Clear.
    file_ = nullptr;
}
