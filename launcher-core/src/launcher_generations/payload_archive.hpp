#pragma once
#include <expected>
#include <string_view>

#include "archives/byte_source.hpp"
#include "catalog/platform_words.hpp"
#include "launcher_generations/payload_admission.hpp"
#include "platform/file_system.hpp"
#include "protocol/core_error.hpp"
#include "unpack/unpack_road.hpp"

// Launcher payload archives: the archive a generation travels in (the
// platform payload of a signed launcher release, or a seed) read entry by
// entry through the unpacking's arms (unpack/unpack_road.hpp), each
// admitted file streamed into a sink as it is read, so that a payload of a
// gigabyte is never held whole. The format follows the target operating
// system, never the bytes: a `windows` generation is a ZIP archive, a
// `linux` or `macos` one a gzip-compressed tar stream.
//
// Every refusal is `payload_archive_rejected` with its reason; a reader's
// own failure (a corrupt or truncated gzip stream, a damaged central
// directory, a bad checksum) carries the reader's text after its prefix:
//   tar: "tar list failed: ", "tar entry failed: ", "tar entry body failed: "
//   ZIP: "zip open failed: ", "zip entry read failed: ", "zip entry body failed: "
// Links and anything else that is no plain file are refused ("link entry
// in tar", "link entry '{stored name}'", "non-file tar entry ({type})", and
// for a sparse file, GNU or pax, "non-file tar entry '{name}' (GNUSparse)");
// directories are skipped; an archive without a file is "archive holds no
// files". An entry's name and its declared size pass the admission
// (payload_admission.hpp) before any byte of its body is read, and the body
// must hold exactly the declared bytes ("entry holds more than its declared
// {} bytes", "entry ends after {} of {} bytes", after the body's prefix).
// The gzip stream is read to its end, every member of it, and nothing but
// the zeros of padding may follow a tar archive's end blocks, counted
// against `total_bytes` as bodies are (archives/tar_reader.hpp), so that a
// stream cut short, failing a checksum in a trailer or holding more than
// the archive is refused too.
//
// The first refusal ends the extraction; what the sink was given until
// then is the sink's to discard.
namespace launcher_core::launcher_generations {

// Where admitted files go, one at a time, in archive order: `begin_file`
// with the admitted, normalised name ("a/b") and the body's size, the body
// in pieces through `write`, then `end_file`. A failure of the sink ends the
// extraction with that failure, unchanged. No directory is ever handed to
// it: a file's directories are the sink's to make.
using PayloadSink = unpack::UnpackSink;

// A gzip-compressed tar stream read from `compressed`.
[[nodiscard]] std::expected<void, protocol::CoreError> extract_tar_gz_payload(archives::ByteSource& compressed,
                                                                              PayloadSink& sink,
                                                                              const PayloadLimits& limits = {});

// A ZIP archive held in memory (its central directory lies at its end, so
// it is read from the end first).
[[nodiscard]] std::expected<void, protocol::CoreError> extract_zip_payload(std::string_view archive, PayloadSink& sink,
                                                                           const PayloadLimits& limits = {});

// The archive in `payload` (read from its current offset) in the format of
// `os`. The tar stream is read as it decompresses; a ZIP archive, the
// format of a generation for another host, is read into memory first,
// bounded by the total cap.
[[nodiscard]] std::expected<void, protocol::CoreError> payload_archive_extract(platform::OpenFile& payload,
                                                                               catalog::OsName os, PayloadSink& sink,
                                                                               const PayloadLimits& limits = {});

}  // namespace launcher_core::launcher_generations
