// Tabs: the operations as one table, with the "openTabs" writes and the notifications they cause.

#include "state/Tabs.h"
#include "AppFixture.h"
#include "UserDefaults.h"

#include <QSignalSpy>

using namespace vesk;

namespace {

// "a,b,*": material tabs by id, "*" the draft.
QString itemsText(const Tabs& tabs) {
    QStringList out;
    for (const Tab& tab : tabs.items())
        out << tab.material.value_or(QStringLiteral("*"));
    return out.join(QLatin1Char(','));
}

QString placeText(const Place& place) {
    if (const Pane* pane = std::get_if<Pane>(&place))
        return *pane == Pane::library ? QStringLiteral("library")
               : *pane == Pane::bag   ? QStringLiteral("bag")
                                      : QStringLiteral("settings");
    return std::get<Tab>(place).material.value_or(QStringLiteral("*"));
}

// "*" is the open draft (or a draft that was never opened), "~" a draft closed before.
Tab tabOf(const Tabs& tabs, const QString& text) {
    if (text == QLatin1String("*"))
        return tabs.draft().value_or(Tab::draft(1000));
    if (text == QLatin1String("~"))
        return Tab::draft(1);
    return Tab::of(text);
}

QString infoText(const Tabs& tabs) {
    QStringList out;
    for (const auto& [id, label] : tabs.info())
        out << id + QLatin1Char('=') + label.title +
                   (label.image ? QLatin1Char('@') + *label.image : QString());
    return out.join(QLatin1Char(','));
}

MaterialSummary summary(const QString& spec) {
    // "id=Title@image"
    MaterialSummary made;
    const auto parts = spec.split(QLatin1Char('='));
    made.id = parts[0].toStdString();
    const auto label = parts[1].split(QLatin1Char('@'));
    made.title = label[0].toStdString();
    if (label.size() > 1)
        made.image = label[1].toStdString();
    return made;
}

// One step: "open a", "draft", "close a", "replace * b", "current a", "sync a=A;b=B", "info a=T"; "load"
// takes the mark a library load takes when it starts, "loaded a=A;b=B" syncs as of that mark.
void apply(Tabs& tabs, const QString& step, Tabs::Mark& loadMark) {
    const QString verb = step.section(QLatin1Char(' '), 0, 0);
    const QString rest = step.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("open"))
        tabs.open(rest);
    else if (verb == QLatin1String("draft"))
        tabs.openDraft();
    else if (verb == QLatin1String("close"))
        tabs.close(tabOf(tabs, rest));
    else if (verb == QLatin1String("replace"))
        tabs.replace(tabOf(tabs, rest.section(QLatin1Char(' '), 0, 0)), rest.section(QLatin1Char(' '), 1));
    else if (verb == QLatin1String("current"))
        tabs.setCurrent(rest == QLatin1String("library") ? Place(Pane::library) : Place(tabOf(tabs, rest)));
    else if (verb == QLatin1String("load"))
        loadMark = tabs.mark();
    else if (verb == QLatin1String("sync") || verb == QLatin1String("loaded")) {
        std::vector<MaterialSummary> list;
        for (const QString& item : rest.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            list.push_back(summary(item));
        if (verb == QLatin1String("sync"))
            tabs.sync(list);
        else
            tabs.sync(list, loadMark);
    } else if (verb == QLatin1String("info")) {
        const MaterialSummary s = summary(rest);
        Material material;
        material.id = s.id;
        material.title = s.title;
        material.image = s.image;
        tabs.setInfo(material);
    } else
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
}

} // namespace

class TabsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void operations_data();
    void operations();
};

