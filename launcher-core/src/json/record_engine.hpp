#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "json/error.hpp"
#include "json/record.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"

// The part of every record reader and writer that does not depend on the
// record: walking an object or an array form, matching keys, refusing
// repeats, unknown keys and missing fields. It is compiled once, here, for
// every source and sink; a record contributes only a table with one small
// function per field (json/record_codec.hpp builds it from the
// description). Internal to the JSON engine.
namespace launcher_core::json::detail {

// The most fields a described record may have.
inline constexpr std::size_t kMaxRecordFields = 64;

// How one field is read: its key, what a missing key or element means, and
// the function that reads its value into the record at `src`'s place.
template <class Src>
struct FieldReader {
  std::string_view key;
  OnRead on_read;
  Status (*read)(Src& src, void* record);
};

// Writes one field of the record (its key and value), or nothing when its
// written mode leaves it out.
template <class Sink>
using FieldWriter = void (*)(Sink& w, const void* record);

// What a record's reader says about the record as a whole.
struct RecordShape {
  std::string_view name;
  std::string_view described_as;
  UnknownKeys unknown;
  bool array_form;

  Expecting expecting() const { return described_as.empty() ? Expecting::record_named(name) : Expecting(described_as); }
};

template <class Src>
using FieldReaders = std::span<const FieldReader<Src>>;
template <class Sink>
using FieldWriters = std::span<const FieldWriter<Sink>>;

// Reads the record at `src` (object or array form) into `record`, which
// holds the initial values of its members.
Status read_record_members(TextSource& src, void* record, const RecordShape& shape, FieldReaders<TextSource> fields);
Status read_record_members(TreeSource& src, void* record, const RecordShape& shape, FieldReaders<TreeSource> fields);

// The index of the field named `key`, or fields.size().
std::size_t find_record_field(FieldReaders<TextSource> fields, std::string_view key);

void write_record_fields(TextWriter& w, const void* record, FieldWriters<TextWriter> fields);
void write_record_fields(ValueBuilder& w, const void* record, FieldWriters<ValueBuilder> fields);

}  // namespace launcher_core::json::detail
