#pragma once

// What a caller may say about one write: how it waits for the folder's
// other writers, and what it hears of the write.

#include <chrono>
#include <functional>
#include <string>

namespace brimtick {

// How a writer waits while another one of the same folder holds the lock.
struct LockWait {
    // Then it gives up, writing nothing, with an Error that names the folder.
    std::chrono::milliseconds limit = std::chrono::seconds(30);
    // Called every few tens of milliseconds of the wait, with the folder
    // (UTF-8) and the time waited: lets a command line say that it waits,
    // and a window keep painting. May throw to give up.
    std::function<void(const std::string& folder, std::chrono::milliseconds waited)> waiting;
};

struct EditOptions {
    // Runs after the new bytes are safely on disk and just before they replace
    // the file: lets a test play another program that changes the file then.
    std::function<void()> before_replace;
    // How often to start over when the file changed under us.
    int attempts = 5;
    // Hears, after a write that succeeded, what the user should know of it:
    // that the file was written in place, and where the copy of its old
    // content is kept.
    std::function<void(const std::string&)> notice;
    LockWait lock_wait;
};

}  // namespace brimtick
