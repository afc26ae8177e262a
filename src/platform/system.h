// The operating system this build is for. The build links one system's implementation
// (linux/ or windows/system.cpp), so the main files name no system.
#pragma once
#include <string>
#include <vector>

#include "platform/os.h"

namespace qsh::platform {

// A program on an Os: takes the command-line arguments after the program's own name and
// returns the process exit code.
using ProgramBody = int (*)(Os& os, std::vector<std::string> args);

// Runs body on the system's Os with the arguments as the system splits its command line;
// argc and argv are main's (a system with a command line of its own may look there instead).
// The process then ends with body's exit code while the Os is still in place, so that a
// break or a request to end that comes after the program has ended is only noted: it can no
// longer end the process by its signal and hide the exit code.
[[noreturn]] void RunOnSystem(int argc, char** argv, ProgramBody body);

}  // namespace qsh::platform
