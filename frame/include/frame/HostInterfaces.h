#pragma once
#include <cstdint>
#include <string>

// The host application's side of the plug-in boundary. Only the slots the
// plug-ins call are declared; their order is the binary interface.

namespace LogEvent {
enum ID : std::int32_t { Information = 0, ActionRequired = 1, Error = 2, Notice = 3 };
}

class ILog {
public:
    virtual void Write(LogEvent::ID severity, const wchar_t* text) = 0;

protected:
    ~ILog() = default;
};

class ILink {
public:
    // True when the link holds the key; the value is written only then.
    virtual bool GetValue(const wchar_t* key, std::wstring& value) = 0;
    virtual void SetValue(const wchar_t* key, const std::wstring& value) = 0;

protected:
    ~ILink() = default;
};
