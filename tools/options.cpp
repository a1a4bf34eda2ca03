// options.cpp - command-line parsing for the qxpack tool.
//
// Short options may be combined ("-dc", "-kv9"); digits select the block
// size.  Long options must be spelled out in full.  "--" ends the options
// and "-" alone names standard input.  As in other compressors, a later
// option wins over an earlier conflicting one (-d then -z compresses, -q
// after -v is quiet).  Three options take an argument, -o FILE, -S SUF and
// -T N: in
// a group of short options the rest of the group is the argument, or else
// the next word ("-kSx", "-kS x"); the long forms take "--output=FILE" or
// "--output FILE".  What the options say together is checked at the end
// (-o names one output, so it needs one input).
#include "options.h"

#include <cstring>
#include <string>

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

// Applies one short option letter that takes no argument; false if the
// letter is unknown.
bool applyShort(Options &o, char c) {
    if (c >= '1' && c <= '9') {
        setLevel(o, c - '0');
        return true;
    }
    switch (c) {
    case 'z': o.mode = Mode::Compress; return true;
    case 'd': o.mode = Mode::Decompress; return true;
    case 't': o.mode = Mode::Test; return true;
    case 'l': o.mode = Mode::List; return true;
    case 'b': o.mode = Mode::Bench; return true;
    case 'c': o.toStdout = true; return true;
    case 'k': o.keep = true; return true;
    case 'f': o.force = true; return true;
    case 'r': o.recursive = true; return true;
    case 'q': setQuiet(o); return true;
    case 'v': addVerbose(o); return true;
    case 's': o.small = true; return true;
    case 'V': o.showVersion = true; return true;
    case 'h': o.showHelp = true; return true;
    default: return false;
    }
}

// The thread count of -T: a decimal number 0..kMaxThreads.
std::string setThreads(Options &o, const std::string &value) {
    const std::string refused = "the thread count '" + value + "' is not a number from 0 to " +
                                std::to_string(kMaxThreads);
    if (value.empty() || value.size() > 4) return refused;
    int n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return refused;
        n = n * 10 + (c - '0');
    }
    if (n > kMaxThreads) return refused;
    o.threads = n;
    return "";
}

// Applies an option with an argument (by its short letter); the reason it
// is refused, or an empty string.
std::string applyWithArgument(Options &o, char c, const std::string &value) {
    if (c == 'T') return setThreads(o, value);
    if (c == 'o') {
        if (value.empty()) return "the output file name is empty";
        o.output = value;
        return "";
    }
    if (value.empty()) return "the suffix is empty";
    if (value.find('/') != std::string::npos) return "the suffix '" + value + "' holds a '/'";
    o.suffix = value;
    return "";
}

bool takesArgument(char c) { return c == 'o' || c == 'S' || c == 'T'; }

struct Alias {
    const char *longName;
    char shortName;
};

const Alias kAliases[] = {
    {"compress", 'z'}, {"decompress", 'd'}, {"uncompress", 'd'}, {"test", 't'},
    {"list", 'l'},     {"bench", 'b'},      {"stdout", 'c'},     {"to-stdout", 'c'},
    {"keep", 'k'},     {"force", 'f'},      {"recursive", 'r'},  {"quiet", 'q'},
    {"verbose", 'v'},  {"small", 's'},      {"version", 'V'},    {"help", 'h'},
    {"fast", '1'},     {"best", '9'},       {"output", 'o'},     {"suffix", 'S'},
    {"threads", 'T'},
};

