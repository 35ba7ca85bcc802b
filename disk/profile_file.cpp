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
//     has a bound and the caller hears of it. Only those who may write the
//     lock file can hold it, and a link in its place is refused: neither a
//     user who may only read the folder nor a planted link can hold every
//     writer off.
//  3. Settle what a writer that stopped halfway left: under the lock no
//     live writer of ours is halfway. First the file itself: on Windows a
//     replace stopped between its renames leaves the old copy under the
//     backup name and the file's name empty, and the old copy goes back
//     (see step 10). Then each copy goes only on proof that the file under
//     the name holds its notes: it is the file the copy was made from, or
//     the one the replace moved in, as the copy's name records
//     (temporary_name.h). "notes.pnid is there" alone proves nothing: the
//     note manager, or a user who was told there is none, may have made it
//     again after a replace failed. Every other copy is kept under a name
//     the user sees, and the write stops once to say so; a name that
//     cannot be looked at is taken for neither there nor gone. Readers do
//     the same before they say a file is missing, while their lock keeps
//     every writer out, and else name the copies. We assume that only our
//     writers make names of the form temporary_name.h gives, and that a
//     file index is not reused while a copy that records it is left.
//  4. Open the file without blocking, and refuse anything that is not a
//     regular file before opening it (a pipe would hang every writer behind
//     our lock, a device would be read forever or replaced), and anything a
//     replace would harm: a read-only file (the platform's own routine
//     cannot write one either), or a file with hard links (the other names
//     would keep the old content).
//  5. Let the edit read it, a piece at a time through one buffer, and compute
//     the new content: runs of the old file and new pieces, the runs copied
//     from the file, still open, in step 6 (by the kernel where it can). What
//     the edit refuses (a name the readers cannot find again) leaves the file
//     untouched: nothing is written before the edit has returned.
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
// 10. Rename the temporary file over the file, then, on Linux, flush the
//     folder so that the rename itself survives a crash (Windows has no
//     such call; see below). A file held open by another
//     program is retried for a moment; any other failure is reported at
//     once, since waiting cannot mend it. This is the commit point: every
//     failure before it leaves the file as it was and says that nothing was
//     written; what edit() throws is its caller's and passes unchanged.
//     We assume a rename within one folder is atomic, as POSIX requires of
//     rename(), also on the network file systems the folder may be on.
//
//     On Windows the rename is ReplaceFileW, given a backup name in the
//     same folder (.bak below) for the old file, which is removed once the
//     new one (.tmp) is in place. Microsoft documents what a replace that
//     stops halfway leaves: 1175 and 1176 both files under their names,
//     1177 the old one under .bak and notes.pnid empty. We assume each
//     rename is atomic, which Microsoft does not say; ReplaceFileW is not
//     documented to make them durable, so a crash just after a replace may
//     bring back the old file. The old file's access is set on .tmp in
//     step 7, and ReplaceFileW is not asked to ignore a failure to merge
//     it, except on volumes that keep none (FAT).
//
//     What a stopped write leaves, and what is done about it: by this
//     write after its replace failed (before it retries or reports), or by
//     step 3 of the next writer after one was killed. Judged from the disk,
//     never from the error code; "ours" is the file the .bak's name says
//     the replace moved in, "read" the one .tmp's name says it was made from
//     (temporary_name.h, HoldsNotesOf).
//
//       notes.pnid     .tmp   .bak   this write           next writer
//       read           yes    no     retries, or reports  .tmp removed
//       read           yes    yes    .bak removed         .bak kept (.old),
//                                                         .tmp removed
//       ours           no     yes    success, .bak gone   .bak removed
//       empty          yes    yes    .bak back in place   .bak back in place,
//                                    (else .tmp there)    then as above
//       empty          yes    no     .tmp put there       .tmp kept (.new);
//                                                         stops, naming it
//       another one    any    yes    .bak kept (.old),    both kept (.old,
//                                    named                .new), named once
//       cannot tell    any    any    nothing moved; the message names all
//                                    three names
//
//     "Kept" is a name the user sees (FILE.NUMBER.old or .new); where a
//     copy cannot be moved there, the message names it where it is.
//
// What remains: a program that does not take our lock and writes between
// steps 9 and 10, or writes later through a handle it opened before step 10,
// loses that change. No replace can prevent that without the other
// program's help.

