// The self-restart after the install wizard: the process closes its listener
// and replaces itself in place (exec) with the same executable, arguments and
// working directory, so its process id stays and a supervisor keeps tracking
// it. Start-up owns the listener; this module only asks for the stop and
// performs the exec once the listener is closed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace tv::install {

// Start-up registers how to close its listener (called from a background
// thread; it returns once the listener is closed and handlers are done).
void SetListenerStopper(std::function<void()> stop);

// Schedules the restart once per process; later calls return the first
// result. About 0.6 s later (the install reply has gone out by then) the
// listener is closed through the registered stopper. False when a restart is
// not possible or no stopper is registered.
bool ScheduleInstallSelfRestart();

// True once the scheduled restart has closed the listener.
bool SelfRestartDue();

// Waits for the background task, marks every descriptor close-on-exec and
// execs the executable. Returns only on failure (the error says why); the
// process then keeps running in the restart-due state.
Error ExecSelfRestart();

}  // namespace tv::install
