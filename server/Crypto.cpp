#include "Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace vesk::server {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return digest;
}

std::string sha256Hex(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    auto digest = sha256(bytes);
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string base64url(const unsigned char* data, std::size_t size) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((size * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (size - i == 1) {
        std::uint32_t n = data[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
    } else if (size - i == 2) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
    }
    return out;
}

namespace {
void randomBytes(unsigned char* out, int size) {
    if (RAND_bytes(out, size) != 1)
        throw std::runtime_error("the random generator failed");
}
} // namespace

std::string randomToken() {
    unsigned char bytes[32];
    randomBytes(bytes, sizeof bytes);
    return base64url(bytes, sizeof bytes);
}

std::string newId(char prefix) {
    static const char crockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    unsigned char bytes[17]; // 136 bits, of which the first 130 are used
    randomBytes(bytes, sizeof bytes);
    std::string id{prefix, '_'};
    for (int i = 0; i < 26; ++i) {
        int bit = i * 5, value = 0;
        for (int k = 0; k < 5; ++k, ++bit)
            value = (value << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1);
        id += crockford[value];
    }
    return id;
}

bool isId(std::string_view text, char prefix) {
    if (text.size() != 28 || text[1] != '_')
        return false;
    if (prefix ? text[0] != prefix : !(text[0] >= 'a' && text[0] <= 'z'))
        return false;
    for (char c : text.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

} // namespace vesk::server
