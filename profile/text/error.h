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

}  // namespace brimtick
