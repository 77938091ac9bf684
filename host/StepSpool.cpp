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
    void Put(Number value) {
        ok_ = ok_ && std::fwrite(&value, sizeof value, 1, file_) == 1;
    }
    template <typename Text>
    void PutText(const Text& text) {
        Put<std::uint64_t>(text.size());
        if (!text.empty()) ok_ = ok_ && std::fwrite(text.data(), sizeof text[0], text.size(), file_) == text.size();
    }
    void PutAttributes(const std::optional<CFileAttributes>& attributes) {
        Put<std::uint8_t>(attributes.has_value());
        if (!attributes) return;
        Put(attributes->CreationTime);
        Put(attributes->AccessTime);
        Put(attributes->ModificationTime);
        Put(attributes->Size);
        Put(attributes->Attributes);
        Put(attributes->ValidFields);
        PutText(attributes->Text1);
        PutText(attributes->Text2);
    }
    bool Ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

class Reader {
public:
    explicit Reader(std::FILE* file) : file_(file) {}
    template <typename Number>
    void Get(Number& value) {
        ok_ = ok_ && std::fread(&value, sizeof value, 1, file_) == 1;
    }
    template <typename Text>
    void GetText(Text& text) {
        std::uint64_t size = 0;
        Get(size);
        if (!ok_) return;
        text.resize(size);
        if (size != 0) ok_ = std::fread(text.data(), sizeof text[0], size, file_) == size;
    }
    void GetAttributes(std::optional<CFileAttributes>& attributes) {
        std::uint8_t present = 0;
        Get(present);
        attributes.reset();
        if (!ok_ || present == 0) return;
        attributes.emplace();
        Get(attributes->CreationTime);
        Get(attributes->AccessTime);
        Get(attributes->ModificationTime);
        Get(attributes->Size);
        Get(attributes->Attributes);
        Get(attributes->ValidFields);
        GetText(attributes->Text1);
        GetText(attributes->Text2);
    }
    bool Ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

}  // namespace

StepSpool::~StepSpool() {
    if (file_ != nullptr) std::fclose(file_);
}

void StepSpool::Write(const PlanStep& step) {
    if (!good_) return;
    if (file_ == nullptr) {
        std::string name = folder_ + "/plan-XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            good_ = false;
            return;
        }
        ::unlink(name.c_str());
        file_ = ::fdopen(fd, "w+b");
        if (file_ == nullptr) {
            ::close(fd);
            good_ = false;
            return;
        }
    }
    Writer out(file_);
    out.Put(static_cast<std::uint8_t>(step.action));
    out.Put<std::uint8_t>(step.folder);
    out.Put(static_cast<std::uint8_t>(step.sourceUnusable));
    out.PutText(step.path);
    out.PutText(step.why);
    out.PutAttributes(step.source);
    out.PutAttributes(step.target);
    good_ = out.Ok();
}

bool StepSpool::Read(const std::function<bool(const PlanStep&)>& each) {
    if (!good_) return false;
    if (file_ == nullptr) return true;
    const long end = std::ftell(file_);
    if (end < 0 || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return good_ = false;
    Reader in(file_);
    PlanStep step;
    while (in.Ok() && std::ftell(file_) < end) {
        std::uint8_t action = 0, folder = 0, unusable = 0;
        in.Get(action);
        in.Get(folder);
        in.Get(unusable);
        in.GetText(step.path);
        in.GetText(step.why);
        in.GetAttributes(step.source);
        in.GetAttributes(step.target);
        if (!in.Ok()) break;
        step.action = static_cast<PlanStep::Action>(action);
        step.folder = folder != 0;
        step.sourceUnusable = static_cast<TreeEntry::Unusable>(unusable);
        if (!each(step)) break;
    }
    const bool read = in.Ok();
    // Later steps go after the earlier ones.
    if (std::fseek(file_, 0, SEEK_END) != 0) good_ = false;
    return read && good_;
}

void StepSpool::Clear() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}
