// options.cpp - command-line parsing for the qxpack tool.
//
// Short options may be combined ("-dc", "-kv9"); digits select the block
// size.  Long options must be spelled out in full.  "--" ends the options
// and "-" alone names standard input.  As in other compressors, a later
// option wins over an earlier conflicting one (-d then -z compresses, -q
// after -v is quiet).  No option takes an argument, which keeps combined
// short options unambiguous.
#include "options.h"

#include <cstring>

namespace qx::tool {

namespace {

void setQuiet(Options &o) {
    o.quiet = true;
    o.verbose = 0;
}

void addVerbose(Options &o) {
    o.quiet = false;
    ++o.verbose;
}

void setLevel(Options &o, int level) {
    o.level = level;
    o.levelGiven = true;
}

// Applies one short option letter; false if the letter is unknown.
bool applyShort(Options &o, char c) {
    if (c >= '1' && c <= '9') {
        setLevel(o, c - '0');
        return true;
    }
    switch (c) {
    case 'z': o.mode = Mode::Compress; return true;
    case 'd': o.mode = Mode::Decompress; return true;
    case 't': o.mode = Mode::Test; return true;
    case 'b': o.mode = Mode::Bench; return true;
    case 'c': o.toStdout = true; return true;
    case 'k': o.keep = true; return true;
    case 'f': o.force = true; return true;
    case 'q': setQuiet(o); return true;
    case 'v': addVerbose(o); return true;
    case 's': o.small = true; return true;
    case 'V': o.showVersion = true; return true;
    case 'h': o.showHelp = true; return true;
    default: return false;
    }
}

// Applies one long option (without its leading "--"); false if unknown.
bool applyLong(Options &o, const char *name) {
    struct Alias {
        const char *longName;
        char shortName;
    };
    static const Alias aliases[] = {
        {"compress", 'z'}, {"decompress", 'd'}, {"uncompress", 'd'},
        {"test", 't'},     {"bench", 'b'},      {"stdout", 'c'},
        {"to-stdout", 'c'}, {"keep", 'k'},      {"force", 'f'},
        {"quiet", 'q'},    {"verbose", 'v'},    {"small", 's'},
        {"version", 'V'},  {"help", 'h'},       {"fast", '1'},
        {"best", '9'},
    };
    for (const Alias &a : aliases) {
        if (std::strcmp(name, a.longName) == 0) return applyShort(o, a.shortName);
    }
    if (std::strcmp(name, "progress") == 0) {
        o.progress = ProgressMode::Always;
        return true;
    }
    if (std::strcmp(name, "no-progress") == 0) {
        o.progress = ProgressMode::Never;
        return true;
    }
    if (std::strcmp(name, "assume-tty-stderr") == 0) {
        o.assumeTtyStderr = true;
        return true;
    }
    return false;
}

}  // namespace

std::string parseArguments(int argc, const char *const *argv, Options &out) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            out.files.emplace_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            if (arg[2] == '\0') {
                optionsEnded = true;
            } else if (!applyLong(out, arg + 2)) {
                return std::string("unknown option '") + arg + "'";
            }
            continue;
        }
        for (const char *p = arg + 1; *p != '\0'; ++p) {
            if (!applyShort(out, *p)) return std::string("unknown option '-") + *p + "'";
        }
    }
    return std::string();
}

const char *usageText() {
    return "Usage: qxpack [OPTION]... [FILE]...\n"
           "Compress or decompress FILEs in the .qx9 format (by default, compress\n"
           "FILE into FILE.qx9 and remove FILE).\n"
           "\n"
           "  -z, --compress      compress (the default)\n"
           "  -d, --decompress    decompress FILE.qx9 into FILE\n"
           "  -t, --test          check compressed files, write nothing\n"
           "  -c, --stdout        write to standard output, keep the input files\n"
           "  -k, --keep          keep the input files\n"
           "  -f, --force         overwrite existing output files; also read links and\n"
           "                      special files, and compressed data from/to a terminal\n"
           "  -1 .. -9            block size 100 kB .. 900 kB (default -9)\n"
           "      --fast          same as -1\n"
           "      --best          same as -9\n"
           "  -s, --small         decompress with less memory (slower)\n"
           "  -b, --bench         compress and decompress each FILE in memory and\n"
           "                      report ratio and speed (levels 1 and 9, or -N)\n"
           "  -q, --quiet         no warnings, no progress line\n"
           "  -v, --verbose       report on each file; repeat for library diagnostics\n"
           "      --progress      show a progress line on standard error\n"
           "      --no-progress   never show a progress line\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "With no FILE, or when FILE is -, read standard input and write standard\n"
           "output.  Exit status: 0 success, 1 error, 2 warnings only.\n";
}

}  // namespace qx::tool
