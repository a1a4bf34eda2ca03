// messages.h - what the tool tells the user, and the exit status that
// follows from it.
//
// Every diagnostic is one line on standard error, "qxpack: NAME: text".
// Errors make the exit status 1; warnings make it 2 unless an error
// happened too.  -q hides warnings and notes, never errors.
#pragma once

#include <cstdint>
#include <string>

namespace qx::tool {

void setQuietMessages(bool quiet);

void reportError(const std::string &name, const std::string &what);
void reportWarning(const std::string &name, const std::string &what);
// A line of -v output, printed as it is.
void reportInfo(const std::string &line);

int exitStatus();  // 0, 1 or 2

// "part" as a percentage of "whole" ("36.21%"); whole must not be 0.
std::string percentOf(uint64_t part, uint64_t whole);

// "1 thread", "8 threads".
std::string threadsText(int threads);

// The words for a library status code.
std::string statusText(int status);

}  // namespace qx::tool
