// boardsim's command line: the subcommands run, check and window and their options.
#pragma once

namespace boardsim {

// Parses the command line, runs what it asks for and returns the exit status.
int main_with(int argc, char** argv);

}  // namespace boardsim
