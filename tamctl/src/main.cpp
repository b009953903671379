#include <string>
#include <vector>

#include "entry/program_main.hpp"

int main(int argc, char** argv) {
  // Arguments stay byte strings: paths that are not valid UTF-8 must reach
  // the parser unchanged.
  std::vector<std::string> args(argv, argv + argc);
  return tamctl::entry::program_main(std::move(args));
}
