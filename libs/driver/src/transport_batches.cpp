/*
 * Keeps the transport buffer in step with the loader's batches. begin_batch clears the descriptor
 * table and resets the cursor. Each add_tile frames one image at the cursor and records its offset
 * and frame count in its slot. end_batch zeros only what the previous state left past the new
 * cursor, and fill_sentinel overwrites everything. written_ bounds the bytes that may be non-zero,
 * and announced_ is the extent that the last ended state wrote or cleared.
 */
#include "transport_batches.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zel_base/try.hpp"
#include "zel_driver/bytes.hpp"

namespace zel_driver {

void TransportBatches::begin_batch() {
  // Only the table is cleared; the old frames beyond it are overwritten by the new batch or zeroed
  // by end_batch.
  std::memset(transport_.data(), 0, BATCH_SLOTS * DESCRIPTOR_BYTES);
  cursor_ = FIRST_FRAME_OFFSET;
}

Status TransportBatches::add_tile(std::size_t slot, std::uint32_t physical_tile,
                                  std::size_t image_bytes, const ImageBytes& image) {
  const std::size_t framed = frame_count(image_bytes) * FRAME_BYTES;
  // Checked before framing, so an overflowing tile leaves the buffer, cursor and descriptor as
  // they were.
  if (cursor_ + framed > transport_.size()) {
    return std::unexpected(DriverError::invalid("tile batch exceeds transport"));
  }
  ZEL_TRY(frame_tile_into(physical_tile, image_bytes, image, transport_.subspan(cursor_, framed)));
  const std::span<std::byte> descriptor =
      transport_.subspan(slot * DESCRIPTOR_BYTES, DESCRIPTOR_BYTES);
  write_u32(descriptor, DESCRIPTOR_OFFSET_FIELD, static_cast<std::uint32_t>(cursor_));
  write_u32(descriptor, DESCRIPTOR_FRAMES_FIELD, static_cast<std::uint32_t>(framed / FRAME_BYTES));
  cursor_ += framed;
  written_ = std::max(written_, cursor_);  // the descriptor table lies below the first frame
  return {};
}

void TransportBatches::end_batch() {
  // Example: the previous state reached 0x9000 and this batch ends at 0x6000, so 0x6000..0x9000 is
  // zeroed, 0x9000 is announced, and written_ drops to 0x6000.
  if (written_ > cursor_) std::memset(transport_.data() + cursor_, 0, written_ - cursor_);
  announced_ = written_;
  written_ = cursor_;
}

void TransportBatches::fill_sentinel() {
  std::memset(transport_.data(), std::to_integer<int>(SENTINEL_FILL), transport_.size());
  // After the sentinel every byte may be non-zero, so the next end_batch clears everything past
  // its cursor.
  written_ = transport_.size();
  announced_ = transport_.size();
}

}  // namespace zel_driver
