// The widget views of tutor replies, offscreen: chunk building, quiz checking, the exam countdown, the word
// diff and its token map, the column arithmetic of Sides, and the views in their states. Screenshots are saved
// as artefacts.

#include "AppFixture.h"
#include "ScriptedTurns.h"
#include "SpeechFakes.h"
#include "Theme.h"
#include "WidgetFixture.h"
#include "WidgetsDrillTest.h"
#include "components/ComponentShell.h"
#include "components/FocusMark.h"
#include "components/MiniTable.h"
#include "components/NoteText.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "support/ScriptedServer.h"
#include "text/Accessibility.h"
#include "text/SelectableText.h"
#include "widgets/AlternativesView.h"
#include "widgets/ComponentView.h"
#include "widgets/ContrastView.h"
#include "widgets/CorrectionView.h"
#include "widgets/CustomView.h"
#include "widgets/ExamTaskView.h"
#include "widgets/ExamplesView.h"
#include "widgets/ExplainView.h"
#include "widgets/GlossChunksView.h"
#include "widgets/QuizView.h"
#include "widgets/Sides.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <set>

using namespace vesk;

Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(vesk::GlossChunks)
Q_DECLARE_METATYPE(vesk::Quiz)

namespace vesk {
char* toString(const TextRange& range) {
    return QTest::toString(QStringLiteral("(%1, %2)").arg(range.start).arg(range.length));
}
char* toString(const std::optional<TextRange>& range) {
    return range ? toString(*range) : qstrdup("none");
}
} // namespace vesk

namespace {

using Words = std::vector<std::vector<std::string>>;

GlossChunks::Chunk chunk(Words words, std::optional<std::string> means = {}) {
    return {std::move(words), std::move(means), {}};
}

GlossChunks glossed(std::string text, std::vector<GlossChunks::Chunk> chunks) {
    GlossChunks props;
    props.text = std::move(text);
    props.chunks = std::move(chunks);
    return props;
}

Quiz quizOf(Quiz::Kind kind, Quiz::Answer answer, std::vector<std::string> options = {}) {
    Quiz quiz;
    quiz.kind = kind;
    quiz.answer = std::move(answer);
    if (!options.empty())
        quiz.options = std::move(options);
    return quiz;
}

// The diff text with the style of each token: "+" inserted, "-" removed, nothing unchanged.
QString styled(const correction::Diff& diff) {
    QString out;
    for (const AttributedText::Run& run : diff.text.runs()) {
        const QString piece = diff.text.text().mid(run.start, run.length);
        if (run.format.fontStrikeOut())
            out += QLatin1Char('-') + piece;
        else if (run.format.background().style() != Qt::NoBrush)
            out += QLatin1Char('+') + piece;
        else
            out += piece;
    }
    return out;
}

QStringList texts(const std::vector<correction::Token>& tokens) {
    QStringList list;
    for (const auto& token : tokens)
        list.append(token.text);
    return list;
}

using RecordingEngine = test::ScriptedTurns;

// The start of an answer turn, carrying the verdict (or none).
TurnUpdate startedWith(std::optional<AnswerResult> verdict) {
    TurnStarted started;
    started.learner.id = "l1";
    started.learner.role = Message::Role::learner;
    started.answer = std::move(verdict);
    return TurnUpdate::Started{started};
}

// The colour drawn at the core of an option's letter (`letter` in the tile's coordinates): the pixel of its
// box farthest from the box's corner.
QColor drawnLetter(QWidget& view, const QWidget& tile, const QRect& letter) {
    const QImage picture = view.grab().toImage();
    const QRect box(tile.mapTo(&view, letter.topLeft()), letter.size());
    const QColor ground = picture.pixelColor(box.topLeft());
    const auto distance = [&](const QColor& c) {
        return std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
               std::abs(c.blue() - ground.blue());
    };
    QColor core = ground;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (const QColor c = picture.pixelColor(x, y); distance(c) > distance(core))
                core = c;
    return core;
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 24 && std::abs(a.green() - b.green()) <= 24 &&
           std::abs(a.blue() - b.blue()) <= 24;
}

// The shown children of that type and name: a part a view replaced is hidden until it is deleted.
template <class T> QList<T*> shown(const QWidget& root, const QString& name = {}) {
    QList<T*> out;
    for (T* child : root.findChildren<T*>(name))
        if (child->isVisibleTo(&root))
            out.append(child);
    return out;
}

void saveShot(QWidget& view, const QString& name) {
    test::saveArtefact(&view, name);
}

} // namespace

class WidgetsTest : public QObject, private test::WidgetFixture {
    Q_OBJECT

private Q_SLOTS:
    void chunksLocateWords_data();
    void chunksLocateWords();
    void chunksInThePreviewSource();
    void chunkPunctuationStopsAtLetters();
    void linkKeysSortNaturally();
    void quizCheck_data();
    void quizCheck();
    void quizAnswerText();
    void countdown_data();
    void countdown();
    void tokens_data();
    void tokens();
    void wordDiff_data();
    void wordDiff();
    void tokenMapFollowsTheSpokenText();
    void correctionTitle();
    void sidesArithmetic();
    void explainMainText();

    void init();
    void cleanup();
    void glossTilesPlayAndPin();
    void glossPreviewWithoutPin();
    void glossTileParts();
    void choiceQuizStates();
    void textQuizKeepsWhatWasTyped();
    void orderQuizWorksOnIndices();
    void examCountdown();
    void workSurvivesChatChanges_data();
    void workSurvivesChatChanges();
    void answeringKeepsTheFocus_data();
    void answeringKeepsTheFocus();
    void aTurnTurnsEachOptionOffOnce_data();
    void aTurnTurnsEachOptionOffOnce();
    void correctionShowsTheDiff();
    void readableWidgets();
    void everyFocusShowsItsMark_data();
    void everyFocusShowsItsMark();
    void listWidgets();
    void badPropsDrawNeutral();

private:
    RecordingEngine engine_;
};

void WidgetsTest::chunksLocateWords_data() {
    QTest::addColumn<GlossChunks>("props");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("punctuation"); // of each displayed word, chunk by chunk, "|" between chunks
    QTest::addColumn<QList<int>>("ranges");       // start and length per chunk, -1 for none

    QTest::newRow("punctuation stays with its word")
        << glossed("Het huis, dat ik zag.", {chunk({{"Het", "the"}, {"huis", "house"}}),
                                             chunk({{"dat", "that"}, {"ik", "I"}, {"zag", "saw"}})})
        << QStringList{"Het huis", "dat ik zag"} << QStringList{"", ",", "|", "", "", "."}
        << QList<int>{0, 8, 10, 10};
    QTest::newRow("other capitals are found; the text's own are said")
        << glossed("Het huis", {chunk({{"het", "the"}, {"HUIS", "house"}})}) << QStringList{"Het huis"}
        << QStringList{"", ""} << QList<int>{0, 8};
    QTest::newRow("the same word twice in order")
        << glossed("de kat en de hond", {chunk({{"de", "the"}, {"kat", "cat"}}), chunk({{"en", "and"}}),
                                          chunk({{"de", "the"}, {"hond", "dog"}})})
        << QStringList{"de kat", "en", "de hond"} << QStringList{"", "", "|", "", "|", "", ""}
        << QList<int>{0, 6, 7, 2, 10, 7};
    QTest::newRow("a short word inside a longer one")
        << glossed("blik ik", {chunk({{"ik", "I"}}), chunk({{"ik", "I"}})}) << QStringList{"ik", "ik"}
        << QStringList{"", "|", ""} << QList<int>{2, 2, 5, 2};
    QTest::newRow("words out of order fall back to the joined words")
        << glossed("zag ik", {chunk({{"ik", "I"}, {"zag", "saw"}})}) << QStringList{"ik zag"}
        << QStringList{"", ""} << QList<int>{-1, -1};
    QTest::newRow("one entry is said, not shown; four use three")
        << glossed("ik zag het", {chunk({{"ik"}, {"zag", "saw", "1", "extra"}, {}})}) << QStringList{"ik zag"}
        << QStringList{""} << QList<int>{-1, -1};
}

void WidgetsTest::chunksLocateWords() {
    QFETCH(GlossChunks, props);
    QFETCH(QStringList, says);
    QFETCH(QStringList, punctuation);
    QFETCH(QList<int>, ranges);
    const std::vector<GlossChunk> chunks = gloss::buildChunks(props, QString::fromStdString(props.text));
    QCOMPARE(qsizetype(chunks.size()), says.size());
    QStringList gotSays;
    QStringList gotPunctuation;
    QList<int> gotRanges;
    for (const GlossChunk& chunk : chunks) {
        if (!gotPunctuation.isEmpty())
            gotPunctuation.append(QStringLiteral("|"));
        gotSays.append(chunk.say);
        for (const GlossWord& word : chunk.words)
            gotPunctuation.append(word.punctuation);
        gotRanges << (chunk.range ? chunk.range->start : -1) << (chunk.range ? chunk.range->length : -1);
    }
    QCOMPARE(gotSays, says);
    QCOMPARE(gotPunctuation, punctuation);
    QCOMPARE(gotRanges, ranges);
}

