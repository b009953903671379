#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace launcher_core::patch {

// The bytes of one image of a patch (the gunzipped stream, the old and new
// delta-friendly images, the output). Images reach hundreds of megabytes,
// so the storage grows with `realloc`: a large block is moved by remapping
// its pages, never copied, and the old and the grown block are never held
// at once. Capacity is only ever asked for by the caller, in steps it
// bounds; nothing is zero-filled. Move-only.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const char* data() const { return data_.get(); }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

  // Room for at least `capacity` bytes in all. The program stops when the
  // memory cannot be had, as `new` would.
  void reserve(std::size_t capacity);
  // Room for at least `more` bytes beyond the size: at least doubles the
  // capacity when it grows, so appending stays linear.
  void reserve_more(std::size_t more);
  void append(std::string_view bytes);
  // The free room past the size, for a decoder to write into; `commit`
  // then takes `count` of those bytes into the size.
  [[nodiscard]] unsigned char* tail() { return reinterpret_cast<unsigned char*>(data_.get()) + size_; }
  [[nodiscard]] std::size_t room() const { return capacity_ - size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  void commit(std::size_t count) { size_ += count; }
  // The first byte, for writing over what the buffer holds.
  [[nodiscard]] unsigned char* front() { return reinterpret_cast<unsigned char*>(data_.get()); }
  // Keeps the first `size` bytes (at most the size) and gives the room
  // after them back.
  void shrink(std::size_t size);
  // Room for at least `capacity` bytes in all, every page of it written
  // once (with zeros) so that writing there later faults no page in.
  void reserve_touched(std::size_t capacity);
  // Forgets the bytes and keeps the memory, for other bytes to be written
  // into pages that are already there.
  void discard() { size_ = 0; }
  // Gives the memory back.
  void clear();

 private:
  struct Free {
    void operator()(char* bytes) const;
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace launcher_core::patch
