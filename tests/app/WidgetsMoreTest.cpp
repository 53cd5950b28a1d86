// The custom, register, word-order, picture and scene views, offscreen: the custom widget's main text and
// slot names, its table, list and image blocks, the layout rules of the others, pictures within their bounds,
// and hostile props drawn neutral. Screenshots are saved as artefacts.

#include "AppFixture.h"
#include "Theme.h"
#include "WidgetFixture.h"
#include "components/ComponentShell.h"
#include "components/LibraryImageView.h"
#include "components/NoteText.h"
#include "components/OptionButton.h"
#include "components/RefRuns.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "support/ScriptedServer.h"
#include "text/SelectableText.h"
#include "widgets/ComponentView.h"
#include "widgets/CustomView.h"
#include "widgets/NextView.h"
#include "widgets/PictureView.h"
#include "widgets/QuizView.h"
#include "widgets/RegisterView.h"
#include "widgets/SceneView.h"
#include "widgets/SentenceFrameView.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTextDocumentFragment>
#include <QtTest>

using namespace vesk;
using test::Reply;

Q_DECLARE_METATYPE(vesk::Custom)

namespace {

using Words = std::vector<std::vector<std::string>>;

void saveShot(QWidget& view, const QString& name) {
    QDir().mkpath(QStringLiteral(VESK_ARTEFACTS));
    view.grab().save(QStringLiteral(VESK_ARTEFACTS "/%1.png").arg(name));
}

Block say(std::string text, Words words = {}) {
    SayBlock block{std::move(text), std::string("means"), std::nullopt};
    if (!words.empty())
        block.words = std::move(words);
    return block;
}
Block text(std::string text) {
    return TextBlock{std::move(text)};
}
Block image(std::string id, std::optional<std::string> caption = {}, std::optional<std::string> means = {}) {
    return ImageBlock{std::move(id), std::move(caption), std::move(means)};
}
Block list(std::vector<ListBlock::Item> items, std::optional<bool> ordered = {}) {
    return ListBlock{ordered, std::move(items)};
}
Block table(std::vector<std::string> head, std::vector<std::vector<TableRowItem>> rows) {
    return TableBlock{std::move(head), std::move(rows)};
}
Custom customOf(std::vector<Block> blocks) {
    return Custom{"Title", std::move(blocks)};
}

QString pictureID(char last) {
    return QStringLiteral("i_") + QString(25, QLatin1Char('0')) + QLatin1Char(last);
}

// Puts a picture of that size (in device-independent pixels) in the shared cache, as a finished load would.
void cachePicture(const QString& id, QSize size) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x3D62C4));
    const int side =
        LibraryImageView::pixelSide(LibraryImageView::Style::picture(260), LibraryImageView::screenRatio());
    LibraryImageView::store(LibraryImageView::cacheKey(id, side), picture);
}

// The slot names of every speakable piece in `view`, without the owner.
QStringList slotNames(const QWidget& view, const ComponentContext& context) {
    QStringList names;
    const QString prefix = context.owner + QLatin1Char(':');
    for (const SayText* piece : view.findChildren<SayText*>())
        names.append(piece->slotKey().mid(prefix.size()));
    for (const NoteText* piece : view.findChildren<NoteText*>())
        names.append(piece->slotKey().mid(prefix.size()));
    names.sort();
    return names;
}

QTextCharFormat formatAt(const AttributedText& text, int offset) {
    for (const AttributedText::Run& run : text.runs())
        if (offset >= run.start && offset < run.start + run.length)
            return run.format;
    return {};
}

QStringList labelTexts(const QWidget& view, const QString& name = {}) {
    QStringList texts;
    for (const QLabel* label : view.findChildren<QLabel*>(name))
        texts.append(label->text());
    return texts;
}

} // namespace

class WidgetsMoreTest : public QObject, private test::WidgetFixture {
    Q_OBJECT

private Q_SLOTS:
    void customMainText_data();
    void customMainText();
    void customSlotNames_data();
    void customSlotNames();
    void frameFilled();

