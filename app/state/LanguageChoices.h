#pragma once

// The languages a learner can choose from: every two-letter ISO 639 code whose name a locale knows, named in
// that locale and sorted by name (locale collation, case ignored, stable). The support-language picker and
// the reader's language chooser share the one list of the current locale.

#include <QLocale>
#include <QString>

#include <optional>
#include <vector>

namespace vesk {

struct LanguageChoice {
    QString code;
    QString name;
    bool operator==(const LanguageChoice&) const = default;
};

// The list for `locale`, built anew.
std::vector<LanguageChoice> languageChoicesFor(const QLocale& locale);
// The list for the default QLocale, built on first use and kept.
const std::vector<LanguageChoice>& languageChoices();
// The entry that list holds for `code`, found without building the list (and so without a collator).
std::optional<LanguageChoice> languageChoice(const QString& code);
// The name of a language code in the default locale; the code itself when the locale has none.
QString languageName(const QString& code);

} // namespace vesk
