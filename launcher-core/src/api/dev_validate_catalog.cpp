#include "api/handlers.hpp"
#include "catalog/catalog_document.hpp"
#include "owner_state/owner_state.hpp"
#include "stored_files/install_fs.hpp"
#include "stored_files/named_file_read.hpp"

namespace launcher_core::api {

// Parses and checks a catalog file as the checker would, without its
// signature. A refused catalog is an answer (`valid` false with the
// refusal's code), not an error; only an unreadable file is one (`Io`
// with the path and the system's text, "{path}: {reason}"). The file is
// opened without following a link at its last name and read within the
// program's bound, so a FIFO or a device never holds the connection.
HandlerResult<protocol::DevValidateCatalogResponse> handle_dev_validate_catalog(
    CommandContext& context, protocol::DevValidateCatalogRequest request) {
  if (auto gate = dev_mode_gate(context.dev(), DevValidateCatalog::name); !gate) {
    return std::unexpected(std::move(gate.error()));
  }
  const auto files = stored_files::real_install_fs(context.services().files, context.services().clock);
  auto bytes = stored_files::read_named_file(*files, request.catalog_path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  catalog::VerifyExpectation expected;
  expected.now = owner_state::unix_now_secs(context.services().clock);
  auto checked = catalog::parse_and_check_catalog(*bytes, expected);
  if (!checked) return protocol::DevValidateCatalogResponse{false, std::string(checked.error().code())};
  return protocol::DevValidateCatalogResponse{true, std::nullopt};
}

}  // namespace launcher_core::api
