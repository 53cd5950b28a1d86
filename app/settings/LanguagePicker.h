#pragma once

// The support-language picker. Until the learner first reaches for it (opens the list, focuses it, scrolls
// or types on it) it holds the chosen language alone: naming and sorting every language needs a collator
// that an idle Settings page does without.

#include <QComboBox>

namespace vesk {

class LanguagePicker final : public QComboBox {
    Q_OBJECT
public:
    explicit LanguagePicker(QWidget* parent = nullptr);

    // Shows `code` as the choice; no choice when the list does not hold it.
    void setCode(const QString& code);
    // Whether every language is in the list yet.
    bool filled() const { return filled_; }
    void fill();
    void showPopup() override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QString code_;
    bool filled_ = false;
};

} // namespace vesk
