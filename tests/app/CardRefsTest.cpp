// Card references: splitting, the plain form, resolution against the bag and a reply's offers, the rich-text
// form and opening.

#include "AppFixture.h"

#include "Theme.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"

#include "service/Coding.h"
#include "support/ScriptedServer.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextImageFormat>

#include <memory>

namespace vesk {
namespace {

using test::Reply;
using test::ScriptedServer;

QStringList describe(const std::vector<CardRefs::Piece>& pieces) {
    QStringList out;
    for (const auto& piece : pieces)
        out << (piece.text() ? QStringLiteral("text:") + *piece.text()
                             : QStringLiteral("ref:%1|%2").arg(piece.ref()->shown, piece.ref()->key));
    return out;
}

CardSummary bagCard(std::string id, std::string lang, std::string key, std::string kind = "word") {
    CardSummary card;
    card.id = std::move(id);
    card.lang = std::move(lang);
    card.key = std::move(key);
    card.kind = std::move(kind);
    card.front = card.key;
    return card;
}

CardOffer offer(std::string lang, std::string key) {
    return CardOffer{std::move(lang), "phrase", std::move(key), "f", "b", "e", {}, {}};
}

Material germanText() {
    Material material;
    material.chat = "c1";
    material.languages = {"de"};
    return material;
}

class CardRefsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void splitting();
    void resolution();
    void richText();
    void opening();

private:
    TestClock clock_;
    ScriptedServer server_;
    QTemporaryDir folder_;
    std::unique_ptr<AppModel> app_;
};

void CardRefsTest::initTestCase() {
    Bag bag;
    bag.cards = {bagCard("k1", "fr", "maison"), bagCard("k2", "de", "chat"), bagCard("k3", "fr", "chat"),
                 bagCard("k4", "de", "Hund"),   bagCard("k5", "es", "gato"), bagCard("k6", "ja", "neko")};
    server_.route("GET", "/api/cards", Reply::json(toJSONString(bag)));
    test::setSession(std::string("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), folder_), clock_);
    bool done = false;
    app_->refreshBag([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(app_->bag().size(), std::size_t(6));
}

void CardRefsTest::cleanupTestCase() {
    app_.reset();
}

void CardRefsTest::splitting() {
    struct Case {
        QString text;
        QStringList pieces;
        QString plain;
    };
    const std::vector<Case> cases{
        {QString(), {QStringLiteral("text:")}, QString()},
        {QStringLiteral("[der Fuchs](card:fuchs)"),
         {QStringLiteral("ref:der Fuchs|fuchs")},
         QStringLiteral("der Fuchs")},
        {QStringLiteral("Der [ Fuchs ](card: \tFuChS  ) schläft."),
         {QStringLiteral("text:Der "), QStringLiteral("ref: Fuchs |fuchs"), QStringLiteral("text: schläft.")},
         QStringLiteral("Der  Fuchs  schläft.")},
        {QStringLiteral("[der\nFuchs](card:fuchs)"),
         {QStringLiteral("text:[der\nFuchs](card:fuchs)")},
         QStringLiteral("[der\nFuchs](card:fuchs)")},
        {QStringLiteral("[Fuchs](card:fuchs"),
         {QStringLiteral("text:[Fuchs](card:fuchs")},
         QStringLiteral("[Fuchs](card:fuchs")},
        {QStringLiteral("[Fuchs](card:fu\nchs)"),
         {QStringLiteral("text:[Fuchs](card:fu\nchs)")},
         QStringLiteral("[Fuchs](card:fu\nchs)")},
        {QStringLiteral("[](card:x) [a](card:)"),
         {QStringLiteral("text:[](card:x) [a](card:)")},
         QStringLiteral("[](card:x) [a](card:)")},
        {QStringLiteral("[a](card:x)[b](card:y)"),
         {QStringLiteral("ref:a|x"), QStringLiteral("ref:b|y")},
         QStringLiteral("ab")},
        {QStringLiteral("😀 [猫](card:NEKO)!"),
         {QStringLiteral("text:😀 "), QStringLiteral("ref:猫|neko"), QStringLiteral("text:!")},
         QStringLiteral("😀 猫!")},
        {QStringLiteral("no refs [x](y)"),
         {QStringLiteral("text:no refs [x](y)")},
         QStringLiteral("no refs [x](y)")},
    };
    for (const auto& c : cases) {
        QCOMPARE(describe(CardRefs::pieces(c.text)), c.pieces);
        QCOMPARE(CardRefs::plainText(c.text), c.plain);
    }
}

void CardRefsTest::resolution() {
    Material material;
    material.id = "m1";
    material.chat = "c1";
    material.languages = {"de", "fr"};
    ChatModel chat(material, *app_);
    const RefResolver resolver(
        *app_, &chat, "t1",
        {offer("de", "Ei"), offer("de", " ente"), offer("es", "gato"), offer("de", "ei")});
    struct Case {
        const char* key;
        std::optional<std::string> bagged;  // the card's id
        std::optional<std::string> offered; // the offer's key
    };
    const std::vector<Case> cases{
        {"maison", "k1", {}}, // the second language when the first has none
        {"chat", "k2", {}},   // the first language wins
        {"hund", {}, {}},     // the bag stores "Hund": not found through a reference
        {"ei", {}, "Ei"},     // the first offer whose lower-cased key matches
        {"ente", {}, {}},     // offer keys are not trimmed
        {"gato", "k5", {}},   // an offer the bag holds by now under its language
        {"neko", {}, {}},     // in the bag, but under no language of the chat
    };
    for (const auto& c : cases) {
        const auto target = resolver.resolveTarget(QString::fromLatin1(c.key));
        QVERIFY2(target.has_value() == (c.bagged || c.offered), c.key);
        if (c.bagged)
            QVERIFY2(target->bagged() && target->card()->id == *c.bagged, c.key);
        if (c.offered)
            QVERIFY2(!target->bagged() && target->offer()->key == *c.offered, c.key);
    }

    // A card's chat looks only under the card's language.
    CardDetail card;
    card.card = bagCard("k6", "ja", "neko");
    card.chat = "c2";
    ChatModel cardChat(card, *app_);
    const RefResolver cardResolver(*app_, &cardChat, "t2", {});
    QCOMPARE(cardResolver.resolveTarget(QStringLiteral("neko"))->card()->id, std::string("k6"));
    QVERIFY(!cardResolver.resolveTarget(QStringLiteral("chat")));
}

void CardRefsTest::richText() {
    ChatModel chat(germanText(), *app_);
    const RefResolver resolver(*app_, &chat, "t1", {offer("de", "ei")});
    QTextDocument document;
    QTextCursor cursor(&document);
    const QString text = QStringLiteral("😀 [die Katze](card:chat), [ein Ei](card:ei), [weg](card:nichts).");
    CardRefs::insertText(cursor, text, QTextCharFormat(), &resolver);

    // Per character of the document: its key property (empty when none), and whether it is a badge image.
    QString plain;
    QStringList keys;
    QList<QTextCharFormat> formats;
    for (auto block = document.begin(); block != document.end(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            for (int i = 0; i < fragment.length(); ++i) {
                plain += fragment.text().at(i);
                keys << fragment.charFormat().property(CardRefs::keyProperty).toString();
                formats << fragment.charFormat();
            }
        }
    const QChar badge = QChar::ObjectReplacementCharacter;
    QCOMPARE(plain, QStringLiteral("😀 die Katze") + badge + QStringLiteral(", ein Ei") + badge +
                        QStringLiteral(", weg."));
    const qsizetype cat = plain.indexOf(QStringLiteral("die Katze"));
    const qsizetype egg = plain.indexOf(QStringLiteral("ein Ei"));
    QCOMPARE(cat, qsizetype(3)); // positions stay one to one with the text
    for (qsizetype i = 0; i < plain.size(); ++i) {
        QString expected;
        if (i >= cat && i <= cat + 9)
            expected = QStringLiteral("chat");
        else if (i >= egg && i <= egg + 6)
            expected = QStringLiteral("ei");
        QCOMPARE(keys.at(i), expected);
    }
    QCOMPARE(formats.at(cat).underlineStyle(), QTextCharFormat::SingleUnderline);
    QCOMPARE(formats.at(egg).underlineStyle(), QTextCharFormat::DashUnderline);
    QCOMPARE(formats.at(egg).foreground().color(), Theme::kindTint(QStringLiteral("phrase")).ink);
    QCOMPARE(formats.at(egg).underlineColor().alphaF(), 0.6f);
    QVERIFY(formats.at(cat + 9).isImageFormat());
    QCOMPARE(formats.at(egg + 7).underlineStyle(), QTextCharFormat::NoUnderline);
    const qsizetype gone = plain.indexOf(QStringLiteral("weg"));
    QCOMPARE(formats.at(gone).underlineStyle(), QTextCharFormat::NoUnderline);

    // Without a font the badge is 0.45 × 13.5 wide and stands 0.35 × 13.5 above the baseline.
    const QTextImageFormat image = formats.at(cat + 9).toImageFormat();
    QVERIFY(qAbs(image.width() - 0.45 * 13.5) < 0.5);
    QVERIFY(qAbs(image.height() - image.width() - 0.35 * 13.5) < 0.5);
    QVERIFY(!document.resource(QTextDocument::ImageResource, QUrl(image.name())).isNull());
    // A font's size scales it; the cache gives the same image for the same arguments.
    QTextCharFormat large;
    large.setFont(Theme::font(20));
    QTextDocument other;
    QTextCursor otherCursor(&other);
    CardRefs::insertReference(otherCursor, QStringLiteral("x"), QStringLiteral("chat"),
                              resolver.resolveTarget(QStringLiteral("chat")), large);
    QTextCursor at(&other);
    at.setPosition(2);
    QVERIFY(qAbs(at.charFormat().toImageFormat().width() - 9) < 0.5);
    QCOMPARE(CardRefs::badgeImage(true, QStringLiteral("word"), 20).cacheKey(),
             CardRefs::badgeImage(true, QStringLiteral("word"), 20).cacheKey());

    // Without a resolver the references are their words.
    QTextDocument bare;
    QTextCursor bareCursor(&bare);
    CardRefs::insertText(bareCursor, text, QTextCharFormat(), nullptr);
    QCOMPARE(bare.toPlainText(), CardRefs::plainText(text));
}

void CardRefsTest::opening() {
    ChatModel chat(germanText(), *app_);
    const RefResolver resolver(*app_, &chat, "t1", {offer("de", "ei")});
    Tabs& tabs = app_->tabs();

    // From another pane: the card to open and the bag pane.
    tabs.setCurrent(Pane::library);
    resolver.openTarget(*resolver.resolveTarget(QStringLiteral("chat")));
    QCOMPARE(app_->cardToOpen(), std::optional<QString>(QStringLiteral("k2")));
    QVERIFY(tabs.current() == Place(Pane::bag));
    // With the bag shown only the card changes.
    QSignalSpy current(&tabs, &Tabs::currentChanged);
    QSignalSpy card(app_.get(), &AppModel::cardToOpenChanged);
    resolver.openTarget(*resolver.resolveTarget(QStringLiteral("chat")));
    QCOMPARE(card.count(), 0); // the same card
    resolver.openTarget(CardRefs::Target(bagCard("k4", "de", "Hund")));
    QCOMPARE(card.count(), 1);
    QCOMPARE(current.count(), 0);

    // An offer is accepted for the resolver's message.
    server_.route("POST", "/api/messages/t1/cards", Reply::json(R"({"added":[],"updated":[],"offered":[]})"));
    server_.clearRequests();
    resolver.openTarget(*resolver.resolveTarget(QStringLiteral("ei")));
    QVERIFY(server_.waitForRequests(1));
    QCOMPARE(server_.requests().at(0).path, std::string("/api/messages/t1/cards"));
}

} // namespace
} // namespace vesk

std::unique_ptr<QObject> makeCardRefsTest() {
    return std::make_unique<vesk::CardRefsTest>();
}

#include "CardRefsTest.moc"
