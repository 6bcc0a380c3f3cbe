/*
 * Implements the server side of the WebSocket handshake and framing. parseUpgradeRequest splits an
 * HTTP head into its request line and lower-cased fields, isWebSocketUpgrade checks them against
 * RFC 6455, and webSocketAccept derives the reply key. After the handshake, takeClientFrame
 * consumes masked client frames one at a time from the front of a receive buffer, and serverFrame
 * builds the unmasked frames to send.
 */
#include "devserver/WebSocket.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

namespace tarvolin::devserver {

namespace {

// Each char goes through unsigned char, so tolower is defined for bytes above 0x7f.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Trims only spaces and tabs, the whitespace HTTP allows around field values.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the comma-separated list holds the token (compared without regard to case).
bool listHolds(const std::optional<std::string>& list, std::string_view token) {
  // An absent list holds nothing. `token` must already be lower case, since only the list side is
  // lowered. For example, "keep-alive, Upgrade" holds "upgrade": the loop splits at each comma and
  // compares "keep-alive" and then "upgrade".
  if (!list) return false;
  std::string_view rest = *list;
  for (;;) {
    const auto comma = rest.find(',');
    if (lowerCase(trimmed(rest.substr(0, comma))) == token) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace

// Returns a copy of the stored value; the name must be given in lower case.
std::optional<std::string> UpgradeRequest::field(const std::string& lowerCaseName) const {
  const auto found = fields.find(lowerCaseName);
  if (found == fields.end()) return std::nullopt;
  return found->second;
}

// The request line needs two spaces: the text before the first is the method, the text between
// them the target, and the rest the version. "GET /mqtt HTTP/1.1" gives GET, /mqtt and HTTP/1.1.
std::optional<UpgradeRequest> parseUpgradeRequest(std::string_view head) {
  UpgradeRequest request;
  auto lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const auto first = line.find(' ');
  // With no first space, searching from npos finds nothing, so the check below rejects the line.
  const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  request.method = line.substr(0, first);
  request.target = line.substr(first + 1, second - first - 1);
  request.version = line.substr(second + 1);
  // Each pass reads the line after the previous CRLF. Empty lines are skipped, so a trailing CRLF
  // is accepted.
  while (lineEnd != std::string_view::npos) {
    const auto start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string_view field = head.substr(start, lineEnd - start);
    if (field.empty()) continue;
    const auto colon = field.find(':');
    // A line with no colon, or one that begins with a colon, rejects the whole head.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    // emplace does not overwrite, so the first of repeated names is kept.
    request.fields.emplace(lowerCase(field.substr(0, colon)),
                           std::string(trimmed(field.substr(colon + 1))));
  }
  return request;
}

// The version must be exactly "13" and the key non-empty. Upgrade and Connection may list other
// tokens as well.
bool isWebSocketUpgrade(const UpgradeRequest& request) {
  const auto key = request.field("sec-websocket-key");
  return request.method == "GET" && request.version == "HTTP/1.1" &&
         listHolds(request.field("upgrade"), "websocket") &&
         listHolds(request.field("connection"), "upgrade") && key && !key->empty() &&
         request.field("sec-websocket-version") == "13";
}

// Appends the RFC 6455 GUID to the key, hashes the result with SHA-1, and Base64-encodes the
// 20-byte digest. The buffer holds the 28 characters plus the NUL that EVP_EncodeBlock writes.
std::string webSocketAccept(std::string_view key) {
  const std::string text = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length));
}

// The buffer is changed only once a whole frame is present. NeedMore can be retried after more
// bytes arrive, and Malformed and TooLarge leave the buffer untouched.
FrameRead takeClientFrame(std::string& buffer, WebSocketFrame& frame, std::size_t limit) {
  if (buffer.size() < 2) return FrameRead::NeedMore;
  const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(buffer[at]); };
  const bool fin = byte(0) & 0x80;
  const std::uint8_t opcode = byte(0) & 0x0f;
  const bool masked = byte(1) & 0x80;
  const bool control = opcode >= 8;
  // Rejects RSV bits, unmasked frames, opcodes 3 to 7 and above 10, and fragmented control frames,
  // all judged from the first two bytes.
  if ((byte(0) & 0x70) || !masked || (opcode > 2 && opcode < 8) || opcode > 10 ||
      (control && !fin)) {
    return FrameRead::Malformed;
  }
  std::uint64_t length = byte(1) & 0x7f;
  std::size_t at = 2;
  // A length of 126 means a 16-bit length follows and 127 a 64-bit one, both big-endian. For
  // example, 126 followed by 0x01 0x00 gives 256.
  if (length >= 126) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    if (buffer.size() < at + bytes) return FrameRead::NeedMore;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(at + i);
    at += bytes;
  }
  if (control && length > 125) return FrameRead::Malformed;
  // The limit is checked before waiting for the payload, so an oversized frame is refused without
  // being buffered.
  if (length > limit) return FrameRead::TooLarge;
  if (buffer.size() < at + 4 + length) return FrameRead::NeedMore;
  const std::size_t mask = at;
  at += 4;
  frame.fin = fin;
  frame.opcode = static_cast<WsOpcode>(opcode);
  frame.payload = buffer.substr(at, static_cast<std::size_t>(length));
  // Unmasks each byte by XOR with the key byte at index i mod 4 of the 4-byte key.
  for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= buffer[mask + i % 4];
  buffer.erase(0, at + static_cast<std::size_t>(length));
  return FrameRead::Frame;
}

std::string serverFrame(WsOpcode opcode, std::string_view payload) {
  // The first byte is FIN plus the opcode. The second has the mask bit clear and holds a 7-bit
  // length, or 126 followed by 2 length bytes, or 127 followed by 8, all big-endian. A 300-byte
  // payload gives 0x7e 0x01 0x2c.
  std::string frame(1, static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
  const std::uint64_t length = payload.size();
  if (length < 126) {
    frame += static_cast<char>(length);
  } else if (length <= 0xffff) {
    frame += static_cast<char>(126);
    for (int shift = 8; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xff);
  } else {
    frame += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8)
      frame += static_cast<char>((length >> shift) & 0xff);
  }
  frame += payload;
  return frame;
}

}  // namespace tarvolin::devserver
