/*
 * Hashes a BLOB piece by piece while keeping its length and first bytes, so the whole BLOB need
 * not be in memory. The constructor starts the SHA-256, add() takes the pieces in order, and
 * text() finishes it; after that the context accepts no more data.
 */
#include "tools/dump/BlobDigest.h"

#include "tools/dump/DumpFormat.h"

#include "engine/format/ValueText.h"

#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>

namespace orvane::dump {

void BlobDigest::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

BlobDigest::BlobDigest() : context_(EVP_MD_CTX_new())
{
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 nicht verfügbar");
}

BlobDigest::~BlobDigest() = default;

void BlobDigest::add(std::span<const std::uint8_t> bytes)
{
    // The head fills across calls: pieces of 10 and 20 bytes give 10 and then 6. Once it holds 16,
    // nothing more is added.
    const std::size_t wanted = std::min<std::size_t>(16 - head_.size(), bytes.size());
    head_.insert(head_.end(), bytes.begin(), bytes.begin() + wanted);
    EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
    length_ += bytes.size();
}

std::string BlobDigest::text(std::uint32_t mod)
{
    std::uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    std::string text = blobLength(length_) + ";mod=" + std::to_string(mod) + ";sha256=";
    engine::appendHex(text, {digest, size});
    text += ";head=";
    engine::appendHex(text, head_);
    return text;
}

} // namespace orvane::dump
