#pragma once
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "frame/HostInterfaces.h"

// Link settings kept in a UTF-8 text file of "key=value" lines (a byte
// order mark at its start is accepted and kept). Comments ("#") and blank
// lines are kept as they are. A value the plug-in sets (a renewed refresh
// token) is written back at once and atomically: a crash at any moment
// leaves either the old or the new file, never a torn one. What is written
// is the file's own contents with the plug-in's changes: values given for
// one run (Override) are never stored. Without a path the settings live in
// memory only. Every member may be called from several threads: the
// storage objects of parallel transfers share one link, and a plug-in may
// store a renewed token from a thread of its own.
class LinkFile final : public ILink {
public:
    enum class Locking { None, Exclusive };

    LinkFile() = default;
    // Reads the file; a missing file reads as empty (it is created on the
    // first write). With Locking::Exclusive the file is read under an
    // advisory lock held until this object is destroyed, waiting (with a
    // message) while another run holds it: a plug-in that rotates a refresh
    // token must not do so under another run's feet. Throws
    // std::runtime_error when the file exists but cannot be read.
    explicit LinkFile(std::string path, Locking locking = Locking::None);
    ~LinkFile();
    LinkFile(const LinkFile&) = delete;
    LinkFile& operator=(const LinkFile&) = delete;

    bool GetValue(const wchar_t* key, std::wstring& value) override;
    void SetValue(const wchar_t* key, const std::wstring& value) override;

    // A value for this run only: it hides the file's value, and is never
    // written back.
    void Override(const std::string& key, const std::string& value);
    // A value of the file itself, stored by the next Save (login).
    void Put(const std::string& key, const std::string& value);
    bool Get(const std::string& key, std::string& value) const;
    // Writes the file now; throws std::runtime_error on failure.
    void Save();
    // False once a write-back failed: the caller must not report success.
    bool Healthy() const { return healthy_.load(); }

    // Why a renewed setting could not be stored at `path` (its folder takes
    // no new file, or the path is not a regular file); empty when it could.
    static std::string WhyNotWritable(const std::string& path);

private:
    struct Line {
        std::string text;  // the whole line when it holds no setting
        std::string key;
        std::string value;
        bool setting = false;
    };
    void Parse(const std::string& contents);
    int LockExisting();
    Line* Find(const std::string& key);
    const Line* Find(const std::string& key) const;

    std::string path_;
    std::vector<Line> lines_;
    std::map<std::string, std::string> overrides_;
    bool byteOrderMark_ = false;
    std::atomic<bool> healthy_{true};
    // Recursive: SetValue stores through Put and Save.
    mutable std::recursive_mutex mutex_;
    bool locking_ = false;
    int lockFd_ = -1;  // the locked file; follows each Save
};
