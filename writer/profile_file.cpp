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
//     We assume that only our writers make names of the form
//     temporary_name.h gives, so that what has it is ours to remove.
//  4. Open the file without blocking, and refuse anything that is not a
//     regular file before opening it (a pipe would hang every writer behind
//     our lock, a device would be read forever or replaced), and anything a
//     replace would harm: a read-only file (the platform's own routine
//     cannot write one either), or a file with hard links (the other names
//     would keep the old content).
//  5. Read it whole and compute the new content. What the edit refuses
//     (a name the readers cannot find again) leaves the file untouched.
//     Another program that opened the file without sharing it, or locked
//     it (only Windows lets one), is waited for as in step 10.
//  6. Write the new content to a temporary file in the same folder, created
//     owner-only, so that a crash at any moment leaves the old file or the
//     new one, never a torn one.
//  7. Give the temporary file the owner, group, permissions, access control
//     list and extended attributes of the old file; when any of them cannot
//     be kept, stop: who may read or write the file never changes silently.
//     An owner that is not us is the usual case, and says whose file it is.
//     (On Windows the temporary file is created with the old file's access
//     control list already, so it never allows more while it holds content.)
//     Only what differs is changed, since some file systems (FAT through
//     FUSE) can change nothing. A new file gets what any program's new file
//     gets there: the folder's default access control list, or the umask.
//  8. Flush it to the disk and close it, checking both: a failed write is
//     often reported only there.
//  9. Check that the file is still the one read in step 5. Another program
//     that saved it meanwhile would otherwise lose its change: start again
//     from step 4 with its version, a few times at most. We assume that
//     every save by another program changes the identity: a replace gives
//     a new file index, a write in place a new change time (which no
//     program can set back on Linux; a Windows program that sets it back
//     and keeps the size goes unseen).
// 10. Rename the temporary file over the file, then flush the folder so
//     that the rename itself survives a crash. A file held open by another
//     program is retried for a moment; any other failure is reported at
//     once, since waiting cannot mend it. This is the commit point: every
//     failure before it leaves the file as it was and says that nothing was
//     written; what edit() throws is its caller's and passes unchanged.
//     We assume a rename within one folder is atomic, as POSIX requires of
//     rename(), also on the network file systems the folder may be on.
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
#include "temporary_name.h"

namespace brimtick {

namespace {

using fsys::Path;

using fsys::Copy;

// Step 3, under the lock. A writer killed inside ReplaceFileW left the old
// file under the backup name, and the file's own name empty or holding the
// new file: the old copy goes back into an empty name, and is dropped
// otherwise. Then, with the file in place, the new copies nobody renamed.
void SettleWhatAKilledWriterLeft(const Path& target) {
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    const auto copies = [&](Copy copy) {
        std::vector<Path> found;
        for (const auto& entry : fsys::NamesStartingWith(folder, fsys::TemporaryPrefix(name)))
            if (fsys::TemporaryCopyOf(entry, name) == copy)
                found.push_back(fsys::Join(folder, entry));
        return found;
    };
    // What cannot be looked at is left for the steps that follow to report.
    const auto present = [&target]() -> std::optional<bool> {
        try {
            return fsys::IdentityOf(target).has_value();
        } catch (const Error&) {
            return std::nullopt;
        }
    };
    if constexpr (fsys::kReplaceMovesOldAside) {
        for (const auto& old : copies(Copy::kOld)) {
            const auto there = present();
            if (there == true) fsys::RemoveQuietly(old);
            if (there == false) fsys::MoveQuietly(old, target);
        }
    }
    if (present() != true) return;
    for (const auto& copy : copies(Copy::kNew)) fsys::RemoveQuietly(copy);
}

// Step 4's refusals, of what a replace would harm.
void JudgeReplace(const fsys::ReplaceFacts& facts, const std::string& name) {
    // Each cause with what lifts it, since the user can act on both.
    if (facts.read_only_attribute)
        throw Error(name +
                    " is read-only (its Read-only attribute is set; clear it in the file's " +
                    "Properties, or run attrib -r " + name + ")");
    if (facts.read_only)
        throw Error(name + " is read-only for you (you have no write permission; its owner can " +
                    "give it, e.g. chmod u+w " + name + ")");
    if (facts.read_only_volume) throw Error(name + " is on a read-only file system");
    if (facts.other_names > 0)
        throw Error(name + " has " + std::to_string(facts.other_names) +
                    " other name(s) (hard links), which would keep the old content");
}

// Step 7's refusal: the one the user can act on (ask the owner).
[[noreturn]] void RefuseOwner(const fsys::ForeignOwner& owner, const std::string& name) {
    if (owner.group)
        throw Error(name + " belongs to the group " + owner.name +
                    ", which you are not in, and a new copy would not");
    throw Error(name + " belongs to " + owner.name + ", and a new copy would belong to you");
}

// The wait for another program that holds the file open, in steps 4, 5
// and 10 and for a reader: about two seconds, a try every tenth of one.
constexpr int kInUseRetries = 20;
constexpr auto kInUsePause = std::chrono::milliseconds(100);

// Runs `attempt` until it returns true, while another program holds the
// file: then it throws, once the wait is over.
template <class Attempt>
void WhileInUse(const std::string& name, Attempt&& attempt) {
    for (int tries = 0; !attempt(); ++tries) {
        if (tries == kInUseRetries) throw Error(name + " is in use by another program");
        std::this_thread::sleep_for(kInUsePause);
    }
}

// The file opened (nullptr when there is none) and, with `read`, its bytes,
// after a wait for a program that keeps us from either.
struct Opened {
    std::unique_ptr<fsys::ExistingFile> file;
    FileBytes bytes;
};
Opened OpenWhenFree(const Path& target, bool read, const fsys::ExistingFile::Judge& judge = {}) {
    Opened opened;
    WhileInUse(fsys::NameOf(target), [&] {
        try {
            opened.file = fsys::ExistingFile::Open(target, judge);
            if (read && opened.file) opened.bytes = opened.file->ReadAll();
            return true;
        } catch (const fsys::InUse&) {
            return false;
        }
    });
    return opened;
}

// Short enough that a window waiting on it still paints smoothly.
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::string Duration(std::chrono::milliseconds time) {
    const auto ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

void Acquire(fsys::FolderLock& lock, const Path& folder, const LockWait& wait) {
    const auto start = std::chrono::steady_clock::now();
    while (!lock.TryLock()) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        if (waited >= wait.limit)
            throw Error("another writer kept the folder " + fsys::Shown(folder) + " locked for " +
                        Duration(wait.limit));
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
auto BetweenWrites(const std::string& path, const LockWait& wait, bool read, Use&& use) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path));
    const Path folder = fsys::FolderOf(target);
    std::optional<fsys::FolderLock> lock;
    if (fsys::IdentityOf(folder)) {
        lock.emplace(folder, fsys::FolderLock::Mode::kRead);
        Acquire(*lock, folder, wait);
    }
    return use(OpenWhenFree(target, read));
}

}  // namespace

