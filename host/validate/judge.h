// gaugehost validate --judge: the random sessions played under Wine in the
// virtual machine (scripts/wine-vm.sh) by winehost, and compared, transcript
// for transcript, with gaugehost's.
#pragma once

#include "validate/checks.h"

namespace gaugehost::validate {

// Runs in the command's own process (the virtual machine needs more memory
// than a check's worker may have); gaugehost's side plays in a worker.
Verdict check_judge(const Context& context);

}  // namespace gaugehost::validate
