/*
 * Computes SHA-256 digests through libcrypto's EVP interface, over memory, an open stream or a
 * file named by path. Sha256OfFile opens and closes the file around Sha256OfStream, which feeds a
 * Sha256 object in 64 KiB pieces, so the file is never held in memory whole.
 */
#include "formats/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "base/safe_file.h"

namespace formats {

struct Sha256::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // Only an allocation failure makes these fail; nothing sensible can go on then.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available from libcrypto");
}

// Defined here, where Context is a complete type, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;
// The moved-from object has no context left: give it no bytes and do not call Final until another
// object is assigned to it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(const void* data, size_t size) {
    if (size != 0) EVP_DigestUpdate(context_->ctx, data, size);
}

Digest Sha256::Final() {
    Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->ctx, digest.data(), &length);
    // Finishing a context ends its use, so it is set up again for the next digest.
    EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr);
    return digest;
}

Digest Sha256Of(std::string_view bytes) {
    Sha256 sha;
    sha.Update(bytes);
    return sha.Final();
}

Result<Digest> Sha256OfFile(const std::string& path) {
    std::string why;
    std::FILE* file = base::OpenRegularFile(path, &why);
    if (!file) return Error{ErrorKind::kCannotOpen, path, 0, "the file cannot be opened: " + why};
    Result<Digest> digest = Sha256OfStream(file, path);
    std::fclose(file);
    return digest;
}

Result<Digest> Sha256OfStream(std::FILE* file, const std::string& path) {
    Sha256 sha;
    std::vector<char> buffer(64 * 1024);
    size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0)
        sha.Update(buffer.data(), got);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells a complete
    // digest from a partial one.
    if (std::ferror(file) != 0)
        return Error{ErrorKind::kReadFailed, path, 0, "the file cannot be read"};
    return sha.Final();
}

std::string DigestText(const Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace formats
