#include "project/ProjectPaths.h"

#include <algorithm>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"

namespace qrtn::ProjectIO {
namespace {

bool IsWindowsAbsolute(std::string_view p) { return p.size() >= 2 && p[1] == ':'; }

}  // namespace

std::string MakeRelativePath(std::string_view path, std::string_view projectFolder) {
    std::string p = ToForwardSlashes(path);
    if (projectFolder.empty() || IsWindowsAbsolute(p)) return p;
    std::string folder = ToForwardSlashes(projectFolder);
    if (folder.back() != '/') folder += '/';

    size_t common = 0;
    while (common < p.size() && common < folder.size() && p[common] == folder[common]) ++common;
    const size_t slash = p.rfind('/', common == 0 ? 0 : common - 1);
    // Sharing only the root is sharing nothing: such a path would not survive moving the
    // project's folder tree, so it stays absolute.
    if (common == 0 || slash == std::string::npos || (slash == 0 && p[0] == '/')) return p;
    const size_t cut = slash + 1;

    std::string out;
    for (size_t i = cut; i < folder.size(); ++i) {
        if (folder[i] == '/') out += "../";
    }
    out.append(p, cut, std::string::npos);
    return out;
}

std::string ResolveRelativePath(std::string_view path, std::string_view baseFolder) {
    const std::string p = ToForwardSlashes(path);
    if (IsWindowsAbsolute(p) || (!p.empty() && p[0] == '/')) return p;

    std::string joined = ToForwardSlashes(baseFolder);
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += p;

    std::vector<std::string_view> kept;
    std::string_view rest = joined;
    std::string_view drive;
    if (IsWindowsAbsolute(joined)) {
        drive = rest.substr(0, 2);
        kept.push_back(drive);
        rest.remove_prefix(std::min<size_t>(3, rest.size()));
    }
    const bool rooted = !rest.empty() && rest[0] == '/' && drive.empty();
    for (;;) {
        const size_t end = rest.find('/');
        const std::string_view part = rest.substr(0, end);
        if (part == "..") {
            if (!kept.empty() && kept.back() != ".." && kept.back() != drive) kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }

    std::string out = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) out += '/';
        out += kept[i];
    }
    return out;
}

std::string ResolveMediaPath(std::string_view storedPath, std::string_view projectFolder) {
    const std::string asStored = ToForwardSlashes(storedPath);
    if (FileExists(asStored)) return asStored;

    const std::string relative = ResolveRelativePath(storedPath, projectFolder);
    if (FileExists(relative)) {
        Log(kLogInfo, "Resolved relative path: " + std::string(storedPath) + " -> " + relative);
        return relative;
    }

    std::string nextTo = projectFolder.empty() ? std::string(".") : ToForwardSlashes(projectFolder);
    if (nextTo.back() != '/') nextTo += '/';
    nextTo += FileNameOfPath(storedPath);
    if (FileExists(nextTo)) {
        Log(kLogInfo, "Found file next to project: " + nextTo);
        return nextTo;
    }

    Log(kLogWarn, "Audio file not found: " + asStored);
    return asStored;
}

std::string ProjectDirOf(std::string_view path) {
    const std::string p = ToForwardSlashes(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace qrtn::ProjectIO
