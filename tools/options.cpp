// options.cpp - command-line parsing for the qxpack tool.
//
// Short options may be combined ("-dc", "-kv9"); digits select the block
// size.  Long options may be shortened to a unique prefix ("--decomp").
// "--" ends the options and "-" alone names standard input.  As in other
// compressors, a later option wins over an earlier conflicting one (-d then
// -z compresses, -q after -v is quiet).  Three options take an argument,
// -o FILE, -S SUF and -T N: in a group of short options the rest of the
// group is the argument, or else the next word ("-kSx", "-kS x"); the long
// forms take "--output=FILE" or "--output FILE".  Before the command line
// come the mode of the name the tool runs under and the defaults of the
// environment (QXPACK_THREADS, then QXPACK_OPT), so the command line wins
// over both.  What the options say together is checked at the end (-o
// names one output, so it needs one input and no -c).
#include "options.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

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
    case 'e': o.extreme = true; return true;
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

// The long options.  A long option may be shortened to any prefix that no
// other one shares ("--decomp", "--stdo"); the exact name always wins over
// a longer one it is a prefix of.  Those with a short letter act as that
// letter; the others have a code of their own above the character range.
enum LongOnly : int { kProgress = 256, kNoProgress, kNoSparse, kAssumeTtyStderr };

struct LongOption {
    const char *name;
    int code;     // a short letter, or a LongOnly value
    bool hidden;  // for the tests only: never matched by a prefix
};

const LongOption kLongOptions[] = {
    {"compress", 'z', false},   {"decompress", 'd', false},  {"uncompress", 'd', false},
    {"test", 't', false},       {"list", 'l', false},        {"bench", 'b', false},
    {"stdout", 'c', false},     {"to-stdout", 'c', false},   {"keep", 'k', false},
    {"force", 'f', false},      {"recursive", 'r', false},   {"quiet", 'q', false},
    {"verbose", 'v', false},    {"small", 's', false},       {"version", 'V', false},
    {"help", 'h', false},       {"fast", '1', false},        {"best", '9', false},
    {"output", 'o', false},     {"suffix", 'S', false},      {"threads", 'T', false},
    {"extreme", 'e', false},
    {"progress", kProgress, false}, {"no-progress", kNoProgress, false},
    {"no-sparse", kNoSparse, false},
    {"assume-tty-stderr", kAssumeTtyStderr, true},
};

// The long option that `name` names in full or by a unique prefix; null
// with the reason in `problem` otherwise.
const LongOption *findLong(const std::string &name, const std::string &shown,
                           std::string &problem) {
    std::vector<const LongOption *> candidates;
    for (const LongOption &l : kLongOptions) {
        if (name == l.name) return &l;
        if (l.hidden || name.empty() || std::strncmp(l.name, name.c_str(), name.size()) != 0) {
            continue;
        }
        candidates.push_back(&l);
    }
    if (candidates.size() == 1) return candidates[0];
    if (candidates.empty()) {
        problem = "unknown option '--" + shown + "'";
        return nullptr;
    }
    problem = "option '--" + name + "' is ambiguous; it could be";
    for (size_t k = 0; k < candidates.size(); ++k) {
        problem += (k == 0 ? " '--" : k + 1 == candidates.size() ? " or '--" : ", '--");
        problem += std::string(candidates[k]->name) + "'";
    }
    return nullptr;
}

