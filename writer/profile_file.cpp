// Replacing a profile file: one loop for every platform, over the primitives
// of file_system.h.
//
// The steps, in order, and what each one guards against:
//
//  1. Follow symbolic links to the file itself. Renaming over the link would
//     turn it into a plain file and leave the real one unchanged. On Linux
//     each link is followed by us, a name at a time without letting the
//     system follow one, and only where the kernel's protected_symlinks
//     would (whatever that switch says): in a sticky folder anyone may write
//     in, another user's link could point at any file of ours. From here on
//     a link in the way was put there since, and is refused, not followed.
//  2. Lock the folder. Brimtick's own writers (the window, brimtick-cli, any
//     number of them) take turns, so none of them loses another's update.
//  3. Remove temporary files of ours that a killed writer left: under the
//     lock no live writer of ours has one.
//  4. Open the file without blocking, and refuse anything that is not a
//     regular file before opening it (a pipe would hang every writer behind
//     our lock, a device would be read forever or replaced), and anything a
//     replace would harm: a read-only file, or a file with hard links (the
//     other names would keep the old content).
//  5. Read it whole and compute the new content. What the edit refuses
//     (a name the readers cannot find again) leaves the file untouched.
//  6. Write the new content to a temporary file in the same folder, created
//     owner-only, so that a crash at any moment leaves the old file or the
//     new one, never a torn one.
//  7. Give the temporary file the owner, group, permissions, access control
//     list and extended attributes of the old file; when any of them cannot
//     be kept, stop: who may read or write the file never changes silently.
//     Only what differs is changed, since some file systems (FAT through
//     FUSE) can change nothing. A new file gets what any program's new file
//     gets there: the folder's default access control list, or the umask.
//  8. Flush it to the disk and close it, checking both: a failed write is
//     often reported only there.
//  9. Check that the file is still the one read in step 5. Another program
//     that saved it meanwhile would otherwise lose its change: start again
//     from step 4 with its version, a few times at most.
// 10. Rename the temporary file over the file (on Windows ReplaceFileW, which
//     keeps its attributes and access rights; a file held open by another
//     program is retried for a moment), then flush the folder so that the
//     rename itself survives a crash.
//
// What remains: a program that does not take our lock and writes between
// steps 9 and 10, or writes later through a handle it opened before step 10,
// loses that change. No replace can prevent that without the other
// program's help.

#include "profile_file.h"

#include "error.h"
#include "file_system.h"

namespace brimtick {

namespace {

using fsys::Path;

bool IsOurTemporary(std::string_view entry, std::string_view prefix) {
    // "." NAME "." DIGITS ".tmp", as TempFile names them.
    if (!entry.starts_with(prefix) || !entry.ends_with(".tmp")) return false;
    const std::string_view digits = entry.substr(prefix.size(), entry.size() - prefix.size() - 4);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

void RemoveStaleTemporaries(const Path& folder, const std::string& name) {
    const std::string prefix = "." + name + ".";
    for (const auto& entry : fsys::NamesStartingWith(folder, prefix)) {
        if (IsOurTemporary(entry, prefix)) fsys::RemoveQuietly(fsys::Join(folder, entry));
    }
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path) {
    const auto file =
        fsys::ExistingFile::Open(fsys::FollowLinks(fsys::PathOf(path)), fsys::Purpose::kRead);
    if (!file) return std::nullopt;
    return file->ReadAll();
}

void EditFile(const std::string& path, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path));  // 1
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    fsys::FolderLock lock(folder);         // 2
    RemoveStaleTemporaries(folder, name);  // 3
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        const auto old = fsys::ExistingFile::Open(target, fsys::Purpose::kReplace);  // 4
        const std::string bytes = old ? old->ReadAll() : std::string();              // 5
        NewContent updated;
        try {
            updated = edit(bytes);
        } catch (const ContentError& e) {
            throw Error(name + " " + e.what() + "; nothing was written");
        }
        fsys::TempFile temp(folder, name);  // 6
        temp.Write(updated.chunks);
        temp.TakeAccessOf(old.get(), name);  // 7
        temp.Commit();                       // 8
        if (options.before_replace) options.before_replace();
        const auto now = fsys::IdentityOf(target);  // 9
        if (old ? now != old->identity() : now.has_value()) continue;
        temp.Replace(target, old != nullptr);  // 10
        lock.Sync();
        return;
    }
    throw Error(name + " kept changing while it was being written; nothing was written");
}

void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options) {
    const std::vector<ProfileEdit> edits = {{section, key, FormatStructValue(bytes)}};
    EditFile(
        path, [&edits](std::string_view old) { return SpliceProfileValues(old, edits); }, options);
}

}  // namespace brimtick
