// test_docs.cpp - the manual page and the bash completion against the
// tool's own option list: every long option of --help must be in both, the
// page must render cleanly, and the completion, run in bash with
// bash-completion, must offer options, option arguments and, by the mode,
// the compressed files or the others.
#include "options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace qx::tool {
namespace {

std::string readSource(const char *name) {
    std::ifstream f(std::string(QXPACK_TOOLS_DIR) + "/" + name);
    std::ostringstream s;
    s << f.rdbuf();
    EXPECT_TRUE(f.good() || f.eof()) << name;
    return s.str();
}

// Output of a shell command (stdout and stderr) and its exit status.
std::pair<std::string, int> shell(const std::string &command) {
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return {"", -1};
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    return {out, pclose(p)};
}

std::set<std::string> longOptionsOfHelp() {
    std::set<std::string> names;
    const std::string help = usageText();
    std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(help.begin(), help.end(), option);
         it != std::sregex_iterator(); ++it) {
        names.insert(it->str());
    }
    return names;
}

TEST(Docs, ManPageAndCompletionNameEveryLongOption) {
    std::string page = readSource("qxpack.1");
    // roff writes "--list" as "\-\-list".
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    const std::string completion = readSource("qxpack.bash-completion");
    const std::set<std::string> options = longOptionsOfHelp();
    ASSERT_TRUE(options.count("--list") && options.count("--output")) << "help text changed?";
    for (const std::string &o : options) {
        EXPECT_NE(page.find(o), std::string::npos) << o << " is not in qxpack.1";
        EXPECT_NE(completion.find(o), std::string::npos) << o << " is not in the completion";
    }
}

TEST(Docs, ManPageNamesTheCompanionsAndTheEnvironment) {
    std::string page = readSource("qxpack.1");
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    for (const char *word : {"qxcat", "unqxpack", "qxless", "qxgrep", "QXPACK_OPT",
                             "QXPACK_THREADS", "tar -I qxpack", "cpu.max", "qxpack.magic",
                             "application/x-qxpack"}) {
        EXPECT_NE(page.find(word), std::string::npos) << word << " is not in qxpack.1";
    }
    const std::string help = usageText();
    for (const char *word : {"QXPACK_OPT", "QXPACK_THREADS", "qxcat", "unqxpack"}) {
        EXPECT_NE(help.find(word), std::string::npos) << word << " is not in --help";
    }
}

TEST(Docs, ManPageRendersWithoutWarnings) {
    if (shell("command -v groff").second != 0) GTEST_SKIP() << "no groff";
    auto [out, status] = shell("groff -man -ww -z " QXPACK_TOOLS_DIR "/qxpack.1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

// A directory of its own for one test, removed with its contents.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/qxpack-docs-XXXXXX";
        if (mkdtemp(name) != nullptr) path = name;
    }
    ~TempDir() {
        if (!path.empty()) shell("rm -rf '" + path + "'");
    }
};

const char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

// Runs the completion in bash, with bash-completion's own helpers, for each
// of `lines` (the cursor at the end of the line) in `dir`; returns the
// output of `complete -p` for the three names, then one line per case:
// the candidates, sorted (the lines of results start with "|", which tells
// them from messages).  The words are split as bash splits them for a
// completion function: "=" is a word of its own (it is in
// COMP_WORDBREAKS), and a line ending in a space completes an empty word.
std::vector<std::string> runCompletion(const std::string &dir,
                                       const std::vector<std::string> &lines) {
    std::string script = std::string(". ") + kBashCompletion + "\n" +
                         ". " QXPACK_TOOLS_DIR "/qxpack.bash-completion\n"
                         "cd \"$1\" || exit 1\n"
                         "echo \"|$(complete -p qxpack qxcat unqxpack | paste -sd';' -)\"\n"
                         R"sh(qx_complete() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    local -a raw
    local w
    read -ra raw <<<"$1"
    [[ $1 == *' ' ]] && raw+=("")
    COMP_WORDS=()
    for w in "${raw[@]}"; do
        if [[ -z $w ]]; then
            COMP_WORDS+=("")
            continue
        fi
        while [[ $w == *=* ]]; do
            [[ ${w%%=*} ]] && COMP_WORDS+=("${w%%=*}")
            COMP_WORDS+=("=")
            w=${w#*=}
        done
        [[ $w ]] && COMP_WORDS+=("$w")
    done
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _qxpack "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    echo "|$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' ' -)"
}
)sh";
    for (const std::string &line : lines) script += "qx_complete '" + line + "'\n";
    const std::string file = dir + "/../completion-test.sh";
    std::ofstream(file) << script;
    auto [out, status] = shell("bash --norc --noprofile '" + file + "' '" + dir + "'");
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> result;
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) {
        if (l.rfind('|', 0) == 0) result.push_back(l.substr(1));  // not a message
    }
    return result;
}

