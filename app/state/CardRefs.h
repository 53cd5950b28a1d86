#pragma once

// Card references in tutor text: "[shown words](card:key)". Splitting a text into plain pieces and
// references, the plain form (for summaries and speech), the rich-text form of a reference (its words and a
// badge carrying the key as a text-format property), and the resolution of a key to a card of the bag or
// one the reply offers. Positions are UTF-16 code units, as QString counts them.

#include "service/Card.h"

#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextFormat>

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vesk {

class AppModel;
class ChatModel;
class RefResolver;

namespace CardRefs {

struct Ref {
    QString shown; // as written
    QString key;   // trimmed of spaces and tabs, lower case
    bool operator==(const Ref&) const = default;
};

// A run of plain text, or a reference.
struct Piece : std::variant<QString, Ref> {
    using variant::variant;
    const QString* text() const { return std::get_if<QString>(this); }
    const Ref* ref() const { return std::get_if<Ref>(this); }
};

// What a reference points at: a card of the learner's bag, or a card the reply offered.
struct Target : std::variant<CardSummary, CardOffer> {
    using variant::variant;
    bool bagged() const { return index() == 0; }
    const CardSummary* card() const { return std::get_if<CardSummary>(this); }
    const CardOffer* offer() const { return std::get_if<CardOffer>(this); }
    const std::string& kind() const;
};

// The text-format property that holds a reference's key on every character of a resolved reference, words
// and badge; the selectable text finds references by it alone.
inline constexpr int keyProperty = QTextFormat::UserProperty + 1;

// "\[([^\]\n]+)\]\(card:([^)\n]+)\)", compiled once.
const QRegularExpression& regex();

// The pieces in order; one text piece for a text without references (the empty text included).
std::vector<Piece> pieces(const QString& text);
// Each reference replaced by its shown words.
QString plainText(const QString& text);

// The check ("in your bag") or plus ("offered") badge in the kind's ink for text of `size` pixels: the
// symbol 0.45 × size, standing 0.35 × size above the baseline when the image sits on it. Cached.
QImage badgeImage(bool bagged, const QString& kind, double size);

// Inserts one reference at the cursor: without a target the shown words in `base`; with one the words in
// the kind's ink, underlined (dashed for an offer), then the badge as an inline image, all carrying the key.
void insertReference(QTextCursor& cursor, const QString& shown, const QString& key,
                     const std::optional<Target>& target, const QTextCharFormat& base);

// Inserts a whole text at the cursor in `base`, its references resolved by `resolver`; without one they
// are plain words.
void insertText(QTextCursor& cursor, const QString& text, const QTextCharFormat& base,
                const RefResolver* resolver);

} // namespace CardRefs

// Resolves the references in the texts of one tutor message.
class RefResolver {
public:
    RefResolver(AppModel& app, ChatModel* chat, std::string messageID, std::vector<CardOffer> offers);

    const std::string& messageID() const { return messageID_; }
    const std::vector<CardOffer>& offers() const { return offers_; }

    // A card of the bag under the chat's languages, else an offer of the message with that key (bagged when
    // the bag holds it by now); none otherwise.
    std::optional<CardRefs::Target> resolveTarget(const QString& key) const;
    // A bagged card opens in the bag pane; an offer is accepted (not awaited).
    void openTarget(const CardRefs::Target& target) const;

private:
    AppModel* app_;
    QPointer<ChatModel> chat_;
    std::string messageID_;
    std::vector<CardOffer> offers_;
};

} // namespace vesk
