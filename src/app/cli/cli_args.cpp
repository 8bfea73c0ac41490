/*
 * Drives the option loop of a subcommand. cliArgs_make fills a CliArgs, and the command then calls
 * cliArgs_next repeatedly. It matches each returned option with cliArgs_is and reads its value
 * with cliArgs_value, or reports it with cliArgs_unknown. index stays on the argument last read,
 * which is what value and unknown both use.
 */
#include "cli_args.h"

#include <cstring>

#include "base/cli_text.h"

CliArgs cliArgs_make(const char* command, int argc, char** argv, int maxOperands, void (*usage)(FILE* out)) {
    CliArgs a{};
    a.command = command;
    a.argc = argc;
    a.argv = argv;
    a.usage = usage;
    // Clamped to 0-4, the size of operands; the zero-initialised struct starts operandCount and
    // optionsDone at zero.
    a.maxOperands = maxOperands < 0 ? 0 : maxOperands > 4 ? 4 : maxOperands;
    a.index = 0;
    return a;
}

int cliArgs_next(CliArgs* args, const char** option) {
    while (++args->index < args->argc) {
        const char* a = args->argv[args->index];
        // A lone "-" (a[1] is the terminator), anything without a leading dash and everything
        // after "--" are operands.
        if (args->optionsDone || a[0] != '-' || !a[1]) {
            if (args->operandCount >= args->maxOperands) {
                std::fprintf(stderr, "halvion %s: too many arguments\n", args->command);
                args->usage(stderr);
                return 2;
            }
            args->operands[args->operandCount++] = a;
        } else if (cliArgs_is(a, "-h", "--help")) {
            args->usage(stdout);
            return 0;
        } else if (!std::strcmp(a, "--")) {
            args->optionsDone = true;
        } else {
            *option = a;
            return CLI_ARGS_OPTION;
        }
    }
    return CLI_ARGS_END;
}

const char* cliArgs_value(CliArgs* args) {
    if (args->index + 1 >= args->argc) {
        std::fprintf(stderr, "halvion %s: %s needs a value\n", args->command, args->argv[args->index]);
        return nullptr;
    }
    // Advances index past the value, so the next cliArgs_next call does not read it as an
    // argument.
    return args->argv[++args->index];
}

int cliArgs_unknown(const CliArgs* args) {
    std::fprintf(stderr, "halvion %s: unknown option '%s'\n", args->command,
                 cliText_escape(args->argv[args->index]).c_str());
    args->usage(stderr);
    return 2;
}

bool cliArgs_is(const char* option, const char* shortName, const char* longName) {
    return !std::strcmp(option, shortName) || !std::strcmp(option, longName);
}
