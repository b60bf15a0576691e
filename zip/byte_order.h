#pragma once
// Little-endian fields of ZIP records, read from a bounded span. Reading past the end yields 0 and
// stays at the end, so a short record never reads outside its buffer.

#include <cstdint>
#include <string_view>

namespace zura::zip {

class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  size_t Remaining() const { return bytes_.size() - position_; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Read(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Read(4)); }
  std::uint64_t U64() { return Read(8); }
  void Skip(size_t count) { position_ += count < Remaining() ? count : Remaining(); }
  std::string_view Peek(size_t count) const { return bytes_.substr(position_, count); }
  std::string_view Bytes(size_t count) {
    const std::string_view taken = Peek(count);
    Skip(count);
    return taken;
  }

 private:
  std::uint64_t Read(size_t width) {
    if (Remaining() < width) {
      position_ = bytes_.size();
      return 0;
    }
    std::uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes_[position_ + i]);
    position_ += width;
    return value;
  }

  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace zura::zip