void WidgetsTest::chunksInThePreviewSource() {
    // The glossed text holds "sehr", which the selection lacks: that chunk has no range and the source
    // cursor stays, so the next chunk is still found.
    const GlossChunks props = glossed("Das ist sehr gut", {chunk({{"Das", "that"}, {"ist", "is"}}),
                                                           chunk({{"sehr", "very"}}), chunk({{"gut", "good"}})});
    const std::vector<GlossChunk> chunks = gloss::buildChunks(props, QStringLiteral("das ist gut"));
    QCOMPARE(chunks[0].range, (std::optional<TextRange>{{0, 7}}));
    QCOMPARE(chunks[1].range, std::nullopt);
    QCOMPARE(chunks[1].say, QStringLiteral("sehr"));
    QCOMPARE(chunks[2].range, (std::optional<TextRange>{{8, 3}}));

    const GlossWord word = gloss::buildChunks(glossed("ik zag", {chunk({{"zag", "saw", "1", "x"}})}), {})[0].words[0];
    QCOMPARE(word, (GlossWord{QStringLiteral("zag"), {}, QStringLiteral("saw"), QStringLiteral("1")}));
}

void WidgetsTest::chunkPunctuationStopsAtLetters() {
    // "ja?!" then a blank; an emoji is punctuation, a supplementary letter ends the run.
    const auto punctuation = [](const QString& text) {
        const GlossChunks props = glossed(text.toStdString(), {chunk({{"ja", "yes"}})});
        return gloss::buildChunks(props, text)[0].words[0].punctuation;
    };
    QCOMPARE(punctuation(QStringLiteral("ja?! nee")), QStringLiteral("?!"));
    QCOMPARE(punctuation(QStringLiteral("ja\U0001F642.")), QStringLiteral("\U0001F642."));
    QCOMPARE(punctuation(QStringLiteral("ja,\U0001D400")), QStringLiteral(","));
    // A source with a lone surrogate is searched like any other.
    QString lone = QStringLiteral("ja");
    lone.append(QChar(0xD800));
    QCOMPARE(gloss::buildChunks(glossed("ja", {chunk({{"ja", "yes"}})}), lone)[0].range,
             (std::optional<TextRange>{{0, 2}}));

    // Seven chunks cycle through the six palette pairs.
    QCOMPARE(Theme::chunkPairs()[6 % 6].fill, Theme::chunkPairs()[0].fill);
}

void WidgetsTest::linkKeysSortNaturally() {
    // CI runs under the C locale; the order must not depend on it.
    qputenv("LANG", "C.UTF-8");
    GlossChunks props;
    props.links = std::map<std::string, GlossChunks::Link>{
        {"10", {}}, {"2", {}}, {"1", {}}, {"b", {}}, {"A", {}}, {"a2", {}}, {"a10", {}}};
    const QStringList keys = gloss::sortedLinkKeys(props);
    QCOMPARE(keys, (QStringList{"1", "2", "10", "A", "a2", "a10", "b"}));
    QCOMPARE(gloss::linkColor(keys, QStringLiteral("1")), Theme::keyColors()[0]);
    QCOMPARE(gloss::linkColor(keys, QStringLiteral("10")), Theme::keyColors()[2]);
    QCOMPARE(gloss::linkColor(keys, QStringLiteral("A")), Theme::keyColors()[0]);
    QCOMPARE(gloss::linkColor(keys, QStringLiteral("missing")), Theme::keyColors()[0]);
    QVERIFY(gloss::sortedLinkKeys(GlossChunks{}).isEmpty());
}

void WidgetsTest::quizCheck_data() {
    QTest::addColumn<Quiz>("quiz");
    QTest::addColumn<QStringList>("parts");
    QTest::addColumn<std::optional<bool>>("verdict");
    const std::optional<bool> none;
    const Quiz choice = quizOf(Quiz::Kind::choice, 1.9, {"a", "b", "c"});
    QTest::newRow("choice 1.9 names option 1") << choice << QStringList{"1"} << std::optional(true);
    QTest::newRow("choice plus sign") << choice << QStringList{"+1"} << std::optional(true);
    QTest::newRow("choice leading blank") << choice << QStringList{" 1"} << std::optional(false);
    QTest::newRow("choice trailing blank") << choice << QStringList{"1 "} << std::optional(false);
    QTest::newRow("choice sign only") << choice << QStringList{"-"} << std::optional(false);
    QTest::newRow("choice beyond 64 bits") << choice << QStringList{"18446744073709551617"} << std::optional(false);
    QTest::newRow("choice other option") << choice << QStringList{"2"} << std::optional(false);
    QTest::newRow("choice no part") << choice << QStringList{} << std::optional(false);
    QTest::newRow("choice NaN names nothing")
        << quizOf(Quiz::Kind::choice, std::nan("")) << QStringList{"0"} << std::optional(false);
    QTest::newRow("choice huge names nothing")
        << quizOf(Quiz::Kind::choice, 1e300) << QStringList{"0"} << std::optional(false);
    QTest::newRow("choice with a string answer") << quizOf(Quiz::Kind::choice, std::string("b")) << QStringList{"1"}
                                                 << none;
    const Quiz cloze = quizOf(Quiz::Kind::cloze, std::string("hello world"));
    QTest::newRow("cloze case, blanks, final stop") << cloze << QStringList{"Hello  World."} << std::optional(true);
    QTest::newRow("cloze line break") << cloze << QStringList{"hello\nworld!"} << std::optional(true);
    QTest::newRow("cloze inner comma stays")
        << quizOf(Quiz::Kind::cloze, std::string("Hello world")) << QStringList{"hello, world"}
        << std::optional(false);
    QTest::newRow("cloze no part") << cloze << QStringList{} << std::optional(false);
    QTest::newRow("cloze with a list answer")
        << quizOf(Quiz::Kind::cloze, std::vector<std::string>{"a"}) << QStringList{"a"} << none;
    const Quiz order = quizOf(Quiz::Kind::order, std::vector<std::string>{"ich", "bin", "da"});
    QTest::newRow("order equal") << order << QStringList{"ich", "bin", "da"} << std::optional(true);
    QTest::newRow("order case counts") << order << QStringList{"Ich", "bin", "da"} << std::optional(false);
    QTest::newRow("order shorter") << order << QStringList{"ich", "bin"} << std::optional(false);
    QTest::newRow("translate has no local verdict")
        << quizOf(Quiz::Kind::translate, std::string("I am here")) << QStringList{"I am here"} << none;
}

void WidgetsTest::quizCheck() {
    QFETCH(Quiz, quiz);
    QFETCH(QStringList, parts);
    QFETCH(std::optional<bool>, verdict);
    QCOMPARE(quiz::checkQuizAnswer(quiz, parts), verdict);
}