    void init();
    void cleanup();
    void customBlocks();
    void customTable();
    void registerSides();
    void sentenceFrameSlots();
    void picturesKeepTheirBounds();
    void pictureStates();
    void badPropsDrawNeutral();
    void hostileTextsShowAsSent_data();
    void hostileTextsShowAsSent();
    void headersStayOnOneLine_data();
    void headersStayOnOneLine();
};

void WidgetsMoreTest::customMainText_data() {
    QTest::addColumn<Custom>("props");
    QTest::addColumn<QString>("main"); // empty: none
    QTest::newRow("text and table only") << customOf({text("a"), table({"h"}, {{std::string("x")}})}) << "";
    QTest::newRow("no blocks") << customOf({}) << "";
    QTest::newRow("empty list and bare image are passed over")
        << customOf({text("a"), list({}), image("x"), image("y", "caption"), say("line")}) << "caption";
    QTest::newRow("a list's first item")
        << customOf({image("x", std::nullopt, "only means"), list({{"eins"}, {"zwei"}})}) << "eins";
    QTest::newRow("a say line first") << customOf({say("line"), image("y", "caption")}) << "line";
}

void WidgetsMoreTest::customMainText() {
    QFETCH(Custom, props);
    QFETCH(QString, main);
    QCOMPARE(custom::mainText(props), main.isEmpty() ? std::nullopt : std::optional(main));
}

void WidgetsMoreTest::customSlotNames_data() {
    QTest::addColumn<Custom>("props");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("word by word at 2, a one-entry word skipped without renumbering")
        << customOf({text("a"), text("b"),
                     say("Ik werk thuis nu", {{"Ik", "I"}, {"werk", "work"}, {"thuis"}, {"nu", "now", "x"}})})
        << QStringList{"say2", "say2.w0", "say2.w1", "say2.w3", "text0", "text1"};
    QTest::newRow("table at 2, a short row")
        << customOf({text("a"), image("x"),
                     table({"word", "meaning"},
                           {{std::string("de pan"), NoteCell{"the pan"}}, {std::string("het mes")}})})
        << QStringList{"table2.0.0", "table2.0.1", "table2.1.0", "text0"};
    QTest::newRow("list at 2 with a note")
        << customOf(
               {say("x"), text("b"), list({{"eins", "one", std::nullopt}, {"zwei", std::nullopt, "a note"}})})
        << QStringList{"list2.0", "list2.1", "list2.1.note", "say0", "text1"};
    QTest::newRow("image caption at 4")
        << customOf({text("a"), text("b"), text("c"), text("d"), image("x", "de werkplaats", "the workshop")})
        << QStringList{"image4", "text0", "text1", "text2", "text3"};
}

void WidgetsMoreTest::customSlotNames() {
    QFETCH(Custom, props);
    QFETCH(QStringList, names);
    CustomView view(*app_, props, context(3), nullptr);
    QCOMPARE(slotNames(view, context(3)), names);
}

void WidgetsMoreTest::frameFilled() {
    const auto filled = [](std::string words) {
        return frame::filled({"part", std::move(words), std::nullopt});
    };
    QVERIFY(!filled(""));
    QVERIFY(!filled(" \t "));
    QVERIFY(filled("\n")); // only spaces and tabs are trimmed
    QVERIFY(filled("  ga "));
}

void WidgetsMoreTest::init() {
    startApp();
}

void WidgetsMoreTest::cleanup() {
    stopApp();
}