#include "profile_file.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <thread>
#include <utility>

#include "error.h"
#include "file_system.h"
#include "refusals.h"
#include "temporary_name.h"

namespace brimtick {

namespace {

using fsys::Path;

using fsys::Copy;

// What is under a name: nullopt when it cannot be told (a share whose
// connection dropped), which is neither "there" nor "not there".
std::optional<std::optional<fsys::Identity>> Look(const Path& path) {
    try {
        return fsys::IdentityOf(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The copies of `name` kept for the user, and with `hidden` also those
// still under the names a write gives them.
std::vector<Path> KeptCopies(const Path& folder, const std::string& name, bool hidden = false) {
    std::vector<Path> found;
    for (const auto& entry : fsys::NamesStartingWith(folder, name + "."))
        if (fsys::IsKeptName(entry, name)) found.push_back(fsys::Join(folder, entry));
    if (hidden)
        for (const auto& entry : fsys::NamesStartingWith(folder, fsys::TemporaryPrefix(name)))
            if (fsys::TemporaryCopyOf(entry, name)) found.push_back(fsys::Join(folder, entry));
    return found;
}

// Step 3, under the lock: what a writer that stopped halfway left. The old
// copy, when the file's name is empty, goes back there (a replace stopped
// between its renames). Then each copy goes only where the file under the
// name is proven to hold its notes; every other one is kept under a name
// the user sees. Returns what the user has to look at: the copies kept,
// and, while the name stays empty, every copy kept before.
std::vector<Path> SettleWhatAWriterLeft(const Path& target) {
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    std::vector<std::pair<Path, fsys::CopyRecord>> copies;
    for (const auto& entry : fsys::NamesStartingWith(folder, fsys::TemporaryPrefix(name)))
        if (auto record = fsys::TemporaryRecordOf(entry, name))
            copies.emplace_back(fsys::Join(folder, entry), std::move(*record));
    auto file = Look(target);
    if (!file) return {};  // left for the steps that follow to report
    if (!*file) {
        for (auto& [path, record] : copies) {
            if (record.copy != Copy::kOld || !fsys::MoveQuietly(path, target)) continue;
            path.clear();
            file = Look(target);
            if (!file) return {};
            break;
        }
    }
    std::vector<Path> pending;
    for (const auto& [path, record] : copies) {
        if (path.empty()) continue;
        const auto copy = Look(path);
        if (copy && !*copy) continue;  // gone meanwhile: another reader settled it
        if (copy && *file && fsys::HoldsNotesOf(**file, record, *copy)) {
            fsys::RemoveQuietly(path);  // what cannot go now goes next time
            continue;
        }
        const Path kept = fsys::Join(folder, fsys::KeptName(name, record));
        if (!fsys::MoveQuietly(path, kept)) {
            pending.push_back(path);
            continue;
        }
        if (*file) pending.push_back(kept);
    }
    if (!*file) {
        const auto kept = KeptCopies(folder, name);
        pending.insert(pending.end(), kept.begin(), kept.end());
    }
    return pending;
}

// The copies of `pending`, each with what it holds.
std::string Described(const std::vector<Path>& pending) {
    std::string text;
    for (const auto& path : pending) {
        const std::string shown = fsys::Shown(path);
        const bool old = shown.ends_with(".old") || shown.ends_with(".bak");
        text += (text.empty() ? "" : ", ") + shown +
                (old ? " (the notes as they were before that write)"
                     : " (the notes as that write would have made them)");
    }
    return text;
}

// What the user is told of the copies a write left: before anything says
// that there is no file, or offers to make one.
std::string PendingMessage(const Path& target, const std::vector<Path>& pending, bool there) {
    const std::string name = fsys::NameOf(target);
    if (!there)
        return "there is no " + name + " in " + fsys::Shown(fsys::FolderOf(target)) +
               ", but a write that stopped halfway left its notes in " + Described(pending) +
               "; rename the one to keep to " + name + ", or remove them to start a new one";
    return "a write that stopped halfway left notes beside " + name + " that " + name +
           " may lack: " + Described(pending) + "; they are kept for you to compare with " + name;
}

// How far a write got, for what its failure says.
enum class Stage { kBefore, kEditing, kReplaced };

// A name of its own for each notes folder in the user's data folder.
std::string FolderTag(const Path& folder) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : fsys::Shown(folder)) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211u;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string tag;
    for (int shift = 60; shift >= 0; shift -= 4) tag += kDigits[(hash >> shift) & 15];
    return tag;
}

// Where a write in place keeps the old content: under a name of its own
// (`path`) until the file is written, then under the name the last write's
// copy has (`last`). A write that fails, or is killed, halfway leaves the
// notes in that copy alone, and the next write, which copies the file it
// left, must not put its copy there.
struct InPlaceCopy {
    Path path;
    Path last;
};

// `old`'s content as "STEM.NUMBER.old" in `folder`, a name nothing had,
// complete on the disk when this returns.
InPlaceCopy KeepCopy(const Path& folder, const std::string& stem, fsys::ExistingFile& old) {
    fsys::TempFile copy(folder, stem + ".old", std::nullopt);
    copy.CopyFrom(old, 0, std::numeric_limits<std::uint64_t>::max());
    copy.Commit();
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        fsys::CopyRecord record;
        record.copy = fsys::Copy::kOld;
        record.number = std::to_string(random());
        const Path path = fsys::Join(folder, fsys::KeptName(stem, record));
        if (fsys::IdentityOf(path)) continue;
        if (!copy.Replace(path, false)) throw Error(refusals::InUse(fsys::Shown(path)));
        fsys::SyncFolder(folder);
        return {path, fsys::Join(folder, stem + ".old")};
    }
    throw Error("cannot find a free name for a copy of " + stem + " in " + fsys::Shown(folder));
}

// Before a write in place: a copy of the old content, beside the file where
// the folder allows it (visible, "notes.pnid.old" once written), else in the
// user's own data folder, the way editors back up by copying when a rename
// would change a file's owner.
InPlaceCopy KeepCopyOf(const Path& target, fsys::ExistingFile& old) {
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    try {
        return KeepCopy(folder, name, old);
    } catch (const Error&) {
        // a folder that allows no new file
    }
    return KeepCopy(fsys::UserDataFolder(), name + "." + FolderTag(folder), old);
}

// Once the file is written, its copy in the place of the last one. Where
// that cannot go (another user's, in a sticky folder), a copy beside the
// file goes to the user's data folder instead, as where the folder allows no
// new file (`beside`: not tried yet); where neither can be done, it stays
// where it is. Where the copy is now.
Path CopyInPlaceOfTheLast(const Path& target, const InPlaceCopy& copy, bool beside = true) {
    fsys::RemoveQuietly(copy.last);
    if (fsys::MoveQuietly(copy.path, copy.last)) return copy.last;
    const Path folder = fsys::FolderOf(target);
    if (!beside || fsys::FolderOf(copy.path) != folder) return copy.path;
    try {
        auto file = fsys::ExistingFile::Open(copy.path, [&](const fsys::ReplaceFacts& facts) {
            refusals::JudgeRead(facts, fsys::NameOf(copy.path));
        });
        if (!file) return copy.path;
        const InPlaceCopy data =
            KeepCopy(fsys::UserDataFolder(), fsys::NameOf(target) + "." + FolderTag(folder), *file);
        file.reset();
        fsys::RemoveQuietly(copy.path);
        return CopyInPlaceOfTheLast(target, data, false);
    } catch (const Error&) {
        return copy.path;
    }
}

// The old file as the edit reads it.
class FileSource : public ByteSource {
  public:
    explicit FileSource(fsys::ExistingFile& file) : file_(file) {}
    std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
        return file_.ReadAt(offset, into, size);
    }

