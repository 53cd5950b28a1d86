#include "settings/LanguagePicker.h"

#include "state/LanguageChoices.h"

#include <QLayout>

namespace vesk {

LanguagePicker::LanguagePicker(QWidget* parent) : QComboBox(parent) {
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
}

void LanguagePicker::setCode(const QString& code) {
    code_ = code;
    if (!filled_) {
        clear();
        if (const auto choice = languageChoice(code))
            addItem(choice->name, choice->code);
    }
    setCurrentIndex(findData(code));
}

void LanguagePicker::fill() {
    if (filled_)
        return;
    filled_ = true;
    clear();
    for (const LanguageChoice& choice : languageChoices())
        addItem(choice.name, choice.code);
    setCurrentIndex(findData(code_));
    // Take the wider size now, so that a list opened next lines up with the control.
    for (QWidget* up = parentWidget(); up; up = up->parentWidget())
        if (up->layout())
            up->layout()->activate();
}

void LanguagePicker::showPopup() {
    fill();
    QComboBox::showPopup();
}

void LanguagePicker::focusInEvent(QFocusEvent* event) {
    fill();
    QComboBox::focusInEvent(event);
}

void LanguagePicker::keyPressEvent(QKeyEvent* event) {
    fill();
    QComboBox::keyPressEvent(event);
}

void LanguagePicker::wheelEvent(QWheelEvent* event) {
    fill();
    QComboBox::wheelEvent(event);
}

} // namespace vesk