void WidgetsMoreTest::customBlocks() {
    const Custom props = customOf(
        {text("Many words grow from «werk»."),
         say("Ik werk thuis.", {{"Ik", "I"}, {"werk", "work", "verb"}, {"thuis", "at home"}}),
         list({{"werkloos", "unemployed", "-loos means without"}, {"de werkgever"}, {"de werknemer"}}, true),
         list({{"het werk"}}), image(pictureID('A').toStdString()),
         image("x", std::nullopt, "only the meaning"), image("y", "de werkplaats", "the workshop")});
    CustomView view(*app_, props, context(), nullptr);
    show(view, 480);
    auto* shell = view.findChild<ComponentShell*>();
    QVERIFY(shell->playButton() && shell->saveButton());

    // The word-by-word line: 28 px in, each word over its gloss, at most two entries shown.
    auto* words = view.findChild<WordForWord*>();
    QVERIFY(words);
    QCOMPARE(words->contentsMargins().left(), 28);
    QCOMPARE(labelTexts(*words), (QStringList{"I", "work", "at home"}));
    for (const SayText* word : words->findChildren<SayText*>())
        QVERIFY(word->mapTo(words, QPoint(0, 0)).x() >= 28);

    // Numbers right-aligned in a column of at least 16 px; bullets without `ordered`.
    QCOMPARE(labelTexts(view, QStringLiteral("marker")), (QStringList{"1.", "2.", "3.", "•"}));
    for (const QLabel* marker : view.findChildren<QLabel*>(QStringLiteral("marker"))) {
        QVERIFY(marker->width() >= 16);
        QVERIFY(marker->alignment() & Qt::AlignRight);
    }
    auto* note = view.findChildren<NoteText*>().at(1);
    QCOMPARE(note->contentsMargins().left(), 28);

    // Images: the picture alone, the meaning under it, or the caption row with its meaning.
    const auto pictures = view.findChildren<LibraryImageView*>();
    QCOMPARE(pictures.size(), 3);
    for (const LibraryImageView* picture : pictures)
        QCOMPARE(picture->maximumHeight(), 260);
    QCOMPARE(pictures[0]->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 1);
    QVERIFY(pictures[1]->parentWidget()->findChild<MeanText*>());
    QVERIFY(!pictures[1]->parentWidget()->findChild<SayRow*>());
    QVERIFY(pictures[2]->parentWidget()->findChild<SayRow*>()->meanText());
    test::saveArtefact(&view, QStringLiteral("custom"));
}

void WidgetsMoreTest::customTable() {
    // The note cell shows a reference as its words, the text block as a reference.
    const Custom props = customOf({text("See [de pan](card:de pan)."),
                                   table({"word", "meaning", "plural"},
                                         {{std::string("de pan"), NoteCell{"like [de pan](card:de pan)"}},
                                          {std::string("het fornuis")},
                                          {std::string("de lepel"), std::string("spoon"),
                                           std::string("de lepels"), std::string("extra")}})});
    CardOffer offer;
    offer.lang = "de";
    offer.kind = "word";
    offer.key = "de pan";
    offer.front = "de pan";
    offer.back = "the pan";
    const RefResolver resolver(*app_, chat_.get(), "t1", {offer});
    ResolverRefs refs(resolver);
    CustomView view(*app_, props, context(), &refs);
    show(view, 560);
    auto* grid = view.findChild<BlockTable*>();
    QVERIFY(grid->cell(0, 0) && grid->cell(0, 1) && !grid->cell(0, 2));
    QVERIFY(!grid->cell(1, 1));
    QVERIFY(grid->cell(2, 3)); // a row longer than the head keeps its cell

    // The rule runs under the headings from the first column to the end of the last.
    const QRect rule = grid->rule()->geometry();
    QCOMPARE(rule.height(), 1);
    QCOMPARE(rule.left(), grid->cell(0, 0)->geometry().left());
    QCOMPARE(rule.right(), grid->cell(2, 3)->geometry().right());
    QVERIFY(rule.top() < grid->cell(0, 0)->geometry().top());

    // Two cells of one table speak on their own slots.
    auto* first = qobject_cast<SayText*>(grid->cell(0, 0));
    auto* second = qobject_cast<SayText*>(grid->cell(1, 0));
    QCOMPARE(first->slotKey(), context().slotKey(QStringLiteral("table1.0.0")));
    QCOMPARE(second->slotKey(), context().slotKey(QStringLiteral("table1.1.0")));

    const auto* cell = qobject_cast<NoteText*>(grid->cell(0, 1));
    QVERIFY(cell);
    QCOMPARE(cell->text()->text().text(), QStringLiteral("like de pan"));
    QCOMPARE(view.findChildren<NoteText*>().at(0)->text()->text().text(),
             QStringLiteral("See de pan\uFFFC."));
    test::saveArtefact(&view, QStringLiteral("custom-table"));

    // Without headings the rule stays above the rows.
    CustomView bare(*app_, customOf({table({}, {{std::string("a"), std::string("b")}})}), context(1),
                    nullptr);
    show(bare);
    auto* bareGrid = bare.findChild<BlockTable*>();
    QVERIFY(bareGrid->rule()->geometry().bottom() < bareGrid->cell(0, 0)->geometry().top());
    QVERIFY(!bare.findChild<ComponentShell*>()->playButton());
}