void WidgetsTest::quizAnswerText() {
    Quiz cloze = quizOf(Quiz::Kind::cloze, std::string("live"));
    cloze.prompt = "I ___ here, ___";
    QCOMPARE(quiz::answerText(cloze), QStringLiteral("I live here, live"));
    cloze.prompt = "I live here";
    QCOMPARE(quiz::answerText(cloze), QStringLiteral("live"));
    QCOMPARE(quiz::answerText(quizOf(Quiz::Kind::choice, 1.9, {"a", "b"})), QStringLiteral("b"));
    for (const double n : {2.0, -1.0, std::nan(""), 1e300, -double(INFINITY)})
        QCOMPARE(quiz::answerText(quizOf(Quiz::Kind::choice, n, {"a", "b"})), std::nullopt);
    QCOMPARE(quiz::answerText(quizOf(Quiz::Kind::order, std::vector<std::string>{"a", "b"})), QStringLiteral("a b"));
    QCOMPARE(quiz::parseIndex(QStringLiteral("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    QCOMPARE(quiz::parseIndex(QStringLiteral("9223372036854775808")), std::nullopt);
    QCOMPARE(quiz::parseIndex(QStringLiteral("\u0661")), std::nullopt); // an Arabic-Indic digit
}

void WidgetsTest::countdown_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("warns");
    QTest::newRow("90 at first") << 90.0 << 0 << "1:30" << false;
    QTest::newRow("90 just before a second") << 90.0 << 999 << "1:30" << false;
    QTest::newRow("90 one second later") << 90.0 << 1000 << "1:29" << false;
    QTest::newRow("600") << 600.0 << 0 << "10:00" << false;
    QTest::newRow("an hour is not folded") << 3600.0 << 0 << "60:00" << false;
    QTest::newRow("10.5 rounds up") << 10.5 << 0 << "0:11" << false;
    QTest::newRow("10.5 warns a second later") << 10.5 << 1000 << "0:10" << true;
    QTest::newRow("0.5 rounds to one") << 0.5 << 0 << "0:01" << true;
    QTest::newRow("0.4 is time's up") << 0.4 << 0 << "Time's up" << true;
    QTest::newRow("time's up stays") << 2.0 << 5000 << "Time's up" << true;
    QTest::newRow("negative") << -30.0 << 0 << "Time's up" << true;
}

void WidgetsTest::countdown() {
    QFETCH(double, seconds);
    QFETCH(int, elapsed);
    QFETCH(QString, label);
    QFETCH(bool, warns);
    const auto allowed = exam::allowedSeconds(seconds);
    QVERIFY(allowed);
    const std::int64_t left = exam::secondsLeft(*allowed, std::chrono::milliseconds(elapsed));
    QCOMPARE(exam::timerLabel(left), label);
    QCOMPARE(exam::warns(left), warns);
}

void WidgetsTest::tokens_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("apostrophes keep words whole") << "don't l’eau" << QStringList{"don't", "l’eau"};
    QTest::newRow("a hyphen is its own token") << "well-known" << QStringList{"well", "-", "known"};
    QTest::newRow("a number's point") << "3.5 kg" << QStringList{"3", ".", "5", "kg"};
    QTest::newRow("Hindi keeps its vowel signs") << "मुझे किताब चाहिए।"
                                                 << QStringList{"मुझे", "किताब", "चाहिए", "।"};
    QTest::newRow("Arabic keeps its marks") << "أُحِبُّ القِراءةَ." << QStringList{"أُحِبُّ", "القِراءةَ", "."};
    QTest::newRow("decomposed accents") << QStringLiteral("cafe\u0301 ok") << QStringList{"cafe\u0301", "ok"};
    QString lone = QStringLiteral("a");
    lone.append(QChar(0xDC00));
    lone.append(QStringLiteral("b"));
    QTest::newRow("a lone surrogate is a symbol") << lone << QStringList{"a", QString(QChar::ReplacementCharacter), "b"};
    QTest::newRow("blank") << " \t " << QStringList{};
}

void WidgetsTest::tokens() {
    QFETCH(QString, text);
    QFETCH(QStringList, tokens);
    QCOMPARE(texts(correction::tokenize(text)), tokens);
}

void WidgetsTest::wordDiff_data() {
    QTest::addColumn<QString>("wrote");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("equal") << "Ich bin hier." << "Ich bin hier." << "Ich bin hier.";
    QTest::newRow("insertion before removal") << "I go" << "I went" << "I +went -go";
    QTest::newRow("case differs") << "the cat" << "The cat" << "+The -the cat";
    QTest::newRow("punctuation sticks to its word") << "Hello ,world" << "Hello, world." << "Hello, world+.";
    QTest::newRow("hyphen") << "well-known" << "well-known" << "well- known";
    QTest::newRow("references are their words") << "ein Hund" << "ein [Hund](card:k1)" << "ein Hund";
    QTest::newRow("empty") << "" << "" << "";
}

void WidgetsTest::wordDiff() {
    QFETCH(QString, wrote);
    QFETCH(QString, fixed);
    QFETCH(QString, shown);
    QCOMPARE(styled(correction::diffText(wrote, fixed)), shown);
}

void WidgetsTest::tokenMapFollowsTheSpokenText() {
    // Every corrected token maps to its own text in the diff.
    const correction::Diff same = correction::diffText(QStringLiteral("Ich bin hier."), QStringLiteral("Ich bin hier."));
    QCOMPARE(same.map.size(), std::size_t(4));
    for (const correction::MapEntry& entry : same.map)
        QCOMPARE(same.text.text().mid(entry.shown.start, entry.shown.length),
                 QStringLiteral("Ich bin hier.").mid(entry.spoken.start, entry.spoken.length));

    // "3.5" spoken as one word covers three tokens; the removed "4" between them is shown too.
    const correction::Diff number = correction::diffText(QStringLiteral("es kostet 4 Euro"), QStringLiteral("es kostet 3.5 Euro"));
    QCOMPARE(styled(number), QStringLiteral("es kostet +3. +5 -4 Euro"));
    const auto span = correction::shownRange({10, 3}, number.map);
    QVERIFY(span);
    QCOMPARE(number.text.text().mid(span->start, span->length), QStringLiteral("3. 5"));

    // A leading blank and a reference do not shift the highlight: offsets are those of the spoken text.
    const QString fixed = QStringLiteral("  ein [großer Hund](card:k) bellt");
    const correction::Diff shifted = correction::diffText(QStringLiteral("ein Hund bellt"), fixed);
    const QString spoken = CardRefs::plainText(fixed);
    const qsizetype bellt = spoken.indexOf(QStringLiteral("bellt"));
    const auto word = correction::shownRange({int(bellt), 5}, shifted.map);
    QVERIFY(word);
    QCOMPARE(shifted.text.text().mid(word->start, word->length), QStringLiteral("bellt"));

    QCOMPARE(correction::shownRange({0, 0}, same.map), std::nullopt);
    QCOMPARE(correction::shownRange({100, 3}, same.map), std::nullopt);
}

void WidgetsTest::correctionTitle() {
    QCOMPARE(correction::title(true, 2), QStringLiteral("Correct"));
    QCOMPARE(correction::title(false, 1), QStringLiteral("1 fix"));
    QCOMPARE(correction::title(false, 3), QStringLiteral("3 fixes"));
    QCOMPARE(correction::title(false, 0), QStringLiteral("0 fixes"));
}

void WidgetsTest::sidesArithmetic() {
    // Ideal 150×40 each; with a proposed width the height grows as the width shrinks.
    const Sides::Measure measure = [](int index, std::optional<double> width) {
        if (!width)
            return QSizeF(150 + index * 10, 40);
        return QSizeF(std::max(*width, index == 1 ? 500.0 : 0.0), 8000 / *width);
    };
    const auto frames = Sides::place(2, 12, QRectF(10, 5, 412, 0), measure);
    QCOMPARE(frames.size(), std::size_t(2));
    QCOMPARE(frames[0], QRectF(10, 5, 200, 40));
    QCOMPARE(frames[1], QRectF(222, 5, 200, 40));
    QCOMPARE(Sides::size(2, 12, 412, measure), QSizeF(412, 40));

    QVERIFY(Sides::stacks(2, 12, 411.5));
    const auto stacked = Sides::place(2, 12, QRectF(0, 0, 411.5, 0), measure);
    QCOMPARE(stacked[1].top(), stacked[0].height() + 12);
    QCOMPARE(stacked[1].width(), 411.5);
    // Stacked, a side measuring wider than offered widens the whole.
    QCOMPARE(Sides::size(2, 12, 411.5, measure).width(), 500.0);

    QVERIFY(Sides::stacks(3, 12, 623.9));
    QVERIFY(!Sides::stacks(3, 12, 624));
    QVERIFY(!Sides::stacks(1, 12, 50));
    QCOMPARE(Sides::place(1, 12, QRectF(0, 0, 50, 0), measure)[0].width(), 50.0);

    QCOMPARE(Sides::size(3, 12, std::nullopt, measure), QSizeF(150 + 160 + 170 + 24, 40));
    QCOMPARE(Sides::size(0, 12, 300, measure), QSizeF(0, 0));
    QCOMPARE(Sides::size(0, 12, std::nullopt, measure), QSizeF(0, 0));
    QVERIFY(Sides::place(0, 12, QRectF(0, 0, 300, 0), measure).empty());
}

void WidgetsTest::explainMainText() {
    Explain props;
    props.points = {"Plain words.", "Say «ser» or «estar».", "Then «tener»."};
    QCOMPARE(explain::mainText(props), QStringLiteral("ser"));
    props.points = {"No runs here."};
    props.table = PropsTable{{"verb", "means", "I"}, {{"ser", "to be", "soy"}, {"estar", "to be", "estoy"}}};
    QCOMPARE(explain::mainText(props), QStringLiteral("ser to be soy"));
    props.table->rows.clear();
    QCOMPARE(explain::mainText(props), std::nullopt);
    props.table.reset();
    QCOMPARE(explain::mainText(props), std::nullopt);
}

void WidgetsTest::init() {
    startApp();
    engine_ = {};
    engine_.install(*app_);
}

void WidgetsTest::cleanup() {
    stopApp();
}

void WidgetsTest::glossTilesPlayAndPin() {
    GlossChunks props = glossed("Het huis, dat ik zag. En de kat.",
                                {chunk({{"Het", "the"}, {"huis", "house", "1"}}, "the house"),
                                 chunk({{"dat", "that"}, {"ik", "I"}, {"zag", "saw", "2"}}),
                                 chunk({{"En", "and"}}), chunk({{"de", "the"}}), chunk({{"kat", "cat", "10"}})});
    props.chunks[4].image = "kat";
    props.translation = "The house that I saw. And the cat.";
    props.links = std::map<std::string, GlossChunks::Link>{
        {"1", {"huis", "house", "noun"}}, {"2", {"zien", "to see", "verb"}}, {"10", {"kat", "cat", "noun"}}};
    // Speech never answers here, so a tile that plays keeps playing until it is stopped, however long the
    // picture below takes (a failed fetch would stop it on its own).
    server_.route("POST", "/api/speech", test::Reply::stalled());
    const auto restore = qScopeGuard([this] {
        server_.route("POST", "/api/speech", test::Reply::text("no route for POST /api/speech", 404));
    });
    const ComponentContext ctx = context(1);
    auto view = std::unique_ptr<GlossChunksView>(GlossChunksView::forWidget(*app_, props, ctx, nullptr));
    show(*view, 480);
    Player& player = app_->player();
    const auto speaking = [&]() { return player.now() ? player.now()->owner : QString(); };
    const Clock::Duration interval(QApplication::doubleClickInterval());

    // A click waits for the double-click interval, then plays; a second click stops.
    QTest::mouseClick(view->tiles()[0], Qt::LeftButton);
    QCOMPARE(speaking(), QString());
    clock_.advance(interval);
    QCOMPARE(speaking(), QStringLiteral("t1:1:chunk:0"));
    QVERIFY(view->tiles()[0]->playing());
    saveShot(*view, QStringLiteral("gloss-playing"));
    view->clicked(0);
    clock_.advance(interval);
    QCOMPARE(speaking(), QString());

    // A double click pins the whole chunk with the message anchor and never plays.
    view->clicked(1);
    view->doubleClicked(1);
    clock_.advance(interval);
    QCOMPARE(speaking(), QString());
    const std::vector<ContextBubble> bubbles = chat_->bubbles();
    QCOMPARE(bubbles.size(), std::size_t(1));
    QCOMPARE(bubbles[0].text, QStringLiteral("dat ik zag"));
    QCOMPARE(bubbles[0].anchor, std::optional<Anchor>(MessageAnchor{"t1", "dat ik zag", props.text}));

    // A second pulse before the first one's reset keeps the later tile pulsed until its own reset.
    clock_.advance(GlossChunksView::pulseHold);
    QCOMPARE(view->pulsed(), std::nullopt);
    view->doubleClicked(2);
    clock_.advance(Clock::Duration(200));
    view->doubleClicked(4);
    QCOMPARE(view->pulsed(), 4);
    clock_.advance(Clock::Duration(200));
    QCOMPARE(view->pulsed(), 4);
    saveShot(*view, QStringLiteral("gloss-pulsed"));
    clock_.advance(Clock::Duration(180));
    QCOMPARE(view->pulsed(), std::nullopt);
    saveShot(*view, QStringLiteral("gloss-chunks"));
}

void WidgetsTest::glossPreviewWithoutPin() {
    const GlossChunks props = std::get<GlossChunks>(test::toolSample("gloss-chunks"));
    GlossChunksView view(*app_, props, QStringLiteral("selection"), QString::fromStdString(props.text), {},
                         std::nullopt, nullptr);
    show(view);
    QVERIFY(!view.findChild<ComponentShell*>());
    QVERIFY(!view.tiles().empty());
    QCOMPARE(view.tiles()[0]->toolTip(), QStringLiteral("Click to play"));
    // Without a pin action a click plays at once.
    view.clicked(0);
    QCOMPARE(app_->player().now()->owner, QStringLiteral("selection:0"));
    view.doubleClicked(0);
    QCOMPARE(view.pulsed(), std::nullopt);
    saveShot(view, QStringLiteral("gloss-preview"));
}

// The meaning shows its references' words under its dashed rule, a link badge lies over its word's corner,
// the translation's lines are 4 px apart, and the playing dot pulses.
void WidgetsTest::glossTileParts() {
    GlossChunks props = glossed("Het huis, dat ik zag.",
                                {chunk({{"Het", "the"}, {"huis", "house", "1"}}, "the [house](card:huis)"),
                                 chunk({{"dat", "that"}, {"ik", "I"}, {"zag", "saw"}})});
    props.translation =
        "The house that I saw, and the long road that goes past it to the river and the town.";
    props.links = std::map<std::string, GlossChunks::Link>{{"1", {"huis", "house", "noun"}}};
    const RefResolver resolver(*app_, chat_.get(), "t1",
                               {CardOffer{"de", "word", "huis", "het huis", "the house", "", {}, {}}});
    ResolverRefs refs(resolver);
    GlossChunksView view(*app_, props, QStringLiteral("selection"), QString::fromStdString(props.text), {},
                         std::nullopt, &refs);
    show(view, 300);
    GlossTile* tile = view.tiles()[0];

    SelectableText* means = tile->means();
    QVERIFY(means);
    QCOMPARE(means->text().plainText(), QStringLiteral("the house"));
    const auto refRun = std::ranges::find_if(means->text().runs(), [](const AttributedText::Run& run) {
        return run.format.property(cardRefProperty).toString() == QStringLiteral("huis");
    });
    QVERIFY(refRun != means->text().runs().end());
    QCOMPARE(means->text().text().mid(refRun->start, 5), QStringLiteral("house"));
    // The rule runs along the top of the meaning's line; the text starts 4 px under it.
    QWidget* meansLine = means->parentWidget();
    QCOMPARE(means->y(), 4);
    QCOMPARE(meansLine->parentWidget(), static_cast<QWidget*>(tile));
    QVERIFY(!view.tiles()[1]->means());
    // A click on the meaning's plain words plays the tile as a click elsewhere would.
    QTest::mouseClick(means, Qt::LeftButton, {}, QPoint(2, means->height() / 2));
    QCOMPARE(app_->player().now() ? app_->player().now()->owner : QString(), QStringLiteral("selection:0"));

    // The badge over the top trailing corner of "huis", 2 px right and 4 px up; the word keeps 12 px for it.
    QCOMPARE(tile->badges().size(), std::size_t(1));
    const auto [line, badge] = tile->badges()[0];
    const QRect lineRect(line->mapTo(tile, QPoint(0, 0)), line->size());
    QCOMPARE(badge->parentWidget(), static_cast<QWidget*>(tile));
    QCOMPARE(badge->geometry().right(), lineRect.right() + 2);
    QCOMPARE(badge->geometry().top(), lineRect.top() - 4);
    QVERIFY(badge->isVisible() && badge->width() >= 13 && badge->height() >= 13);
    const auto* word = line->findChild<QLabel*>();
    QCOMPARE(word->text(), QStringLiteral("huis"));
    QVERIFY(line->width() >= word->width() + 12);

    // The translation's lines: each 4 px further apart than the font's own line spacing.
    auto* translation = qobject_cast<SelectableText*>(view.findChildren<SelectableText*>().front());
    QVERIFY(translation && translation->text().plainText().startsWith(QStringLiteral("The house")));
    const QList<QRectF> lines = translation->rangeRects({0, translation->text().length()});
    QVERIFY(lines.size() >= 2);
    const double lineSpacing = QFontMetricsF(Theme::font(13.5, QFont::Medium)).lineSpacing();
    QVERIFY2(std::abs(lines[1].top() - lines[0].top() - (lineSpacing + 4)) <= 1,
             qPrintable(QString::number(lines[1].top() - lines[0].top())));

    // The playing dot: 6 px and opaque when on, 0.6 of that and faint when off; still when the tile stops.
    QVERIFY(tile->playing());
    QCOMPARE(tile->dot().state(), QAbstractAnimation::Running);
    QVERIFY(view.tiles()[1]->dot().state() != QAbstractAnimation::Running);
    const auto dotSample = [tile](int ms) {
        tile->dot().setCurrentTime(ms);
        const QImage shot = tile->grab().toImage();
        // The dot's centre lies 7.5 px in from the bottom trailing corner; this pixel is 2 px right of it.
        return shot.pixelColor(tile->width() - 6, tile->height() - 8);
    };
    const QColor on = dotSample(static_cast<int>(GlossTile::dotChange.count()));
    const QColor off = dotSample(0);
    QVERIFY2(std::abs(on.red() - Theme::highlightStrong().red()) < 12 &&
                 std::abs(on.blue() - Theme::highlightStrong().blue()) < 24,
             qPrintable(on.name()));
    QVERIFY2(std::abs(off.blue() - Theme::highlightSoft().blue()) < 50, qPrintable(off.name()));
    saveShot(view, QStringLiteral("gloss-parts"));
    app_->player().stop();
    QCOMPARE(tile->dot().state(), QAbstractAnimation::Stopped);
}

void WidgetsTest::choiceQuizStates() {
    Quiz quiz = quizOf(Quiz::Kind::choice, 1.9, {"bin", "ist", "sind"});
    quiz.ask = "Er «___» müde.";
    quiz.explain = "«ist» goes with «er».";
    const QuizKey key{"t1", 0};
    QuizView view(*app_, quiz, context(), key, nullptr);
    show(view);
    saveShot(view, QStringLiteral("quiz-choice-open"));
    // Letters are drawn muted while open and pending, in the verdict's colours once judged.
    const auto letters = [&] {
        QList<QColor> drawn;
        for (const OptionButton* button : view.shell()->findChildren<OptionButton*>())
            drawn.append(drawnLetter(view, *button, button->letterRect()));
        for (const OptionRow* row : view.shell()->findChildren<OptionRow*>())
            drawn.append(drawnLetter(view, *row, row->letterLabel()->geometry()));
        return drawn;
    };
    for (const QColor& letter : letters())
        QVERIFY2(near(letter, Theme::inkMuted()), qPrintable(letter.name()));
    view.findChild<QAbstractButton*>(QStringLiteral("option2"))->click();
    QCOMPARE(engine_.starts.back().correct, std::optional<bool>(false));
    QCOMPARE(engine_.starts.back().given, std::optional<std::string>("2"));
    QCOMPARE(view.state(), AnswerState::pending);
    QTRY_VERIFY(view.findChild<QAbstractButton*>(QStringLiteral("option0")));
    for (auto* button : view.shell()->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^option"))))
        QVERIFY(!button->isEnabled());
    QVERIFY(view.shell()->playButton()->isHidden()); // the right answer is offered after the verdict only
    QCOMPARE(view.shell()->findChildren<OptionButton*>()[2]->state(), TileState::picked);
    for (const QColor& letter : letters())
        QVERIFY2(near(letter, Theme::inkMuted()), qPrintable(letter.name()));

    engine_.streams.back()->send(startedWith(AnswerResult{"2", false, 1}));
    QTRY_COMPARE(view.state(), AnswerState::answered);
    QTRY_VERIFY(view.shell()->isVisible());
    const auto rows = view.shell()->findChildren<OptionRow*>();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1]->state(), TileState::ok);
    QCOMPARE(rows[2]->state(), TileState::no);
    const auto* verdict = view.shell()->findChild<QWidget*>(QStringLiteral("verdict"));
    QVERIFY(verdict);
    QCOMPARE(verdict->findChild<QLabel*>()->text(), QStringLiteral("Not quite"));
    QVERIFY(!verdict->findChild<SayText*>()); // no answer text for a choice
    QVERIFY(!view.shell()->playButton()->isHidden());
    show(view);
    const QList<QColor> judged = letters();
    QVERIFY2(near(judged[0], Theme::inkMuted()), qPrintable(judged[0].name()));
    QVERIFY2(near(judged[1], Theme::good()), qPrintable(judged[1].name()));
    QVERIFY2(near(judged[2], Theme::bad()), qPrintable(judged[2].name()));
    saveShot(view, QStringLiteral("quiz-choice-answered"));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
}

