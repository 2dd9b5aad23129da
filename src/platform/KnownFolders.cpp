/*
 * Per-user folders are looked up in the environment first, with the home folder as the base for
 * the usual defaults. TempFolder goes further and accepts a folder only after checking its type,
 * owner and mode. Apart from that folder, the lookups create nothing; CreateFolders does that on
 * request.
 */
#include "platform/KnownFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace qrtn::platform {
namespace {

std::optional<std::string> AbsoluteEnv(const char* name) {
    const char* v = std::getenv(name);
    // The XDG rules ignore relative values.
    if (v == nullptr || v[0] != '/') return std::nullopt;
    return std::string(v);
}

// lstat does not follow a symbolic link, so a link fails the folder test. The mask 077 covers
// group and others: mode 0700 passes, 0750 does not.
bool IsPrivateFolderOfUser(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> HomeFolder() {
    if (auto home = AbsoluteEnv("HOME")) return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    // A missing entry returns 0 with a null result, so both are tested. The strings of pw lie in
    // buf and must be copied before the return.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr &&
        pw.pw_dir != nullptr && pw.pw_dir[0] == '/')
        return std::string(pw.pw_dir);
    return std::nullopt;
}

std::string LoginName() {
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &result) == 0 && result != nullptr && pw.pw_name != nullptr &&
        pw.pw_name[0] != '\0')
        return pw.pw_name;
    for (const char* name : {"USER", "LOGNAME"})
        if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0') return v;
    return {};
}

std::optional<std::string> LocalAppDataFolder() {
    if (auto v = AbsoluteEnv("XDG_DATA_HOME")) return v;
    if (auto home = HomeFolder()) return *home + "/.local/share";
    return std::nullopt;
}

std::optional<std::string> RoamingAppDataFolder() {
    if (auto v = AbsoluteEnv("XDG_CONFIG_HOME")) return v;
    if (auto home = HomeFolder()) return *home + "/.config";
    return std::nullopt;
}

std::optional<std::string> TempFolder() {
    if (auto run = AbsoluteEnv("XDG_RUNTIME_DIR"); run && IsPrivateFolderOfUser(*run)) return run;
    std::string base = AbsoluteEnv("TMPDIR").value_or("/tmp");
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    std::string folder = base + "/quarrytone-" + std::to_string(getuid());
    // An existing name is accepted here only because the check below decides about it.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    // A shared temporary folder may hold a name planted by another user: use it only when
    // it is a real folder that we own and nobody else can enter.
    if (!IsPrivateFolderOfUser(folder)) return std::nullopt;
    return folder;
}

bool CreateFolders(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // create_directories also returns false for a folder that already existed, so the outcome is
    // tested directly.
    return std::filesystem::is_directory(path, ec);
}

}  // namespace qrtn::platform
