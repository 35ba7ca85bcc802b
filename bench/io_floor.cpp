// The I/O floor of a safe replace, as a program run from the command line
// pays it: read the file into fresh memory, write the same bytes to a new
// file beside it, fsync, rename it over the old one, fsync the folder.
// bench/cli_bench.py starts it as it starts brimtick-cli, so that both carry
// the same cost of a process: its start, its first touch of memory and its
// exit. With --look it also reads every byte it copies once (it counts the
// line breaks), as any program that examines what it copies must: in a
// virtual machine the first touch of a page that the kernel has just
// filled can cost more than the copy into it. With --buffer it copies
// through one buffer of 1 MB, reused, as dd does: the floor of a program
// that never holds the whole file. With --kernel the kernel copies it
// (copy_file_range), which never brings a byte into the process: the floor
// of a write that copies what it need not look at.
// Usage: io_floor [--look | --buffer | --kernel] FILE

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

int Fail(const char* what) {
    std::perror(what);
    return 1;
}

// Beside `path`: the temporary file's name, and the folder's.
bool Names(const char* path, char (&temp)[4096], char (&folder)[4096]) {
    if (std::snprintf(temp, sizeof temp, "%s.floor", path) >= static_cast<int>(sizeof temp))
        return false;
    std::snprintf(folder, sizeof folder, "%s", path);
    if (char* slash = std::strrchr(folder, '/')) {
        slash[slash == folder ? 1 : 0] = '\0';
    } else {
        std::strcpy(folder, ".");
    }
    return true;
}

// The copy through one reused buffer, or by the kernel, then fsync and rename.
int CopyBeside(const char* path, bool by_kernel) {
    char temp[4096];
    char folder[4096];
    if (!Names(path, temp, folder)) return Fail("path too long");
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(path);
    const int out = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return Fail(temp);
    constexpr std::size_t kBuffer = 1 << 20;
    static char buffer[kBuffer];
    while (by_kernel) {
        const ssize_t got = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (got < 0) return Fail(path);
        if (got == 0) break;
    }
    while (!by_kernel) {
        const ssize_t got = ::read(in, buffer, kBuffer);
        if (got < 0) return Fail(path);
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (n < 0) return Fail(temp);
            put += n;
        }
    }
    ::close(in);
    if (::fsync(out) != 0 || ::close(out) != 0) return Fail(temp);
    if (::rename(temp, path) != 0) return Fail(path);
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return Fail(folder);
    ::close(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool look = argc == 3 && std::strcmp(argv[1], "--look") == 0;
    const bool buffer = argc == 3 && std::strcmp(argv[1], "--buffer") == 0;
    const bool kernel = argc == 3 && std::strcmp(argv[1], "--kernel") == 0;
    if (argc != 2 && !look && !buffer && !kernel) {
        std::fputs("usage: io_floor [--look | --buffer | --kernel] FILE\n", stderr);
        return 2;
    }
    const char* path = argv[argc - 1];
    if (buffer || kernel) return CopyBeside(path, kernel);
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (in < 0 || ::fstat(in, &st) != 0) return Fail(path);
    const auto size = static_cast<std::size_t>(st.st_size);
    // Its pages made in one call, as brimtick-cli makes them for a large
    // file: a fault a page costs as much as the copy in a virtual machine.
    void* memory = ::mmap(nullptr, size + 1, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) return Fail("mmap");
    char* data = static_cast<char*>(memory);
    std::size_t got = 0;
    for (ssize_t n; got < size && (n = ::read(in, data + got, size - got)) != 0; got += n)
        if (n < 0) return Fail(path);
    ::close(in);
    if (look) {
        // Printed, so that the count is not left out as unused.
        std::printf("%zu lines\n", static_cast<std::size_t>(std::count(data, data + got, '\n')));
    }

    char temp[4096];
    char folder[4096];
    if (!Names(path, temp, folder)) return Fail("path too long");
    const int out = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return Fail(temp);
    for (std::size_t put = 0; put < got;) {
        const ssize_t n = ::write(out, data + put, got - put);
        if (n < 0) return Fail(temp);
        put += static_cast<std::size_t>(n);
    }
    if (::fsync(out) != 0 || ::close(out) != 0) return Fail(temp);
    if (::rename(temp, path) != 0) return Fail(path);
    const int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return Fail(folder);
    ::close(dir);
    return 0;
}
