// test_docs.cpp - the manual page and the bash completion against the
// tool's own option list: every long option of --help must be in both, the
// page must render cleanly, and the completion must offer options and,
// when decompressing, files with the suffix in use.
#include "options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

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

TEST(Docs, ManPageRendersWithoutWarnings) {
    if (shell("command -v groff").second != 0) GTEST_SKIP() << "no groff";
    auto [out, status] = shell("groff -man -ww -z " QXPACK_TOOLS_DIR "/qxpack.1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

// Runs the completion for the words `line` (the last one being completed)
// with stand-ins for bash-completion's helpers; returns the candidates
// and, after "|", what _filedir was asked to filter by.
std::string complete(const std::string &line) {
    const std::string script =
        "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD;"
        " cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; };"
        " _filedir() { FILTER=\"filedir:$1\"; }; compopt() { :; }; complete() { :; };"
        " . " QXPACK_TOOLS_DIR "/qxpack.bash-completion;"
        " COMP_WORDS=(" + line + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));"
        " _qxpack; echo \"${COMPREPLY[*]}|$FILTER\"";
    auto [out, status] = shell("bash -c '" + script + "'");
    EXPECT_EQ(status, 0) << out;
    return out.substr(0, out.find('\n'));
}

TEST(Docs, CompletionOffersOptionsAndCompressedFiles) {
    if (shell("command -v bash").second != 0) GTEST_SKIP() << "no bash";
    struct {
        const char *line;
        const char *expected;
    } cases[] = {
        {"qxpack --li", "--list|"},
        {"qxpack --rec", "--recursive|"},
        {"qxpack -k \"\"", "|filedir:"},
        {"qxpack -dk \"\"", "|filedir:qx9"},
        {"qxpack --test \"\"", "|filedir:qx9"},
        {"qxpack -S .qz -l \"\"", "|filedir:qz"},
        {"qxpack -kS.dz \"\"", "|filedir:"},  // the d belongs to the suffix
        {"qxpack -d -o \"\"", "|filedir:"},   // an output name: any file
        {"qxpack --thr", "--threads|"},
        {"qxpack --threads 0", "0|"},         // a thread count, not a file
        {"qxpack -kT4 -t \"\"", "|filedir:qx9"},
        {"qxpack -T4d \"\"", "|filedir:"},     // 4d is -T's argument
    };
    for (auto &c : cases) EXPECT_EQ(complete(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace qx::tool
