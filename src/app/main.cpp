#include "base/log.h"

int main() {
  tv::log::info("starting");
  return 0;
}
