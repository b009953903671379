/*
 * Walks a record's object or array form for any source, using a table of per-field reader
 * functions that the record supplies, and writes a record by calling its per-field writers in
 * order. `read_record_members` enters the value with `src.begin`, hands it to `read_object` or
 * `read_array`, then calls `src.leave`. Object reading matches each key against the table, records
 * seen fields in a 64-bit mask, refuses repeated and, when asked, unknown keys, and checks
 * required fields after the object closes. Array reading takes elements in declared order and lets
 * only defaulted fields be left off.
 */
#include "json/record_engine.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace launcher_core::json::detail {

namespace {

// Keys are short: comparing them in place, as two pieces that may
// overlap, costs less than a call to memcmp.
template <class Word>
inline bool same_pieces(const char* a, const char* b, std::size_t n) {
  // Needs sizeof(Word) <= n <= 2 * sizeof(Word): the first and last words then cover every byte.
  // For n = 11 with 8-byte words, bytes 0–7 and 3–10 are compared, overlapping in 3–7.
  Word a1, a2, b1, b2;
  std::memcpy(&a1, a, sizeof(Word));
  std::memcpy(&b1, b, sizeof(Word));
  std::memcpy(&a2, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b2, b + n - sizeof(Word), sizeof(Word));
  return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  // 8 to 16 bytes take two 64-bit pieces, longer keys the plain comparison, 4 to 7 bytes two
  // 32-bit pieces (n = 5 compares bytes 0–3 and 1–4), and shorter keys go byte by byte.
  if (n >= 8) return n <= 16 ? same_pieces<std::uint64_t>(a.data(), b.data(), n) : a == b;
  if (n >= 4) return same_pieces<std::uint32_t>(a.data(), b.data(), n);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The key of a field is the same in every source's table.
template <class Src>
std::size_t find_field(FieldReaders<Src> fields, std::string_view key) {
  // A description cannot repeat a key, so at most one field matches; no match returns
  // fields.size().
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (same_key(fields[i].key, key)) return i;
  return fields.size();
}

template <class Src>
std::string key_list(FieldReaders<Src> fields) {
  // Built only on the refusing path, to list the declared keys in the unknown-field message.
  std::vector<std::string_view> keys;
  keys.reserve(fields.size());
  for (const auto& f : fields) keys.push_back(f.key);
  return one_of(keys);
}

// Keys mostly come in the order of the description: the field after the
// last one found is tried first, then all of them.
template <class Src>
std::size_t find_field_from(FieldReaders<Src> fields, std::string_view key, std::size_t hint) {
  // After field 2 is found, hint is 3. After the last field or an unknown key, hint is at least
  // fields.size() and the full scan runs.
  if (hint < fields.size() && same_key(fields[hint].key, key)) return hint;
  return find_field(fields, key);
}

template <class Src>
Status read_object(Src& src, void* record, const RecordShape& shape, FieldReaders<Src> fields) {
  // Bit i is set once field i has been read; the 64-field limit keeps every shift in range.
  std::uint64_t seen = 0;  // one bit per field (at most 64)
  std::size_t hint = 0;
  for (bool first = true;; first = false) {
    std::string_view key;
    auto more = src.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const std::size_t index = find_field_from(fields, key, hint);
    // Set from the index before the unknown-key check, so an unknown key sends the next lookup to
    // the full scan.
    hint = index + 1;
    if (index == fields.size()) {
      if (shape.unknown == UnknownKeys::refuse)
        return std::unexpected(src.error(msg_unknown_field(key, key_list(fields))));
      if (auto ok = src.skip(); !ok) return ok;
      continue;
    }
    // A repeated key fails before its value is looked at.
    const std::uint64_t bit = std::uint64_t{1} << index;
    // Checked before `begin_value`, so the second value of a repeated key is never read into the
    // record.
    if ((seen & bit) != 0) return std::unexpected(src.error(msg_duplicate_field(key)));
    seen |= bit;
    if (auto ok = src.begin_value(); !ok) return ok;
    if (auto ok = fields[index].read(src, record); !ok) return ok;
  }
  if (auto ok = src.end_object(); !ok) return ok;
  // Optional and defaulted fields may be absent; the first missing required field in declared
  // order is reported.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if ((seen & (std::uint64_t{1} << i)) == 0 && fields[i].on_read == OnRead::required)
      return std::unexpected(src.error(msg_missing_field(fields[i].key)));
  return {};
}

// The array form: the values in declared order; from the first missing
// element on, each field must have a default.
template <class Src>
Status read_array(Src& src, void* record, const RecordShape& shape, FieldReaders<Src> fields) {
  // Once an element is missing, `read` stays below i, so `next_element` is not asked again. With
  // fields a, b and a defaulted c, `[1,2]` reads a and b and passes over c. With `[1]` and b
  // required, it fails at i = 1 with an invalid length.
  std::size_t read = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (read == i) {
      auto more = src.next_element(i == 0);
      if (!more) return std::unexpected(more.error());
      if (*more) {
        if (auto ok = fields[i].read(src, record); !ok) return ok;
        ++read;
        continue;
      }
    }
    if (fields[i].on_read == OnRead::defaulted) continue;
    src.settle_array();
    return std::unexpected(src.error(msg_invalid_length(i, Expecting::record_array(shape.name, fields.size()))));
  }
  // Given the count read, so a source can report elements left over after the last field.
  return src.end_record_array(read);
}

template <class Src>
Status read_members(Src& src, void* record, const RecordShape& shape, FieldReaders<Src> fields) {
  // With the array form turned off, only an object is accepted and an array fails as an invalid
  // type naming the record.
  auto form = src.begin(shape.expecting(), shape.array_form ? Accepts::both : Accepts::object);
  if (!form) return std::unexpected(form.error());
  Status st = *form == Shape::object ? read_object(src, record, shape, fields) : read_array(src, record, shape, fields);
  // Runs after both a successful and a failed read, pairing the successful `begin`; when `begin`
  // fails there is nothing to leave.
  src.leave();
  return st;
}

}  // namespace

Status read_record_members(TextSource& src, void* record, const RecordShape& shape, FieldReaders<TextSource> fields) {
  return read_members(src, record, shape, fields);
}

Status read_record_members(TreeSource& src, void* record, const RecordShape& shape, FieldReaders<TreeSource> fields) {
  return read_members(src, record, shape, fields);
}

// An exact scan in declared order, for codecs that merge a record's keys into their own object.
std::size_t find_record_field(FieldReaders<TextSource> fields, std::string_view key) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].key == key) return i;
  return fields.size();
}

// Writers run in declared order, so keys appear as the description lists them; each writer leaves
// out its own field when its written mode says so.
void write_record_fields(TextWriter& w, const void* record, FieldWriters<TextWriter> fields) {
  for (const auto& write : fields) write(w, record);
}

void write_record_fields(ValueBuilder& w, const void* record, FieldWriters<ValueBuilder> fields) {
  for (const auto& write : fields) write(w, record);
}

}  // namespace launcher_core::json::detail
