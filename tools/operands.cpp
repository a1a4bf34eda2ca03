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

namespace qx::tool {

namespace {

void walk(const std::string &dir, const Options &o, std::vector<std::string> &out) {
    std::vector<std::string> names;
    if (!os::listDirectory(dir, names)) {
        reportError(dir, errnoText("cannot read the directory"));
        if (names.empty()) return;
    }
    std::sort(names.begin(), names.end());
    const std::string prefix = os::isPathSeparator(dir.back()) ? dir : dir + "/";
    for (const std::string &name : names) {
        const std::string path = prefix + name;
        os::FileInfo st;
        if (os::infoOfPath(path, false, st) && st.kind == os::FileKind::Directory) {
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
        os::FileInfo st;
        if (operand != "-" && os::infoOfPath(operand, false, st) &&
            st.kind == os::FileKind::Directory) {
            walk(operand, options, out);
        } else {
            out.push_back(operand);
        }
    }
    return out;
}

}  // namespace qx::tool