void WidgetsMoreTest::registerSides() {
    Register props;
    props.mean = "Can you help me?";
    props.formal = {"formal", "Pourriez-vous m'aider ?", {"Pourriez-vous"}};
    props.informal = {"casual", "Tu peux m'aider ?", {"Tu peux", "absent"}};
    RegisterView wide(*app_, props, context(), nullptr);
    show(wide, 560);
    QCOMPARE(wide.formal()->slotKey(), context().slotKey(QStringLiteral("formal")));
    QCOMPARE(wide.informal()->slotKey(), context().slotKey(QStringLiteral("informal")));
    QVERIFY(!wide.findChild<NoteText*>());
    // Side by side when wide, the marks in the fifth chunk border colour.
    QCOMPARE(wide.formal()->parentWidget()->y(), wide.informal()->parentWidget()->y());
    QVERIFY(wide.formal()->parentWidget()->x() < wide.informal()->parentWidget()->x());
    const AttributedText& marked = wide.informal()->text()->text();
    QCOMPARE(formatAt(marked, 0).background().color(), QColor(0xEDE0A2));
    QCOMPARE(formatAt(marked, 8).background().style(), Qt::NoBrush);
    QCOMPARE(wide.findChild<ComponentHeader*>()->findChild<SelectableText*>()->text().text(),
             QStringLiteral("Formal and informal"));
    QVERIFY(wide.findChild<ComponentShell*>()->playButton());
    test::saveArtefact(&wide, QStringLiteral("register"));

    props.note = "«vous» with strangers.";
    RegisterView narrow(*app_, props, context(1), nullptr);
    show(narrow, 360);
    QVERIFY(narrow.formal()->parentWidget()->y() < narrow.informal()->parentWidget()->y());
    QCOMPARE(narrow.findChild<NoteText*>()->slotKey(), context(1).slotKey(QStringLiteral("note")));
    test::saveArtefact(&narrow, QStringLiteral("register-stacked"));
}

