#include "project/ProjectPaths.h"

#include <algorithm>
#include <vector>

#include "core/FileIdentity.h"
#include "core/Log.h"
#include "core/Text.h"

namespace qrtn::ProjectIO {
namespace {

bool IsWindowsAbsolute(std::string_view p) { return p.size() >= 2 && p[1] == ':'; }

// A drive path or a network path ("\\server\share"): written on Windows, whatever its separators.
bool IsWindowsPath(std::string_view p) { return IsWindowsAbsolute(p) || p.starts_with("\\\\"); }

}  // namespace

std::string MakeRelativePath(std::string_view path, std::string_view projectFolder) {
    // A Linux name may hold "\": it is written as it is, and the reader tries it as written
    // first. Only a Windows path is put into "/" form.
    if (IsWindowsPath(path)) return ToForwardSlashes(path);
    std::string p(path);
    if (projectFolder.empty()) return p;
    std::string folder(projectFolder);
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
    return JoinPathLexically(ToForwardSlashes(path), baseFolder);
}

std::string ResolveMediaPath(std::string_view storedPath, std::string_view projectFolder) {
    // Each step tries the path as written (a Linux name may hold "\") and then with "\" as
    // the separator a project written on Windows means.
    const std::string asWritten(storedPath);
    const std::string separated = ToForwardSlashes(storedPath);
    std::vector<std::string> forms{asWritten};
    if (separated != asWritten) forms.push_back(separated);

    for (const std::string& form : forms)
        if (IsRegularFile(form)) return form;

    for (const std::string& form : forms) {
        const std::string relative = JoinPathLexically(form, projectFolder);
        if (IsRegularFile(relative)) {
            Log(kLogInfo, "Resolved relative path: " + asWritten + " -> " + relative);
            return relative;
        }
    }

    std::string folder = projectFolder.empty() ? std::string(".") : std::string(projectFolder);
    if (folder.back() != '/') folder += '/';
    const size_t slash = asWritten.rfind('/');
    std::vector<std::string> names{slash == std::string::npos ? asWritten : asWritten.substr(slash + 1)};
    if (const std::string name = FileNameOfPath(storedPath); name != names.front()) names.push_back(name);
    for (const std::string& name : names) {
        if (name.empty()) continue;
        const std::string nextTo = folder + name;
        if (IsRegularFile(nextTo)) {
            Log(kLogInfo, "Found file next to project: " + nextTo);
            return nextTo;
        }
    }

    // Missing: a Windows path shows in "/" form; any other keeps its bytes, so that a Linux
    // name with "\" survives the next save and resolves once its file is back.
    const std::string missing = IsWindowsPath(asWritten) ? separated : asWritten;
    Log(kLogWarn, "Audio file not found: " + missing);
    return missing;
}

std::string ProjectDirOf(std::string_view path) {
    // The project file's own path is a Linux path: a "\" in it belongs to a name.
    const std::string p(path);
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

}  // namespace qrtn::ProjectIO
