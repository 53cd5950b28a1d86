#include "state/LanguageChoices.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vesk {

namespace {

// The display name of `code` in `locale`, or nothing when ICU has none (it then answers with the code; its
// warnings only say which locale's data answered).
std::optional<QString> displayName(const QString& code, const QByteArray& locale) {
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(code.toLatin1().constData(), locale.constData(), buffer,
                                                   int32_t(std::size(buffer)), &status);
    if (U_FAILURE(status) || length <= 0)
        return std::nullopt;
    QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
    if (name.isEmpty() || name == code)
        return std::nullopt;
    return name;
}

struct CollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};

// The two-letter ISO 639 codes, the list's candidates.
template <typename Visit> void eachCode(Visit visit) {
    for (const char* const* code = uloc_getISOLanguages(); *code; ++code)
        if (std::strlen(*code) == 2)
            visit(QString::fromLatin1(*code));
}

} // namespace

std::vector<LanguageChoice> languageChoicesFor(const QLocale& locale) {
    const QByteArray name = locale.name().toLatin1();
    std::vector<LanguageChoice> out;
    eachCode([&](const QString& code) {
        if (auto shown = displayName(code, name))
            out.push_back({code, *shown});
    });
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, CollatorClose> collator(ucol_open(name.constData(), &status));
    if (U_FAILURE(status)) // ICU falls back to its root rules for unknown locales; this is a missing library
        throw std::runtime_error(std::string("no collator for the locale ") + name.constData());
    ucol_setStrength(collator.get(), UCOL_SECONDARY); // case is a tertiary difference
    std::stable_sort(out.begin(), out.end(), [&](const LanguageChoice& a, const LanguageChoice& b) {
        return ucol_strcoll(collator.get(), reinterpret_cast<const UChar*>(a.name.utf16()),
                            int32_t(a.name.size()), reinterpret_cast<const UChar*>(b.name.utf16()),
                            int32_t(b.name.size())) == UCOL_LESS;
    });
    return out;
}

const std::vector<LanguageChoice>& languageChoices() {
    static const std::vector<LanguageChoice> choices = languageChoicesFor(QLocale());
    return choices;
}

std::optional<LanguageChoice> languageChoice(const QString& code) {
    bool listed = false;
    eachCode([&](const QString& candidate) { listed = listed || candidate == code; });
    if (!listed)
        return std::nullopt;
    if (auto shown = displayName(code, QLocale().name().toLatin1()))
        return LanguageChoice{code, *shown};
    return std::nullopt;
}

QString languageName(const QString& code) {
    return displayName(code, QLocale().name().toLatin1()).value_or(code);
}

} // namespace vesk
