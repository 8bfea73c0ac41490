#pragma once
// Subcommands of the halvion command-line tool. Each returns the process exit
// code: 0 success, 1 failure (with a message on stderr), 2 usage error.
int cmd_render(int argc, char** argv);
int cmd_probe(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_exif(int argc, char** argv);
int cmd_inject(int argc, char** argv);
int cmd_export(int argc, char** argv);