void WidgetsMoreTest::sentenceFrameSlots() {
    SentenceFrame props;
    props.say = "Morgen ga ik naar Utrecht.";
    props.mean = "Tomorrow I am going to Utrecht.";
    props.slots = {{"time", "Morgen", std::nullopt},
                   {"verb", "ga", true},
                   {"subject", "  ", std::nullopt},
                   {"verb 2", " ", true},
                   {"line", "\n", false},
                   {"place", "naar Utrecht", std::nullopt}};
    for (int i = 0; i < 4; ++i)
        props.slots.push_back({"more", "een heel lang stuk van de zin dat niet afbreekt", std::nullopt});
    props.note = "The verb stays second.";
    SentenceFrameView view(*app_, props, context(), nullptr);
    show(view, 480);

    const auto words = [&](int i) { return view.slotBox(i)->findChild<SayText*>(); };
    const auto name = [&](int i) {
        return view.slotBox(i)->parentWidget()->findChild<QLabel*>(QStringLiteral("name"));
    };
    QVERIFY(words(0) && words(1) && !words(2) && !words(3) && words(4));
    QCOMPARE(words(1)->slotKey(), context().slotKey(QStringLiteral("slot1")));
    QCOMPARE(formatAt(words(1)->text()->text(), 0).foreground().color(), Theme::accent());
    QCOMPARE(formatAt(words(0)->text()->text(), 0).foreground().color(), Theme::nsInk());
    // An empty verb part keeps its semibold accent name.
    QCOMPARE(name(3)->font().weight(), QFont::DemiBold);
    QCOMPARE(name(3)->palette().color(QPalette::WindowText), Theme::accent());
    QCOMPARE(name(2)->font().weight(), QFont::Normal);
    QVERIFY(view.slotBox(2)->width() >= 48 + 16);

    // The long parts wrap onto further rows 12 px apart and stay one line each.
    const QWidget* first = view.slotBox(0)->parentWidget();
    const QWidget* last = view.slotBox(9)->parentWidget();
    QVERIFY(last->y() > first->y());
    QCOMPARE(words(9)->height(), words(0)->height());
    const QWidget* eighth = view.slotBox(8)->parentWidget();
    QCOMPARE(last->y() - eighth->geometry().bottom() - 1, 12);
    test::saveArtefact(&view, QStringLiteral("sentence-frame"));

    // Without parts: only the sentence row and the note.
    SentenceFrame bare = props;
    bare.slots.clear();
    SentenceFrameView empty(*app_, bare, context(1), nullptr);
    QVERIFY(!empty.slotBox(0));
    QCOMPARE(slotNames(empty, context(1)), (QStringList{"main", "note"}));
}

void WidgetsMoreTest::picturesKeepTheirBounds() {
    const QString tall = pictureID('T');
    const QString wide = pictureID('W');
    cachePicture(tall, QSize(300, 600));
    cachePicture(wide, QSize(900, 300));

    PictureView picture(*app_, Picture{tall.toStdString(), "la bicicleta", "the bicycle", std::nullopt},
                        context(), nullptr);
    show(picture, 480);
    QCOMPARE(picture.picture()->phase(), LibraryImageView::Phase::ready);
    show(picture, 480); // the loaded picture asks for more height
    QVERIFY(picture.picture()->height() <= 260);
    QVERIFY(picture.picture()->height() >= 250);
    QVERIFY(!picture.findChild<NoteText*>());
    QCOMPARE(slotNames(picture, context()), QStringList{"main"});
    test::saveArtefact(&picture, QStringLiteral("picture"));

    SceneLabels props{
        wide.toStdString(), "la cocina", "the kitchen", {{"la sartén", "the pan"}, {"el horno", "the oven"}}};
    SceneView scene(*app_, props, context(1), nullptr);
    show(scene, 640);
    QCOMPARE(scene.picture()->phase(), LibraryImageView::Phase::ready);
    show(scene, 640);
    QVERIFY(scene.picture()->width() <= 320);
    QVERIFY(scene.picture()->height() <= 260);
    // The words take the rest of the row, 16 px after the picture.
    QCOMPARE(scene.words()->x(), scene.picture()->geometry().right() + 1 + 16);
    QCOMPARE(scene.words()->geometry().right(), scene.picture()->parentWidget()->contentsRect().right());
    QCOMPARE(slotNames(scene, context(1)), (QStringList{"main", "word0", "word1"}));
    test::saveArtefact(&scene, QStringLiteral("scene"));
}