void WidgetsTest::textQuizKeepsWhatWasTyped() {
    Quiz quiz = quizOf(Quiz::Kind::cloze, std::string("wohne"));
    quiz.ask = "Fill the gap.";
    quiz.prompt = "Ich ___ in Berlin.";
    QuizView view(*app_, quiz, context(), QuizKey{"t1", 0}, nullptr);
    show(view);
    const auto field = [&] { return view.field(); };
    const auto send = [&] { return view.shell()->findChild<QPushButton*>(QStringLiteral("send")); };
    QCOMPARE(send()->text(), QStringLiteral("Check"));
    QCOMPARE(field()->accessibleName(), QStringLiteral("The missing words"));
    // The field grows with its text from one line to three, and scrolls beyond.
    QCOMPARE(field()->shownLines(), 1);
    QList<int> heights{field()->height()};
    for (int lines = 2; lines <= 4; ++lines) {
        while (field()->document()->documentLayout()->documentSize().height() <
               (lines - 0.5) * field()->fontMetrics().height())
            field()->insertPlainText(QStringLiteral("und noch ein Wort "));
        QApplication::processEvents();
        QCOMPARE(field()->shownLines(), std::min(lines, 3));
        heights.append(field()->height());
    }
    QVERIFY2(
        heights[0] < heights[1] && heights[1] < heights[2] && heights[2] == heights[3],
        qPrintable(
            QStringLiteral("%1 %2 %3 %4").arg(heights[0]).arg(heights[1]).arg(heights[2]).arg(heights[3])));
    QVERIFY(heights[0] < 2 * field()->fontMetrics().height());
    // The taller field reaches the view through one layout request per level.
    for (int level = 0; level < 6; ++level)
        QApplication::processEvents();
    show(view);
    saveShot(view, QStringLiteral("quiz-cloze-three-lines"));
    field()->clear();
    QApplication::processEvents();
    QCOMPARE(field()->height(), heights[0]);
    QTest::keyClicks(field(), QStringLiteral("   "));
    QVERIFY(!send()->isEnabled());
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(engine_.starts.empty());
    field()->clear();
    QTest::keyClicks(field(), QStringLiteral("Wohne."));
    QVERIFY(send()->isEnabled());
    QTest::keyClick(field(), Qt::Key_Return);
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    QCOMPARE(engine_.starts.back().correct, std::optional<bool>(true));
    QCOMPARE(view.state(), AnswerState::pending);
    QTRY_VERIFY(send() && !send()->isEnabled());
    saveShot(view, QStringLiteral("quiz-cloze-pending"));

    // A turn without a verdict removes the answer: the view reopens with the text kept.
    engine_.streams.back()->finish();
    QTRY_COMPARE(view.state(), AnswerState::unanswered);
    QTRY_VERIFY(!chat_->running());
    QTRY_COMPARE(field()->toPlainText(), QStringLiteral("Wohne."));
    QTRY_VERIFY(send()->isEnabled());

    // Answered: the verdict; a translate quiz without a verdict shows the tutor's note and one answer.
    Quiz translate = quizOf(Quiz::Kind::translate, std::string("Ich wohne hier."));
    translate.ask = "Translate: I live here.";
    QuizView other(*app_, translate, context(1), QuizKey{"t1", 1}, nullptr);
    show(other);
    QCOMPARE(other.shell()->findChild<QPushButton*>(QStringLiteral("send"))->text(), QStringLiteral("Send"));
    auto* otherField = other.field();
    QTest::keyClicks(otherField, QStringLiteral("Ich lebe hier."));
    QTest::keyClick(otherField, Qt::Key_Return);
    QCOMPARE(engine_.starts.back().correct, std::nullopt);
    engine_.streams.back()->send(startedWith(AnswerResult{"Ich lebe hier.", std::nullopt, std::nullopt}));
    QTRY_COMPARE(other.state(), AnswerState::answered);
    QTRY_VERIFY(other.shell()->findChild<QWidget*>(QStringLiteral("verdict")));
    const auto* verdict = other.shell()->findChild<QWidget*>(QStringLiteral("verdict"));
    QCOMPARE(verdict->findChild<QLabel*>()->text(), QStringLiteral("The tutor checks it below. One answer:"));
    QVERIFY(verdict->findChild<SayText*>());
    show(other);
    saveShot(other, QStringLiteral("quiz-translate-answered"));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
}

