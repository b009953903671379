// The tests' loopback HTTP server serving a directory tree, so a benchmark
// can time an install's downloads without the server's work in its CPU time.
//   release_http_server <dir> <url prefix>
// serves each regular file <dir>/<path> at <url prefix>/<path>, prints
// "port=<port>" and runs until its standard input closes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/http_test_server.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: release_http_server <dir> <url prefix>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::string prefix = argv[2];
  test_support::HttpTestServer server;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    server.route(prefix + "/" + std::filesystem::relative(entry.path(), root).string(),
                 test_support::Reply{.file = entry.path().string()});
  }
  std::printf("port=%u\n", server.port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
