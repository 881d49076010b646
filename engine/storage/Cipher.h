#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvane::engine::cipher {

// Paradox's table encryption works on 256-byte chunks with four byte parameters.
constexpr std::size_t ChunkSize = 256;

void encryptChunk(std::span<const std::uint8_t, ChunkSize> plain, std::span<std::uint8_t, ChunkSize> out,
                  std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
void decryptChunk(std::span<const std::uint8_t, ChunkSize> coded, std::span<std::uint8_t, ChunkSize> out,
                  std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

// The checksum a table stores for its password; 0 for an empty password.
std::uint32_t passwordChecksum(std::string_view password);

// In-place helpers for whole blocks of `checksum`-encrypted files. `data` is a multiple of 256 bytes.
// Data blocks of a .DB are keyed by their 1-based block number; .MB chunks by nothing but the key.
void decryptDataBlock(std::span<std::uint8_t> data, std::uint32_t checksum, int blockNumber);
void encryptDataBlock(std::span<std::uint8_t> data, std::uint32_t checksum, int blockNumber);
void decryptBlobChunks(std::span<std::uint8_t> data, std::uint32_t checksum);
void encryptBlobChunks(std::span<std::uint8_t> data, std::uint32_t checksum);

} // namespace orvane::engine::cipher