void WidgetsTest::orderQuizWorksOnIndices() {
    Quiz quiz = quizOf(Quiz::Kind::order, std::vector<std::string>{"a", "b", "a"}, {"a", "b", "a"});
    quiz.ask = "Order the words.";
    QuizView view(*app_, quiz, context(), QuizKey{"t1", 0}, nullptr);
    show(view);
    const auto named = [&](const QString& name) {
        return shown<QAbstractButton>(*view.shell(), name).value(0);
    };
    QCOMPARE(shown<WordTile>(*view.shell(), QStringLiteral("slot")).size(), 3);
    QVERIFY(!named(QStringLiteral("send"))->isEnabled());
    view.place(2);
    QCOMPARE(shown<WordTile>(*view.shell(), QStringLiteral("slot")).size(), 2);
    QVERIFY(named(QStringLiteral("bank0")) && !named(QStringLiteral("bank2")));
    view.place(0);
    view.unplace(0); // the second "a" goes back to its place in option order
    QVERIFY(named(QStringLiteral("bank2")) && !named(QStringLiteral("bank0")));
    QCOMPARE(view.placed(), QList<int>{0});
    view.place(1);
    view.place(2);
    QVERIFY(named(QStringLiteral("send"))->isEnabled());
    saveShot(view, QStringLiteral("quiz-order-open"));
    view.checkOrder();
    QCOMPARE(engine_.starts.back().given, std::optional<std::string>("a b a"));
    QCOMPARE(engine_.starts.back().correct, std::optional<bool>(true));
    engine_.streams.back()->send(startedWith(AnswerResult{"a b a", true, std::nullopt}));
    QTRY_COMPARE(view.state(), AnswerState::answered);
    QTRY_COMPARE(shown<WordTile>(*view.shell()).size(), 3);
    for (const WordTile* tile : shown<WordTile>(*view.shell()))
        QCOMPARE(tile->state(), TileState::ok);
    show(view);
    saveShot(view, QStringLiteral("quiz-order-answered"));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());

    // No options: no slots and Check stays off.
    QuizView empty(*app_, quizOf(Quiz::Kind::order, std::vector<std::string>{}), context(1), QuizKey{"t1", 1}, nullptr);
    QVERIFY(empty.shell()->findChildren<WordTile*>(QStringLiteral("slot")).isEmpty());
    QVERIFY(!empty.shell()->findChild<QAbstractButton*>(QStringLiteral("send"))->isEnabled());
}

void WidgetsTest::examCountdown() {
    ExamTask props = std::get<ExamTask>(test::toolSample("exam-task"));
    props.seconds = 90;
    props.answer = 1.7;
    ExamTaskView view(*app_, props, context(), QuizKey{"t1", 0}, nullptr);
    show(view);
    QCOMPARE(view.badge()->text(), QStringLiteral("1:30"));
    // The countdown stands at the far right of the header row; the open letters are muted.
    QCOMPARE(view.badge()->mapTo(view.shell(), QPoint(view.badge()->width(), 0)).x(),
             view.shell()->width() - 16);
    for (const OptionButton* button : view.shell()->findChildren<OptionButton*>())
        QVERIFY(near(drawnLetter(view, *button, button->letterRect()), Theme::inkMuted()));
    clock_.advance(Clock::Duration(999));
    QCOMPARE(view.badge()->text(), QStringLiteral("1:30"));
    clock_.advance(Clock::Duration(1));
    QCOMPARE(view.badge()->text(), QStringLiteral("1:29"));
    saveShot(view, QStringLiteral("exam-open"));

    view.findChild<QAbstractButton*>(QStringLiteral("option1"))->click();
    QCOMPARE(engine_.starts.back().correct, std::optional<bool>(true));
    QTRY_COMPARE(view.badge(), nullptr);
    clock_.advance(Clock::Duration(5000));
    // Without a verdict the answer goes and the badge comes back, still counting from the first display.
    engine_.streams.back()->finish();
    QTRY_VERIFY(view.badge());
    QCOMPARE(view.badge()->text(), QStringLiteral("1:24"));

    // Absent, not finite or huge seconds give no badge; the warning starts below 11 seconds.
    for (const std::optional<double> seconds : {std::optional<double>(), std::optional(std::nan("")),
                                                std::optional(1e300), std::optional(-double(INFINITY))}) {
        props.seconds = seconds;
        ExamTaskView none(*app_, props, context(1), QuizKey{"t1", 1}, nullptr);
        QCOMPARE(none.badge(), nullptr);
    }
    props.seconds = 10.5;
    props.answer = std::nan("");
    ExamTaskView shortView(*app_, props, context(2), QuizKey{"t1", 2}, nullptr);
    QCOMPARE(shortView.badge()->text(), QStringLiteral("0:11"));
    QCOMPARE(shortView.badge()->property("warning").toBool(), false);
    clock_.advance(Clock::Duration(1000));
    QCOMPARE(shortView.badge()->text(), QStringLiteral("0:10"));
    QCOMPARE(shortView.badge()->property("warning").toBool(), true);
    shortView.answer(0);
    QCOMPARE(engine_.starts.back().correct, std::optional<bool>(false)); // NaN names no option
    engine_.streams.back()->send(startedWith(AnswerResult{"0", false, std::nullopt}));
    QTRY_VERIFY(shortView.shell()->findChild<QLabel*>(QStringLiteral("verdict")));
    QCOMPARE(shortView.shell()->findChild<QLabel*>(QStringLiteral("verdict"))->text(), QStringLiteral("Not quite"));
    const auto rows = shortView.shell()->findChildren<OptionRow*>();
    QCOMPARE(rows[0]->state(), TileState::no);
    for (qsizetype i = 1; i < rows.size(); ++i)
        QCOMPARE(rows[i]->state(), TileState::plain);
    QVERIFY(!qobject_cast<ComponentShell*>(shortView.shell())->playButton());
    show(shortView);
    saveShot(shortView, QStringLiteral("exam-answered"));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
}

