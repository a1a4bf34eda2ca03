// options.h - the command line of the qxpack tool, parsed into one record.
//
// Parsing is separate from acting on the options so that the rules
// (combined short options, "--" and "-", last mode wins, -q/-v overriding
// each other) can be checked without running anything.
#pragma once

#include <string>
#include <vector>

namespace qx::tool {

// The largest -T the tool accepts (the engine takes no more threads).
constexpr int kMaxThreads = 1024;

enum class Mode { Compress, Decompress, Test, List, Bench };
enum class ProgressMode { Auto, Always, Never };

struct Options {
    Mode mode = Mode::Compress;
    bool toStdout = false;
    bool keep = false;
    bool force = false;
    bool quiet = false;
    int verbose = 0;          // number of -v given (after the last -q)
    int level = 9;            // block size 1..9
    bool levelGiven = false;  // -N, --fast or --best appeared
    bool small = false;       // low-memory decompression
    bool extreme = false;     // -e: block cuts chosen for size
    int threads = 0;          // -T: 0 = every processor this process may use
    bool recursive = false;   // walk directory operands
    std::string output;       // -o: the output of the one input ("-": stdout)
    std::string suffix = ".qx9";
    ProgressMode progress = ProgressMode::Auto;
    bool sparse = true;       // --no-sparse: write runs of zeros out in full
    bool assumeTtyStderr = false;  // hidden: treat stderr as a terminal
    bool showHelp = false;
    bool showVersion = false;
    std::vector<std::string> files;  // "-" stands for standard input
};

// The defaults the environment gives: the values of QXPACK_OPT and
// QXPACK_THREADS, or null where unset.  Only main() reads the environment,
// so that the parser can be tried on any value.
struct Environment {
    const char *options = nullptr;  // options read before the command line's
    const char *threads = nullptr;  // the default of -T
};

// Parses the command line into `out`: first the mode the program's name
// (argv[0]) implies (qxcat: -dc, unqxpack: -d), then QXPACK_THREADS, the
// words of QXPACK_OPT (options only), then argv[1..argc-1].  Returns an
// empty string on success, else the reason the command line was refused
// (shown with a pointer to --help), naming the variable when the fault is
// in one.
std::string parseArguments(int argc, const char *const *argv, Options &out,
                           const Environment &env = {});

// The text printed by --help.
const char *usageText();

}  // namespace qx::tool
