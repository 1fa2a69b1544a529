// Reads a captcha data URL on standard input and prints the codes it can
// stand for, one a line, most likely first (for the browser test's driver).
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/captcha_solver.h"

int main() {
  std::string dataURL((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!dataURL.empty() && (dataURL.back() == '\n' || dataURL.back() == '\r' || dataURL.back() == ' '))
    dataURL.pop_back();
  std::vector<std::string> candidates;
  std::string err;
  if (!tv::testsupport::SolveCaptchaDataURL(dataURL, candidates, &err)) {
    std::cerr << "captcha_solve: " << err << "\n";
    return 1;
  }
  for (const auto& c : candidates) std::cout << c << "\n";
  return 0;
}
