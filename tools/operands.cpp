// operands.cpp - walking directories for -r.
//
// The whole tree is listed before any file is handled, so the outputs the
// run creates are not walked into.  Entries are taken in name order, and
// symbolic links are never followed into directories (a link is handed on
// like any other entry, to be judged by the usual input rules).  Files
// that the mode would only warn about (compressing NAME.qx9, decompressing
// a name without the suffix) are left out of a walk, so a second run over
// the same tree does nothing and reports nothing.
#include "operands.h"

#include "file_ops.h"
#include "messages.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace qx::tool {

namespace {

void walk(const std::string &dir, const Options &o, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        reportError(dir, errnoText("cannot read the directory"));
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
        errno = 0;
    }
    if (errno != 0) reportError(dir, errnoText("cannot read the directory"));
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk(path, o, out);
            continue;
        }
        const bool compressed = hasCompressedSuffix(path, o.suffix);
        if (compressed == (o.mode == Mode::Compress)) continue;
        out.push_back(path);
    }
}

}  // namespace

std::vector<std::string> expandOperands(const Options &options) {
    if (!options.recursive) return options.files;
    std::vector<std::string> out;
    for (const std::string &operand : options.files) {
        struct stat st;
        if (operand != "-" && lstat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            walk(operand, options, out);
        } else {
            out.push_back(operand);
        }
    }
    return out;
}

}  // namespace qx::tool
