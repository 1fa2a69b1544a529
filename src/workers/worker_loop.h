// The worker's side of a pool: the process started with the pool's argument
// reads each job from standard input, runs it and writes the answer to
// standard output until the input ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tv::workers {

// A job's work: its input bytes to its answer bytes. How an answer says it
// failed is the caller's format; the pool only carries the bytes.
using JobFunction = std::function<std::string(std::string_view input)>;

// Runs `prepare` (what every job needs built, so the first one is not
// slower), says ready, then runs jobs until the input ends. Each job runs
// under a CPU limit of the process a little past its budget, so a worker
// whose pool is gone ends soon after. Between jobs the worker keeps a few
// MiB of its heap for the next one and gives back what is above it.
// Returns the process's exit code.
int runWorker(const JobFunction& job, const std::function<void()>& prepare = {});

}  // namespace tv::workers
