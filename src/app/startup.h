#pragma once

namespace tv::app {

// Start-up: install mode while ./cache/install.lock is missing, normal mode
// otherwise; registers the routes and listens. Returns only through a fatal
// log line (exit status 1).
[[noreturn]] void Run();

}  // namespace tv::app
