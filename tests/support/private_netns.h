// Whether this process runs in a network namespace of its own, for the
// tests of names that do not resolve: they look names up only where no
// look-up can leave the machine.
#ifndef ORVIK_TEST_PRIVATE_NETNS_H
#define ORVIK_TEST_PRIVATE_NETNS_H

#include <fstream>
#include <string>

namespace orvik_test {

// Whether lo is the only network interface of this process's network
// namespace (/proc/self/net/dev lists them; /sys would show the host's).
inline bool OnlyLoopback() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int nLines = 0;
  bool bOnlyLo = static_cast<bool>(dev);
  while (std::getline(dev, line)) {
    if (++nLines <= 2) continue;  // the two heading lines
    const size_t colon = line.find(':');
    const size_t start = line.find_first_not_of(' ');
    if (colon == std::string::npos || line.substr(start, colon - start) != "lo") bOnlyLo = false;
  }
  return bOnlyLo && nLines > 2;
}

}  // namespace orvik_test

#endif  // ORVIK_TEST_PRIVATE_NETNS_H
