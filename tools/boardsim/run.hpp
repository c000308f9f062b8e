// Runs the firmware on the board model as a Plan says: the button timeline,
// screenshots, expectations, frame sequences, the pin trace and the summary.
#pragma once

#include "tools/boardsim/plan.hpp"

namespace boardsim {

// Runs the plan once (the firmware's state lives in this process) and
// returns the exit status (exit_codes.hpp).
int run_plan(const Plan& plan);

}  // namespace boardsim
