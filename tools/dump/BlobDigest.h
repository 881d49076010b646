#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct evp_md_ctx_st;

namespace orvane::dump {

// Summarises a BLOB's bytes for the dump, fed in pieces as they are read:
// "len=<n>;mod=<m>;sha256=<64 hex>;head=<hex of the first min(16, n) bytes>".
class BlobDigest {
public:
    BlobDigest();
    ~BlobDigest();
    BlobDigest(const BlobDigest&) = delete;
    BlobDigest& operator=(const BlobDigest&) = delete;

    void add(std::span<const std::uint8_t> bytes);
    std::uint64_t length() const { return length_; }
    // Ends the digest; call once.
    std::string text(std::uint32_t mod);

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
    std::uint64_t length_{};
    std::vector<std::uint8_t> head_;
};

} // namespace orvane::dump
