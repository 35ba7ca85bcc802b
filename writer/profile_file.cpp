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
//  2. Lock the folder (a byte-range lock on its lock file, which Linux and
//     Windows honour alike). Brimtick's own writers (the window,
//     brimtick-cli, any number of them, on either system) take turns, so
//     none of them loses another's update. The wait is polled, so that it
//     has a bound and the caller hears of it.
//  3. Settle what a killed writer left: under the lock no live writer of
//     ours is halfway. First the file itself (on Windows, the old copy left
//     under the backup name while the file's name is empty goes back, see
//     step 10); then the temporary files. Without the lock, this would
//     remove the file a live writer is about to rename. No temporary goes
//     while the file itself is still missing, though: one may then be its
//     only copy (Wine's ReplaceFileW deletes the file before it moves ours
//     into its place, and Windows' can fail in between with error 1176).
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
//     (On Windows the temporary file is created with the old file's access
//     control list already, so it never allows more while it holds content.)
//     Only what differs is changed, since some file systems (FAT through
//     FUSE) can change nothing. A new file gets what any program's new file
//     gets there: the folder's default access control list, or the umask.
//  8. Flush it to the disk and close it, checking both: a failed write is
//     often reported only there.
//  9. Check that the file is still the one read in step 5. Another program
//     that saved it meanwhile would otherwise lose its change: start again
//     from step 4 with its version, a few times at most.
// 10. Rename the temporary file over the file, then flush the folder so
//     that the rename itself survives a crash. A file held open by another
//     program is retried for a moment; any other failure is reported at
//     once, since waiting cannot mend it.
//
//     On Windows the rename is ReplaceFileW, given a backup name in the
//     same folder for the old file; the backup is removed once the new file
//     is in place. ReplaceFileW may stop halfway, and Microsoft documents
//     what each such failure leaves:
//     - 1175 (ERROR_UNABLE_TO_REMOVE_REPLACED): both files keep their names.
//     - 1176 (ERROR_UNABLE_TO_MOVE_REPLACEMENT): with a backup name, both
//       files keep their names; without one, only the new file is left.
//     - 1177 (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2): the old file is under the
//       backup name, the new one under its own.
//     After any failure, before retrying or reporting, the file's name is
//     filled again from what is found on disk, not from the error code: the
//     backup goes back, or, when there is none or it cannot move, the new
//     file goes there. No copy is removed while the name is empty; when
//     neither can be put there, the message names the file that holds the
//     notes. We assume each rename is atomic, which Microsoft does not say;
//     ReplaceFileW is not documented to make them durable, so a crash just
//     after a replace may bring back the old file. A writer killed halfway
//     leaves the old file under the backup name: step 3 of the next writer
//     puts it back when the file's name is empty, and removes it otherwise.
//     The access control list, owner and group of the old file are set on
//     the temporary file in step 7, and ReplaceFileW is not asked to ignore
//     a failure to merge them, except on volumes that keep none (FAT).
//
// What remains: a program that does not take our lock and writes between
// steps 9 and 10, or writes later through a handle it opened before step 10,
// loses that change. No replace can prevent that without the other
// program's help.

#include "profile_file.h"

#include <chrono>
#include <thread>

#include "error.h"
#include "file_system.h"
#include "profile_codec.h"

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

// Short enough that a window waiting on it still paints smoothly.
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::string Duration(std::chrono::milliseconds time) {
    const auto ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

void Acquire(fsys::FolderLock& lock, const Path& folder, const LockWait& wait,
             const std::string& gave_up) {
    const auto start = std::chrono::steady_clock::now();
    while (!lock.TryLock()) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (waited >= wait.limit)
            throw Error("another writer kept the folder " + fsys::Shown(folder) + " locked for " +
                        Duration(wait.limit) + (gave_up.empty() ? "" : "; " + gave_up));
        if (wait.waiting) wait.waiting(fsys::Shown(folder), waited);
        std::this_thread::sleep_for(kLockPoll);
    }
}

}  // namespace

namespace {

// Calls use(the file, or nullptr) between two writes of ours, never during
// one: Wine's ReplaceFileW leaves no file under the name for a moment, and
// any replace can swap the file between our look at it and our opening it.
template <class Use>
auto BetweenWrites(const std::string& path, const LockWait& wait, Use&& use) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path));
    const Path folder = fsys::FolderOf(target);
    std::optional<fsys::FolderLock> lock;
    if (fsys::IdentityOf(folder)) {
        lock.emplace(folder, fsys::FolderLock::Mode::kRead);
        Acquire(*lock, folder, wait, "");
    }
    return use(fsys::ExistingFile::Open(target, fsys::Purpose::kRead));
}

}  // namespace

std::optional<std::string> ReadFile(const std::string& path, const LockWait& wait) {
    return BetweenWrites(path, wait, [](const auto& file) -> std::optional<std::string> {
        if (!file) return std::nullopt;
        return file->ReadAll();
    });
}

bool FileExists(const std::string& path, const LockWait& wait) {
    return BetweenWrites(path, wait, [](const auto& file) { return file != nullptr; });
}

void EditFile(const std::string& path, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path));  // 1
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    fsys::FolderLock lock(folder, fsys::FolderLock::Mode::kWrite);  // 2
    Acquire(lock, folder, options.lock_wait, "nothing was written");
    fsys::SettleKilledReplace(target);  // 3
    if (fsys::IdentityOf(target)) RemoveStaleTemporaries(folder, name);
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
        updated.WriteTo([&temp](std::span<const std::string_view> chunks) { temp.Write(chunks); });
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