  private:
    fsys::ExistingFile& file_;
};

// Step 10 in place, after step 9: the old content's copy `copy` is on the
// disk. Until the file is opened for writing nothing is touched; after,
// a failure names the copy.
void WriteInPlace(const Path& target, const fsys::Identity& read, const NewContent& updated,
                  const InPlaceCopy& kept_copy, Stage& stage) {
    const std::string name = fsys::NameOf(target);
    const Path& copy = kept_copy.path;
    const std::string kept = fsys::Shown(copy);
    std::optional<fsys::InPlace> file;
    try {
        file.emplace(target, read);
    } catch (const Error& e) {
        // Untouched: the copy is one of the file as it is.
        throw Error(std::string(e.what()) + " (a copy of it is in " +
                    fsys::Shown(CopyInPlaceOfTheLast(target, kept_copy)) + ")");
    }
    stage = Stage::kReplaced;
    try {
        // The old bytes come from the copy: the file itself is being written over.
        const auto old = fsys::ExistingFile::Open(copy, [&copy](const fsys::ReplaceFacts& facts) {
            refusals::JudgeRead(facts, fsys::NameOf(copy));
        });
        if (!old) throw Error(kept + " is gone");
        struct Sink : ContentSink {
            fsys::ExistingFile* old;
            fsys::InPlace* file;
            std::unique_ptr<char[]> buffer{new char[fsys::TempFile::kCopyBuffer]};
            void Old(std::uint64_t begin, std::uint64_t end) override {
                while (begin < end) {
                    const std::size_t got =
                        old->ReadAt(begin, buffer.get(),
                                    static_cast<std::size_t>(std::min<std::uint64_t>(
                                        fsys::TempFile::kCopyBuffer, end - begin)));
                    if (got == 0 && end == NewContent::kToTheEnd) return;
                    if (got == 0) throw Error("the copy ended early");
                    New({buffer.get(), got});
                    begin += got;
                }
            }
            void New(std::string_view bytes) override {
                const std::string_view chunk[] = {bytes};
                file->Write(chunk);
            }
        } sink;
        sink.old = old.get();
        sink.file = &*file;
        FileSource source(*old);
        updated.WriteTo(source, sink);
        file->Finish();
    } catch (const Error& e) {
        throw fsys::NotesMovedAside(std::string(e.what()) + "; " + name +
                                    " may be incomplete: its notes as they were are in " + kept +
                                    "; rename that to " + name);
    }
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
        if (tries == kInUseRetries) throw Error(refusals::InUse(name));
        std::this_thread::sleep_for(kInUsePause);
    }
}

