// One creation write into a notes file of 10,000 note sections, beside the
// floor any atomic replace pays (the same bytes copied to a temporary file,
// fsync, rename), and an import of 1,000 notes in one pass. Prints figures.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "creation_import.h"
#include "creation_record.h"
#include "creation_writer.h"
#include "profile_file.h"

namespace {

// Bytes asked for and not yet freed, without the headers that operator new adds. g_peak only
// rises, so a measurement first sets it back to g_live.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

// Counting allocator: the heap's peak during one write is what the write costs.
void* operator new(std::size_t size) {
    // The header in front of each block keeps its size for operator delete. It takes a whole
    // max_align_t, so that the address handed out stays aligned for ordinary types.
    void* p = std::malloc(size + sizeof(std::max_align_t));
    if (p == nullptr) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = size;
    const std::size_t live = g_live += size;
    std::size_t peak = g_peak.load();
    // A failed exchange reloads `peak`, so the loop ends once this thread has stored its figure or
    // another has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // Steps back to the header, which is where malloc's own pointer lies; free must be given that
    // one.
    void* block = static_cast<char*>(p) - sizeof(std::max_align_t);
    g_live -= *static_cast<std::size_t*>(block);
    std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Takes a copy, as sorting would reorder the caller's rounds. With 41 times it returns index 20,
// the middle one; the vector must not be empty.
double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void CopyFsyncRename(const std::string& bytes, const fs::path& target) {
    const fs::path temp = target.string() + ".floor";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The order matters: the bytes are on the disk before the rename makes them visible under the
    // target's name. A short write counts as a failure.
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        std::perror("floor");
        std::exit(1);
    }
    // The rename is a change to the folder, so the folder needs an fsync of its own to make it
    // last.
    const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

int main() {
    char pattern[] = "/tmp/brimtick-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    const brimtick::NotePaths paths = brimtick::SetupPaths((dir / "brimtick").string());
    std::string file;
    for (int i = 0; i < 10000; ++i) {
        file += "[note" + std::to_string(i) + "]\r\ntitle=Note number " + std::to_string(i) +
                "\r\nfolder=Inbox\r\ncreation=DA07060002000F000C001E000000F40117\r\n";
    }
    CopyFsyncRename(file, paths.NotesFilePath);
    const brimtick::CreationRecord record{2010, 6, 2, 15, 12, 30, 0, 500};
    const std::string key = "2010.06.15_12-30-00_creation";
    // What brimtick-cli import does with 1,000 lines, minus reading them.
    std::vector<brimtick::NoteCreation> notes;
    // Every tenth note, from note0 to note9990, so the import has to reach across the whole file.
    for (int i = 0; i < 1000; ++i)
        notes.push_back({"note" + std::to_string(i * 10), {2011, 1, 6, 1, 0, 0, 0, 0}});
    // All the imported IDs were put in the file above. One that is not found means the figure
    // would be for some other work, so the run stops.
    const auto all_known = [](const std::vector<std::optional<brimtick::StoredCreation>>& now) {
        for (const auto& note : now) {
            if (!note) std::abort();
        }
    };

    // The disk's fsync time varies from one moment to the next, so the three
    // are timed in turn, round after round, and compared by their medians.
    constexpr int kRounds = 41;
    std::vector<double> write, floor, import;
    const auto time = [](std::vector<double>& into, const auto& action) {
        const auto start = Clock::now();
        action();
        into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int round = 0; round < kRounds; ++round) {
        // Read outside the timed part, and again in each round, so the floor copies just the bytes
        // that the write after it starts from.
        const std::string now(*brimtick::ReadFile(paths.NotesFilePath));
        // The floor goes to a file of its own and leaves the notes file as it is.
        time(floor, [&] { CopyFsyncRename(now, dir / "floor.pnid"); });
        time(write, [&] {
            // A different note each round, from note0 to note8000, so the median is not tied to
            // one position in the file.
            brimtick::WriteCreation(paths, record, key, "note" + std::to_string(round * 200));
        });
        time(import, [&] { brimtick::WriteNoteCreations(paths.NotesFilePath, notes, all_known); });
    }
    const double write_ms = Median(write);
    const double floor_ms = Median(floor);
    const double import_ms = Median(import);
    // Read before g_live is sampled: this copy is then part of `before` and does not count towards
    // the peak of the write.
    const std::string now(*brimtick::ReadFile(paths.NotesFilePath));

    const std::size_t before = g_live.load();
    // Starting the peak at the live bytes makes the difference below the extra heap of this one
    // call.
    g_peak = before;
    brimtick::WriteCreation(paths, record, key, "note5000");
    const std::size_t peak = g_peak.load() - before;

    std::printf("notes file: %zu sections, %zu bytes\n", std::size_t{10000}, now.size());
    std::printf("one write:           %8.3f ms (median of %d rounds)\n", write_ms, kRounds);
    std::printf("I/O floor:           %8.3f ms (copy, fsync, rename)\n", floor_ms);
    // The aims are only printed beside the figures; missing one does not change the exit code.
    std::printf("ratio:               %8.2f (aim <= 1.3)\n", write_ms / floor_ms);
    std::printf("peak heap per write: %8.2f x file size (aim <= 3)\n",
                static_cast<double>(peak) / static_cast<double>(now.size()));
    std::printf("import of 1,000:     %8.3f ms, %.2f x one write (aim <= 2)\n", import_ms,
                import_ms / write_ms);

    // brimtick-cli list: read the file, find every note once, format each line.
    const auto list_ms = [&](const std::string& path) {
        std::vector<double> times;
        for (int round = 0; round < 11; ++round) {
            time(times, [&] {
                std::string out;
                for (const auto& note : brimtick::ListNotes(*brimtick::ReadFile(path)))
                    out +=
                        note.note_id + '\t' + brimtick::FormatDateTime(note.creation.record) + '\n';
                if (out.empty()) std::abort();
            });
        }
        return Median(times);
    };
    const double list_10k = list_ms(paths.NotesFilePath);
    std::printf("list of 10,000:      %8.3f ms, %.2f x one write (aim <= 3)\n", list_10k,
                list_10k / write_ms);
    std::string big;
    for (int i = 0; i < 100000; ++i)
        big += "[note" + std::to_string(i) + "]\r\ntitle=Note " + std::to_string(i) +
               "\r\ncreation=DA07060002000F000C001E000000F40117\r\n";
    CopyFsyncRename(big, dir / "big.pnid");
    std::printf("list of 100,000:     %8.3f ms\n", list_ms((dir / "big.pnid").string()));

    // The same notes as a UTF-16LE file, which is decoded to be read.
    std::string wide = "\xFF\xFE";
    // Adding a zero byte makes a UTF-16LE unit only of an ASCII character, which is what the
    // generated notes consist of: 'n' becomes 6E 00.
    for (const char c : now) wide += {c, '\0'};
    CopyFsyncRename(wide, paths.NotesFilePath);
    // The strings built so far are live here and so stay out of the peak, as in the first
    // measurement.
    const std::size_t wide_before = g_live.load();
    g_peak = wide_before;
    brimtick::WriteCreation(paths, record, key, "note5000");
    std::printf(
        "peak heap per write: %8.2f x file size, UTF-16LE (aim <= 2)\n",
        static_cast<double>(g_peak.load() - wide_before) / static_cast<double>(wide.size()));
    fs::remove_all(dir);
    return 0;
}
