/*
 * Turns the supervision export into JSON text and back through the shared record codec, following
 * the field tables of SupervisionExport and SupervisedChild; the reader returns the codec's error
 * for text that does not decode.
 */
#include "selfupdate_records/supervision_export_records.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::selfupdate_records {

std::string supervision_export_write_json(const SupervisionExport& supervision) { return json::to_text(supervision); }

json::Result<SupervisionExport> supervision_export_read_json(std::string_view text) {
  return json::from_text<SupervisionExport>(text);
}

}  // namespace launcher_core::selfupdate_records

LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::SupervisedChild);
LAUNCHER_JSON_COMPILE(launcher_core::selfupdate_records::SupervisionExport);