// What a file larger than the memory the program may take (a limit such as
// ulimit -v, or a 32-bit address space) is said to be.
Error TooLarge(const std::string& name) {
    return Error("not enough memory: " + name + " is larger than this program may take");
}

// The file opened (nullptr when there is none) and, with `read`, its bytes,
// after a wait for a program that keeps us from either.
struct Opened {
    std::unique_ptr<fsys::ExistingFile> file;
    FileBytes bytes;
};
Opened OpenWhenFree(const Path& target, bool read, bool replace = false) {
    const std::string name = fsys::NameOf(target);
    const auto judge = [&name, replace](const fsys::ReplaceFacts& facts) {
        replace ? refusals::JudgeReplace(facts, name) : refusals::JudgeRead(facts, name);
    };
    Opened opened;
    WhileInUse(fsys::NameOf(target), [&] {
        try {
            opened.file = fsys::ExistingFile::Open(target, judge, replace);
            if (read && opened.file) opened.bytes = opened.file->ReadAll();
            return true;
        } catch (const fsys::InUse&) {
            return false;
        } catch (const std::bad_alloc&) {
            throw TooLarge(fsys::NameOf(target));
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
                        Duration(wait.limit) + "; try again once it is done, or end the program " +
                        "that holds " + fsys::Shown(fsys::Join(folder, fsys::kLockFileName)));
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
    const Path target = fsys::FollowLinks(fsys::PathOf(path), refusals::JudgeLink);
    const Path folder = fsys::FolderOf(target);
    std::optional<fsys::FolderLock> lock;
    if (fsys::IdentityOf(folder)) {
        lock.emplace(folder, fsys::FolderLock::Mode::kRead);
        Acquire(*lock, folder, wait);
    }
    auto opened = OpenWhenFree(target, read);
    // Before it reads as missing: a write that stopped halfway may hold its
    // notes. Settled only while no writer of ours can be halfway.
    if (!opened.file && lock && lock->Excludes()) {
        const auto pending = SettleWhatAWriterLeft(target);
        opened = OpenWhenFree(target, read);
        if (!opened.file && !pending.empty()) throw Error(PendingMessage(target, pending, false));
    } else if (!opened.file) {
        const auto pending = KeptCopies(folder, fsys::NameOf(target), true);
        if (!pending.empty()) throw Error(PendingMessage(target, pending, false));
    }
    return use(std::move(opened));
}

// Writes new content into the temporary file. Long runs of the old file
// are copied by the kernel where it can, runs that follow each other in one
// call: the bytes the edit has looked at too, which the kernel copies for
// less than a write of them from here. Short ones, and the new pieces
// between them (an import changes thousands of values), are gathered in one
// buffer, the old bytes read through a window of the old file where the
// edit does not hand them over: a call to the system for each would cost
// more than the copy.
// Without a temporary file (a write in place, made later) it only lets the
// content be made, for the refusals that come while it is. Its own failures
// are the disk's; the content's, while it is made, are the edit's (`stage`).
class TempSink : public ContentSink {
  public:
    TempSink(fsys::TempFile* temp, fsys::ExistingFile* old, Stage& stage)
        : temp_(temp), old_(old), stage_(stage) {}

    void Old(std::uint64_t begin, std::uint64_t end) override {
        if (temp_ == nullptr || end <= begin) return;
        if (run_end_ == begin && run_end_ > run_begin_) {
            run_end_ = end;
            return;
        }
        PassRun();
        run_begin_ = begin;
        run_end_ = end;
    }
    void Kept(std::uint64_t begin, std::string_view bytes) override {
        if (temp_ == nullptr) return;
        // Bytes in hand join the run before them only where the kernel will
        // copy the two: a short run would be read from the old file again.
        const bool joins = run_end_ == begin && run_end_ - run_begin_ + bytes.size() >= kLongRun;
        if (fsys::TempFile::kCopiesInKernel && (joins || bytes.size() >= kLongRun)) {
            Old(begin, begin + bytes.size());
            return;
        }
        PassRun();
        // Where a call takes many chunks, bytes in hand go out from where
        // they are once the piece is done: an import's thousands of short
        // runs copied into the buffer cost a pass over the whole file. Where
        // a chunk is a call, short runs are gathered in the buffer.
        if (fsys::TempFile::kGathers) {
            Hold(bytes);
        } else {
            Append(bytes);
        }
    }
    void New(std::string_view bytes) override {
        if (temp_ == nullptr) return;
        PassRun();
        Append(bytes);
    }
    void PieceDone() override {
        if (temp_ != nullptr) WriteOut();
    }
    void Flush() {
        PassRun();
        WriteOut();
    }

  private:
    // The run of old bytes held back, so that the next one may join it.
    void PassRun() {
        if (run_end_ <= run_begin_) return;
        std::uint64_t begin = run_begin_;
        const std::uint64_t end = run_end_;
        run_begin_ = run_end_ = 0;
        if (end - begin >= kLongRun) {
            WriteOut();
            const Disk disk(stage_);
            temp_->CopyFrom(*old_, begin, end);
            return;
        }
        while (begin < end) {
            if (begin < window_at_ || begin >= window_at_ + window_size_) {
                const Disk disk(stage_);
                // Left as it comes: a run written as it was read is a
                // section's start that spanned two pieces, a few hundred
                // bytes, and a larger read ahead serves only the runs of a
                // content made whole.
                // A run here is shorter than a long one, which the read
                // ahead is not.
                static_assert(kLongRun <= kReadAhead);
                if (!window_) window_ = std::make_unique_for_overwrite<char[]>(kReadAhead);
                window_size_ = old_->ReadAt(begin, window_.get(), kReadAhead);
                window_at_ = begin;
                if (window_size_ == 0) return;  // it changed, which step 9 sees
            }
            const auto from = static_cast<std::size_t>(begin - window_at_);
            const std::size_t count =
                static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, window_size_ - from));
            Append({window_.get() + from, count});
            begin += count;
        }
    }
    // Bytes valid during the call only, copied into the buffer.
    void Append(std::string_view bytes) {
        // A piece of a few pages or more goes out from where it is, in one
        // call with what waits before it: a copy into the buffer would cost
        // as much as its write, and pages new to the process besides.
        if (bytes.size() >= kOwnWrite) {
            Hold(bytes);
            WriteOut();
            return;
        }
        if (out_.size() + bytes.size() > kSize) WriteOut();
        // Room for a whole buffer at once: the chunks waiting point into it,
        // and grown it would move.
        if (out_.capacity() < kSize) out_.reserve(kSize);
        const std::size_t at = out_.size();
        out_ += bytes;
        Hold({out_.data() + at, bytes.size()});
    }
    // Bytes to write from where they are, in order, next to the chunk
    // before them when they follow it in memory.
    void Hold(std::string_view bytes) {
        if (bytes.empty()) return;
        if (!waiting_.empty() && waiting_.back().data() + waiting_.back().size() == bytes.data()) {
            waiting_.back() = {waiting_.back().data(), waiting_.back().size() + bytes.size()};
        } else {
            waiting_.push_back(bytes);
        }
    }
    void WriteOut() {
        if (!waiting_.empty()) {
            const Disk disk(stage_);
            temp_->Write(waiting_);
        }
        waiting_.clear();
        out_.clear();
    }

    // While the disk has the call, a failure is not the edit's.
    struct Disk {
        Stage& stage;
        Stage was;
        int unwinding = std::uncaught_exceptions();
        explicit Disk(Stage& s) : stage(s), was(s) { stage = Stage::kBefore; }
        // What the disk threw stays its own.
        ~Disk() {
            if (std::uncaught_exceptions() == unwinding) stage = was;
        }
        Disk(const Disk&) = delete;
        Disk& operator=(const Disk&) = delete;
    };
    // Well under a piece the edit reads (a quarter of a megabyte), so that a
    // piece handed on whole is a long run, which the kernel copies.
    static constexpr std::size_t kLongRun = 64 * 1024;
    // The buffer holds only runs shorter than a long one. Each page of it is
    // new to the process when first filled, which costs about as much as
    // the write of it: a larger one saves no write worth its pages.
    static constexpr std::size_t kSize = fsys::TempFile::kCopyBuffer / 4;
    static constexpr std::size_t kReadAhead = 64 * 1024;
    static constexpr std::size_t kOwnWrite = 16 * 1024;
    fsys::TempFile* temp_;
    fsys::ExistingFile* old_;
    Stage& stage_;
    std::string out_;
    std::vector<std::string_view> waiting_;  // the chunks the next write takes, in order
    std::unique_ptr<char[]> window_;
    std::size_t window_size_ = 0;
    std::uint64_t window_at_ = 0;
    std::uint64_t run_begin_ = 0, run_end_ = 0;  // old bytes not yet written
};

