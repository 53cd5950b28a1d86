#include "state/CardRefs.h"

#include "Symbols.h"
#include "Theme.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"

#include <QApplication>
#include <QCache>
#include <QPainter>
#include <QScreen>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>
#include <QWidget>

#include <cmath>

namespace vesk {

namespace CardRefs {

namespace {

const QString marker = QStringLiteral("](card:");

// Keys are trimmed of spaces and tabs only; line ends cannot occur in them.
QString trimmedKey(const QString& key) {
    qsizetype begin = 0;
    qsizetype end = key.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(key[begin]))
        ++begin;
    while (end > begin && blank(key[end - 1]))
        --end;
    return key.mid(begin, end - begin).toLower();
}

// The em of the format's font in device-independent pixels (the app's fonts are made by their em).
double fontSize(const QTextCharFormat& format) {
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return format.intProperty(QTextFormat::FontPixelSize);
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        return format.fontPointSize() * (screen ? screen->logicalDotsPerInchY() : 96.0) / 72.0;
    }
    return 13.5;
}

} // namespace

const std::string& Target::kind() const {
    if (const auto* bagCard = card())
        return bagCard->kind;
    return offer()->kind;
}

const QRegularExpression& regex() {
    static const QRegularExpression pattern(QStringLiteral(R"(\[([^\]\n]+)\]\(card:([^)\n]+)\))"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

std::vector<Piece> pieces(const QString& text) {
    if (!text.contains(marker))
        return {Piece(text)};
    std::vector<Piece> out;
    qsizetype cursor = 0;
    for (auto matches = regex().globalMatch(text); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        if (cursor < match.capturedStart())
            out.emplace_back(text.mid(cursor, match.capturedStart() - cursor));
        out.emplace_back(Ref{match.captured(1), trimmedKey(match.captured(2))});
        cursor = match.capturedEnd();
    }
    if (cursor < text.size())
        out.emplace_back(text.mid(cursor));
    return out;
}

QString plainText(const QString& text) {
    if (!text.contains(marker))
        return text;
    QString out;
    out.reserve(text.size());
    for (const auto& piece : pieces(text))
        out += piece.text() ? *piece.text() : piece.ref()->shown;
    return out;
}

QImage badgeImage(bool bagged, const QString& kind, double size) {
    // Costed in bytes. A 20 px badge takes about 2 KiB, so this holds both states of every kind at the few
    // text sizes in use many times over; sizes no longer drawn (another screen's DPI, say) fall out, least
    // recently used first.
    static QCache<QString, QImage> cache(1 << 20);
    const QString key = QStringLiteral("%1|%2|%3").arg(bagged).arg(kind).arg(size);
    if (const QImage* hit = cache.object(key))
        return *hit;
    constexpr double ratio = 2;
    const double side = 0.45 * size;
    const double raise = 0.35 * size;
    const QPixmap symbol = Symbols::pixmap(bagged ? QStringLiteral("checkmark") : QStringLiteral("plus"),
                                           Theme::kindTint(kind).ink, side, ratio);
    // Transparent rows under the symbol raise it above the baseline the image stands on.
    QImage image(static_cast<int>(std::ceil(side * ratio)),
                 static_cast<int>(std::ceil((side + raise) * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    {
        QPainter painter(&image);
        painter.drawPixmap(QPointF(0, 0), symbol);
    }
    image.setText(QStringLiteral("Description"),
                  bagged ? QStringLiteral("in your bag") : QStringLiteral("offered"));
    cache.insert(key, new QImage(image), image.sizeInBytes());
    return image;
}

void insertReference(QTextCursor& cursor, const QString& shown, const QString& key,
                     const std::optional<Target>& target, const QTextCharFormat& base) {
    if (!target) {
        cursor.insertText(shown, base);
        return;
    }
    const QColor ink = Theme::kindTint(QString::fromStdString(target->kind())).ink;
    QColor underline = ink;
    underline.setAlphaF(0.6);

    QTextCharFormat run = base;
    run.setForeground(ink);
    run.setUnderlineStyle(target->bagged() ? QTextCharFormat::SingleUnderline
                                           : QTextCharFormat::DashUnderline);
    run.setUnderlineColor(underline);
    run.setProperty(keyProperty, key);
    cursor.insertText(shown, run);

    const double size = fontSize(base);
    const QImage badge = badgeImage(target->bagged(), QString::fromStdString(target->kind()), size);
    const QString name = QStringLiteral("vesk-badge:%1/%2/%3")
                             .arg(target->bagged() ? QStringLiteral("bagged") : QStringLiteral("offered"),
                                  QString::fromStdString(target->kind()))
                             .arg(size);
    if (QTextDocument* document = cursor.document())
        document->addResource(QTextDocument::ImageResource, QUrl(name), badge);
    QTextImageFormat image;
    image.merge(base);
    image.setName(name);
    image.setWidth(badge.width() / badge.devicePixelRatio());
    image.setHeight(badge.height() / badge.devicePixelRatio());
    image.setProperty(keyProperty, key);
    cursor.insertImage(image);
}

void insertText(QTextCursor& cursor, const QString& text, const QTextCharFormat& base,
                const RefResolver* resolver) {
    for (const auto& piece : pieces(text)) {
        if (const QString* plain = piece.text()) {
            cursor.insertText(*plain, base);
            continue;
        }
        const Ref& ref = *piece.ref();
        insertReference(cursor, ref.shown, ref.key,
                        resolver ? resolver->resolveTarget(ref.key) : std::nullopt, base);
    }
}

} // namespace CardRefs

RefResolver::RefResolver(AppModel& app, ChatModel* chat, std::string messageID, std::vector<CardOffer> offers)
    : app_(&app), chat_(chat), messageID_(std::move(messageID)), offers_(std::move(offers)) {}

std::optional<CardRefs::Target> RefResolver::resolveTarget(const QString& key) const {
    std::vector<std::string> languages;
    if (chat_) {
        if (const auto* material = std::get_if<Material>(&chat_->subject()))
            languages = material->languages;
        else
            languages = {std::get<CardDetail>(chat_->subject()).card.lang};
    }
    const std::string wanted = key.toStdString();
    if (auto card = app_->cardForKey(wanted, languages))
        return CardRefs::Target(*card);
    for (const auto& offer : offers_) {
        if (QString::fromStdString(offer.key).toLower() != key)
            continue;
        // The learner may have taken the offer since the reply was written.
        if (auto it = app_->bag().find(BagKey{offer.lang, wanted}); it != app_->bag().end())
            return CardRefs::Target(it->second);
        return CardRefs::Target(offer);
    }
    return std::nullopt;
}

void RefResolver::openTarget(const CardRefs::Target& target) const {
    if (const auto* card = target.card()) {
        app_->setCardToOpen(QString::fromStdString(card->id));
        if (app_->tabs().current() != Place(Pane::bag))
            app_->tabs().setCurrent(Pane::bag);
        // The application comes to the front with its windows.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->isVisible()) {
                window->raise();
                if (window->windowType() == Qt::Window)
                    window->activateWindow();
            }
        return;
    }
    if (chat_)
        chat_->acceptOffer(*target.offer(), messageID_);
}

} // namespace vesk
