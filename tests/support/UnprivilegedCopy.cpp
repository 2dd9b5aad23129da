/*
 * Fills a folder with what user 65534 needs to start a program there: the program, its companions
 * and, gathered in lib, the libraries that ldd resolves outside the system's folders. The folders
 * above are tested first, so nothing is written when the way is closed. A step that gives up sets
 * whyNot and returns at once, possibly with program already set, so callers must look at whyNot
 * before they run anything.
 */
#include "support/UnprivilegedCopy.h"

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "platform/Launcher.h"
#include "support/TempHome.h"

namespace qrtn::test {

namespace fs = std::filesystem;
constexpr unsigned kUnprivilegedId = 65534;

UnprivilegedCopy CopyForUnprivilegedUser(const std::string& program, const std::string& folder,
                                         const std::vector<std::string>& besides) {
    UnprivilegedCopy copy;
    // Every folder on the way must let that user pass.
    for (fs::path p = fs::path(folder).parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        // Passing through a folder takes its execute bit, not its read bit: root's 0711 lets the
        // user in, root's 0700 does not, and 0700 passes if 65534 owns the folder. A failed stat
        // counts as closed.
        const bool passes = ::stat(p.c_str(), &st) == 0 &&
                            ((st.st_uid == kUnprivilegedId && (st.st_mode & S_IXUSR) != 0) ||
                             (st.st_gid == kUnprivilegedId && (st.st_mode & S_IXGRP) != 0) || (st.st_mode & S_IXOTH) != 0);
        if (!passes) {
            copy.whyNot = "other users cannot enter " + p.string() + ", where the copy would go";
            return copy;
        }
        // The parent of / is / again, so without this break the loop would never end.
        if (p == p.root_path()) break;
    }
    const auto open = static_cast<fs::perms>(0755);
    std::error_code ec;
    const std::string libs = folder + "/lib";
    fs::create_directories(libs, ec);
    fs::permissions(folder, open, ec);
    fs::permissions(libs, open, ec);
    const fs::path source(program);
    copy.program = folder + "/" + source.filename().string();
    // The calls above overwrite ec in turn, so a folder that could not be made shows up here, as a
    // failed copy.
    fs::copy_file(source, copy.program, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        copy.whyNot = "cannot copy " + program + ": " + ec.message();
        return copy;
    }
    fs::permissions(copy.program, open, ec);
    for (const std::string& name : besides) {
        fs::copy(source.parent_path() / name, fs::path(folder) / name,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        if (ec) {
            copy.whyNot = "cannot copy " + name + " beside " + program + ": " + ec.message();
            return copy;
        }
    }
    const std::string listing = folder + "/ldd.txt";
    if (platform::RunProcess({"ldd", program}, {}, listing) != 0) {
        copy.whyNot = "ldd cannot list the libraries of " + program;
        return copy;
    }
    const std::string ldd = ReadFileBytes(listing);
    fs::remove(listing, ec);
    const std::regex resolved(R"(=> (/\S+))");
    // A line such as "libx.so => /opt/x/libx.so (0x7f00)" yields /opt/x/libx.so; a line with no
    // absolute path after the arrow does not match.
    for (auto it = std::sregex_iterator(ldd.begin(), ldd.end(), resolved); it != std::sregex_iterator(); ++it) {
        const std::string path = (*it)[1];
        // The second prefix has no closing slash, so /lib64 is skipped too.
        if (path.rfind("/usr/", 0) == 0 || path.rfind("/lib", 0) == 0) continue;
        fs::copy_file(path, libs + "/" + fs::path(path).filename().string(), fs::copy_options::overwrite_existing, ec);
    }
    // What the copies hold (folders inside besides) must be readable by that user too.
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
        fs::permissions(entry.path(), entry.is_directory() ? open : static_cast<fs::perms>(0755), ec);
    copy.libraryPath = libs;
    return copy;
}

}  // namespace qrtn::test
