// A C++ program that embeds the installed library through its CMake package
// and uses the utility library's umbrella header.
#include <orvik/BufferManager.h>
#include <orvik/OrvikAgentAPI.h>
#include <orvik/Utility.h>

#include <cstdio>
#include <string>

int main() {
  std::string value;
  if (!GetXMLItemValue("<Port>8080</Port>", "Port", value) || value != "8080") {
    std::fprintf(stderr, "GetXMLItemValue gave '%s'\n", value.c_str());
    return 1;
  }
  if (orvik_query_client_ex("abc", 0, 30, nullptr, 80, 100) != nullptr) return 1;
  orvik_query_client_exit();
  std::printf("consumer ok, manager %s\n", g_pBufManager == nullptr ? "released" : "held");
  return g_pBufManager == nullptr ? 0 : 1;
}
