#include "worker_messages.hpp"

#include <cstring>

namespace zel {
namespace {

// Kind, value, path length, then the path. Both ends are one program on one host, so the
// numbers go in the host's own byte order.
constexpr std::size_t HEADER_BYTES = 1 + sizeof(std::int32_t) + sizeof(std::uint32_t);

}  // namespace

std::string encode(const WorkerMessage& message) {
  std::string bytes(HEADER_BYTES, '\0');
  bytes[0] = static_cast<char>(message.kind);
  const auto length = static_cast<std::uint32_t>(message.path.size());
  std::memcpy(bytes.data() + 1, &message.value, sizeof message.value);
  std::memcpy(bytes.data() + 1 + sizeof message.value, &length, sizeof length);
  return bytes + message.path;
}

std::optional<WorkerMessage> take_message(std::string& buffer) {
  if (buffer.size() < HEADER_BYTES) return std::nullopt;
  WorkerMessage message{.kind = static_cast<WorkerMessage::Kind>(buffer[0])};
  std::uint32_t length = 0;
  std::memcpy(&message.value, buffer.data() + 1, sizeof message.value);
  std::memcpy(&length, buffer.data() + 1 + sizeof message.value, sizeof length);
  if (buffer.size() - HEADER_BYTES < length) return std::nullopt;
  message.path = buffer.substr(HEADER_BYTES, length);
  buffer.erase(0, HEADER_BYTES + length);
  return message;
}

}  // namespace zel
