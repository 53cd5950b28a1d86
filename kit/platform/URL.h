#pragma once

// Addresses (RFC 3986): percent-encoding of their parts, and an absolute address ("scheme://authority/
// path?query#fragment") read by libcurl's URL API, split into its parts, references resolved against it,
// and written back in one normal form: the scheme in lower case, dot segments removed, an empty path as
// "/", bytes outside ASCII in the path and query percent-encoded. The host keeps the letters it
// was given, an international name too (libcurl turns it into its ASCII form when it connects).

#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct Curl_URL; // libcurl's CURLU

namespace vesk {

// Letters, digits, "-", ".", "_" and "~": what any part of a URL holds unencoded.
constexpr bool isUnreservedURLCharacter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// `text` with every byte that `keep` refuses written as "%XX" (upper-case hexadecimal digits).
std::string percentEncode(std::string_view text, bool (*keep)(unsigned char) = isUnreservedURLCharacter);

// `text` with its "%XX" escapes decoded, and "+" read as a space when `plusIsSpace`; nullopt when an escape
// is malformed.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);

class URL {
public:
    // Nothing unless `text` is an absolute address with an authority and a host. Control characters and
    // spaces are refused anywhere, a port that is not a number up to 65535.
    static std::optional<URL> parse(std::string_view text);

    // `reference` (absolute, "//host/…", "/path", "path", "?query" or "#fragment") against this address.
    std::optional<URL> resolve(std::string_view reference) const;

    const std::string& scheme() const { return scheme_; }     // lower case: "http"
    const std::string& userInfo() const { return userInfo_; } // "user:pass", empty when absent
    // As written; an IPv6 host keeps its brackets and its zone ("[fe80::1%25eth0]").
    const std::string& host() const { return host_; }
    std::optional<int> port() const { return port_; }         // as written
    int portOrDefault() const;                        // the written port, else 80 or 443; 0 if unknown
    const std::string& path() const { return path_; } // never empty
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    void setQuery(std::optional<std::string> query) { query_ = std::move(query); }
    void setFragment(std::optional<std::string> fragment) { fragment_ = std::move(fragment); }

    // Same scheme, host (without ASCII case) and port.
    bool sameOrigin(const URL& other) const;

    std::string authority() const; // host[:port], as a Host header wants it
    std::string target() const;    // path[?query], as a request line wants it
    std::string text() const;

private:
    static std::optional<URL> fromHandle(Curl_URL* handle);

    std::string scheme_, userInfo_, host_, path_;
    std::optional<int> port_;
    std::optional<std::string> query_, fragment_;
};

} // namespace vesk