std::optional<FileBytes> ReadFile(const std::string& path, const LockWait& wait) {
    return BetweenWrites(path, wait, true, [](Opened opened) -> std::optional<FileBytes> {
        if (!opened.file) return std::nullopt;
        return std::move(opened.bytes);
    });
}

bool FileExists(const std::string& path, const LockWait& wait) {
    return BetweenWrites(path, wait, false,
                         [](const Opened& opened) { return opened.file != nullptr; });
}

namespace {

// How far a write got, for what its failure says.
enum class Stage { kBefore, kEditing, kReplaced };

// The steps; `stage` tells EditFile what a failure means.
void ReplaceSteps(const std::string& path, const std::function<NewContent(std::string_view)>& edit,
                  const EditOptions& options, Stage& stage) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path));  // 1
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    fsys::FolderLock lock(folder, fsys::FolderLock::Mode::kWrite);  // 2
    Acquire(lock, folder, options.lock_wait);
    SettleWhatAKilledWriterLeft(target);  // 3
    const auto judge = [&name](const fsys::ReplaceFacts& facts) { JudgeReplace(facts, name); };
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        const Opened opened = OpenWhenFree(target, true, judge);  // 4, 5
        const auto& old = opened.file;
        const FileBytes& bytes = opened.bytes;
        NewContent updated;
        stage = Stage::kEditing;
        try {
            updated = edit(bytes);
        } catch (const ContentError& e) {
            stage = Stage::kBefore;
            throw Error(name + " " + e.what());
        }
        stage = Stage::kBefore;
        fsys::TempFile temp(folder, name);  // 6
        updated.WriteTo([&temp](std::span<const std::string_view> chunks) { temp.Write(chunks); });
        if (const auto owner = temp.TakeAccessOf(old.get(), name)) RefuseOwner(*owner, name);  // 7
        temp.Commit();                                                                         // 8
        if (options.before_replace) options.before_replace();
        const auto now = fsys::IdentityOf(target);  // 9
        if (old ? now != old->identity() : now.has_value()) continue;
        WhileInUse(name, [&] { return temp.Replace(target, old != nullptr); });  // 10
        stage = Stage::kReplaced;
        lock.Sync();
        return;
    }
    throw Error(name + " kept changing while it was being written");
}

}  // namespace

void EditFile(const std::string& path, const std::function<NewContent(std::string_view)>& edit,
              const EditOptions& options) {
    Stage stage = Stage::kBefore;
    try {
        ReplaceSteps(path, edit, options, stage);
    } catch (const fsys::NotesMovedAside&) {
        throw;  // its message says where the notes are
    } catch (const Error& e) {
        if (stage != Stage::kBefore) throw;
        // The one place that says so.
        throw Error(std::string(e.what()) + "; nothing was written");
    }
}

void WriteProfileStruct(const std::string& section, const std::string& key,
                        std::span<const std::uint8_t> bytes, const std::string& path,
                        const EditOptions& options) {
    const std::vector<ProfileEdit> edits = {{section, key, FormatStructValue(bytes)}};
    EditFile(
        path, [&edits](std::string_view old) { return SpliceProfileValues(old, edits); }, options);
}

}  // namespace brimtick
