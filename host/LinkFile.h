#pragma once
#include <string>
#include <vector>

#include "frame/HostInterfaces.h"

// Link settings kept in a UTF-8 text file of "key=value" lines. Comments
// ("#") and blank lines are kept as they are. A value the plug-in sets (a
// renewed refresh token) is written back at once and atomically: a crash at
// any moment leaves either the old or the new file, never a torn one.
// Without a path the settings live in memory only.
class LinkFile final : public ILink {
public:
    LinkFile() = default;
    // Throws std::runtime_error when the file exists but cannot be read.
    explicit LinkFile(std::string path);

    bool GetValue(const wchar_t* key, std::wstring& value) override;
    void SetValue(const wchar_t* key, const std::wstring& value) override;

    // Set a value from the host itself (no write-back).
    void Put(const std::string& key, const std::string& value);
    bool Get(const std::string& key, std::string& value) const;
    // Writes the file now; throws std::runtime_error on failure.
    void Save() const;
    // False once a write-back failed: the caller must not report success.
    bool Healthy() const { return healthy_; }

private:
    struct Line {
        std::string text;  // the whole line when it holds no setting
        std::string key;
        std::string value;
        bool setting = false;
    };
    Line* Find(const std::string& key);
    const Line* Find(const std::string& key) const;
    void Assign(const std::string& key, const std::string& value);

    std::string path_;
    std::vector<Line> lines_;
    bool healthy_ = true;
};
