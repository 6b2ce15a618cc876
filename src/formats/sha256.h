#pragma once
// SHA-256 through libcrypto: the digest that ties a page image to the exact
// bytes of the S-record file it was made from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "formats/result.h"

namespace formats {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void Update(const void* data, size_t size);
    void Update(std::string_view text) { Update(text.data(), text.size()); }
    // The digest of everything given so far; the object starts again afterwards.
    Digest Final();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

Digest Sha256Of(std::string_view bytes);

// The digest of a whole file.
Result<Digest> Sha256OfFile(const std::string& path);
// The same of `file`, opened by the caller, from where it stands to its end.
Result<Digest> Sha256OfStream(std::FILE* file, const std::string& path);

// 64 lower-case hexadecimal digits.
std::string DigestText(const Digest& digest);

}  // namespace formats
