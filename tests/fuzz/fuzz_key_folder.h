// The core's harnesses keep its store and its key in a folder of their own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tavelin::fuzz {

inline std::string &keyFolder()
{
    static std::string folder;
    return folder;
}

// Makes the folder and points the core at it. Every run, and every child of a
// fork-mode run, makes one, holding a key: it is removed when the run ends.
inline std::filesystem::path useKeyFolder(const char *name)
{
    const char *temporary = std::getenv("TMPDIR");
    std::string folder = std::string(temporary && *temporary ? temporary : "/tmp") + "/" + name + "-XXXXXX";
    if (!::mkdtemp(folder.data()))
        std::abort();
    keyFolder() = folder;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(keyFolder(), ignored);
    });
    ::setenv("QUILLON_CONFIG_DIR", folder.c_str(), 1);
    return folder;
}

} // namespace tavelin::fuzz
