#include "ArchiveToc.h"

#include <cstdint>

namespace {

// Archive format versions as pg_dump numbers them (major, minor, revision).
constexpr int Version(int major, int minor) { return (major << 16) | (minor << 8); }
// Oldest and newest layout read here: pg_dump 9.6 to 16.
constexpr int kOldest = Version(1, 12);
constexpr int kNewest = Version(1, 15);
constexpr std::int64_t kLongestText = 64 << 20;
constexpr std::int64_t kMostEntries = 1000000;

// Thrown when the bytes end before the table of contents does.
struct NeedMore {};
struct Bad {
    std::string what;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    unsigned char Byte() {
        if (at_ >= bytes_.size()) throw NeedMore();
        return static_cast<unsigned char>(bytes_[at_++]);
    }
    // A sign byte, then intSize bytes, least significant first.
    std::int64_t Int() {
        const bool negative = Byte() != 0;
        std::uint64_t value = 0;
        for (int i = 0; i < intSize_; ++i) value |= static_cast<std::uint64_t>(Byte()) << (8 * i);
        if (value > static_cast<std::uint64_t>(INT64_MAX)) throw Bad{"an integer out of range"};
        return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    }
    // A length, then the bytes; a negative length is a missing text.
    bool Text(std::string& text) {
        const std::int64_t length = Int();
        if (length < 0) return false;
        if (length > kLongestText) throw Bad{"a text longer than 64 MiB in the table of contents"};
        if (bytes_.size() - at_ < static_cast<std::size_t>(length)) throw NeedMore();
        text.assign(bytes_, at_, static_cast<std::size_t>(length));
        at_ += static_cast<std::size_t>(length);
        return true;
    }
    std::string Text() {
        std::string text;
        Text(text);
        return text;
    }
    void Skip(int count) {
        for (int i = 0; i < count; ++i) Byte();
    }
    void SetIntSize(int size) {
        if (size < 1 || size > 8) throw Bad{"an integer size of " + std::to_string(size) + " bytes"};
        intSize_ = size;
    }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
    int intSize_ = 4;
};

void ReadToc(Reader& in, ArchiveToc& toc) {
    if (in.Byte() != 'P' || in.Byte() != 'G' || in.Byte() != 'D' || in.Byte() != 'M' || in.Byte() != 'P') {
        throw Bad{"this is not a custom archive of pg_dump"};
    }
    const int major = in.Byte();
    const int minor = in.Byte();
    const int version = Version(major, minor) | in.Byte();
    if (version < kOldest || version >= Version(1, 16)) {
        throw Bad{"the archive's format version " + std::to_string(major) + "." + std::to_string(minor) +
                  " is not one this plug-in reads (1.12 to 1.15)"};
    }
    in.SetIntSize(in.Byte());
    const int offsetSize = in.Byte();
    if (in.Byte() != 1) throw Bad{"the archive is not in the custom format"};
    if (version >= kNewest) {
        in.Byte();  // compression algorithm
    } else {
        in.Int();  // compression level
    }
    for (int i = 0; i < 7; ++i) in.Int();  // creation time
    in.Text();                              // database name
    in.Text();                              // server version
    in.Text();                              // pg_dump version
    const std::int64_t count = in.Int();
    if (count < 0 || count > kMostEntries) throw Bad{"an impossible number of entries"};
    for (std::int64_t i = 0; i < count; ++i) {
        ArchiveEntry entry;
        in.Int();   // dump id
        in.Int();   // has data
        in.Text();  // catalogue table oid
        in.Text();  // object oid
        in.Text(entry.tag);
        in.Text(entry.desc);
        in.Int();   // section
        in.Text();  // definition
        in.Text();  // drop statement
        in.Text();  // COPY statement
        in.Text(entry.schema);
        in.Text();  // tablespace
        if (version >= Version(1, 14)) in.Text();  // table access method
        in.Text();                                 // owner
        in.Text();                                 // "with oids"
        std::string dependency;
        while (in.Text(dependency)) {
        }
        in.Skip(1 + offsetSize);  // where the entry's data lies
        toc.entries.push_back(std::move(entry));
    }
}

}  // namespace

TocRead ReadArchiveToc(const std::string& bytes, ArchiveToc& toc, std::string& problem) {
    toc.entries.clear();
    Reader in(bytes);
    try {
        ReadToc(in, toc);
        return TocRead::Done;
    } catch (const NeedMore&) {
        return TocRead::NeedMore;
    } catch (const Bad& bad) {
        problem = bad.what;
        return TocRead::Bad;
    }
}
