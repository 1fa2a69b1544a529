// A worker for the pool's tests, started as `workers_test_worker
// --test-worker`. Its jobs: "echo:<text>" answers the text, "spin" burns CPU
// until it is stopped, "grow" takes memory and then spins, "exit" ends
// the process under the job; "claim:<bytes>:end" writes an answer head
// stating that many bytes and 4 KiB of them, then ends, and
// "claim:<bytes>:wait" writes the head alone and waits.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "workers/worker_loop.h"

namespace {

std::string job(std::string_view input) {
  if (input.starts_with("echo:")) return std::string(input.substr(5));
  if (input == "exit") ::_exit(3);
  if (input.starts_with("claim:")) {
    // A worker gone wrong: its answer is not the length it states.
    const uint64_t stated = std::strtoull(std::string(input.substr(6)).c_str(), nullptr, 10);
    std::string head(sizeof stated, '\0');
    std::memcpy(head.data(), &stated, sizeof stated);
    if (input.ends_with(":end")) {
      head += std::string(4096, 'x');
      (void)!::write(1, head.data(), head.size());
      ::_exit(0);
    }
    (void)!::write(1, head.data(), head.size());
    for (char c; ::read(0, &c, 1) > 0;) {
    }
    ::_exit(0);
  }
  if (input == "grow") {
    // Up to 512 MiB, far past the tests' ceiling, then it spins.
    std::vector<char*> held;
    constexpr size_t kChunk = size_t{8} << 20;
    for (int i = 0; i < 64; i++) {
      char* p = new char[kChunk];
      std::memset(p, 1, kChunk);  // resident, not only reserved
      held.push_back(p);
    }
  }
  if (input == "spin" || input == "grow") {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  }
  return "unknown job";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--test-worker") return tv::workers::runWorker(job);
  return 2;
}
