/*
 * Packs payloads into frames and cuts a byte stream back into them. When next() returns nothing,
 * either more bytes are needed or the stream is broken, which broken() tells apart.
 */
#include "frame.h"

namespace web {

std::string encode_frame(Frame type, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeader + payload.size());
  out.push_back(static_cast<char>(type));
  const auto n = static_cast<uint32_t>(payload.size());
  // Lowest byte first: a payload of 300 bytes gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFFU));
  out.append(payload);
  return out;
}

std::optional<FrameReader::Item> FrameReader::next() {
  if (broken_ || buf_.size() - pos_ < kFrameHeader) return std::nullopt;
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    // Without the step through uint8_t, a negative char would set the higher bits too.
    n |= static_cast<uint32_t>(static_cast<uint8_t>(buf_[pos_ + 1 + static_cast<size_t>(i)]))
         << (8 * i);
  }
  if (n > kFrameMax) {
    broken_ = true;
    return std::nullopt;
  }
  if (buf_.size() - pos_ < kFrameHeader + n) return std::nullopt;
  Item item{static_cast<Frame>(buf_[pos_]), buf_.substr(pos_ + kFrameHeader, n)};
  pos_ += kFrameHeader + n;
  // Drop what was consumed once it is most of the buffer.
  if (pos_ > 4096 && pos_ * 2 > buf_.size()) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  return item;
}

}  // namespace web