void WidgetsMoreTest::pictureStates() {
    // Still drawing: the picture view's drawing state in its place, the caption usable meanwhile.
    const QString drawing = pictureID('D');
    server_.route("GET", "/api/images/" + drawing.toStdString(),
                  Reply::json(R"({"id":")" + drawing.toStdString() +
                              R"(","title":"t","concept":"c","lang":"es","topics":[],"status":"drawing"})"));
    PictureView picture(*app_, Picture{drawing.toStdString(), "la bicicleta", "the bicycle", "«la» bici"},
                        context(), nullptr);
    show(picture);
    QTRY_COMPARE(picture.picture()->phase(), LibraryImageView::Phase::drawing);
    QVERIFY(picture.findChild<NoteText*>());
    test::saveArtefact(&picture, QStringLiteral("picture-drawing"));

    // A name in place of an id is never asked for and shows no picture; no words leave an empty column.
    const std::size_t before = server_.requestCount();
    SceneView scene(*app_, SceneLabels{"la cocina", "la cocina", "the kitchen", {}}, context(1), nullptr);
    show(scene);
    QApplication::processEvents();
    QCOMPARE(scene.picture()->phase(), LibraryImageView::Phase::loading);
    QVERIFY(scene.picture()->image().isNull());
    QVERIFY(scene.words()->findChildren<QWidget*>().isEmpty());
    QTest::qWait(50);
    QCOMPARE(server_.requestCount(), before);
    test::saveArtefact(&scene, QStringLiteral("scene-unnamed-picture"));
}

void WidgetsMoreTest::badPropsDrawNeutral() {
    // Empty lists, frames without parts, missing pictures, empty strings and a large table: every view
    // draws, nothing crashes.
    std::vector<TableRowItem> wideRow(20, TableRowItem(std::string("x")));
    std::vector<std::vector<TableRowItem>> rows(30, wideRow);
    std::vector<std::unique_ptr<QWidget>> views;
    views.push_back(std::make_unique<CustomView>(*app_, Custom{}, context(0), nullptr));
    views.push_back(std::make_unique<CustomView>(
        *app_,
        customOf({table({}, {}), table({"a"}, std::move(rows)), list({}), say("", {{}, {}}), image("")}),
        context(1), nullptr));
    views.push_back(std::make_unique<RegisterView>(*app_, Register{}, context(2), nullptr));
    views.push_back(std::make_unique<SentenceFrameView>(*app_, SentenceFrame{}, context(3), nullptr));
    views.push_back(std::make_unique<PictureView>(*app_, Picture{}, context(4), nullptr));
    views.push_back(std::make_unique<SceneView>(*app_, SceneLabels{}, context(5), nullptr));
    for (const auto& view : views) {
        show(*view);
        QVERIFY(!view->grab().isNull());
    }
    QCOMPARE(views[1]->findChildren<BlockTable*>().at(1)->findChildren<SayText*>().size(), 30 * 20);
}

void WidgetsMoreTest::hostileTextsShowAsSent_data() {
    QTest::addColumn<QString>("text");
    for (const char* text : {"<b>", "<img src=x>", "a &lt; b", "<a href=\"https://x\">x</a>", "&amp;", "<"})
        QTest::newRow(text) << QString::fromUtf8(text);
}

