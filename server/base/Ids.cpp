#include "base/Ids.h"

namespace vesk::server {

std::string randomToken() {
    return base64URL(secureRandomBytes(32));
}

std::string newId(char prefix) {
    static const char crockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    const std::string random = secureRandomBytes(17); // 136 bits, of which the first 130 are used
    const auto* bytes = reinterpret_cast<const unsigned char*>(random.data());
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