TEST(Docs, CompletionFollowsTheModeTheSuffixAndTheOptionArguments) {
    if (shell("command -v bash").second != 0) GTEST_SKIP() << "no bash";
    if (!std::ifstream(kBashCompletion)) GTEST_SKIP() << "no bash-completion";
    TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string dir = temp.path + "/files";
    ASSERT_EQ(shell("mkdir '" + dir + "' '" + dir + "/sub' '" + dir + "/arch.qx9'").second, 0);
    for (const char *f : {"a.txt", "b.qx9", "c.qx", "d.qz", "-notes"}) {
        std::ofstream(dir + "/" + f) << "x";
    }
    // Directories are always offered; "arch.qx9" is one.
    const std::string plain = "-notes a.txt arch.qx9 c.qx d.qz sub";
    const std::string all = "-notes a.txt arch.qx9 b.qx9 c.qx d.qz sub";
    const std::string packed = "arch.qx9 b.qx9 sub";
    struct {
        const char *line;
        std::string expected;
    } cases[] = {
        {"qxpack --li", "--list"},
        {"qxpack --rec", "--recursive"},
        {"qxpack -k ", plain},                 // compressing: no .qx9 files
        {"qxpack -dk ", packed},
        {"qxpack --test ", packed},
        {"qxpack --decomp ", packed},          // the tool's prefixes
        {"qxpack -d -z ", plain},              // the last mode wins
        {"qxpack -S .qz -l ", "arch.qx9 d.qz sub"},
        {"qxpack --suffix .qz -t ", "arch.qx9 d.qz sub"},
        {"qxpack --suffix=.qx -d ", "arch.qx9 c.qx sub"},
        {"qxpack --suf=.qz -d ", "arch.qx9 d.qz sub"},
        {"qxpack -dS.qx ", "arch.qx9 c.qx sub"},
        {"qxpack -kS.dz ", all},               // the d belongs to the suffix
        {"qxpack -S ", ""},                    // a suffix: nothing to offer
        {"qxpack --suffix=", ""},
        {"qxpack -d -o ", all},                // an output name: any file
        {"qxpack -ko ", all},
        {"qxpack --output=", all},
        {"qxpack --thr", "--threads"},
        {"qxpack --threads 0", "0"},           // a thread count, not a file
        {"qxpack --threads=0", "0"},
        {"qxpack -kT4 -t ", packed},
        {"qxpack -T4d ", plain},               // 4d is -T's argument
        {"qxpack -T 4 -d ", packed},
        {"qxpack -- -d ", plain},              // after --, -d is a file
        {"qxpack -- -", "-notes"},
        {"qxpack -d -- --suffix=.qz ", packed},
        {"qxcat ", packed},
        {"/usr/local/bin/unqxpack -k ", packed},
        {"qxcat -z ", plain},
    };
    std::vector<std::string> lines;
    for (auto &c : cases) lines.emplace_back(c.line);
    lines.emplace_back("qxpack --threads=");
    lines.emplace_back("qxpack -kT ");
    std::vector<std::string> out = runCompletion(dir, lines);
    ASSERT_EQ(out.size(), lines.size() + 1) << ::testing::PrintToString(out);
    EXPECT_EQ(out[0], "complete -F _qxpack qxpack;complete -F _qxpack qxcat;"
                      "complete -F _qxpack unqxpack");
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(out[k + 1], cases[k].expected) << cases[k].line;
    }
    // The counts offered for -T: the powers of two up to 8, and whatever
    // the machine has; never file names.
    for (size_t k = std::size(cases) + 1; k < out.size(); ++k) {
        std::set<std::string> counts;
        std::istringstream words(out[k]);
        for (std::string w; words >> w;) counts.insert(w);
        for (const char *n : {"0", "1", "2", "4", "8"}) {
            EXPECT_EQ(counts.count(n), 1u) << lines[k - 1] << ": " << out[k];
        }
        EXPECT_TRUE(std::regex_match(out[k], std::regex("[0-9 ]+"))) << lines[k - 1];
    }
}

}  // namespace
}  // namespace qx::tool
