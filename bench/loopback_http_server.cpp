// The tests' loopback HTTP server as a process of its own, so a benchmark
// can time its clients without the server's work in their CPU time.
//   loopback_http_server <target> <block bytes> <repeat>
// serves `repeat` times a pseudo-random block of `block bytes` at <target>,
// prints "port=<port> sha256=<digest of the whole body>" and runs until its
// standard input closes.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "crypto/sha256.hpp"
#include "support/http_test_server.hpp"
#include "text/lower_hex.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: loopback_http_server <target> <block bytes> <repeat>\n");
    return 2;
  }
  std::string block(std::strtoull(argv[2], nullptr, 10), '\0');
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (char& byte : block) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  const std::uint64_t repeat = std::strtoull(argv[3], nullptr, 10);
  launcher_core::crypto::Sha256 digest;
  for (std::uint64_t i = 0; i < repeat; ++i) digest.update(block);
  const std::string sha256 = launcher_core::text::lower_hex(digest.finish());
  test_support::HttpTestServer server;
  server.route(argv[1], test_support::Reply{.body = std::move(block), .repeat = repeat});
  std::printf("port=%u sha256=%s\n", server.port(), sha256.c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
