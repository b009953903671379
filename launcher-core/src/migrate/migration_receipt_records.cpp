/*
 * Serializes the receipt records as JSON text through the record codec, using the field tables
 * declared with the records.
 */
#include "migrate/migration_receipt_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::migrate {

std::string migration_receipt_file_write_json(const MigrationReceiptFile& receipt) { return json::to_text(receipt); }

json::Result<MigrationReceiptFile> migration_receipt_file_read_json(std::string_view text) {
  return json::from_text<MigrationReceiptFile>(text);
}

}  // namespace launcher_core::migrate

// Instantiates the codec for each record; the staged copy and the entry are nested inside the file
// record.
LAUNCHER_JSON_COMPILE(launcher_core::migrate::StagedCopy);
LAUNCHER_JSON_COMPILE(launcher_core::migrate::MigrationReceiptEntry);
LAUNCHER_JSON_COMPILE(launcher_core::migrate::MigrationReceiptFile);