// Applies one long option (without its leading "--"), taking its argument
// from after "=" or from argv[i + 1] (then advancing i).
std::string applyLong(Options &o, const char *arg, int argc, const char *const *argv, int &i) {
    const char *eq = std::strchr(arg, '=');
    std::string name = eq != nullptr ? std::string(arg, eq) : std::string(arg);
    const std::string unknown = std::string("unknown option '--") + arg + "'";
    for (const Alias &a : kAliases) {
        if (name != a.longName) continue;
        if (!takesArgument(a.shortName)) {
            if (eq != nullptr) return unknown;
            applyShort(o, a.shortName);
            return "";
        }
        if (eq != nullptr) return applyWithArgument(o, a.shortName, eq + 1);
        if (i + 1 >= argc) return "option '--" + name + "' needs an argument";
        return applyWithArgument(o, a.shortName, argv[++i]);
    }
    if (eq != nullptr) return unknown;
    if (name == "progress") {
        o.progress = ProgressMode::Always;
    } else if (name == "no-progress") {
        o.progress = ProgressMode::Never;
    } else if (name == "no-sparse") {
        o.sparse = false;
    } else if (name == "assume-tty-stderr") {
        o.assumeTtyStderr = true;
    } else {
        return unknown;
    }
    return "";
}

// What the options say together.
std::string checkCombination(const Options &o) {
    if (o.output.empty()) return "";
    if (o.mode != Mode::Compress && o.mode != Mode::Decompress) {
        return "-o is for compressing and decompressing";
    }
    if (o.recursive || o.files.size() > 1) return "-o takes a single input file";
    return "";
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
                continue;
            }
            std::string problem = applyLong(out, arg + 2, argc, argv, i);
            if (!problem.empty()) return problem;
            continue;
        }
        for (const char *p = arg + 1; *p != '\0'; ++p) {
            if (takesArgument(*p)) {
                std::string problem;
                if (p[1] != '\0') {
                    problem = applyWithArgument(out, *p, p + 1);
                } else if (i + 1 < argc) {
                    problem = applyWithArgument(out, *p, argv[++i]);
                } else {
                    problem = std::string("option '-") + *p + "' needs an argument";
                }
                if (!problem.empty()) return problem;
                break;
            }
            if (!applyShort(out, *p)) return std::string("unknown option '-") + *p + "'";
        }
    }
    return checkCombination(out);
}

const char *usageText() {
    return "Usage: qxpack [OPTION]... [FILE]...\n"
           "Compress or decompress FILEs in the .qx9 format (by default, compress\n"
           "FILE into FILE.qx9 and remove FILE).\n"
           "\n"
           "  -z, --compress      compress (the default)\n"
           "  -d, --decompress    decompress FILE.qx9 into FILE\n"
           "  -t, --test          check compressed files, write nothing\n"
           "  -l, --list          list sizes, ratio, streams, blocks and level of\n"
           "                      compressed files\n"
           "  -c, --stdout        write to standard output, keep the input files\n"
           "  -o, --output=FILE   write the output of the one input to FILE (- for\n"
           "                      standard output)\n"
           "  -k, --keep          keep the input files\n"
           "  -f, --force         overwrite existing output files; also read links and\n"
           "                      special files, and compressed data from/to a terminal;\n"
           "                      with -dc, copy data that is not compressed\n"
           "  -S, --suffix=SUF    use the suffix SUF instead of .qx9\n"
           "  -r, --recursive     handle the files in directories and below\n"
           "  -1 .. -9            block size 100 kB .. 900 kB (default -9)\n"
           "      --fast          same as -1\n"
           "      --best          same as -9\n"
           "  -s, --small         decompress with less memory (slower)\n"
           "  -T, --threads=N     use N threads (0, the default: one per processor;\n"
           "                      1: no extra thread); the output is the same for any N\n"
           "  -b, --bench         compress and decompress each FILE in memory and\n"
           "                      report ratio and speed (levels 1 and 9, or -N)\n"
           "  -q, --quiet         no warnings, no progress line\n"
           "  -v, --verbose       report on each file; repeat for library diagnostics\n"
           "      --no-sparse     write runs of zero bytes out in full when\n"
           "                      decompressing (by default they become holes in a\n"
           "                      regular output file)\n"
           "      --progress      show a progress line on standard error (by default\n"
           "                      only on a terminal, for output to a file, after 1 s)\n"
           "      --no-progress   never show a progress line\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "With no FILE, or when FILE is -, read standard input and write standard\n"
           "output.  Exit status: 0 success, 1 error, 2 warnings only.\n";
}

}  // namespace qx::tool
