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

// What a command was about to do with the file, for the words of a refusal.
enum class StoreUse { kWrite, kRead };

// Throws Error naming both files when VirtualStoreCopy finds a copy: which
// of the two the note manager uses depends on how Windows runs it, so
// writing or reading either one may not be what the user sees. When the
// file itself is missing, the message says that the copy is all there is,
// rather than let the caller offer to create the file.
void RefuseVirtualStoreCopy(const std::string& path, StoreUse use = StoreUse::kWrite);

}  // namespace brimtick
