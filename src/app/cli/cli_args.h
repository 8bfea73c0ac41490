#pragma once
// The argument loop of the subcommands that take options and a few operands: "-h"/"--help",
// "--", operands ("-" and everything after "--" included), and the usage errors for an
// unknown option, a missing option value and one operand too many. Messages start with
// "halvion <command>: ".
#include <cstdio>

struct CliArgs {
    const char* command;        // "export", "inject"
    int argc;
    char** argv;
    void (*usage)(FILE* out);   // the command's help text
    int maxOperands;            // at most 4
    const char* operands[4];
    int operandCount;
    int index;                  // of the argument last read
    bool optionsDone;
};

enum {
    CLI_ARGS_OPTION = -1,  // *option is an option for the command to match
    CLI_ARGS_END = -2,     // every argument is read
};

CliArgs cliArgs_make(const char* command, int argc, char** argv, int maxOperands, void (*usage)(FILE* out));
// Reads on to the next option the command must match (CLI_ARGS_OPTION, *option set) or to
// the end (CLI_ARGS_END); collects operands on the way. Help returns 0 after printing the
// usage on stdout; one operand too many returns 2 after the message and the usage on stderr.
int cliArgs_next(CliArgs* args, const char** option);
// The value of the option last read (the next argument), or null after "needs a value".
const char* cliArgs_value(CliArgs* args);
// Reports the option last read as unknown, with the usage on stderr; returns 2.
int cliArgs_unknown(const CliArgs* args);
// True when option is one of the two spellings.
bool cliArgs_is(const char* option, const char* shortName, const char* longName);
