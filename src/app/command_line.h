#pragma once
// The part of the command line answered before any window or display exists.
#include <cstdio>

namespace commandline {

// Exit code of --help and --version; kRun: go on and start the window.
constexpr int kRun = -1;

// "--help"/"-h" prints the usage, "--version"/"-v" the program name and version, both on out
// and with exit code 0. Anything else (a path, an address, nothing) returns kRun. Only the
// first argument is looked at, since it otherwise names the medium to open.
int answerEarly(int argc, const char* const* argv, std::FILE* out);

}  // namespace commandline
