// The kernel's TCP sockets as /proc/net/tcp and /proc/net/tcp6 list them
// (what `ss -tn` shows): a test counts the sockets a server holds, their
// states and what each still has queued to send, including the ones no
// process owns any more (closed, still sending: inode 0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tvtest {

// The kernel's numbers of the TCP states a test looks for.
inline constexpr int kTcpEstablished = 1;
inline constexpr int kTcpFinWait1 = 4;

struct KernelSocket {
  std::string localAddress, remoteAddress;  // as the table spells them (hex)
  unsigned localPort = 0, remotePort = 0;
  int state = 0;
  uint64_t sendQueue = 0;  // bytes not yet sent or not yet acknowledged
  uint64_t inode = 0;      // 0: no process holds it
};

// The table's hex spelling of an IPv4 address ("127.0.0.3" is "0300007F").
inline std::string procNetAddress(unsigned a, unsigned b, unsigned c, unsigned d) {
  char text[9];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", d, c, b, a);
  return text;
}

// Every TCP socket whose local port is port: a server's side of its
// connections (and its listener).
inline std::vector<KernelSocket> socketsOnLocalPort(unsigned port) {
  std::vector<KernelSocket> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
      uint64_t inode = 0;
      if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      KernelSocket s;
      const size_t lc = local.rfind(':'), rc = remote.rfind(':'), qc = queues.find(':');
      if (lc == std::string::npos || rc == std::string::npos || qc == std::string::npos) continue;
      s.localAddress = local.substr(0, lc);
      s.remoteAddress = remote.substr(0, rc);
      s.localPort = static_cast<unsigned>(std::stoul(local.substr(lc + 1), nullptr, 16));
      s.remotePort = static_cast<unsigned>(std::stoul(remote.substr(rc + 1), nullptr, 16));
      if (s.localPort != port) continue;
      s.state = static_cast<int>(std::stoul(state, nullptr, 16));
      s.sendQueue = std::stoull(queues.substr(0, qc), nullptr, 16);
      s.inode = inode;
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace tvtest
