#include "platform/URL.h"

#include "platform/ASCII.h"
#include "platform/Hex.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace vesk {

std::string percentEncode(std::string_view text, bool (*keep)(unsigned char)) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

namespace {

using Handle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// Absolute addresses with a scheme curl does not speak are addresses all the same; bytes outside ASCII in
// the path and query are percent-encoded.
constexpr unsigned parseFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE;

bool isControlOrSpace(unsigned char c) {
    return c <= 0x20 || c == 0x7f;
}

bool hasControlOrSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return isControlOrSpace(c); });
}

bool isAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The scheme's length when `s` starts with "scheme:", else 0.
std::size_t schemeLength(std::string_view s) {
    if (s.empty() || !isAlpha(static_cast<unsigned char>(s[0])))
        return 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == ':')
            return i;
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.')
            return 0;
    }
    return 0;
}

std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// A text curl did not choke on, but that is no absolute address with a host: "http:///p" (which curl
// reads as host "p"), or no "//" after the scheme.
bool hasAuthority(std::string_view text) {
    const std::size_t schemeSize = schemeLength(text);
    return schemeSize > 0 && text.substr(schemeSize + 1, 2) == "//" && text.substr(schemeSize + 3, 1) != "/";
}

Handle handleFor(std::string_view text) {
    Handle url(curl_url(), curl_url_cleanup);
    if (!url || hasControlOrSpace(text) || !hasAuthority(text) ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), parseFlags) != CURLUE_OK)
        return Handle(nullptr, curl_url_cleanup);
    return url;
}

} // namespace

std::optional<URL> URL::fromHandle(CURLU* handle) {
    URL url;
    const auto scheme = part(handle, CURLUPART_SCHEME);
    const auto host = part(handle, CURLUPART_HOST);
    if (!scheme || !host || host->empty())
        return std::nullopt;
    url.scheme_ = asciiLowercased(*scheme);
    url.host_ = *host;
    if (const auto zone = part(handle, CURLUPART_ZONEID); zone && host->ends_with(']')) {
        url.host_.pop_back();
        url.host_ += "%25" + *zone + "]";
    }
    if (const auto user = part(handle, CURLUPART_USER))
        url.userInfo_ = *user;
    if (const auto options = part(handle, CURLUPART_OPTIONS))
        url.userInfo_ += ";" + *options;
    if (const auto password = part(handle, CURLUPART_PASSWORD))
        url.userInfo_ += ":" + *password;
    if (const auto port = part(handle, CURLUPART_PORT)) {
        int number = 0;
        const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
        if (error != std::errc() || end != port->data() + port->size() || number < 0 || number > 65535)
            return std::nullopt;
        url.port_ = number;
    }
    url.path_ = part(handle, CURLUPART_PATH).value_or("/");
    if (url.path_.empty())
        url.path_ = "/";
    url.query_ = part(handle, CURLUPART_QUERY);
    url.fragment_ = part(handle, CURLUPART_FRAGMENT);
    return url;
}

std::optional<URL> URL::parse(std::string_view text) {
    const Handle url = handleFor(text);
    return url ? fromHandle(url.get()) : std::nullopt;
}

std::optional<URL> URL::resolve(std::string_view reference) const {
    // A space in a reference is taken as meant: encoded.
    std::string encoded;
    encoded.reserve(reference.size());
    for (char c : reference)
        encoded += c == ' ' ? std::string_view("%20") : std::string_view(&c, 1);
    const std::string_view ref = encoded;
    if (hasControlOrSpace(ref))
        return std::nullopt;
    if (schemeLength(ref) > 0)
        return parse(ref);
    if (ref.starts_with("//"))
        return parse(scheme_ + ":" + std::string(ref));
    // The same document: curl would drop the last path segment.
    if (ref.empty() || ref.starts_with('#')) {
        URL url = *this;
        url.fragment_ = ref.empty() ? std::nullopt : std::optional<std::string>(std::string(ref.substr(1)));
        return url;
    }
    const Handle url = handleFor(text());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, encoded.c_str(), parseFlags) != CURLUE_OK)
        return std::nullopt;
    return fromHandle(url.get());
}

int URL::portOrDefault() const {
    if (port_)
        return *port_;
    if (scheme_ == "http")
        return 80;
    if (scheme_ == "https")
        return 443;
    return 0;
}

bool URL::sameOrigin(const URL& other) const {
    return scheme_ == other.scheme_ && equalsIgnoringASCIICase(host_, other.host_) &&
           portOrDefault() == other.portOrDefault();
}
std::string URL::authority() const {
    return port_ ? host_ + ":" + std::to_string(*port_) : host_;
}

std::string URL::target() const {
    return query_ && !query_->empty() ? path_ + "?" + *query_ : path_;
}

std::string URL::text() const {
    std::string out = scheme_ + "://";
    if (!userInfo_.empty())
        out += userInfo_ + "@";
    out += authority();
    out += target();
    if (fragment_ && !fragment_->empty())
        out += "#" + *fragment_;
    return out;
}

} // namespace vesk
