#pragma once
#include <exception>
#include <string>

// The failure of a tool process, with the text that describes it.
class PGException : public std::exception {
public:
    explicit PGException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
