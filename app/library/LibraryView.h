#pragma once

// The Library pane: the learner's texts in sections by their place in the library ("Not placed yet"
// last), each row opening the text in a tab and offering "Remove…" behind a confirmation, and the
// "Paste text…" button. The list is fetched again on every appearance and on every profile change; the
// last list stays while a load runs and after a failed one.

#include "Async.h"
#include "Theme.h"

#include "service/JSONValue.h"
#include "service/Material.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <vector>

namespace vesk {

class AppModel;
class ChatWindow;
class SettingsColumn;

struct LibrarySection {
    QString title;
    std::vector<MaterialSummary> items;
};

// The library reply; a row of a kind this client does not know reads as a text, so that it still shows.
Library decodeLibrary(JSONValue reply);

// Sections in the order their key first occurs, materials in list order, "Not placed yet" last.
std::vector<LibrarySection> librarySections(const std::vector<MaterialSummary>& materials);

// A small label on a soft fill: the tint's ink on its soft colour, or the secondary ink on the fill.
class TintChip final : public QLabel {
    Q_OBJECT
public:
    TintChip(const QString& text, std::optional<Theme::Tint> tint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Theme::Tint tint_;
};

// The language chip ("NL · EN", or "Language: detecting…") and the level chip.
class LanguageChips final : public QWidget {
    Q_OBJECT
public:
    LanguageChips(const std::vector<std::string>& languages, const std::optional<std::string>& level,
                  QWidget* parent = nullptr);
    // The texts shown, in order.
    QStringList texts() const;
};

// The kind's symbol in white on a small rounded square (the alarm colour for a starter text).
class KindIcon final : public QWidget {
    Q_OBJECT
public:
    KindIcon(MaterialKind kind, bool starter, QWidget* parent = nullptr);
    static QString symbol(MaterialKind kind);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MaterialKind kind_;
    bool starter_;
};

// One text of the library: its icon (and picture), title, source line, chips and progress ring. Space and
// Return open it, as a click does.
class LibraryRow final : public QAbstractButton {
    Q_OBJECT
public:
    LibraryRow(AppModel& app, MaterialSummary material, QWidget* parent = nullptr);
    const MaterialSummary& material() const { return material_; }
    // Null for a starter text or a text without a source.
    QLabel* sourceLine() const { return source_; }
    LanguageChips* chips() const { return chips_; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void removeAsked();

protected:
    void paintEvent(QPaintEvent*) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MaterialSummary material_;
    QLabel* source_ = nullptr;
    LanguageChips* chips_ = nullptr;
};

class LibraryView final : public QWidget {
    Q_OBJECT
public:
    LibraryView(AppModel& app, ChatWindow& chats, QWidget* parent = nullptr);
    QString title() const { return QStringLiteral("Library"); }

    const std::vector<MaterialSummary>& materials() const { return materials_; }
    const std::optional<QString>& failure() const { return failure_; }
    int shown() const { return shown_; }
    QToolButton* pasteButton() const { return paste_; }
    // The failure line, the hint and the section titles as shown, in order.
    QStringList lines() const;
    std::vector<LibraryRow*> rows() const;
    // The confirmation of a removal while it is shown.
    QMessageBox* confirmation() const { return confirmation_; }

    void load();
    // Asks for the confirmation of removing this text.
    void askRemoval(const MaterialSummary& material);
    void remove(const MaterialSummary& material);

Q_SIGNALS:
    // After each finished load, successful or not.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    AppModel& app_;
    ChatWindow& chats_;
    std::vector<MaterialSummary> materials_;
    std::optional<QString> failure_;
    int shown_ = 0;
    RequestSlot load_;
    QToolButton* paste_;
    SettingsColumn* column_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace vesk
