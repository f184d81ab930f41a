// The files the core lists: each simulated peer's folder and this
// computer's. A peer's files are a real folder on this machine (its root),
// which the peer shows in its own path style: a Windows peer lists its
// drives at "/", each drive the folder <root>/<letter>; a posix peer's "/"
// is its root. The root is the peer's whole world: a path that would leave
// it is refused, no link is followed out of it, and no listing descends
// into a link.
#pragma once

#include "sim_peers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillon::sim {

// A failure with the text the app shows: "Access denied: <path>", or the
// system's error text.
struct FileError : std::runtime_error
{
    explicit FileError(const std::string &text) : std::runtime_error(text), m_text(text) {}
    // The whole text: what() ends at a NUL, a path asked for may hold one.
    const std::string &text() const { return m_text; }

private:
    std::string m_text;
};
// The system's text for errno.
[[noreturn]] void throwSystemError(int error);

// Kinds of listed entries.
namespace entry_type {
constexpr int folder = 0;
constexpr int folderLink = 1;
constexpr int drive = 3;
constexpr int file = 4;
constexpr int fileLink = 5;
} // namespace entry_type

// One side's paths. The Windows style takes "\" and "/" and writes "\".
struct PathStyle
{
    bool windows = false;
    char separator() const { return windows ? '\\' : '/'; }
    bool isSeparator(char c) const { return c == '/' || (windows && c == '\\'); }
    // dir and name with one separator between them.
    std::string join(const std::string &dir, const std::string &name) const;
    std::string joinAll(const std::vector<std::string> &parts) const;
};

// An open file descriptor, closed when it goes.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd();
    Fd(Fd &&other) noexcept : m_fd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    int release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A folder of an open folder, made first when make, never entered through a
// link: a link there throws linkError.
Fd enterFolderNoLink(int dirFd, const std::string &name, bool make, const std::string &linkError);

// One entry of a folder, its own type (a link is not followed).
struct FolderEntry
{
    int type = entry_type::file;
    int64_t modified = 0; // seconds since 1970
    std::string name;
    int64_t size = 0;
    bool regular = false; // a regular file (not a link, socket, device, ...)
};
nlohmann::json entryJson(const FolderEntry &entry);
// A listing's JSON text; names that are no UTF-8 are shown with U+FFFD.
std::string jsonText(const nlohmann::json &value);

// The entries of an open folder; hidden ones (a name starting with ".")
// only with showHidden.
std::vector<FolderEntry> readFolder(int dirFd, bool showHidden);

// A file below a folder, by its components.
struct TreeFile
{
    std::vector<std::string> parts;
    FolderEntry entry; // its name is the last part
};
// Every file below an open folder, never descending into a link. Links are
// listed as entries of their own with withLinks, else left out; so are
// other kinds than regular files (sockets, devices) unless withLinks.
std::vector<TreeFile> filesBelow(int dirFd, bool showHidden, bool withLinks);
// The empty folders below an open folder (itself first when empty), by
// their components; a folder whose entries are all hidden counts as empty
// without showHidden.
std::vector<std::vector<std::string>> emptyFoldersBelow(int dirFd, bool showHidden);

class PeerFolder
{
public:
    // The peer's folder: made (root, drives, home) and, when its root is
    // empty and the peer asks for it, seeded with a demo tree, once per
    // description. Throws FileError when it cannot be made.
    static std::shared_ptr<PeerFolder> of(const PeerDescription &peer);

    const PathStyle &style() const { return m_style; }
    // The peer's home, a path of the peer.
    const std::string &home() const { return m_home; }
    // The root on this machine, its links resolved.
    const std::string &root() const { return m_root; }

    // A path of the peer as the components of a place below the root, its
    // links resolved within the root; "" is the home. drivesList: the
    // Windows peer's "/". Throws FileError "Access denied: <path>" for a
    // path the peer refuses, else the system's error text. missingTail: the
    // last components may be missing (a place to make).
    struct Place
    {
        bool drivesList = false;
        std::vector<std::string> parts;
    };
    Place resolve(const std::string &path, bool missingTail = false) const;
    // The same components as the peer names them, no link resolved: for
    // changes that must not pass through a link. Throws FileError as resolve.
    Place components(const std::string &path) const;
    // Opens a place stepwise from the root, never through a link (one put
    // there meanwhile fails the open). flags are open(2)'s for the last step.
    Fd open(const Place &place, int flags) const;
    // Opens the root.
    Fd openRoot() const;
    std::string hostPath(const Place &place) const;

    // {"id": 0, "path", "entries"} as JSON text, added appended to the
    // entries; "" is answered under the home's path.
    std::string listingText(const std::string &path, bool showHidden, const nlohmann::json &added) const;
    // [listing, ...] of the empty folders at and below the path.
    nlohmann::json emptyDirs(const std::string &path, bool showHidden) const;
    // The listing of every file below the path, names relative to it.
    nlohmann::json removalListing(const std::string &path, int64_t id, bool showHidden) const;

    PeerFolder(const PeerDescription &peer, std::string root);

private:
    void prepare(const PeerDescription &peer);
    std::vector<std::string> parse(const std::string &path, bool &drivesList) const;
    nlohmann::json drives() const;
    // The asked path, or the home for "".
    std::string shown(const std::string &path) const { return path.empty() ? m_home : path; }

    PathStyle m_style;
    std::string m_root;
    std::string m_home;
    std::vector<std::string> m_drives; // "C:", ...
};

// This computer's folders (posix paths), for the local reads.
std::string localListingText(const std::string &path, bool showHidden, const nlohmann::json &added);
nlohmann::json localEmptyDirs(const std::string &path, bool showHidden);
nlohmann::json localRemovalListing(const std::string &path, int64_t id, bool showHidden);
// Opens a folder of this computer given by an absolute path.
Fd openLocalFolder(const std::string &path);

} // namespace quillon::sim
