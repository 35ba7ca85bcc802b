#pragma once

// Windows' file virtualization: a 32-bit program that does not declare itself
// (no manifest asking for asInvoker) and writes under Program Files, Windows
// or ProgramData without the right to do so writes to a per-user copy in
// %LOCALAPPDATA%\VirtualStore instead, and from then on reads that copy too.
// Programs that are not virtualized read the original. Once both exist, a
// note manager and Brimtick may each be working on another file.

#include <optional>
#include <string>

namespace brimtick {

// The user's VirtualStore copy of the file at `path` (UTF-8), when `path`
// lies in a folder Windows virtualizes and such a copy exists; nullopt
// otherwise, and always on other systems. Never throws: a folder the system
// cannot name is taken as not virtualized.
std::optional<std::string> VirtualStoreCopy(const std::string& path);

// Throws Error naming both files when VirtualStoreCopy finds a copy: which
// of the two the note manager uses depends on how Windows runs it, so
// writing either one may change nothing the user sees.
void RefuseVirtualStoreCopy(const std::string& path);

}  // namespace brimtick
