// Writes a small IPv4 xdb file to standard output, for the browser test's
// fake hub to pack.
#include <iostream>

#include "ipgeo/xdb_writer.h"

int main() {
  tv::ipgeo::testing::XdbWriter w(4);
  w.add("14.17.0.0", "14.17.0.255", "中国|广东省|深圳市|电信|CN").add("8.8.8.0", "8.8.8.255", "美国|0|0|0|US");
  std::cout << w.build();
  return 0;
}