void WidgetsTest::workSurvivesChatChanges_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"choice", "cloze", "translate", "order", "exam"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// While the chat moves on (a turn starts and ends, another widget is answered, this widget's tag comes
// again), a quiz or exam keeps its widgets, the field's focus, text, caret and selection, and what it plays.
void WidgetsTest::workSurvivesChatChanges() {
    QFETCH(QString, kind);
    test::FakeAudios audios;
    auto speech = std::make_shared<test::FakeSpeech>();
    app_->setPlayer(std::make_unique<Player>(speech, audios.factory(), clock_));

    ComponentProps props = Quiz{};
    QString slot; // the slot playing throughout, and its text
    QString spoken;
    if (kind == QLatin1String("exam")) {
        ExamTask exam = std::get<ExamTask>(test::toolSample("exam-task"));
        exam.seconds = 90;
        slot = QStringLiteral("text");
        spoken = QString::fromStdString(exam.text);
        props = exam;
    } else if (kind == QLatin1String("choice")) {
        Quiz quiz = quizOf(Quiz::Kind::choice, 1.0, {"bin", "ist"});
        quiz.ask = "Er ___ müde.";
        slot = QStringLiteral("option1");
        spoken = QStringLiteral("ist");
        props = quiz;
    } else if (kind == QLatin1String("cloze")) {
        Quiz quiz = quizOf(Quiz::Kind::cloze, std::string("wohne"));
        quiz.ask = "Fill the gap.";
        quiz.prompt = "Ich ___ hier.";
        slot = QStringLiteral("prompt");
        spoken = QString::fromStdString(*quiz.prompt);
        props = quiz;
    } else if (kind == QLatin1String("translate")) {
        Quiz quiz = quizOf(Quiz::Kind::translate, std::string("Ich wohne hier."));
        quiz.ask = "Translate: I live here.";
        props = quiz;
    } else {
        Quiz quiz = quizOf(Quiz::Kind::order, std::vector<std::string>{"Ich", "wohne", "hier"},
                           {"hier", "Ich", "wohne"});
        quiz.ask = "Put the words in order.";
        props = quiz;
    }
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* host = new ComponentView(*app_, props, context(0), 0, nullptr);
    Quiz otherProps = quizOf(Quiz::Kind::choice, 0.0, {"ja", "nein"});
    otherProps.ask = "Ja?";
    auto* other = new QuizView(*app_, otherProps, context(1), QuizKey{"t1", 1}, nullptr);
    column->addWidget(host);
    column->addWidget(other);
    window.resize(440, 900);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* quiz = qobject_cast<QuizView*>(host->view());
    auto* exam = qobject_cast<ExamTaskView*>(host->view());
    const Clock::Duration shownAt = clock_.now();

    // What the learner did before the chat moves.
    if (kind == QLatin1String("choice")) {
        quiz->pickOption(1);
        engine_.streams.back()->send(startedWith(AnswerResult{"1", true, std::nullopt}));
        QTRY_COMPARE(quiz->state(), AnswerState::answered);
        engine_.streams.back()->finish();
        QTRY_VERIFY(!chat_->running());
    }
    AnswerField* field = quiz ? quiz->field() : nullptr;
    QString text;
    int anchor = 0;
    if (field) {
        field->setFocus();
        text = kind == QLatin1String("cloze") ? QStringLiteral("Ich") : QStringLiteral("Ich wohne hier");
        QTest::keyClicks(QApplication::focusWidget(), text);
        anchor = static_cast<int>(text.size());
        if (kind == QLatin1String("translate")) {
            QTextCursor cursor = field->textCursor();
            cursor.setPosition(4);
            cursor.setPosition(9, QTextCursor::KeepAnchor);
            field->setTextCursor(cursor);
            anchor = 4;
        }
    }
    QList<int> placed;
    if (kind == QLatin1String("order")) {
        quiz->place(1);
        quiz->place(2);
        placed = {1, 2};
    }
    const QString slotKey = context(0).slotKey(slot);
    if (!slot.isEmpty()) {
        const auto file = test::writeWav(
            QDir(folder_->path()).filePath(QStringLiteral("say.wav")).toStdString(), 22050 * 10);
        speech->script(spoken, {{}, file, std::nullopt});
        ComponentShell::togglePlay(*app_, spoken, slotKey, 1);
        QTRY_VERIFY(!audios.made.empty() && audios.last().playing);
    }
    QList<QPointer<QWidget>> kept{quiz ? static_cast<QWidget*>(quiz->shell()) : exam->shell()};
    for (QWidget* part : host->view()->findChildren<QWidget*>())
        if ((qobject_cast<SayText*>(part) || qobject_cast<OptionButton*>(part) || qobject_cast<WordButton*>(part) ||
             qobject_cast<AnswerField*>(part)) &&
            part->isVisibleTo(&window))
            kept.append(part);

    const auto check = [&](const char* after) {
        for (const QPointer<QWidget>& part : kept)
            QVERIFY2(part && part->isVisibleTo(&window), after);
        if (!slot.isEmpty()) {
            QVERIFY2(app_->player().now() && app_->player().now()->owner == slotKey, after);
            QVERIFY2(audios.made.size() == 1 && audios.last().playing, after);
        }
        if (field) {
            QVERIFY2(QApplication::focusWidget() == field, after);
            QCOMPARE(field->toPlainText(), text);
            QCOMPARE(field->textCursor().anchor(), anchor);
            QCOMPARE(field->textCursor().position(), kind == QLatin1String("translate") ? 9 : anchor);
        }
        if (quiz)
            QCOMPARE(quiz->placed(), placed);
        if (exam) {
            QVERIFY2(exam->badge(), after);
            QCOMPARE(exam->badge()->text(), exam::timerLabel(exam::secondsLeft(90, clock_.now() - shownAt)));
        }
    };
    // Typing goes on in the field that has the keyboard.
    const auto type = [&](const QString& more) {
        if (kind != QLatin1String("cloze"))
            return;
        QTest::keyClicks(QApplication::focusWidget(), more);
        text += more;
        anchor = static_cast<int>(text.size());
    };

    check("set up");
    if (QTest::currentTestFailed())
        return;
    chat_->setDraft(QStringLiteral("Noch eine Frage"));
    chat_->send();
    QTRY_VERIFY(chat_->running());
    clock_.advance(Clock::Duration(1000));
    check("a turn started");
    if (QTest::currentTestFailed())
        return;
    type(QStringLiteral(" wo"));
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
    check("the turn ended");
    if (QTest::currentTestFailed())
        return;
    type(QStringLiteral("h"));
    other->pickOption(0);
    QTRY_VERIFY(chat_->running());
    engine_.streams.back()->send(startedWith(AnswerResult{"0", true, std::nullopt}));
    QTRY_COMPARE(other->state(), AnswerState::answered);
    clock_.advance(Clock::Duration(1000));
    check("another widget answered");
    if (QTest::currentTestFailed())
        return;
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
    check("the other answer's turn ended");
    if (QTest::currentTestFailed())
        return;
    type(QStringLiteral("ne"));
    if (quiz) {
        Quiz again = std::get<Quiz>(props);
        again.explain = "Neu.";
        host->setProps(again);
    } else {
        ExamTask again = std::get<ExamTask>(props);
        again.explain = "Neu.";
        host->setProps(again);
    }
    check("its tag came again");
    if (QTest::currentTestFailed())
        return;
    type(QStringLiteral(" hier."));
    check("typing on");
    if (QTest::currentTestFailed())
        return;
    if (kind == QLatin1String("cloze"))
        QCOMPARE(quiz->typed(), QStringLiteral("Ich wohne hier."));
}

