// The texts a launcher reads about its own installation, fed arbitrary
// bytes. The first byte chooses, counting modulo 3 from 'a', the reader:
//   'a' mount_table      the process mount table, searched for the AppImage
//                        mount holding a running program
//   'b' inner_inventory  a generation's `inner-inventory.json`
//   'c' seed_manifest    the channel of an unverified macOS seed manifest
// None may crash or hang. A mount table answers the same whether its lines
// end in "\n" or "\r\n", and only with a source decoded from a line that
// names a mount; an inventory that reads is written back and reads the
// same; a channel that reads is never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "launcher_generations/appimage_self_check.hpp"
#include "seed_report.hpp"
#include "selfupdate_handoff/seed_install.hpp"

namespace su = launcher_core::selfupdate_handoff;
namespace lg = launcher_core::launcher_generations;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kProgram = "/tmp/.mount_tamctlAbC/usr/bin/tamctl";

void mount_table(std::string_view table) {
  auto source = lg::appimage_mount_source(table, kProgram);
  if (table.find('\r') == std::string_view::npos) {
    std::string crlf;
    for (char c : table) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    require(lg::appimage_mount_source(crlf, kProgram) == source);
  }
  if (!source) return;
  require(table.find(" - ") != std::string_view::npos);
  fuzz_seed::accepted("mount_table");
}

void inner_inventory(std::string_view bytes) {
  auto inventory = lg::inner_inventory_parse(bytes);
  if (!inventory) return;
  fuzz_seed::accepted("inner_inventory");
  auto again = lg::inner_inventory_parse(launcher_core::json::to_text(*inventory));
  require(again && *again == *inventory);
}

void seed_manifest(std::string_view bytes) {
  auto channel = su::seed_manifest_channel(bytes);
  if (!channel) return;
  fuzz_seed::accepted("seed_manifest");
  require(!channel->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (static_cast<unsigned char>(data[0] - 'a') % 3) {
    case 0:
      mount_table(rest);
      break;
    case 1:
      inner_inventory(rest);
      break;
    default:
      seed_manifest(rest);
      break;
  }
  return 0;
}
