// main.cpp - the qxpack command-line tool: makes sure descriptors 0 to 2
// are open (remembering which were not), parses the options (after the
// mode of the name it runs under, qxcat or unqxpack, and the defaults of
// QXPACK_THREADS and QXPACK_OPT), sets up signal handling and the progress
// display, and hands each operand (directories expanded with -r) to the
// job runner (or the benchmark); -l ends with its total row.  The exit
// status is 0 on success, 1 if any error happened, 2 if there were only
// warnings.  On Windows the program starts at wmain, which hands on the
// command line as UTF-8.
#include "bench_mode.h"
#include "file_ops.h"
#include "job.h"
#include "list_mode.h"
#include "operands.h"
#include "messages.h"
#include "options.h"
#include "qxpack.h"
#include "platform.h"
#include "signals.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qx::tool;

namespace {

int run(int argc, char **argv) {
    // Before anything else is opened: a closed stdout or stderr must not be
    // taken over by an output or input file.
    const StandardDescriptors standard = ensureStandardDescriptors();
    if (!standard.ok) return 1;
    Options options;
    Environment env;
    env.options = std::getenv("QXPACK_OPT");
    env.threads = std::getenv("QXPACK_THREADS");
    std::string problem = parseArguments(argc, argv, options, env);
    if (!problem.empty()) {
        std::fprintf(stderr, "qxpack: %s\nTry 'qxpack --help' for more information.\n",
                     problem.c_str());
        return 1;
    }
    if (options.showHelp) {
        std::fputs(usageText(), stdout);
        return 0;
    }
    if (options.showVersion) {
        std::printf("qxpack %s\n", QX9_qxlibVersion());
        return 0;
    }
    setQuietMessages(options.quiet);
    if (options.mode == Mode::Bench) {
        runBench(options);
        return exitStatus();
    }

    JobSettings settings;
    settings.options = options;
    settings.stderrTty = options.assumeTtyStderr || os::isTerminal(os::kStderr);
    settings.stdinClosed = standard.closed[os::kStdin];
    settings.stdoutClosed = standard.closed[os::kStdout];

    installSignalHandlers();
    if (options.files.empty()) options.files.push_back("-");
    for (const std::string &operand : expandOperands(options)) processOperand(settings, operand);
    if (options.mode == Mode::List) listTotals();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        reportError("(stdout)", "write error");
    }
    return exitStatus();
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t **wargv) {
    std::vector<std::string> args = os::utf8Arguments(argc, wargv);
    std::vector<char *> argv;
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return run(static_cast<int>(args.size()), argv.data());
}
#else
int main(int argc, char **argv) { return run(argc, argv); }
#endif