void WidgetsTest::answeringKeepsTheFocus_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"choice", "exam", "cloze", "order"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Answering from the keyboard disables the control that was pressed: the keyboard stays with the answered
// widget and never lands in the field of the quiz below it.
void WidgetsTest::answeringKeepsTheFocus() {
    QFETCH(QString, kind);
    ComponentProps props = Quiz{};
    if (kind == QLatin1String("exam")) {
        props = std::get<ExamTask>(test::toolSample("exam-task"));
    } else if (kind == QLatin1String("choice")) {
        props = quizOf(Quiz::Kind::choice, 1.0, {"bin", "ist"});
    } else if (kind == QLatin1String("cloze")) {
        Quiz quiz = quizOf(Quiz::Kind::cloze, std::string("wohne"));
        quiz.prompt = "Ich ___ hier.";
        props = quiz;
    } else {
        props = quizOf(Quiz::Kind::order, std::vector<std::string>{"Ich", "wohne"}, {"wohne", "Ich"});
    }
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* host = new ComponentView(*app_, props, context(0), 0, nullptr);
    auto* below = new QuizView(*app_, quizOf(Quiz::Kind::translate, std::string("Ja.")), context(1),
                               QuizKey{"t1", 1}, nullptr);
    column->addWidget(host);
    column->addWidget(below);
    window.resize(440, 900);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QWidget* answered = host->view();
    auto* quiz = qobject_cast<QuizView*>(answered);
    QAbstractButton* press = nullptr;
    if (kind == QLatin1String("choice") || kind == QLatin1String("exam")) {
        press = answered->findChild<QAbstractButton*>(QStringLiteral("option1"));
    } else {
        if (kind == QLatin1String("cloze")) {
            quiz->field()->setFocus();
            QTest::keyClicks(quiz->field(), QStringLiteral("wohne"));
        } else {
            quiz->place(1);
            quiz->place(0);
        }
        // Placing words makes the lines anew: the old ones go once control returns.
        QApplication::processEvents();
        for (auto* send : answered->findChildren<QAbstractButton*>(QStringLiteral("send")))
            if (send->isVisible())
                press = send;
    }
    QVERIFY(press && press->isEnabled());
    press->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), press);
    QTest::keyClick(press, Qt::Key_Space);
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    QTRY_VERIFY(!press->isEnabled());
    QWidget* focus = QApplication::focusWidget();
    QVERIFY2(focus && (focus == answered || answered->isAncestorOf(focus)),
             focus ? qPrintable(focus->objectName() + QLatin1Char(' ') + focus->metaObject()->className())
                   : "no focus");
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
}

void WidgetsTest::aTurnTurnsEachOptionOffOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("choice quiz") << QStringLiteral("choice");
    QTest::newRow("exam task") << QStringLiteral("exam");
    QTest::newRow("order quiz") << QStringLiteral("order");
}

// While a turn runs, every option (or word) of a widget above it is off and comes back on after it. Each is one
// widget: a screen reader hears one change of each, not one of every part drawn inside it as well.
void WidgetsTest::aTurnTurnsEachOptionOffOnce() {
    QFETCH(QString, kind);
    ComponentProps props = quizOf(Quiz::Kind::choice, 1.0, {"bin", "ist", "sind"});
    if (kind == QLatin1String("exam"))
        props = std::get<ExamTask>(test::toolSample("exam-task"));
    else if (kind == QLatin1String("order"))
        props = quizOf(Quiz::Kind::order, std::vector<std::string>{"Ich", "bin", "hier"}, {"hier", "Ich", "bin"});
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* earlier = new ComponentView(*app_, props, context(0), 0, nullptr);
    auto* answered = new QuizView(*app_, quizOf(Quiz::Kind::choice, 0.0, {"ja", "nein"}), context(1),
                                  QuizKey{"t1", 1}, nullptr);
    column->addWidget(earlier);
    column->addWidget(answered);
    window.resize(440, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto options =
        earlier->findChildren<QAbstractButton*>(QRegularExpression(QStringLiteral("^(option|bank)\\d")));
    QVERIFY(options.size() >= 2);

    // Every widget under the earlier view whose enabled state changes, in order.
    struct Changes : QObject {
        QWidget* under = nullptr;
        QList<QWidget*> changed;
        bool eventFilter(QObject* object, QEvent* event) override {
            if (auto* widget = qobject_cast<QWidget*>(object);
                widget && event->type() == QEvent::EnabledChange && under->isAncestorOf(widget))
                changed.append(widget);
            return false;
        }
    } changes;
    changes.under = earlier;
    qApp->installEventFilter(&changes);
    auto removeFilter = qScopeGuard([&] { qApp->removeEventFilter(&changes); });
    const auto eachOptionOnce = [&](bool enabled) {
        QCOMPARE(changes.changed.size(), options.size());
        for (QAbstractButton* option : options) {
            QVERIFY(changes.changed.contains(option));
            QCOMPARE(option->isEnabled(), enabled);
        }
        changes.changed.clear();
    };

    answered->findChild<QAbstractButton*>(QStringLiteral("option0"))->click();
    QCOMPARE(engine_.starts.size(), std::size_t(1));
    QTRY_VERIFY(!options.front()->isEnabled());
    QApplication::processEvents();
    eachOptionOnce(false);
    engine_.streams.back()->finish();
    QTRY_VERIFY(!chat_->running());
    QTRY_VERIFY(options.front()->isEnabled());
    QApplication::processEvents();
    eachOptionOnce(true);
}

void WidgetsTest::correctionShowsTheDiff() {
    Correction props;
    props.wrote = "es kostet 4 Euro";
    props.fixed = " es kostet 3.5 Euro";
    props.fixes = {{"4", "3.5", "The price is «3.5»."}};
    props.natural = "Das kostet 3,50 Euro.";
    CorrectionView view(*app_, props, context(), nullptr);
    show(view);
    QCOMPARE(view.diffView()->text().text(), QStringLiteral("es kostet 3. 5 4 Euro"));
    QCOMPARE(view.findChild<ComponentShell*>()->findChildren<NoteText*>().size(), 1);
    saveShot(view, QStringLiteral("correction"));
    CorrectionView sampleView(*app_, std::get<Correction>(test::toolSample("correction")), context(1), nullptr);
    show(sampleView);
    saveShot(sampleView, QStringLiteral("correction-sample"));
}

// What a screen reader meets in the widgets: gloss tiles named word and gloss that Tab reaches and Enter
// plays, tables with their titles and cells, and the correction's sentences each on its own.
void WidgetsTest::readableWidgets() {
    Accessibility::install(clock_);
    server_.route("POST", "/api/speech", test::Reply::stalled());
    const auto restore = qScopeGuard([this] {
        server_.route("POST", "/api/speech", test::Reply::text("no route for POST /api/speech", 404));
    });
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    column->addWidget(before);
    auto* gloss = GlossChunksView::forWidget(
        *app_,
        glossed("Het huis, dat ik zag.",
                {chunk({{"Het", "the"}, {"huis", "house"}}), chunk({{"dat", "that"}, {"ik", "I"}, {"zag", "saw"}})}),
        context(0), nullptr);
    column->addWidget(gloss);
    auto* forms = new MiniTable(*app_, context(1), nullptr, QStringLiteral("Forms of sein"),
                                {QStringLiteral("Person"), QStringLiteral("Form")},
                                {{QStringLiteral("ich"), QStringLiteral("bin")},
                                 {QStringLiteral("du"), QStringLiteral("bist")}},
                                true);
    column->addWidget(forms);
    auto* custom = new CustomView(
        *app_, Custom{"Words", {TableBlock{{"Wort", "Bedeutung"}, {{std::string("Hund"), NoteCell{"dog"}}}}}},
        context(2), nullptr);
    column->addWidget(custom);
    Correction fix;
    fix.wrote = "I go";
    fix.fixed = "I went";
    fix.fixes = {{"go", "went", "The past tense."}};
    auto* correction = new CorrectionView(*app_, fix, context(3), nullptr);
    column->addWidget(correction);
    show(window, 520);
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));

    auto node = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); };
    auto* grid = custom->findChild<BlockTable*>();
    QVERIFY(grid);
    QAccessibleTableInterface* formsTable = node(forms)->tableInterface();
    QAccessibleTableInterface* customTable = node(grid)->tableInterface();
    QVERIFY(formsTable && customTable);
    QAccessibleInterface* first = formsTable->cellAt(0, 0);
    QVERIFY(first);
    QCOMPARE(first->object(), forms->findChild<QWidget*>(MiniTable::cellSlot(0, 0)));
    QCOMPARE(int(first->role()), int(QAccessible::Cell));
    QAccessibleTableCellInterface* firstCell = first->tableCellInterface();
    QVERIFY(firstCell);
    QCOMPARE(firstCell->columnHeaderCells().size(), 1);
    QAccessibleInterface* diff = node(correction->diffView());
    auto* note = correction->findChild<NoteText*>();
    QVERIFY(note && diff->childCount() == 2);
    struct Expected {
        const char* what;
        QAccessibleInterface* node;
        QAccessible::Role role;
        QString name;
    };
    const std::vector<Expected> expected = {
        {"first tile", node(gloss->tiles()[0]), QAccessible::Button, "Het huis \u2014 the house"},
        {"second tile", node(gloss->tiles()[1]), QAccessible::Button, "dat ik zag \u2014 that I saw"},
        {"forms table", node(forms), QAccessible::Table, "Forms of sein"},
        {"forms title", firstCell->columnHeaderCells().front(), QAccessible::ColumnHeader, "Person"},
        {"forms label cell", formsTable->cellAt(1, 0), QAccessible::Cell, "du"},
        {"forms cell", formsTable->cellAt(1, 1), QAccessible::Cell, "bist"},
        {"custom table", node(grid), QAccessible::Table, "Words"},
        {"custom cell", customTable->cellAt(0, 0), QAccessible::Cell, "Hund"},
        {"custom note cell", customTable->cellAt(0, 1), QAccessible::Cell, "dog"},
        {"correction diff", diff, QAccessible::StaticText, "Correction"},
        {"what was written", diff->child(0), QAccessible::StaticText, "You wrote: I go"},
        {"the correction", diff->child(1), QAccessible::StaticText, "Correction: I went"},
        {"the note", node(note->findChild<SelectableText*>()), QAccessible::StaticText, "The past tense."},
    };
    for (const Expected& entry : expected) {
        QVERIFY2(entry.node, entry.what);
        const QString what = QLatin1String(entry.what) + QStringLiteral(": ");
        QCOMPARE(what + QString::number(entry.node->role()), what + QString::number(entry.role));
        QCOMPARE(what + entry.node->text(QAccessible::Name), what + entry.name);
    }
    QAccessibleTableInterface* table = formsTable;
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), 2);
    QCOMPARE(table->columnDescription(1), QStringLiteral("Form"));
    QAccessibleTableCellInterface* cell = table->cellAt(1, 1)->tableCellInterface();
    QCOMPARE(cell->rowIndex(), 1);
    QCOMPARE(cell->columnIndex(), 1);
    QCOMPARE(cell->table()->object(), forms);
    QCOMPARE(customTable->rowCount(), 1);
    QCOMPARE(customTable->columnDescription(1), QStringLiteral("Bedeutung"));
    // The diff's text reads as its two sentences, not as the one it draws merging both.
    QAccessibleTextInterface* diffText = diff->textInterface();
    QVERIFY(diffText);
    const QString parts = QStringLiteral("You wrote: I go\nCorrection: I went");
    QCOMPARE(diffText->characterCount(), int(parts.size()));
    QCOMPARE(diffText->text(0, diffText->characterCount()), parts);

    // Tab reaches the tiles in order; Enter and Space do what a click does (play, then stop).
    before->setFocus();
    for (int i = 0; i < 30 && QApplication::focusWidget() != gloss->tiles()[0]; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), gloss->tiles()[0]);
    QVERIFY(node(gloss->tiles()[0])->state().focusable);
    QTest::keyClick(gloss->tiles()[0], Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), gloss->tiles()[1]);
    QTest::keyClick(gloss->tiles()[1], Qt::Key_Return);
    QVERIFY(app_->player().now());
    QCOMPARE(app_->player().now()->owner, gloss->slotKey(1));
    test::saveArtefact(&window, QStringLiteral("readable-widgets-focus"));
    QTest::keyClick(gloss->tiles()[1], Qt::Key_Space);
    QVERIFY(!app_->player().now());
    before->setFocus();
    test::saveArtefact(&window, QStringLiteral("readable-widgets"));
}