// use(source), started again while another program keeps the file from us
// (only Windows lets one), as a read waits.
template <class Use>
auto ReadingWhenFree(const std::string& name, Use&& use) {
    for (int tries = 0;; ++tries) {
        try {
            return use();
        } catch (const fsys::InUse&) {
            if (tries == kInUseRetries) throw Error(refusals::InUse(name));
            std::this_thread::sleep_for(kInUsePause);
        } catch (const std::bad_alloc&) {
            // A line longer than the memory the program may take, or a
            // file that must be read whole.
            throw TooLarge(name);
        }
    }
}

// The content into `sink`, made from `old` as it goes; what it refuses is
// the edit's refusal, as if the edit had made it whole.
void WriteContent(const std::string& name, const NewContent& content, ByteSource& old,
                  TempSink& sink, Stage& stage) {
    stage = Stage::kEditing;
    try {
        content.WriteTo(old, sink);
    } catch (const ContentError& e) {
        stage = Stage::kBefore;
        throw Error(name + " " + e.what());
    } catch (const fsys::InUse&) {
        stage = Stage::kBefore;
        throw;
    } catch (const std::bad_alloc&) {
        stage = Stage::kBefore;
        throw TooLarge(name);
    }
    stage = Stage::kBefore;
    sink.Flush();
}

}  // namespace

