#pragma once

namespace tv::app {

// Start-up: install mode while ./cache/install.lock is missing, normal mode
// otherwise; registers the routes and listens. Returns only through a fatal
// log line (exit status 1).
[[noreturn]] void Run();

// What Run does in normal mode before it listens: the configuration and
// database of the working directory, templates, languages, the directory
// cache, the page field sources and the route tables. For tests that drive
// BuildHandler() in their own process.
void StartNormalServices();

}  // namespace tv::app