void TabsTest::operations_data() {
    QTest::addColumn<QString>("stored");    // "openTabs" before, as JSON
    QTest::addColumn<QStringList>("steps"); // applied after the restore, in order
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("saved"); // "openTabs" after, as JSON
    QTest::addColumn<int>("writes");    // "openTabs" writes
    QTest::addColumn<int>("itemsSignals");
    QTest::addColumn<int>("currentSignals");

    QTest::newRow("restore in stored order, nothing written") << R"(["b","a"])" << QStringList{} << "b,a"
                                                              << "library"
                                                              << ""
                                                              << R"(["b","a"])" << 0 << 0 << 0;
    QTest::newRow("stored value not a list of strings") << R"(["a",3])" << QStringList{} << ""
                                                        << "library"
                                                        << ""
                                                        << R"(["a",3])" << 0 << 0 << 0;
    QTest::newRow("open appends and selects") << "" << QStringList{"open a"} << "a"
                                              << "a"
                                              << ""
                                              << R"(["a"])" << 1 << 1 << 1;
    QTest::newRow("open of an open tab selects it, writes nothing")
        << R"(["a","b"])" << QStringList{"open a"} << "a,b"
        << "a"
        << ""
        << R"(["a","b"])" << 0 << 0 << 1;
    QTest::newRow("draft twice leaves one draft, not stored")
        << R"(["a"])" << QStringList{"draft", "current a", "draft"} << "a,*"
        << "*"
        << ""
        << R"(["a"])" << 1 << 1 << 3;
    QTest::newRow("close selected middle selects the right one")
        << R"(["a","b","c"])" << QStringList{"current b", "close b"} << "a,c"
        << "c"
        << ""
        << R"(["a","c"])" << 1 << 1 << 2;
    QTest::newRow("close selected last selects the new last")
        << R"(["a","b","c"])" << QStringList{"current c", "close c"} << "a,b"
        << "b"
        << ""
        << R"(["a","b"])" << 1 << 1 << 2;
    QTest::newRow("close the only tab shows the library")
        << R"(["a"])" << QStringList{"current a", "close a"} << ""
        << "library"
        << ""
        << "[]" << 1 << 1 << 2;
    QTest::newRow("close a tab not selected keeps current")
        << R"(["a","b"])" << QStringList{"current a", "close b"} << "a"
        << "a"
        << ""
        << R"(["a"])" << 1 << 1 << 1;
    QTest::newRow("close a tab not open changes nothing") << R"(["a"])" << QStringList{"close z"} << "a"
                                                          << "library"
                                                          << ""
                                                          << R"(["a"])" << 0 << 0 << 0;
    QTest::newRow("replace draft by an open material keeps its place")
        << R"(["a","b"])" << QStringList{"draft", "replace * a"} << "a,b"
        << "a"
        << ""
        << R"(["a","b"])" << 2 << 2 << 2;
    QTest::newRow("replace draft by a new material takes the draft's place")
        << R"(["a","b"])" << QStringList{"current a", "draft", "close a", "replace * c"} << "b,c"
        << "c"
        << ""
        << R"(["b","c"])" << 3 << 3 << 3;
    // "~" is the first draft, closed before a second one was opened: its late creation opens a tab of its
    // own and leaves the new draft (and what was typed there) alone.
    QTest::newRow("replace of a closed draft keeps the newer draft")
        << R"(["a"])" << QStringList{"draft", "close *", "draft", "replace ~ c"} << "a,*,c"
        << "c"
        << ""
        << R"(["a","c"])" << 4 << 4 << 4;
    QTest::newRow("replace of the open draft takes its place")
        << R"(["a"])" << QStringList{"draft", "close *", "draft", "replace * c"} << "a,c"
        << "c"
        << ""
        << R"(["a","c"])" << 4 << 4 << 4;
    QTest::newRow("replace without a draft opens") << R"(["a"])" << QStringList{"replace * c"} << "a,c"
                                                   << "c"
                                                   << ""
                                                   << R"(["a","c"])" << 1 << 1 << 1;
    QTest::newRow("sync labels, closes the gone, keeps the draft")
        << R"(["a","gone","b"])" << QStringList{"draft", "current gone", "sync b=Bee@i_1;a=Ay"} << "a,b,*"
        << "b"
        << "a=Ay,b=Bee@i_1"
        << R"(["a","b"])" << 2 << 2 << 3;
    QTest::newRow("sync with an empty list closes every material tab")
        << R"(["a","b"])" << QStringList{"draft", "sync "} << "*"
        << "*"
        << ""
        << "[]" << 3 << 3 << 1;
    QTest::newRow("sync with a repeated id: the first wins")
        << R"(["a"])" << QStringList{"sync a=First;a=Second"} << "a"
        << "library"
        << "a=First"
        << R"(["a"])" << 0 << 0 << 0;
    // A library load that ends after a tab opened: its list was made before that tab existed.
    QTest::newRow("load keeps a tab opened after it started, closes the gone")
        << R"(["gone"])" << QStringList{"load", "open c", "loaded "} << "c"
        << "c"
        << ""
        << R"(["c"])" << 2 << 2 << 1;
    QTest::newRow("load keeps the material a draft became after it started")
        << "" << QStringList{"draft", "load", "replace * m", "loaded "} << "m"
        << "m"
        << ""
        << R"(["m"])" << 2 << 2 << 2;
    QTest::newRow("load keeps a tab closed and opened again after it started, labels it")
        << R"(["a","b"])" << QStringList{"load", "close a", "open a", "loaded a=Ay"} << "a"
        << "a"
        << "a=Ay"
        << R"(["a"])" << 3 << 3 << 1;
    QTest::newRow("load closes a tab opened before it started")
        << "" << QStringList{"open a", "load", "open c", "loaded c=Cee"} << "c"
        << "c"
        << "c=Cee"
        << R"(["c"])" << 3 << 3 << 2;
    QTest::newRow("setInfo for a tab not open changes nothing")
        << R"(["a"])" << QStringList{"info z=Zed"} << "a"
        << "library"
        << ""
        << R"(["a"])" << 0 << 0 << 0;
    QTest::newRow("closing drops the label")
        << R"(["a","b"])" << QStringList{"info a=Ay", "info b=Bee", "close a"} << "b"
        << "library"
        << "b=Bee"
        << R"(["b"])" << 1 << 1 << 0;
}

void TabsTest::operations() {
    QFETCH(QString, stored);
    QFETCH(QStringList, steps);
    QTemporaryDir folder;
    if (!stored.isEmpty())
        test::writeDefaults(folder, R"({"openTabs":)" + stored.toStdString() + "}");
    UserDefaults defaults(QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString());
    Tabs tabs(defaults);
    QSignalSpy items(&tabs, &Tabs::itemsChanged);
    QSignalSpy current(&tabs, &Tabs::currentChanged);
    Tabs::Mark loadMark = 0;
    for (const QString& step : steps)
        apply(tabs, step, loadMark);
    defaults.flush();

    QTEST(itemsText(tabs), "items");
    QTEST(placeText(tabs.current()), "current");
    QTEST(infoText(tabs), "info");
    const auto saved = Defaults(defaults.file()).value("openTabs");
    QTEST(saved ? QString::fromStdString(saved->write()) : QString(), "saved");
    QTEST(defaults.writes("openTabs"), "writes");
    QTEST(int(items.count()), "itemsSignals");
    QTEST(int(current.count()), "currentSignals");

    // A relaunch brings the material tabs back in order, without the draft.
    Tabs again(defaults);
    QStringList materials;
    for (const Tab& tab : tabs.items())
        if (tab.material)
            materials << *tab.material;
    QCOMPARE(itemsText(again), materials.join(QLatin1Char(',')));
}

std::unique_ptr<QObject> makeTabsTest() {
    return std::make_unique<TabsTest>();
}

#include "TabsTest.moc"