// A text that looks like markup shows as it was sent in every widget kind's labels: the label holds it, is
// drawn as plain text, and takes the width the plain text needs.
void WidgetsMoreTest::hostileTextsShowAsSent() {
    QFETCH(QString, text);
    const std::string sent = text.toStdString();
    struct Case {
        const char* kind;
        ComponentProps props;
        QString shown;
    };
    std::vector<Case> cases;
    Quiz choice;
    choice.kind = Quiz::Kind::choice;
    choice.ask = "Pick one.";
    choice.options = std::vector<std::string>{sent, "x"};
    choice.answer = 0.0;
    cases.push_back({"quiz option", choice, text});
    Quiz order = choice;
    order.kind = Quiz::Kind::order;
    order.answer = std::vector<std::string>{sent, "x"};
    cases.push_back({"order-quiz word", order, text});
    ExamTask exam = std::get<ExamTask>(test::toolSample("exam-task"));
    exam.options = {sent, "x"};
    cases.push_back({"exam option", exam, text});
    GlossChunks gloss;
    gloss.text = "a";
    gloss.chunks = {{{{sent, sent}}, std::nullopt, std::nullopt}};
    gloss.translation = "b";
    cases.push_back({"gloss word and gloss", gloss, text});
    Pattern pattern = std::get<Pattern>(test::toolSample("pattern"));
    pattern.slots.front().hint = sent;
    cases.push_back({"pattern hint", pattern, text});
    cases.push_back({"custom-table heading", customOf({table({sent}, {{std::string("x")}})}), text});
    Register register_ = std::get<Register>(test::toolSample("register"));
    register_.formal.label = sent;
    cases.push_back({"register label", register_, text});
    SentenceFrame frame = std::get<SentenceFrame>(test::toolSample("sentence-frame"));
    frame.slots.front().name = sent;
    cases.push_back({"sentence-frame part", frame, text});
    Forms forms = std::get<Forms>(test::toolSample("forms"));
    forms.pos = sent;
    cases.push_back({"part of speech", forms, QStringLiteral("\u00B7 ") + text});
    Explain explain = std::get<Explain>(test::toolSample("explain"));
    explain.table = PropsTable{{sent}, {{"x"}}};
    cases.push_back({"table heading", explain, text});
    Dialogue dialogue = std::get<Dialogue>(test::toolSample("dialogue"));
    dialogue.a = sent;
    cases.push_back({"dialogue role", dialogue, text});

    for (int i = 0; i < std::ssize(cases); ++i) {
        const Case& shown = cases[static_cast<std::size_t>(i)];
        ComponentView view(*app_, shown.props, context(i), i, nullptr);
        show(view);
        int found = 0;
        for (const QLabel* label : view.findChildren<QLabel*>()) {
            if (label->text() != shown.shown)
                continue;
            ++found;
            QVERIFY2(label->textFormat() == Qt::PlainText, shown.kind);
            QVERIFY2(label->isVisibleTo(&view) && label->width() > 0, shown.kind);
            QVERIFY2(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(shown.shown) - 2,
                     shown.kind);
        }
        // Option and word tiles draw their text themselves, as a plain string, and are named by it.
        for (const OptionButton* option : view.findChildren<OptionButton*>()) {
            if (option->option() != shown.shown)
                continue;
            ++found;
            QVERIFY2(option->isVisibleTo(&view) && option->width() >= option->sizeHint().width(), shown.kind);
            QVERIFY2(option->accessibleName().endsWith(QLatin1Char(' ') + shown.shown), shown.kind);
        }
        for (const WordButton* word : view.findChildren<WordButton*>()) {
            if (word->word() != shown.shown)
                continue;
            ++found;
            QVERIFY2(word->isVisibleTo(&view) && word->width() >= word->sizeHint().width(), shown.kind);
            QCOMPARE(word->accessibleName(), shown.shown);
        }
        QVERIFY2(found > 0, shown.kind);
    }

    // The kinds that show such texts as speakable texts draw them as sent too.
    std::vector<std::pair<const char*, ComponentProps>> spoken;
    Examples examples = std::get<Examples>(test::toolSample("examples"));
    examples.items.front().say = sent;
    spoken.emplace_back("example", examples);
    Alternatives alternatives = std::get<Alternatives>(test::toolSample("alternatives"));
    alternatives.items.front().say = sent;
    spoken.emplace_back("alternative", alternatives);
    Contrast contrast = std::get<Contrast>(test::toolSample("contrast"));
    contrast.sides.front().say = sent;
    spoken.emplace_back("contrast side", contrast);
    Correction correction = std::get<Correction>(test::toolSample("correction"));
    correction.natural = sent;
    spoken.emplace_back("natural correction", correction);
    Shadow shadow = std::get<Shadow>(test::toolSample("shadow"));
    shadow.lines.front().say = sent;
    spoken.emplace_back("shadowing line", shadow);
    Picture picture = std::get<Picture>(test::toolSample("picture"));
    picture.say = sent;
    spoken.emplace_back("picture", picture);
    SceneLabels scene = std::get<SceneLabels>(test::toolSample("scene"));
    scene.words.front().say = sent;
    spoken.emplace_back("scene word", scene);
    for (int i = 0; i < std::ssize(spoken); ++i) {
        const auto& [kind, props] = spoken[static_cast<std::size_t>(i)];
        ComponentView view(*app_, props, context(40 + i), 40 + i, nullptr);
        show(view);
        bool found = false;
        for (const SelectableText* shownText : view.findChildren<SelectableText*>())
            found = found || (shownText->text().plainText() == text && shownText->isVisibleTo(&view) &&
                              shownText->width() > 0);
        QVERIFY2(found, kind);
    }

    // A next step's help text quotes its words as they were sent.
    Next next;
    next.items = {{"Go on", std::string("summary"), std::nullopt, sent}};
    ComponentView steps(*app_, next, context(30), 30, nullptr);
    // (A help text is drawn as rich text only when it might be.)
    const QString tip = steps.findChild<NextChip*>()->toolTip();
    QCOMPARE(Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip,
             QStringLiteral("\u00AB") + text + QStringLiteral("\u00BB"));
}

