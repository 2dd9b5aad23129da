/*
 * Moves an item into a trash folder on its own device with a single rename, and can tell
 * beforehand whether a place for it is likely to be found. Both entry points make the path
 * absolute, determine its device and ask FindTrash for a place; the query has it create nothing,
 * while the move lets it make the folders. The move then creates the info file, which reserves the
 * name, and renames the item to that same name under files/. If the rename fails, the info file is
 * removed again and the item stays where it was.
 */
#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

#include "platform/KnownFolders.h"
#include "platform/Mounts.h"

namespace qrtn::platform {

namespace {

struct TrashPlace {
    std::string root;     // holds files/ and info/
    std::string topdir;   // empty for the home trash: Path= is absolute there
};

// A relative XDG_DATA_HOME is ignored and the default under the home folder used. An empty result
// means no home is known, and FindTrash then goes straight to the trash of the mount.
std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    std::optional<std::string> home = HomeFolder();
    return home ? *home + "/.local/share" : std::string();
}

bool MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    // errno is tested first because lstat may overwrite it. lstat does not follow links, so a
    // symbolic link to a folder does not count as a folder here.
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The absolute path without resolving its last component (a link is trashed, not its target).
std::string Absolute(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "a" splits into "." and "a", "/a" into "/" and "a", "/x/a" into "/x" and "a". Only the
    // parent goes through realpath, so it must exist; otherwise the result is empty.
    const std::size_t slash = trimmed.rfind('/');
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    char* real = ::realpath(parent.c_str(), nullptr);
    if (!real) return {};
    std::string result = real;
    std::free(real);
    return result == "/" ? "/" + name : result + "/" + name;
}

std::optional<dev_t> DeviceOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

// The trash for a path on device dev; create: make its folders.
std::optional<TrashPlace> FindTrash(const std::string& absolute, dev_t dev, const std::string& systemRoot,
                                    bool create) {
    const std::string dataHome = DataHome();
    if (!dataHome.empty()) {
        std::optional<dev_t> homeDev = DeviceOf(dataHome);
        if (!homeDev && create) {
            // The data folder may not exist yet; it lies on the device of its nearest existing parent.
            std::string probe = dataHome;
            while (!homeDev && probe.size() > 1) {
                // Cuts one component per round: "/home/u" becomes "/home", then "/". The minimum
                // length of 1 keeps the root slash, at which the loop ends.
                probe = probe.substr(0, std::max<std::size_t>(1, probe.rfind('/')));
                homeDev = DeviceOf(probe);
            }
        }
        // A rename cannot cross devices, so the home trash serves only items on its own device.
        if (homeDev && *homeDev == dev) {
            TrashPlace place{dataHome + "/Trash", {}};
            if (create) {
                std::string folder;
                // Makes the parents from the top down: for "/home/u/share" the prefixes are "/",
                // which is skipped, "/home" and "/home/u". Results are ignored because most
                // parents usually exist; a real failure shows when place.root cannot be made.
                for (std::size_t at = 1; at != std::string::npos; at = dataHome.find('/', at + 1)) {
                    folder = dataHome.substr(0, at);
                    if (!folder.empty() && folder != "/") ::mkdir(folder.c_str(), 0700);
                }
                ::mkdir(dataHome.c_str(), 0700);
                if (!MakeFolder(place.root)) return std::nullopt;
            }
            return place;
        }
    }
    MountTable table(systemRoot);
    const MountEntry* mount = table.MountOf(absolute);
    if (!mount) return std::nullopt;
    const std::string topdir = mount->mountPoint;
    const std::string uid = std::to_string(::getuid());
    // A topdir of "/" is dropped so that the path does not begin with two slashes.
    const std::string shared = (topdir == "/" ? "" : topdir) + "/.Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        TrashPlace place{shared + "/" + uid, topdir};
        if (!create) return place;
        // When the user's folder under the shared .Trash cannot be made, the search goes on to
        // .Trash-uid below.
        if (MakeFolder(place.root)) return place;
    }
    TrashPlace place{(topdir == "/" ? "" : topdir) + "/.Trash-" + uid, topdir};
    if (create) {
        if (!MakeFolder(place.root)) return std::nullopt;
        // MakeFolder also accepts a folder that was there before, so the owner is checked: items
        // go only into a folder belonging to this user.
        if (::lstat(place.root.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    } else if (::access(place.root.c_str(), W_OK) != 0 && ::access(topdir.c_str(), W_OK) != 0) {
        // There is neither a writable trash nor a writable top folder in which to make one.
        return std::nullopt;
    }
    return place;
}

std::string LocalDate() {
    std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// write may take just part of the text, so the loop continues from done; a call interrupted by a
// signal is repeated. After a false result errno still tells the reason.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string PercentEncodePath(const std::string& path) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, not characters: a space becomes %20 and a two-byte UTF-8 letter becomes two
    // %XX groups. The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F.
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

bool HasRecoverableRecycleBin(const std::string& path, const std::string& systemRoot) {
    const std::string absolute = Absolute(path);
    if (absolute.empty()) return false;
    MountTable table(systemRoot);
    // A path without a known mount skips these two tests; FindTrash can still find the home trash
    // for it.
    if (const MountEntry* mount = table.MountOf(absolute)) {
        if (ClassifyFileSystem(mount->fsType) == FileSystemKind::Network) return false;
        if (table.Describe(*mount).removable) return false;
    }
    struct statvfs fs {};
    if (::statvfs(absolute.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY)) return false;
    std::optional<dev_t> dev = DeviceOf(absolute);
    if (!dev) return false;
    return FindTrash(absolute, *dev, systemRoot, false).has_value();
}

bool MoveToRecycleBin(const std::string& path, const std::string& systemRoot, std::string* why) {
    const auto fail = [why](const char* what, int error) {
        if (why) *why = error ? std::string(what) + ": " + std::generic_category().message(error) : what;
        return false;
    };
    const std::string absolute = Absolute(path);
    struct stat st {};
    if (absolute.empty() || ::lstat(absolute.c_str(), &st) != 0) return fail("not found", errno);
    std::optional<TrashPlace> place = FindTrash(absolute, st.st_dev, systemRoot, true);
    if (!place) return fail("no trash on its file system", 0);
    const std::string files = place->root + "/files";
    const std::string info = place->root + "/info";
    if (!MakeFolder(files) || !MakeFolder(info)) return fail("trash folders not usable", errno);

    // The home trash records the absolute path, a mount's trash one relative to its topdir. With
    // topdir /mnt/d, "/mnt/d/a/b" is recorded as "a/b"; the + 1 drops the slash. For topdir "/"
    // just the leading slash goes.
    std::string recorded = absolute;
    if (!place->topdir.empty() && place->topdir != "/") recorded = absolute.substr(place->topdir.size() + 1);
    else if (!place->topdir.empty()) recorded = absolute.substr(1);
    const std::string body =
        "[Trash Info]\nPath=" + PercentEncodePath(recorded) + "\nDeletionDate=" + LocalDate() + "\n";

    const std::string name = absolute.substr(absolute.rfind('/') + 1);
    // The number goes before the last extension: "notes.tar.gz" is next tried as "notes.tar.2.gz".
    // A leading dot starts no extension, so ".profile" becomes ".profile.2".
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = attempt == 1 ? name : stem + "." + std::to_string(attempt) + extension;
        const std::string infoPath = info + "/" + candidate + ".trashinfo";
        // O_EXCL tests for the name and takes it in one step, so two processes trashing items of
        // the same name cannot both get it.
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail("info file not written", errno);
        }
        // The info file is flushed before the item moves, so that the record of its origin is not
        // left merely in the cache.
        const bool written = WriteAll(fd, body) && ::fsync(fd) == 0;
        // Saved at once because close and unlink may change errno.
        const int writeError = errno;
        ::close(fd);
        const std::string target = files + "/" + candidate;
        struct stat taken {};
        if (!written) {
            ::unlink(infoPath.c_str());
            return fail("info file not written", writeError);
        }
        // rename would silently replace an existing file, so the target must be checked first.
        if (::lstat(target.c_str(), &taken) == 0) {
            // An earlier interrupted move left its file without an info file: keep both.
            ::unlink(infoPath.c_str());
            continue;
        }
        if (::rename(absolute.c_str(), target.c_str()) != 0) {
            const int renameError = errno;
            ::unlink(infoPath.c_str());
            return fail("not moved", renameError);
        }
        return true;
    }
    return fail("no free name in the trash", 0);
}

}  // namespace qrtn::platform
