#pragma once

#include <stdexcept>
#include <string>

namespace brimtick {

// Every failure of the writer: a message meant for the user, already naming
// what went wrong ("cannot write notes.pnid: Permission denied").
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A refusal that comes from what the file being edited holds ("line 3
// (...) is read differently by Windows and by Wine"); whoever edits the file
// puts its name in front.
class ContentError : public Error {
  public:
    using Error::Error;
};

// What EditFile throws once it has begun, but for what edit() throws: its
// message says itself whether anything was written.
class WriteError : public Error {
  public:
    using Error::Error;
};

// A refused write's message as every one ends: "...; nothing was written",
// unless it says so already.
inline std::string NothingWritten(const std::string& message) {
    if (message.find("nothing was written") != std::string::npos) return message;
    return message + "; nothing was written";
}

}  // namespace brimtick