int runWidgetsMoreTest(int argc, char** argv) {
    WidgetsMoreTest test;
    return QTest::qExec(&test, argc, argv);
}

void WidgetsMoreTest::headersStayOnOneLine_data() {
    QTest::addColumn<QString>("widget");
    QTest::newRow("examples") << "examples";
    QTest::newRow("other ways") << "alternatives";
    QTest::newRow("scene") << "scene";
}

// A long detail keeps the header on the title's line: the title and "·" whole, the detail cut with "…".
void WidgetsMoreTest::headersStayOnOneLine() {
    QFETCH(QString, widget);
    const std::string longTarget =
        "Ich habe gestern den ganzen Nachmittag im Garten meiner Großeltern gearbeitet";
    ComponentProps props = test::toolSample(widget.toStdString());
    auto& kinds = static_cast<ComponentProps::variant&>(props);
    if (auto* examples = std::get_if<Examples>(&kinds))
        examples->target = longTarget;
    else if (auto* alternatives = std::get_if<Alternatives>(&kinds))
        alternatives->original = longTarget;
    else
        std::get<SceneLabels>(kinds).title = longTarget;
    ComponentView view(*app_, props, context(), 0, nullptr);
    show(view, 440);
    auto* header = view.findChild<ComponentHeader*>();
    QVERIFY(header && header->separator() && header->detail());
    QWidget* title = header->title();
    OneLine* detail = header->detail();
    QCOMPARE(title->width(), title->sizeHint().width());
    QVERIFY(detail->elided());
    QVERIFY(detail->shownWidth() < detail->width());
    QCOMPARE(detail->content()->width(), detail->content()->sizeHint().width());
    QVERIFY2(header->height() <= detail->content()->sizeHint().height(),
             qPrintable(QString::number(header->height())));
    const auto middle = [header](QWidget* part) { return part->mapTo(header, part->rect().center()).y(); };
    QVERIFY(std::abs(middle(title) - middle(header->separator())) <= 1);
    QVERIFY(std::abs(middle(title) - middle(detail)) <= 1);
    QVERIFY(detail->mapTo(&view, QPoint(detail->width(), 0)).x() <= view.width());
    // The ellipsis is drawn after the cut, in the muted ink.
    const QImage shot = detail->grab().toImage();
    QColor darkest = Qt::white;
    for (int x = detail->shownWidth(); x < shot.width(); ++x)
        for (int y = 0; y < shot.height(); ++y)
            if (shot.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = shot.pixelColor(x, y);
    QVERIFY2(std::abs(darkest.lightness() - Theme::inkMuted().lightness()) < 40, qPrintable(darkest.name()));
    saveShot(view, QStringLiteral("header-") + QTest::currentDataTag());

    // Wide enough, nothing is cut.
    show(view, 2000);
    QVERIFY(!detail->elided());
    QCOMPARE(detail->shownWidth(), detail->content()->sizeHint().width());
}

#include "WidgetsMoreTest.moc"
