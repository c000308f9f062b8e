// boardsim: runs the demo firmware on the model of the STM32F746 board.
#include "tools/boardsim/cli.hpp"

int main(int argc, char** argv) { return boardsim::main_with(argc, argv); }
