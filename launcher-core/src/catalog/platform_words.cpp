/*
 * Out-of-line readers for the OS and architecture words, each a forward to the shared record
 * readers, which match against the json_words tables in the header.
 */
#include "catalog/platform_words.hpp"

#include "catalog/internal/record_readers.hpp"

namespace launcher_core::catalog {

json::Result<OsName> deserialize_os_name_value(json::Value value) {
  return records::read_value<OsName>(std::move(value));
}

json::Result<OsName> deserialize_os_name_json(json::TextReader& reader) { return records::read_text<OsName>(reader); }

json::Result<ArchName> deserialize_arch_name_value(json::Value value) {
  return records::read_value<ArchName>(std::move(value));
}

json::Result<ArchName> deserialize_arch_name_json(json::TextReader& reader) {
  return records::read_text<ArchName>(reader);
}

}  // namespace launcher_core::catalog