void ReadFileWith(const std::string& path, const std::function<void(ByteSource* file)>& use,
                  const LockWait& wait) {
    // A range another program keeps from us (only Windows lets one) is
    // waited for where it is read, as a whole read waits: the reader is not
    // started again, since it may have said what it read so far (a listing
    // printed its first notes).
    class Waiting : public ByteSource {
      public:
        Waiting(fsys::ExistingFile& file, std::string name) : file_(file), name_(std::move(name)) {}
        std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
            for (;;) {
                try {
                    return file_.ReadAt(offset, into, size);
                } catch (const fsys::InUse&) {
                    if (tries_++ == kInUseRetries) throw Error(refusals::InUse(name_));
                    std::this_thread::sleep_for(kInUsePause);
                }
            }
        }

      private:
        fsys::ExistingFile& file_;
        std::string name_;
        int tries_ = 0;
    };
    BetweenWrites(path, wait, false, [&](const Opened& opened) {
        if (!opened.file) return use(nullptr);
        const std::string name = fsys::NameOf(fsys::PathOf(path));
        Waiting source(*opened.file, name);
        ReadingWhenFree(name, [&] { use(&source); });
    });
}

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

// The steps; `stage` tells EditFile what a failure means.
void ReplaceSteps(const std::string& path, const std::function<NewContent(ByteSource&)>& edit,
                  const EditOptions& options, Stage& stage) {
    const Path target = fsys::FollowLinks(fsys::PathOf(path), refusals::JudgeLink);  // 1
    const Path folder = fsys::FolderOf(target);
    const std::string name = fsys::NameOf(target);
    fsys::FolderLock lock(folder, fsys::FolderLock::Mode::kWrite, target);  // 2
    Acquire(lock, folder, options.lock_wait);
    if (const auto pending = SettleWhatAWriterLeft(target); !pending.empty())  // 3
        throw Error(PendingMessage(target, pending, fsys::IdentityOf(target).has_value()));
    int kept_from_us = 0;  // attempts started over while another program held the file
    for (int attempt = 0; attempt < options.attempts; ++attempt) {
        const Opened opened = OpenWhenFree(target, false, true);  // 4, 5
        const auto& old = opened.file;
        MemorySource nothing({});
        std::optional<FileSource> file;
        if (old) file.emplace(*old);
        ByteSource& source = old ? static_cast<ByteSource&>(*file) : nothing;
        NewContent updated;
        stage = Stage::kEditing;
        try {
            updated = ReadingWhenFree(name, [&] { return edit(source); });
        } catch (const ContentError& e) {
            stage = Stage::kBefore;
            throw Error(name + " " + e.what());
        }
        stage = Stage::kBefore;
        // Why the file is written in place (step 10), where it is.
        std::string in_place;
        std::optional<fsys::TempFile> temp;
        try {
            temp.emplace(folder, name,
                         old ? std::optional(old->identity().index) : std::nullopt);  // 6
        } catch (const fsys::NoNewFiles& e) {
            if (!old)
                throw Error(std::string(e.what()) + ", so " + name +
                            " cannot be made there; the folder's owner can make it, or let you "
                            "create files there");
            in_place = e.what();
        }
        // Content that is made as it is written is still the edit's: without
        // a temporary file its refusals come now, before a write in place
        // touches the file. A program that locks the file meanwhile
        // (Windows) makes the attempt start over.
        try {
            TempSink sink(temp ? &*temp : nullptr, old.get(), stage);
            WriteContent(name, updated, source, sink, stage);
        } catch (const fsys::InUse&) {
            // Most of the file is read here: the wait is a read's, and the
            // file did not change, so no attempt is spent on it.
            if (++kept_from_us > kInUseRetries) throw Error(refusals::InUse(name));
            std::this_thread::sleep_for(kInUsePause);
            --attempt;
            continue;
        }
        if (temp) {
            const fsys::AccessTaken taken = temp->TakeAccessOf(old.get(), name);  // 7
            if (taken.lost) throw Error(refusals::AccessNotKept(*taken.lost, name));
            if (taken.foreign) {
                in_place = refusals::OwnerText(*taken.foreign, name);
                temp.reset();
            } else {
                temp->Commit();  // 8
            }
        }
        // A copy made outside the replace would hold the notes in plain text.
        if (!in_place.empty() && fsys::IsEncrypted(target))
            throw Error(in_place + ", and " + name +
                        " is encrypted: a copy of it could not be kept encrypted to write it in "
                        "place; its owner can write it");
        const InPlaceCopy copy =
            in_place.empty() ? InPlaceCopy()
                             : ReadingWhenFree(name, [&] { return KeepCopyOf(target, *old); });
        if (options.before_replace) options.before_replace();
        const auto now = fsys::IdentityOf(target);  // 9
        if (old ? now != old->identity() : now.has_value()) {
            // A copy of a version another program has replaced since: the
            // next attempt copies that program's.
            if (!copy.path.empty()) fsys::RemoveQuietly(copy.path);
            continue;
        }
        if (!in_place.empty()) {
            WriteInPlace(target, old->identity(), updated, copy, stage);
            const Path kept = CopyInPlaceOfTheLast(target, copy);
            if (options.notice)
                options.notice(in_place + ", so " + name +
                               " was written in place, as the platform's own routine writes it; "
                               "its notes as they were are kept in " +
                               fsys::Shown(kept));
            return;
        }
        WhileInUse(name, [&] { return temp->Replace(target, old != nullptr); });  // 10
        stage = Stage::kReplaced;
        lock.Sync();
        return;
    }
    throw Error(name + " kept changing while it was being written");
}

}  // namespace

void EditFile(const std::string& path, const std::function<NewContent(ByteSource&)>& edit,
              const EditOptions& options) {
    Stage stage = Stage::kBefore;
    try {
        ReplaceSteps(path, edit, options, stage);
    } catch (const fsys::NotesMovedAside& e) {
        throw WriteError(e.what());  // its message says where the notes are
    } catch (const Error& e) {
        if (stage == Stage::kEditing) throw;
        if (stage == Stage::kReplaced) throw WriteError(e.what());
        throw WriteError(NothingWritten(e.what()));
    } catch (const std::bad_alloc&) {
        // Whatever else the steps throw says too that nothing was written.
        if (stage != Stage::kBefore) throw;
        throw WriteError(
            NothingWritten("not enough memory to write " + fsys::NameOf(fsys::PathOf(path))));
    } catch (const std::exception& e) {
        if (stage != Stage::kBefore) throw;
        throw WriteError(NothingWritten(e.what()));
    }
}

}  // namespace brimtick
