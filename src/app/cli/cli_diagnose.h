#pragma once
// Why a medium could not be opened, in words a user can act on, for the subcommands whose
// reader reports only that it failed.
#include <string>

// Looks at the name or URL again: a local file that is missing, a folder, empty or
// unreadable; a host name that does not resolve; a server that refuses the connection or
// does not answer. "" when none of these holds (the data itself is the problem).
std::string cliDiagnose_source(const char* nameOrUrl);
// cliDiagnose_source, or `fallback` when it finds nothing.
std::string cliDiagnose_sourceOr(const char* nameOrUrl, const std::string& fallback);
// For the subcommands that read media without the player engine: prints why a name with one
// of the engine's prefixes ("async:", "hvio:cache:", ...) is refused and returns true; false
// for any other name.
bool cliDiagnose_refuseEngineName(const char* command, const char* nameOrUrl);
