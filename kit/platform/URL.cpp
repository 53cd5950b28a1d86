#include "platform/URL.h"

#include "platform/ASCII.h"
#include "platform/Hex.h"

#include <algorithm>
#include <charconv>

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

// A registered name or IPv4 address (RFC 3986 reg-name), in ASCII.
bool isRegName(std::string_view host) {
    static constexpr std::string_view others = "-._~!$&'()*+,;=%";
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return isAlpha(c) || isDigit(c) || others.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

bool isIPv6Literal(std::string_view inside) {
    if (inside.empty())
        return false;
    int colons = 0;
    for (unsigned char c : inside) {
        if (c == ':')
            ++colons;
        else if (!isDigit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'f') && c != '.')
            return false;
    }
    return colons >= 2;
}

// RFC 3986 §5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const auto next = in.find('/', 1);
            const auto segment = in.substr(0, next);
            out.append(segment);
            in.remove_prefix(segment.size());
        }
    }
    return out;
}

struct Rest {
    std::string_view path;
    std::optional<std::string_view> query, fragment;
};

Rest splitRest(std::string_view s) {
    Rest rest;
    if (const auto hash = s.find('#'); hash != std::string_view::npos) {
        rest.fragment = s.substr(hash + 1);
        s = s.substr(0, hash);
    }
    if (const auto question = s.find('?'); question != std::string_view::npos) {
        rest.query = s.substr(question + 1);
        s = s.substr(0, question);
    }
    rest.path = s;
    return rest;
}

std::optional<std::string> owned(std::optional<std::string_view> s) {
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

} // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (hasControlOrSpace(text))
        return std::nullopt;
    const std::size_t schemeSize = schemeLength(text);
    if (schemeSize == 0 || text.substr(schemeSize + 1, 2) != "//")
        return std::nullopt;
    URL url;
    url.scheme_ = asciiLowercased(text.substr(0, schemeSize));
    text.remove_prefix(schemeSize + 3);

    const auto authorityEnd = text.find_first_of("/?#");
    std::string_view authority = text.substr(0, authorityEnd);
    text = authorityEnd == std::string_view::npos ? std::string_view() : text.substr(authorityEnd);

    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userInfo_ = std::string(authority.substr(0, at));
        if (url.userInfo_.find('@') != std::string::npos)
            return std::nullopt;
        authority.remove_prefix(at + 1);
    }
    std::string_view portText;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !isIPv6Literal(authority.substr(1, close - 1)))
            return std::nullopt;
        url.host_ = std::string(authority.substr(0, close + 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':')
            return std::nullopt;
        portText = after.empty() ? after : after.substr(1);
    } else {
        const auto colon = authority.find(':');
        url.host_ = std::string(authority.substr(0, colon));
        if (!isRegName(url.host_))
            return std::nullopt;
        portText = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    if (!portText.empty()) {
        int port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc() || end != portText.data() + portText.size() || port < 0 || port > 65535 ||
            !isDigit(static_cast<unsigned char>(portText.front())))
            return std::nullopt;
        url.port_ = port;
    }

    const Rest rest = splitRest(text);
    url.path_ = rest.path.empty() ? "/" : removeDotSegments(rest.path);
    url.query_ = owned(rest.query);
    url.fragment_ = owned(rest.fragment);
    return url;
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

    const Rest rest = splitRest(ref);
    URL url = *this;
    url.fragment_ = owned(rest.fragment);
    if (rest.path.empty()) {
        if (rest.query)
            url.query_ = owned(rest.query);
        return url;
    }
    url.query_ = owned(rest.query);
    if (rest.path.starts_with('/')) {
        url.path_ = removeDotSegments(rest.path);
    } else {
        const std::string merged = path_.substr(0, path_.rfind('/') + 1) + std::string(rest.path);
        url.path_ = removeDotSegments(merged);
    }
    if (url.path_.empty())
        url.path_ = "/";
    return url;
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
