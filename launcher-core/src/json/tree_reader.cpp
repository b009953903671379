#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "json/text_reader.hpp"

namespace launcher_core::json {

namespace {

// The open containers of a tree being read, innermost last: the first few
// levels on the stack, deeper ones (up to the depth budget) on the heap.
class OpenContainers {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  Value* back() const { return size_ <= kShallow ? shallow_[size_ - 1] : deep_.back(); }
  void push(Value* v) {
    if (size_ < kShallow)
      shallow_[size_] = v;
    else
      deep_.push_back(v);
    ++size_;
  }
  void pop() {
    --size_;
    if (size_ >= kShallow) deep_.pop_back();
  }

 private:
  static constexpr std::size_t kShallow = 16;
  std::array<Value*, kShallow> shallow_{};
  std::vector<Value*> deep_;
  std::size_t size_ = 0;
};

}  // namespace

// Reads one value of any shape into a tree, without recursion: the depth
// budget bounds the open containers. Every value is built where it ends
// up: an open container stays in its parent's slot (nothing is added to a
// parent while a child of it is open, so the slot does not move), and each
// scalar is made in the slot its array or object gives it. Objects keep
// the later value of a repeated key in the first one's place (`Value`), or
// every member (`Content`).
Status TextReader::parse_tree(Value& root, bool keep_duplicates) {
  OpenContainers open;
  std::string scratch;
  auto fail = [&](Error e) -> Status {
    depth_ += static_cast<int>(open.size());
    return std::unexpected(std::move(e));
  };

  Value* slot = &root;
  for (;;) {
    // Read one value into `slot`, or open a container there.
    const int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1:
        return fail(peek_error("EOF while parsing a value"));
      case 'n':
        ++pos_;
        if (auto ok = parse_ident("ull"); !ok) return fail(ok.error());
        break;  // a slot starts as null
      case 't':
        ++pos_;
        if (auto ok = parse_ident("rue"); !ok) return fail(ok.error());
        slot->emplace<bool>(true);
        break;
      case 'f':
        ++pos_;
        if (auto ok = parse_ident("alse"); !ok) return fail(ok.error());
        slot->emplace<bool>(false);
        break;
      case '"': {
        ++pos_;
        std::string_view s;
        if (auto ok = parse_string(scratch, s); !ok) return fail(ok.error());
        slot->emplace<std::string>(s);
        break;
      }
      case '[':
      case '{': {
        if (auto ok = enter(); !ok) return fail(ok.error());
        ++pos_;
        // Room for a few members at once: most containers are small, and
        // growing one member at a time moves every member each time.
        if (c == '[')
          slot->emplace<Array>().reserve(4);
        else
          slot->emplace<Object>().reserve(4);
        open.push(slot);
        opened = true;
        break;
      }
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (auto ok = parse_number(slot->emplace<Number>()); !ok) return fail(ok.error());
          break;
        }
        return fail(peek_error("expected value"));
    }

    // Close containers until one takes another member, whose slot is next.
    bool first = opened;
    for (;;) {
      if (open.empty()) return {};
      Value& top = *open.back();
      if (Array* a = top.if_array()) {
        auto more = array_continue(first);
        if (!more) return fail(more.error());
        if (*more) {
          slot = &a->emplace_back();
          break;
        }
      } else {
        auto more = object_continue(first);
        if (!more) return fail(more.error());
        if (*more) {
          ++pos_;
          std::string_view key;
          if (auto ok = parse_string(scratch, key); !ok) return fail(ok.error());
          if (auto ok = object_colon(); !ok) return fail(ok.error());
          Object& o = *top.if_object();
          slot = keep_duplicates ? &o.append_slot(key) : &o.insert_slot(key);
          break;
        }
      }
      ++pos_;
      ++depth_;
      open.pop();
      first = false;
    }
  }
}

}  // namespace launcher_core::json
