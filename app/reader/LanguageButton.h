#pragma once

// The language of the open text and the learner's goal in it: a chip in the reader's title row, and its
// popover, where the learner corrects the text's language (a grid of common languages and a search over all
// of them) and sets the goal (GoalEditor).

#include "reader/Popover.h"
#include "state/ChatHold.h"
#include "state/LanguageChoices.h"

#include "service/Account.h"
#include "service/Material.h"

#include <QAbstractButton>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;
class GoalEditor;

// The twelve languages of the grid when the current one is among them.
const QStringList& commonLanguages();
// The grid's twelve codes: the common ones, or the current language first and the common ones but the last.
QStringList gridLanguages(const std::optional<QString>& current);
// At most six entries of `catalogue`, in its order, whose name holds the trimmed query (case ignored) or
// whose code is the query lower-cased; none for a blank query.
std::vector<LanguageChoice> languageMatches(const std::vector<LanguageChoice>& catalogue,
                                            const QString& search);
// The languages a pick stores: the chosen code, then the others after the first one, without the code.
std::vector<std::string> pickedLanguages(const std::vector<std::string>& languages, const std::string& code);

// The chip's label: the code upper-cased, then "·" and the goal's exam or level; "Language: detecting…"
// without a code.
class GoalChip final : public QWidget {
    Q_OBJECT
public:
    explicit GoalChip(QWidget* parent = nullptr);
    void setContent(const std::optional<std::string>& lang, const std::optional<LanguageGoal>& goal);
    // The shown texts, in order.
    QStringList texts() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Piece {
        QString text;
        QColor color;
    };
    std::vector<Piece> pieces_;
};

// One language of the grid; the current one shows in the accent colour.
class LanguageCell final : public PopoverChoice {
    Q_OBJECT
public:
    LanguageCell(const QString& code, bool current, QWidget* parent = nullptr);
    const QString& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString code_;
};

class LanguagePopover final : public Popover {
    Q_OBJECT
public:
    LanguagePopover(ChatModel& chat, QWidget* parent = nullptr);

    // The chat subject's first language; none for a card or a material without languages.
    std::optional<QString> currentLanguage() const;
    QStringList gridLanguages() const;
    std::vector<LanguageChoice> matches() const;
    // Stores `code` as the material's language (nothing for a card or the current language).
    void pick(const QString& code);

    QLineEdit* searchField() const { return search_; }
    // The grid's cells in order, and the search's result rows.
    std::vector<LanguageCell*> cells() const;
    std::vector<QAbstractButton*> matchRows() const;
    // The goal half's heading and editor, while shown.
    QLabel* goalHeading() const { return goalHeading_; }
    GoalEditor* goalEditor() const { return editor_; }
    QLabel* profileHint() const { return profileHint_; }

private:
    void rebuildGrid();
    void rebuildMatches();
    void rebuildGoal();
    void setWords(const QString& words);

    AppModel& app_;
    ChatHold chat_;
    QGridLayout* grid_;
    QLineEdit* search_;
    QVBoxLayout* matchList_;
    QWidget* goalHalf_;
    QLabel* goalHeading_;
    QLabel* profileHint_ = nullptr;
    GoalEditor* editor_ = nullptr;
};

// The chip as a button; opens the popover below itself. It follows the chat's subject and the profile.
class LanguageButton final : public QAbstractButton {
    Q_OBJECT
public:
    LanguageButton(ChatModel& chat, const Material& material, QWidget* parent = nullptr);

    void setMaterial(const Material& material);
    const Material& material() const { return material_; }
    GoalChip* chip() const { return chip_; }
    // The open popover, while it shows.
    LanguagePopover* popover() const { return popover_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void openChanged(bool open);

protected:
    void paintEvent(QPaintEvent*) override {}
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void openPopover();

    ChatHold chat_;
    Material material_;
    GoalChip* chip_;
    QPointer<LanguagePopover> popover_;
};

} // namespace vesk