// Applies one long option (without its leading "--"), taking its argument
// from after "=" or from argv[i + 1] (then advancing i).
std::string applyLong(Options &o, const char *arg, int argc, const char *const *argv, int &i) {
    const char *eq = std::strchr(arg, '=');
    const std::string name = eq != nullptr ? std::string(arg, eq) : std::string(arg);
    std::string problem;
    const LongOption *l = findLong(name, arg, problem);
    if (l == nullptr) return problem;
    const bool hasLetter = l->code < 256;
    if (!hasLetter || !takesArgument(static_cast<char>(l->code))) {
        if (eq != nullptr) {
            return std::string("unknown option '--") + arg + "' (--" + l->name +
                   " takes no argument)";
        }
        switch (l->code) {
        case kProgress: o.progress = ProgressMode::Always; break;
        case kNoProgress: o.progress = ProgressMode::Never; break;
        case kNoSparse: o.sparse = false; break;
        case kAssumeTtyStderr: o.assumeTtyStderr = true; break;
        default: applyShort(o, static_cast<char>(l->code)); break;
        }
        return "";
    }
    const char letter = static_cast<char>(l->code);
    if (eq != nullptr) return applyWithArgument(o, letter, eq + 1);
    if (i + 1 >= argc) return std::string("option '--") + l->name + "' needs an argument";
    return applyWithArgument(o, letter, argv[++i]);
}

// What the options say together.
std::string checkCombination(const Options &o) {
    if (o.output.empty()) return "";
    // -c and -o name two different outputs; neither may silently win.
    if (o.toStdout && o.output != "-") return "-c and -o cannot be used together";
    if (o.mode != Mode::Compress && o.mode != Mode::Decompress) {
        return "-o is for compressing and decompressing";
    }
    if (o.recursive || o.files.size() > 1) return "-o takes a single input file";
    return "";
}

// The words of one source of options: the command line, or a variable of
// the environment, where operands are refused.
std::string parseWords(int argc, const char *const *argv, bool operandsAllowed,
                       Options &out) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            if (!operandsAllowed) {
                return std::string("'") + arg +
                       "' is not an option (file names are not allowed here)";
            }
            out.files.emplace_back(arg);
            continue;
        }
        if (arg[1] == '-') {
            if (arg[2] == '\0') {
                if (!operandsAllowed) return "'--' is not allowed here";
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
    return "";
}

// The last component of a path, without a ".exe" in any case.
std::string programName(const char *argv0) {
    std::string name = argv0 != nullptr ? argv0 : "";
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.size() > 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".exe") name.erase(name.size() - 4);
    }
    return name;
}

}  // namespace

std::string parseArguments(int argc, const char *const *argv, Options &out,
                           const Environment &env) {
    const std::string name = argc > 0 ? programName(argv[0]) : "";
    if (name == "qxcat") {
        out.mode = Mode::Decompress;
        out.toStdout = true;
    } else if (name == "unqxpack") {
        out.mode = Mode::Decompress;
    }
    if (env.threads != nullptr && env.threads[0] != '\0') {
        std::string problem = setThreads(out, env.threads);
        if (!problem.empty()) return "QXPACK_THREADS: " + problem;
    }
    if (env.options != nullptr) {
        // Split on white space; the words are options only.
        std::vector<std::string> words;
        const std::string text = env.options;
        size_t at = 0;
        while ((at = text.find_first_not_of(" \t\n\r\f\v", at)) != std::string::npos) {
            const size_t end = std::min(text.find_first_of(" \t\n\r\f\v", at), text.size());
            words.push_back(text.substr(at, end - at));
            at = end;
        }
        std::vector<const char *> wordArgv{"QXPACK_OPT"};
        for (const std::string &w : words) wordArgv.push_back(w.c_str());
        std::string problem =
            parseWords(static_cast<int>(wordArgv.size()), wordArgv.data(), false, out);
        if (!problem.empty()) return "QXPACK_OPT: " + problem;
    }
    std::string problem = parseWords(argc, argv, true, out);
    if (!problem.empty()) return problem;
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
           "  -e, --extreme       compress smaller, several times more slowly (the\n"
           "                      output is still read by every decoder)\n"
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
           "output.  Long options may be shortened to a unique prefix.  QXPACK_OPT\n"
           "holds options read before the command line's, QXPACK_THREADS the default\n"
           "of -T.  qxcat is qxpack -dc, unqxpack qxpack -d.\n"
           "Exit status: 0 success, 1 error, 2 warnings only.\n";
}

}  // namespace qx::tool
