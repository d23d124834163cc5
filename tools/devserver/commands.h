#pragma once
// vesk-devserver's commands, each given the whole command line; each returns
// the program's exit status: 0 done, 1 failed (the log says why), 2 a command
// line it cannot run.
#include "devserver/command_line.h"

namespace vesk::devserver {

// No command: the account service and, with --client, the patch server, until SIGINT or SIGTERM.
int serveCommand(const CommandLine& line);
// manifest DIR: the manifest and what it names, for any web server.
int manifestCommand(const CommandLine& line);
// keygen KEY: a new key pair.
int keygenCommand(const CommandLine& line);
// root DIR: the next root document.
int rootCommand(const CommandLine& line);

}  // namespace vesk::devserver
