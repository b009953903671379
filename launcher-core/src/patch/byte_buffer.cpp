#include "patch/byte_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace launcher_core::patch {

void ByteBuffer::Free::operator()(char* bytes) const { std::free(bytes); }

void ByteBuffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  void* grown = std::realloc(data_.get(), capacity);
  // Out of memory ends the program, as a failed `new` would; every size
  // asked for here was bounded by a cap before.
  if (grown == nullptr) std::abort();
  static_cast<void>(data_.release());
  data_.reset(static_cast<char*>(grown));
  capacity_ = capacity;
}

void ByteBuffer::reserve_touched(std::size_t capacity) {
  reserve(capacity);
  std::memset(data_.get() + size_, 0, capacity_ - size_);
}

void ByteBuffer::reserve_more(std::size_t more) {
  if (more <= capacity_ - size_) return;
  reserve(std::max(size_ + more, capacity_ * 2));
}

void ByteBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return;
  reserve_more(bytes.size());
  std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void ByteBuffer::shrink(std::size_t size) {
  if (size >= size_ && size_ == capacity_) return;
  size_ = std::min(size, size_);
  if (size_ == 0) {
    clear();
    return;
  }
  // When the block cannot be shrunk it stays as it was, room included.
  if (void* kept = std::realloc(data_.get(), size_); kept != nullptr) {
    static_cast<void>(data_.release());
    data_.reset(static_cast<char*>(kept));
    capacity_ = size_;
  }
}

void ByteBuffer::clear() {
  data_.reset();
  size_ = 0;
  capacity_ = 0;
}

}  // namespace launcher_core::patch
