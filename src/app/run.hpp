#pragma once

namespace talv::app {

// Starts the shell and runs it until the program exits; returns the exit code.
int run(int argc, char** argv);

}  // namespace talv::app
