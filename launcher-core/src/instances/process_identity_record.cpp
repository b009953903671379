/*
 * Reads one process identity, required or nullable, in place from a caller's JSON reader through
 * the shared codecs, leaving the reader just past the value so the caller can go on with the rest
 * of the document.
 */
#include "instances/process_identity_record.hpp"

#include "json/record_codec.hpp"

namespace launcher_core::instances {

namespace {
template <class Codec, class T>
json::Result<T> read_in_place(json::TextReader& reader) {
  json::TextSource src(reader);
  T out{};
  // On failure the codec's error is passed through the reader's `fix` before it is returned, and
  // the partly filled `out` is dropped.
  if (auto ok = Codec::read(src, out); !ok) return std::unexpected(reader.fix(ok.error()));
  return out;
}
}  // namespace

json::Result<ProcessIdentity> child_process_identity_read_json(json::TextReader& reader) {
  return read_in_place<ChildProcessIdentityCodec, ProcessIdentity>(reader);
}

json::Result<std::optional<ProcessIdentity>> deserialize_option_child_process_identity(json::TextReader& reader) {
  // A `null` in the document reads as an empty optional rather than an error.
  return read_in_place<OptionalChildProcessIdentityCodec, std::optional<ProcessIdentity>>(reader);
}

}  // namespace launcher_core::instances

LAUNCHER_JSON_COMPILE(launcher_core::instances::ChildProcessIdentity);