void WidgetsTest::everyFocusShowsItsMark_data() {
    QTest::addColumn<QString>("kind");
    for (const char* kind : {"gloss-chunks", "explain", "examples", "alternatives", "contrast", "correction", "custom",
                             "dialogue", "exam-task", "forms", "next", "pattern", "picture", "register", "scene",
                             "sentence-frame", "quiz", "shadow"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Every control of every widget kind shows the focus mark when the keys bring the keyboard to it, and none
// when a click does.
void WidgetsTest::everyFocusShowsItsMark() {
    QFETCH(QString, kind);
    server_.route("POST", "/api/speech", test::Reply::stalled());
    const auto restore = qScopeGuard([this] {
        server_.route("POST", "/api/speech", test::Reply::text("no route for POST /api/speech", 404));
    });
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* host = new ComponentView(*app_, test::toolSample(kind.toStdString()), context(0), 0, nullptr);
    column->addWidget(host);
    show(window, 520);
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    std::vector<QWidget*> controls;
    for (QWidget* widget : host->findChildren<QWidget*>())
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy())
            controls.push_back(widget);
    std::set<QString> pictured;
    for (QWidget* control : controls) {
        const QString what = QString::fromLatin1(control->metaObject()->className()) + QLatin1Char(' ') +
                             QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name);
        // The window's activation may have given it the keyboard already.
        control->clearFocus();
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);
        QVERIFY2(FocusMark::shownOn() == control, qPrintable(what + QStringLiteral(": no mark")));
        // One picture for each kind of control.
        const QString name = QStringLiteral("focus-") + kind + QLatin1Char('-') +
                             QString::fromLatin1(control->metaObject()->className())
                                 .remove(QStringLiteral("vesk::"))
                                 .replace(QStringLiteral("::"), QStringLiteral("-"));
        if (pictured.insert(name).second)
            test::saveArtefact(&window, name);
        control->clearFocus();
        control->setFocus(Qt::MouseFocusReason);
        QVERIFY2(!FocusMark::shownOn(), qPrintable(what + QStringLiteral(": marked after a click")));
    }
}

void WidgetsTest::listWidgets() {
    ExamplesView examples(*app_, std::get<Examples>(test::toolSample("examples")), context(0), nullptr);
    show(examples);
    saveShot(examples, QStringLiteral("examples"));
    AlternativesView alternatives(*app_, std::get<Alternatives>(test::toolSample("alternatives")), context(1), nullptr);
    show(alternatives);
    saveShot(alternatives, QStringLiteral("alternatives"));
    for (QWidget* view : {static_cast<QWidget*>(&examples), static_cast<QWidget*>(&alternatives)})
        QVERIFY2(test::cutTexts(view).isEmpty(), qPrintable(test::cutTexts(view).join(u'\n')));

    Explain explainProps = std::get<Explain>(test::toolSample("explain"));
    ExplainView explainView(*app_, explainProps, context(2), nullptr);
    show(explainView);
    QCOMPARE(explainView.findChild<ComponentShell*>()->playButton() != nullptr, explain::mainText(explainProps).has_value());
    saveShot(explainView, QStringLiteral("explain"));
    Explain bare;
    bare.title = "Word order";
    bare.points = {"The verb comes second."};
    ExplainView bareView(*app_, bare, context(3), nullptr);
    QVERIFY(!bareView.findChild<ComponentShell*>()->playButton());
    QVERIFY(!bareView.findChild<ComponentShell*>()->saveButton());

    const Contrast contrastProps = std::get<Contrast>(test::toolSample("contrast"));
    ContrastView wide(*app_, contrastProps, context(4), nullptr);
    show(wide, 700);
    saveShot(wide, QStringLiteral("contrast-columns"));
    ContrastView narrow(*app_, contrastProps, context(5), nullptr);
    show(narrow, 360);
    saveShot(narrow, QStringLiteral("contrast-stacked"));
    // Side by side when there is room, one under the other when not; either way inside the view.
    QVERIFY(wide.sides()->count() >= 2 && narrow.sides()->count() >= 2);
    const QRect wideFirst = wide.sides()->itemAt(0)->geometry(), wideSecond = wide.sides()->itemAt(1)->geometry();
    QCOMPARE(wideSecond.top(), wideFirst.top());
    QVERIFY(wideSecond.left() > wideFirst.right());
    const QRect narrowFirst = narrow.sides()->itemAt(0)->geometry(), narrowSecond = narrow.sides()->itemAt(1)->geometry();
    QVERIFY(narrowSecond.top() > narrowFirst.bottom());
    QCOMPARE(narrowSecond.left(), narrowFirst.left());
    QVERIFY(wide.rect().contains(wide.sides()->geometry()));
    QVERIFY(narrow.rect().contains(narrow.sides()->geometry()));
    QVERIFY(narrow.height() > wide.height());
    ContrastView none(*app_, Contrast{{}, "Nothing to compare."}, context(6), nullptr);
    QCOMPARE(none.sides()->sizeHint(), QSize(0, 0));
}

void WidgetsTest::badPropsDrawNeutral() {
    // Empty, duplicate and unreachable options, numbers beyond any index, words missing from the text,
    // marks outside the text: every view draws its empty or neutral state.
    std::vector<std::unique_ptr<QWidget>> views;
    Quiz choice = quizOf(Quiz::Kind::choice, 1e300);
    choice.options = std::vector<std::string>{};
    views.push_back(std::make_unique<QuizView>(*app_, choice, context(0), QuizKey{"t1", 0}, nullptr));
    views.push_back(std::make_unique<QuizView>(*app_, quizOf(Quiz::Kind::choice, -1.0, {"a", "a"}), context(1),
                                               QuizKey{"t1", 1}, nullptr));
    ExamTask exam;
    exam.answer = -1e300;
    exam.seconds = -1e300;
    auto examView = std::make_unique<ExamTaskView>(*app_, exam, context(2), QuizKey{"t1", 2}, nullptr);
    QCOMPARE(examView->badge(), nullptr);
    views.push_back(std::move(examView));
    views.push_back(std::make_unique<CorrectionView>(*app_, Correction{}, context(3), nullptr));
    views.push_back(std::unique_ptr<QWidget>(GlossChunksView::forWidget(
        *app_, glossed("abc", {chunk({}), chunk({{"zzz", "x", "missing"}}), chunk({{}})}), context(4), nullptr)));
    Examples examples;
    examples.items = {{"kurz", "short", "nicht da", std::nullopt}, {"", "", "", std::nullopt}};
    views.push_back(std::make_unique<ExamplesView>(*app_, examples, context(5), nullptr));
    views.push_back(std::make_unique<AlternativesView>(*app_, Alternatives{}, context(6), nullptr));
    views.push_back(std::make_unique<ExplainView>(*app_, Explain{"", "", {}, PropsTable{{}, {{}}}}, context(7), nullptr));
    for (const auto& view : views) {
        show(*view);
        QVERIFY(!view->grab().isNull());
    }
    auto* gloss = static_cast<GlossChunksView*>(views[4].get());
    QCOMPARE(gloss->chunks()[1].say, QStringLiteral("zzz"));
    QCOMPARE(gloss->chunks()[1].range, std::nullopt);
    gloss->playChunk(99); // no such tile
    QCOMPARE(app_->player().now(), std::nullopt);
}

int runWidgetsMoreTest(int argc, char** argv);

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setAttribute(Qt::AA_Use96Dpi, true);
    FocusMark::follow();
    WidgetsTest widgets;
    WidgetsDrillTest drills;
    int status = QTest::qExec(&widgets, argc, argv);
    status |= QTest::qExec(&drills, argc, argv);
    status |= runWidgetsMoreTest(argc, argv);
    return status;
}

#include "WidgetsTest.moc"
