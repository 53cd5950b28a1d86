// The views offscreen: the main window with its sidebar and rules, the toast over both roots, the theme.
// Screenshots are saved as artefacts; the checks are on texts, geometry and state.

#include "AppFixture.h"
#include "Symbols.h"
#include "Theme.h"
#include "bag/BagList.h"
#include "bag/BagView.h"
#include "capture/FnTap.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "chat/MaterialsList.h"
#include "components/LibraryImageView.h"
#include "components/PngThumbnail.h"
#include "components/Shimmer.h"
#include "components/Toast.h"
#include "library/LibraryView.h"
#include "places/Places.h"
#include "reader/MaterialView.h"
#include "settings/IgnoreSection.h"
#include "settings/ModelSection.h"
#include "settings/ProfileSection.h"
#include "settings/SignInView.h"
#include "shell/AppRoot.h"
#include "shell/MainView.h"
#include "shell/NewTextPage.h"
#include "shell/RootWindow.h"
#include "state/ChatModel.h"
#include "text/Accessibility.h"
#include "text/ElidedLabel.h"

#include "support/ScriptedServer.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QTimer>

#include <libdeflate.h>

#include <algorithm>
#include <array>

using namespace vesk;
using test::Reply;
using test::ScriptedServer;

namespace {

const char* profileJSON = R"({"support":"en","voice":"v1","languages":[{"lang":"de"}]})";

QStringList rowTitles(const Sidebar& sidebar) {
    QStringList out;
    for (auto* row : sidebar.tabRows())
        out << row->title();
    if (sidebar.newTextRow())
        out << QStringLiteral("+") + sidebar.newTextRow()->title();
    return out;
}

const char* materialJSON =
    R"({"id":"m9","chat":"c9","title":"Der Hund","kind":"text","path":[],"languages":["de"],"passages":[],)"
    R"("questions":[],"digest":{"cards":0,"known":0,"progress":0,"touched":[]}})";

std::string materialWithId(const char* id) {
    std::string json = materialJSON;
    return json.replace(json.find("m9"), 2, id);
}

// A library of materials titled "Der Hund", the first with an optional picture.
std::string libraryOf(std::initializer_list<const char*> ids, const QString& image = {}) {
    std::string out;
    for (const char* id : ids) {
        out +=
            std::string(out.empty() ? "" : ",") + R"({"id":")" + id +
            R"(","title":"Der Hund","kind":"text","path":[],"starter":false,"languages":["de"],)" +
            (image.isEmpty() || !out.empty() ? std::string() : R"("image":")" + image.toStdString() + "\",") +
            R"("cards":0,"known":0,"touched":0,"sentences":0,"progress":0})";
    }
    return R"({"materials":[)" + out + "]}";
}

// The first node under `root` named `name` that can be pressed, as a screen reader finds it.
QAccessibleInterface* pressable(QWidget* root, const QString& name) {
    std::function<QAccessibleInterface*(QAccessibleInterface*)> find =
        [&](QAccessibleInterface* node) -> QAccessibleInterface* {
        if (!node || node->state().invisible)
            return nullptr;
        if (node->text(QAccessible::Name) == name && node->actionInterface() &&
            node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return node;
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface* found = find(node->child(i)))
                return found;
        return nullptr;
    };
    return find(QAccessible::queryAccessibleInterface(root));
}

// The texts sent to create materials, in order (each a pasted text of one page).
QStringList sentTexts(const ScriptedServer& server) {
    QStringList out;
    for (const auto& request : server.requests())
        if (request.method == "POST" && request.path == "/api/materials") {
            const QJsonObject body =
                QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
            const QJsonArray pages = body.value(QLatin1String("pages")).toArray();
            if (body.value(QLatin1String("via")).toString() != QLatin1String("paste") ||
                body.value(QLatin1String("kind")).toString() != QLatin1String("text") || pages.size() != 1)
                out << QStringLiteral("not a pasted text of one page: ") +
                           QString::fromStdString(request.body);
            else
                out << pages.at(0).toString();
        }
    return out;
}

void paste(NewTextPage* page, const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    page->editor()->paste();
}

QString pictureID(char last) {
    return QStringLiteral("i_") + QString(25, QLatin1Char('0')) + QLatin1Char(last);
}

std::string pngOf(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(0x3D62C4));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data().toStdString();
}

Reply imageRecord(const QString& id, const char* status, const char* url = nullptr) {
    std::string body = R"({"id":")" + id.toStdString() +
                       R"(","title":"Der Hund","concept":"Hund","lang":"de",)"
                       R"("topics":[],"status":")" +
                       status + "\"";
    if (url)
        body += R"(,"url":")" + std::string(url) + "\"";
    return Reply::json(body + "}");
}

std::size_t requestsTo(const ScriptedServer& server, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& request : server.requests())
        count += request.path.starts_with(prefix);
    return count;
}

using ImageView = LibraryImageView;

// PNGs written chunk by chunk, so that tests choose the colour type, each row's filter and the damage.
namespace pngs {

std::string bigEndian(std::uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string chunk(const std::string& type, const std::string& data) {
    const std::string named = type + data;
    return bigEndian(std::uint32_t(data.size())) + named +
           bigEndian(libdeflate_crc32(0, named.data(), named.size()));
}

std::string zlib(const std::string& bytes) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_zlib_compress_bound(compressor, bytes.size()), '\0');
    out.resize(libdeflate_zlib_compress(compressor, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

int channelsOf(int colour) {
    return colour == 0 ? 1 : colour == 4 ? 2 : colour == 2 ? 3 : 4;
}

int paeth(int left, int up, int upLeft) {
    const int p = left + up - upLeft;
    const int toLeft = std::abs(p - left), toUp = std::abs(p - up), toUpLeft = std::abs(p - upLeft);
    return toLeft <= toUp && toLeft <= toUpLeft ? left : toUp <= toUpLeft ? up : upLeft;
}

// Rows of 8-bit samples, filtered: row y with filters[y % filters.size()].
std::string filtered(const std::vector<std::string>& rows, int channels, const std::vector<int>& filters) {
    std::string out;
    std::string previous(rows.front().size(), '\0');
    for (std::size_t y = 0; y < rows.size(); ++y) {
        const int filter = filters[y % filters.size()];
        const auto& row = rows[y];
        out += char(filter);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const int left = i >= std::size_t(channels) ? std::uint8_t(row[i - channels]) : 0;
            const int up = std::uint8_t(previous[i]);
            const int upLeft = i >= std::size_t(channels) ? std::uint8_t(previous[i - channels]) : 0;
            const int predicted = std::array{0, left, up, (left + up) / 2, paeth(left, up, upLeft)}[filter];
            out += char(std::uint8_t(row[i]) - predicted);
        }
        previous = row;
    }
    return out;
}

std::string header(int width, int height, int colour, int depth = 8, int interlace = 0) {
    return chunk("IHDR", bigEndian(std::uint32_t(width)) + bigEndian(std::uint32_t(height)) +
                             std::string{char(depth), char(colour), 0, 0, char(interlace)});
}

const std::string signature("\x89PNG\r\n\x1a\n", 8);

// A PNG of `rows`, its compressed data split over `parts` IDAT chunks, `extra` chunks before them.
std::string write(int width, int colour, const std::vector<std::string>& rows,
                  const std::vector<int>& filters, int parts = 1, const std::string& extra = {}) {
    const std::string data = zlib(filtered(rows, channelsOf(colour), filters));
    std::string out = signature + header(width, int(rows.size()), colour) + extra;
    for (int i = 0; i < parts; ++i)
        out += chunk("IDAT", data.substr(data.size() * i / parts,
                                         data.size() * (i + 1) / parts - data.size() * i / parts));
    return out + chunk("IEND", {});
}

// Samples of a picture: smooth shading with sharp steps and every alpha from clear to opaque, or noise
// (every filter's every case).
std::vector<std::string> picture(int width, int height, int colour, bool noise) {
    const int channels = channelsOf(colour);
    QRandomGenerator random(quint32(width * 31 + height * 7 + colour));
    std::vector<std::string> rows;
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const bool alpha = c == channels - 1 && (colour == 4 || colour == 6);
                int value = alpha ? std::clamp((x + y) * 255 / (width + height - 2) * 5 / 4 - 20, 0, 255)
                                  : x * 110 / width + y * 40 / height + c * 30 + (x > width / 2 ? 40 : 0);
                if (noise)
                    value = int(random.bounded(256));
                row += char(value);
            }
        rows.push_back(row);
    }
    return rows;
}

// The fast path's verdict alone.
png::Result verdict(const std::string& file) {
    std::vector<std::uint32_t> out(88 * 88);
    const auto header = png::fastHeader(file);
    if (!header)
        return png::decodeThumbnail(file, 1, 1, out.data(), 4); // the layout's verdict
    const QSize size = QSize(header->width, header->height)
                           .scaled(88, 88, Qt::KeepAspectRatio)
                           .boundedTo(QSize(header->width, header->height));
    return png::decodeThumbnail(file, size.width(), size.height(), out.data(), 88 * 4);
}

} // namespace pngs

// The largest difference of a channel between two premultiplied images of one size.
int largestDifference(const QImage& one, const QImage& other) {
    if (one.size() != other.size())
        return 256;
    const QImage a = one.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage b = other.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qAlpha(p) - qAlpha(q)), std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

} // namespace

class ViewsTest final : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void sidebarWidthAndStoredChoice();
    void readerStartsCollapsed();
    void dueCountAndDot();
    void profileLessLearnerGoesToSettings();
    void failedProfileLoadKeepsTheLearner_data();
    void failedProfileLoadKeepsTheLearner();
    void failureTexts_data();
    void failureTexts();
    void tabRows();
    void newPagePerSwitch();
    void toastOverBothRoots();
    void newTextPasteCreatesMaterial();
    void newTextWhatIsSent();
    void newTextWhileBusy();
    void newTextFailureAndDrop();
    void newTextDraftIdentity();
    void newTextStartAgainAfterComingBack();
    void newTextTabOutlivesLibraryLoad();
    void rowMenuWhileItsPaneGoes_data();
    void rowMenuWhileItsPaneGoes();
    void newTextEditorTakesFocus();
    void newTextPlaceholder();
    void tabRowPicture();
    void longTitlesAtTheSmallestWindow();
    void closingWithAReaderOpen();
    void pictureDrawingThenReady();
    void pictureStillDrawing();
    void pictureShimmerSweepsOnTheClock();
    void pictureBadInput();
    void pictureSizesAndKeys();
    void pictureFromTheService();
    void pictureFastPathMatchesReader();
    void pictureBrokenPngs();
    void pictureOtherPngsGoToTheReader();
    void theme();
    void smallestWindowHoldsTheAttachedReader();

private:
    void makeApp(const std::string& defaults, bool signedIn = true);
    void makeAppAt(const std::string& site);
    // The application on `config`, its composition root and its main window, shown; whether it showed.
    bool showApp(const AppConfig& config);
    NewTextPage* openDraft();
    MainView* main() const { return root_->mainView(); }

    ScriptedServer server_;
    TestClock clock_;
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<AppModel> app_;
    std::unique_ptr<AppRoot> parts_;
    std::unique_ptr<RootWindow> root_;
};

void ViewsTest::initTestCase() {
    server_.route("GET", "/api/profile", Reply::json(profileJSON));
    server_.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":3,"hard":0,"all":0})"));
    server_.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
}

void ViewsTest::init() {
    folder_ = std::make_unique<QTemporaryDir>();
}

void ViewsTest::cleanup() {
    root_.reset();
    parts_.reset();
    app_.reset();
}

bool ViewsTest::showApp(const AppConfig& config) {
    app_ = std::make_unique<AppModel>(config, clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    root_->show();
    return QTest::qWaitForWindowExposed(root_.get());
}

void ViewsTest::makeApp(const std::string& defaults, bool signedIn) {
    test::setSession(signedIn ? std::optional<std::string>("t") : std::nullopt);
    test::writeDefaults(*folder_, defaults);
    QVERIFY(showApp(test::configFor(server_.url("/"), *folder_)));
    app_->withdrawNotice(FnNotice::text());
}

// A server that also answers the start's loads, so no notice (and no notice timer) comes up. Its library
// holds the materials the tests create, so a load that ends after a creation keeps their tabs.
// A material tab opens its material and its chat's history.
static void routeOpening(ScriptedServer& server) {
    server.route("GET", "/api/materials/*", [](const test::RecordedRequest& request) {
        return Reply::json(
            materialWithId(request.path.substr(std::string("/api/materials/").size()).c_str()));
    });
    server.route("GET", "/api/chats/*", Reply::json(R"({"messages":[]})"));
}

static void routeStart(ScriptedServer& server) {
    server.route("GET", "/api/profile", Reply::json(profileJSON));
    server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server.route("GET", "/api/materials", Reply::json(libraryOf({"m1", "m2", "m9"})));
    routeOpening(server);
}

void ViewsTest::makeAppAt(const std::string& site) {
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, "{}");
    QVERIFY(showApp(test::configFor(site, *folder_)));
    // Offscreen there is no X11 display for the hold key; the notice saying so, and its timer, go.
    app_->withdrawNotice(FnNotice::text());
}

NewTextPage* ViewsTest::openDraft() {
    app_->tabs().openDraft();
    auto* page = qobject_cast<NewTextPage*>(main()->page());
    if (page)
        QApplication::processEvents(); // the editor takes the focus on the next turn
    return page;
}

void ViewsTest::sidebarWidthAndStoredChoice() {
    makeApp("{}"); // no stored choice: expanded
    QCOMPARE(root_->size(), QSize(1280, 800));
    QCOMPARE(root_->minimumSize(), QSize(720, 560));
    QCOMPARE(root_->windowTitle(), QStringLiteral("Vesk"));
    QCOMPARE(main()->sidebar()->width(), 200);
    QCOMPARE(main()->sidebarButton()->toolTip(), QStringLiteral("Collapse the sidebar"));
    for (auto* row : main()->sidebar()->paneRows())
        QVERIFY(row->toolTip().isEmpty());
    QTRY_VERIFY(app_->profileLoaded());
    test::saveArtefact(root_.get(), QStringLiteral("main-expanded"));

    QTest::mouseClick(main()->sidebarButton(), Qt::LeftButton);
    QCOMPARE(main()->sidebar()->width(), 56);
    QCOMPARE(main()->sidebarButton()->accessibleName(), QStringLiteral("Expand the sidebar"));
    QStringList helps;
    for (auto* row : main()->sidebar()->paneRows())
        helps << row->toolTip();
    QCOMPARE(helps, (QStringList{"Library", "Bag", "Settings"}));
    QCOMPARE(main()->sidebar()->newTextRow()->toolTip(),
             QStringLiteral("A new text: paste one to learn from it"));
    test::saveArtefact(root_.get(), QStringLiteral("main-collapsed"));
    app_->defaults().flush();
    QCOMPARE(*Defaults(app_->defaults().file()).value("sidebarExpanded")->boolValue(), false);

    // A new main view (after a relaunch) reads the stored choice.
    cleanup();
    app_ = std::make_unique<AppModel>(test::configFor(server_.url("/"), *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    QCOMPARE(main()->sidebar()->width(), 56);
}

void ViewsTest::readerStartsCollapsed() {
    makeApp(R"({"sidebarExpanded":true})");
    Material first, second;
    first.chat = "c1";
    second.chat = "c2";
    ChatModel chat(first, *app_), other(second, *app_);
    ChatWindowState& state = parts_->chats().state();
    state.setReader(&chat);
    QCOMPARE(main()->sidebar()->width(), 56);
    main()->toggleSidebar();
    QCOMPARE(main()->sidebar()->width(), 200);
    state.setReader(nullptr);
    QCOMPARE(main()->sidebar()->width(), 200);
    main()->toggleSidebar(); // outside the reader: stored
    QCOMPARE(main()->sidebar()->width(), 56);
    main()->toggleSidebar();
    state.setReader(&other);
    QCOMPARE(main()->sidebar()->width(), 56); // each reading starts collapsed
    main()->toggleSidebar();
    state.setReader(nullptr);
    app_->defaults().flush();
    QCOMPARE(app_->defaults().writes("sidebarExpanded"), 2); // only the two toggles outside the reader
    QCOMPARE(*Defaults(app_->defaults().file()).value("sidebarExpanded")->boolValue(), true);
}

void ViewsTest::dueCountAndDot() {
    makeApp(R"({"sidebarExpanded":true})");
    PaneRow* bag = main()->sidebar()->paneRows()[1];
    QVERIFY(!bag->badge()->isVisible());
    QVERIFY(!bag->dot()->isVisibleTo(bag));
    QTRY_COMPARE(app_->dueCount(), 3);
    QVERIFY(bag->badge()->isVisible());
    QCOMPARE(bag->badge()->text(), QStringLiteral("3"));
    QCOMPARE(bag->badge()->height(), 18);
    QVERIFY(!bag->dot()->isVisibleTo(bag));
    main()->toggleSidebar();
    QVERIFY(!bag->badge()->isVisibleTo(bag));
    QVERIFY(bag->dot()->isVisibleTo(bag));
    QCOMPARE(bag->dot()->size(), QSize(8, 8));
    // Centred on the 15 px symbol's top-trailing corner in its 20 px frame, 2 px out and 2 px up.
    QCOMPARE(bag->icon()->size(), QSize(20, 20));
    QCOMPARE(PaneRow::dotCentre(QSizeF(20, 20)), QPointF(19.5, 0.5));
    const QPointF centre = QRectF(bag->dot()->geometry()).center(); // whole pixels: within half a pixel
    QVERIFY(qAbs(centre.x() - 19.5) <= 0.5 && qAbs(centre.y() - 0.5) <= 0.5);
}

void ViewsTest::profileLessLearnerGoesToSettings() {
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(R"({"error":"not_found"})", 404));
    server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    server.route("GET", "/api/materials", Reply::json(R"({"materials":[]})"));
    test::setSession(std::string("t"));
    app_ = std::make_unique<AppModel>(test::configFor(server.url("/"), *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    app_->start();
    QTRY_VERIFY(app_->profileLoaded()); // loaded before the main view exists
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    QVERIFY(app_->tabs().current() == Place(Pane::settings));

    // With a profile the place stays.
    cleanup();
    makeApp("{}");
    QTRY_VERIFY(app_->profileLoaded());
    QVERIFY(app_->tabs().current() == Place(Pane::library));
}

void ViewsTest::failedProfileLoadKeepsTheLearner_data() {
    QTest::addColumn<int>("status"); // 0: the connection is dropped
    QTest::newRow("a 500") << 500;
    QTest::newRow("a dropped connection") << 0;
}

// A first profile load that fails otherwise than with a 404 does not make a returning learner new: the
// learner stays where they are with the failure shown, Settings offers no "Save profile" over the profile
// nobody saw, and the load is tried again when the service next answers.
void ViewsTest::failedProfileLoadKeepsTheLearner() {
    QFETCH(int, status);
    ScriptedServer server;
    routeStart(server);
    Reply later = Reply::json(profileJSON);
    later.stallBeforeHead = true; // the second load waits until the failed state is checked
    // Dropped in the middle of its reply: a connection dropped before any reply may be retried by the
    // HTTP client on a fresh one, which would be the second load.
    Reply cut = Reply::stream({R"({"language":)"}, "application/json");
    cut.dropAfterChunks = true;
    server.routeSequence(
        "GET", "/api/profile",
        {status ? Reply::json(R"({"error":"internal","detail":"The store failed."})", status) : cut, later});
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, "{}");
    app_ = std::make_unique<AppModel>(test::configFor(server.url("/"), *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    std::vector<Place> places;
    connect(&app_->tabs(), &Tabs::currentChanged, this, [&] { places.push_back(app_->tabs().current()); });
    QStringList notices; // a connection's notice goes again at the service's next answer
    connect(app_.get(), &AppModel::noticeChanged, this, [&] {
        if (app_->notice() && *app_->notice() != FnNotice::text())
            notices << *app_->notice();
    });
    ProfileSection settings(*app_);
    root_ = std::make_unique<RootWindow>(*app_, *parts_);
    root_->show();
    QVERIFY(QTest::qWaitForWindowExposed(root_.get()));

    QTRY_VERIFY(server.waitForRequests(2) && requestsTo(server, "/api/profile") == 2); // failed, then again
    QCOMPARE(notices.size(), 1);
    if (status)
        QCOMPARE(notices.front(), QStringLiteral("The store failed."));
    QVERIFY(!app_->profile() && !app_->profileLoaded());
    QVERIFY(app_->tabs().current() == Place(Pane::library));
    QVERIFY(settings.saveButton()->isHidden());

    server.release();
    QTRY_VERIFY(app_->profile());
    QVERIFY(app_->profileLoaded());
    QCOMPARE(settings.voiceField()->text(), QStringLiteral("v1"));
    QVERIFY(!settings.saveButton()->isHidden());
    QVERIFY(places.empty());
    QVERIFY(app_->tabs().current() == Place(Pane::library));
    for (const auto& request : server.requests())
        QVERIFY2(request.method == "GET", request.target.c_str()); // the stored profile was left alone
}

void ViewsTest::failureTexts_data() {
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("status"); // 0: no service answers at the address
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown"); // empty: the failed connection's own line
    const struct {
        int status;
        const char* body;
        const char* shown;
    } failures[] = {
        {401, R"({"error":"unauthorized","detail":"Sign in to Vesk again."})", "Sign in to Vesk again."},
        {402, R"({"error":"payment_required","detail":"Your credit is used up."})",
         "Your credit is used up."},
        {404, R"({"error":"not_found"})", "not_found"},
        {500, R"({"error":"internal","detail":"Something went wrong in the Vesk service (ref 1)."})",
         "Something went wrong in the Vesk service (ref 1)."},
        {0, "", ""},
    };
    for (const char* view : {"notice", "library", "bag", "materials list", "new text", "chat panel",
                             "chat history", "ignore list", "credit", "sign-in"})
        for (const auto& failure : failures)
            QTest::addRow("%s, %s", view,
                          failure.status ? qPrintable(QString::number(failure.status)) : "none reachable")
                << QString::fromLatin1(view) << failure.status << QString::fromLatin1(failure.body)
                << QString::fromLatin1(failure.shown);
}

// Every view that shows a failure shows the learner's line of it: a service error's detail, else its error,
// never the two joined; a failed connection its own line.
void ViewsTest::failureTexts() {
    QFETCH(QString, view);
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(QString, shown);
    ScriptedServer server;
    std::string address = server.url("/");
    if (status) {
        server.route("*", "/api/*", Reply::json(body.toStdString(), status));
    } else {
        address = "http://127.0.0.1:1/";
        try {
            VeskAPI(address + "api/", [] { return std::optional<std::string>("t"); }).fetchProfile();
        } catch (const std::exception& e) {
            shown = QString::fromUtf8(e.what());
        }
        QVERIFY(!shown.isEmpty());
    }
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, "{}");
    app_ = std::make_unique<AppModel>(test::configFor(address, *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);

    std::unique_ptr<QWidget> widget;
    std::unique_ptr<Places> places;
    QPointer<ChatModel> chat;
    std::function<std::optional<QString>()> failure;
    if (view == QLatin1String("notice")) {
        app_->refreshBag();
        failure = [&] { return app_->notice(); };
    } else if (view == QLatin1String("library")) {
        auto* library = new LibraryView(*app_, parts_->chats());
        widget.reset(library);
        failure = [library] { return library->failure(); };
    } else if (view == QLatin1String("bag")) {
        auto* bag = new BagView(*app_);
        widget.reset(bag);
        failure = [bag] { return bag->failure(); };
    } else if (view == QLatin1String("materials list")) {
        auto* list = new MaterialsList(*app_, std::nullopt, {});
        widget.reset(list);
        failure = [list] { return list->failure(); };
    } else if (view == QLatin1String("new text")) {
        auto* page = new NewTextPage(*app_, Tab::draft(1));
        widget.reset(page);
        page->start(QStringLiteral("Der Hund schläft im Garten."));
        failure = [page] { return page->failure(); };
    } else if (view == QLatin1String("chat panel")) {
        parts_->chats().openMaterial(QStringLiteral("m1"), false);
        failure = [this] { return parts_->chats().state().failure(); };
    } else if (view == QLatin1String("chat history")) {
        CardDetail card;
        card.card.id = "k1";
        card.card.lang = "de";
        card.chat = "c-k1";
        chat = new ChatModel(ChatSubject(card), *app_);
        auto* transcript = new ChatView(*app_, *chat);
        widget.reset(transcript);
        chat->load();
        failure = [transcript]() -> std::optional<QString> {
            if (transcript->loadErrorLabel()->isHidden())
                return std::nullopt;
            return transcript->loadErrorLabel()->text();
        };
    } else if (view == QLatin1String("ignore list")) {
        places = std::make_unique<Places>(app_->api(), clock_);
        auto* section = new IgnoreSection(*places);
        widget.reset(section);
        places->start();
        failure = [section]() -> std::optional<QString> {
            if (!section->loadFailedRow())
                return std::nullopt;
            return section->loadFailedRow()->detail();
        };
    } else if (view == QLatin1String("credit")) {
        auto* model = new ModelSection(*app_);
        widget.reset(model);
        failure = [model]() -> std::optional<QString> {
            if (model->creditStatus()->isHidden())
                return std::nullopt;
            return model->creditStatus()->text();
        };
        shown = Status::shown(false, shown);
    } else if (view == QLatin1String("sign-in")) {
        auto* signIn = new SignInView(*app_);
        widget.reset(signIn);
        QUrl page;
        signIn->web().setOpener([&page](const QUrl& opened, auto) { page = opened; });
        signIn->button()->click();
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
        QVERIFY(!state.isEmpty());
        signIn->web().handleCallback(QUrl(QStringLiteral("vesk://signin?code=c1&state=") + state));
        failure = [signIn] { return signIn->failure(); };
    }
    QVERIFY(failure);
    if (widget)
        widget->show();
    QTRY_VERIFY_WITH_TIMEOUT(failure().has_value(), 10000);
    QCOMPARE(*failure(), shown);
    widget.reset();
    if (chat)
        chat->release();
}

void ViewsTest::tabRows() {
    makeApp(R"({"openTabs":["m1","m2"]})");
    Sidebar* sidebar = main()->sidebar();
    QCOMPARE(rowTitles(*sidebar), (QStringList{"Text", "Text", "+New text"}));
    Material material;
    material.id = "m1";
    material.title = "Der Hund";
    app_->tabs().setInfo(material);
    app_->tabs().openDraft();
    QCOMPARE(rowTitles(*sidebar),
             (QStringList{"Der Hund", "Text", "New text"})); // no "New text" row beside a draft
    QCOMPARE(sidebar->tabRows()[0]->closeButton()->accessibleName(), QStringLiteral("Close Der Hund"));

    // Closing by the button (shown on hover) and by the menu; the kept chat goes with the tab.
    parts_->chats().kept()[QStringLiteral("m1")] = nullptr;
    QApplication::processEvents(); // new rows show on the next turn of the loop
    TabRow* first = sidebar->tabRows()[0];
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(first, &enter);
    QVERIFY(first->closeButton()->isVisible());
    QTest::mouseClick(first->closeButton(), Qt::LeftButton);
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{"Text", "New text"}));
    QVERIFY(parts_->chats().kept().empty());
    sidebar->tabRows()[1]->menu()->actions().front()->trigger(); // "Close" on the draft
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{"Text", "+New text"}));
    QCOMPARE(sidebar->tabRows()[0]->menu()->actions().front()->text(), QStringLiteral("Close"));
}

void ViewsTest::newPagePerSwitch() {
    makeApp(R"({"openTabs":["m1","m2"]})");
    QPointer<QWidget> first = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    QPointer<QWidget> reader1 = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m2")));
    QPointer<QWidget> reader2 = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    QVERIFY(reader1 != first && reader2 != reader1 && main()->page() != reader1 && main()->page() != reader2);
    QCOMPARE(qobject_cast<MaterialView*>(main()->page())->id(), QStringLiteral("m1"));
}

void ViewsTest::toastOverBothRoots() {
    makeApp("{}", false);
    QVERIFY(root_->signInView());
    app_->showNotice(QStringLiteral("Vesk could not open the sign-in page in your browser."));
    Toast* toast = root_->toast();
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->text(), *app_->notice());
    auto checkPlace = [&] {
        // The visible box (inside the shadow margin) ends 24 px above the bottom, centred.
        const QRect box = root_->toast()->geometry().adjusted(10, 10, -10, -10);
        QCOMPARE(root_->height() - 1 - box.bottom(), 24);
        QVERIFY(qAbs(box.center().x() - root_->width() / 2) <= 1);
    };
    checkPlace();
    test::saveArtefact(root_.get(), QStringLiteral("toast-sign-in"));
    root_->resize(900, 600);
    checkPlace();

    cleanup();
    makeApp("{}");
    app_->showNotice(QStringLiteral("Profile saved"));
    QVERIFY(root_->toast()->isVisible());
    checkPlace();
    test::saveArtefact(root_.get(), QStringLiteral("toast-main"));
    clock_.advance(std::chrono::seconds(4));
    QVERIFY(!root_->toast()->isVisible());
}

void ViewsTest::newTextPasteCreatesMaterial() {
    test::LocalService service(VESK_SERVER_PATH);
    test::setSession(service.mintToken("ada"));
    test::writeDefaults(*folder_, "{}");
    QVERIFY(showApp(test::configFor(service, *folder_)));
    // A learner without a profile is sent to Settings once it has loaded: open the draft after that.
    QTRY_VERIFY(app_->profileLoaded());
    NewTextPage* page = openDraft();
    QVERIFY(page);
    QCOMPARE(page->startButton()->toolTip(), QStringLiteral("Start learning from this text (Ctrl+Return)"));
    QVERIFY(!page->startButton()->isEnabled());
    test::saveArtefact(root_.get(), QStringLiteral("new-text-empty"));

    paste(page, QStringLiteral("Der Hund schläft im Garten.\n\nDie Katze nicht."));
    QVERIFY(page->busy());
    QVERIFY(page->spinner()->isVisible());
    test::saveArtefact(root_.get(), QStringLiteral("new-text-starting"));
    QTRY_VERIFY(!app_->tabs().draft());
    QCOMPARE(app_->tabs().items().size(), std::size_t(1));
    const Tab made = app_->tabs().items().front();
    QVERIFY(made.material && !made.material->isEmpty());
    QVERIFY(app_->tabs().current() == Place(made));
    const Material stored = app_->api()->fetchMaterial(made.material->toStdString());
    QCOMPARE(stored.passages.size() > 0, true);
}

// What a start sends: the whole text after a paste anywhere, trimmed at the ends only, within the limit.
void ViewsTest::newTextWhatIsSent() {
    ScriptedServer server;
    routeStart(server);
    server.route("POST", "/api/materials", Reply::json(materialJSON, 201));
    makeAppAt(server.url("/"));

    // Each start ends in the material's tab before the next draft opens, so every case gets a page of its
    // own; the page goes when its draft does.
    auto created = [&] {
        return !app_->tabs().draft() && app_->tabs().current() == Place(Tab::of(QStringLiteral("m9")));
    };
    QPointer<NewTextPage> page = openDraft();
    page->editor()->setPlainText(QStringLiteral("Erste Zeile.\nZweite Zeile."));
    QTextCursor cursor = page->editor()->textCursor();
    cursor.setPosition(6); // "Erste |Zeile."
    page->editor()->setTextCursor(cursor);
    paste(page, QStringLiteral("kurze "));
    QTRY_VERIFY(created());
    QCOMPARE(sentTexts(server), QStringList{"Erste kurze Zeile.\nZweite Zeile."});

    struct Case {
        const char* name;
        QString text;
        std::optional<QString> sent;
    };
    const QString emoji = QStringLiteral("\U0001F415"); // two UTF-16 units
    // 200000 units in lines of 80, as pasted texts come: 2 + 2499 * 80 + 78.
    const QString limit = emoji + QString(QString(79, QLatin1Char('a')) + QLatin1Char('\n')).repeated(2499) +
                          QString(78, QLatin1Char('a'));
    QCOMPARE(limit.size(), 200000);
    const std::vector<Case> cases{
        {"blank lines outside cut, inside kept", QStringLiteral("\n \n\tEins\n\n\nZwei \n\n"),
         QStringLiteral("Eins\n\n\nZwei")},
        {"200000 units with an emoji", QStringLiteral("\n") + limit + "\n", limit},
        {"200001 units", limit + QLatin1Char('a'), std::nullopt},
    };
    for (const Case& c : cases) {
        server.clearRequests();
        page = openDraft();
        QVERIFY2(page, c.name);
        page->editor()->setPlainText(c.text);
        QTest::keyClick(page->editor(), Qt::Key_Return, Qt::ControlModifier);
        if (c.sent) {
            QVERIFY2(page->busy(), c.name);
            QTRY_VERIFY2(!page || !page->busy(), c.name);
            QVERIFY2(!page || !page->failure(), page ? qPrintable(page->failure().value_or(QString())) : "");
            QVERIFY2(created(), c.name);
            QCOMPARE(sentTexts(server), QStringList{*c.sent});
        } else {
            QCOMPARE(page->failure(), std::optional(QStringLiteral(
                                          "The text is too long: Vesk takes at most 200000 characters.")));
            QVERIFY(page->failureLabel()->isVisible());
            QVERIFY(!page->busy());
            QCOMPARE(sentTexts(server), QStringList{});
            test::saveArtefact(root_.get(), QStringLiteral("new-text-too-long"));
        }
    }

    // Only blanks: nothing starts, the editor keeps them.
    server.clearRequests();
    app_->tabs().setCurrent(Pane::library); // a fresh page
    page = openDraft();
    paste(page, QStringLiteral(" \n\t "));
    QVERIFY(!page->busy() && !page->failure());
    QCOMPARE(page->editor()->text(), QStringLiteral(" \n\t "));
    QVERIFY(!page->startButton()->isEnabled());
    QCOMPARE(sentTexts(server), QStringList{});
}

void ViewsTest::newTextWhileBusy() {
    ScriptedServer server;
    routeStart(server);
    Reply slow = Reply::json(materialJSON, 201);
    slow.stallBeforeHead = true;
    server.route("POST", "/api/materials", slow);
    makeAppAt(server.url("/"));

    NewTextPage* page = openDraft();
    paste(page, QStringLiteral("Ein Text."));
    QVERIFY(server.waitForRequests(1));
    QVERIFY(page->busy());
    QVERIFY(!page->startButton()->isEnabled());
    page->start(page->editor()->text()); // what the button would do
    QTest::keyClick(page->editor(), Qt::Key_Return, Qt::ControlModifier);
    paste(page, QStringLiteral(" Noch mehr."));
    QCOMPARE(page->editor()->text(), QStringLiteral("Ein Text. Noch mehr."));
    QTest::qWait(100);
    QCOMPARE(sentTexts(server).size(), 1);

    server.release();
    QTRY_VERIFY(!app_->tabs().draft());
}

void ViewsTest::newTextFailureAndDrop() {
    ScriptedServer server;
    routeStart(server);
    server.route(
        "POST", "/api/materials",
        Reply::json(R"({"error":"invalid_text","detail":"This text has no words Vesk can read."})", 422));
    makeAppAt(server.url("/"));

    NewTextPage* page = openDraft();
    paste(page, QStringLiteral("1234 5678"));
    QTRY_VERIFY(page->failure());
    QCOMPARE(*page->failure(), QStringLiteral("This text has no words Vesk can read."));
    QCOMPARE(page->failureLabel()->toolTip(), *page->failure());
    QVERIFY(!page->busy());
    QVERIFY(app_->tabs().draft());
    QCOMPARE(page->editor()->text(), QStringLiteral("1234 5678"));
    test::saveArtefact(root_.get(), QStringLiteral("new-text-failed"));
    // Editing keeps the line; the next start clears it.
    page->editor()->appendPlainText(QStringLiteral("neun"));
    QVERIFY(page->failure());

    // A drop goes through the same insertion as a paste: its text comes in, and nothing starts (a start
    // would make the page busy at once).
    server.clearRequests();
    page->editor()->clear();
    QMimeData dropped;
    dropped.setText(QStringLiteral("Gezogener Text"));
    QWidget* viewport = page->editor()->viewport();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(QPoint(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(page->editor()->text(), QStringLiteral("Gezogener Text"));
    QVERIFY(!page->busy());
    QCOMPARE(sentTexts(server), QStringList{});
    // A paste after the drop still starts.
    paste(page, QStringLiteral(" und mehr"));
    QVERIFY(page->busy());
}

// A creation that ends after its draft was closed and another opened opens its own tab and leaves the
// new draft alone.
void ViewsTest::newTextDraftIdentity() {
    ScriptedServer server;
    server.route("GET", "/api/*", Reply::json(R"({"error":"not_found"})", 404));
    routeOpening(server);
    Reply slow = Reply::json(materialJSON, 201);
    slow.stallBeforeHead = true;
    server.route("POST", "/api/materials", slow);
    makeAppAt(server.url("/"));

    NewTextPage* page = openDraft();
    const Tab first = page->tab();
    paste(page, QStringLiteral("Erster Text."));
    QVERIFY(server.waitForRequests(1));
    app_->tabs().close(first);
    page = openDraft();
    const Tab second = page->tab();
    QVERIFY(!(first == second));
    QTest::keyClicks(page->editor(), QStringLiteral("Mein Entwurf"));
    server.release();
    QTRY_VERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m9"))));
    QCOMPARE(app_->tabs().items(), (std::vector<Tab>{second, Tab::of(QStringLiteral("m9"))}));
}

// Leaving the draft and coming back gives a fresh page, which may start again while the first request runs;
// each creation ends in its material's tab.
void ViewsTest::newTextStartAgainAfterComingBack() {
    ScriptedServer server;
    routeStart(server);
    server.route("POST", "/api/materials", [](const test::RecordedRequest& request) {
        const bool first = request.body.find("Erster") != std::string::npos;
        Reply reply = Reply::json(materialWithId(first ? "m1" : "m2"), 201);
        reply.stallBeforeHead = first;
        return reply;
    });
    makeAppAt(server.url("/"));

    NewTextPage* page = openDraft();
    const Tab draft = page->tab();
    paste(page, QStringLiteral("Erster Text."));
    QTRY_COMPARE(sentTexts(server), QStringList{"Erster Text."});
    app_->tabs().setCurrent(Pane::library);
    page = openDraft();
    QVERIFY(page && page->tab() == draft && !page->busy() && page->editor()->text().isEmpty());
    paste(page, QStringLiteral("Zweiter Text."));
    QTRY_COMPARE(sentTexts(server), (QStringList{"Erster Text.", "Zweiter Text."}));
    QTRY_VERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m2"))));
    QCOMPARE(app_->tabs().items(), std::vector<Tab>{Tab::of(QStringLiteral("m2"))});
    server.release();
    QTRY_VERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m1"))));
    QCOMPARE(app_->tabs().items(),
             (std::vector<Tab>{Tab::of(QStringLiteral("m2")), Tab::of(QStringLiteral("m1"))}));
}

// The start's library list is made before a text pasted meanwhile becomes a material: its tab stays.
void ViewsTest::newTextTabOutlivesLibraryLoad() {
    ScriptedServer server;
    server.route("GET", "/api/profile", Reply::json(profileJSON));
    server.route("GET", "/api/cards", Reply::json(R"({"cards":[],"due":0,"hard":0,"all":0})"));
    Reply library = Reply::json(libraryOf({"m1"}));
    library.stallBeforeHead = true;
    server.route("GET", "/api/materials", library);
    server.route("POST", "/api/materials", Reply::json(materialJSON, 201));
    routeOpening(server);
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, R"({"openTabs":["m1","gone"]})");
    QVERIFY(showApp(test::configFor(server.url("/"), *folder_)));
    // The start's load is under way: its list request follows the bag's (the library pane may fetch the list
    // before it).
    const auto startAsked = [&server] {
        bool bag = false;
        for (const auto& request : server.requests()) {
            bag = bag || request.path == "/api/cards";
            if (bag && request.method == "GET" && request.path == "/api/materials")
                return true;
        }
        return false;
    };
    QTRY_VERIFY(startAsked());

    paste(openDraft(), QStringLiteral("Der Hund schläft."));
    QTRY_VERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m9"))));
    server.release();
    QTRY_VERIFY(app_->tabs().info().contains(QStringLiteral("m1")));
    QCOMPARE(app_->tabs().items(),
             (std::vector<Tab>{Tab::of(QStringLiteral("m1")), Tab::of(QStringLiteral("m9"))}));
    QVERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m9"))));
}

// The editor has the keyboard once the page shows, also when a button had it before.
void ViewsTest::rowMenuWhileItsPaneGoes_data() {
    QTest::addColumn<Pane>("pane");
    QTest::newRow("bag") << Pane::bag;
    QTest::newRow("library") << Pane::library;
}

// A row's menu is open while a screen reader presses "New text" and a held creation answers: the pane under
// the menu goes, the menu with it, and nothing is deleted under the row's own code.
void ViewsTest::rowMenuWhileItsPaneGoes() {
    QFETCH(Pane, pane);
    ScriptedServer server;
    routeStart(server);
    server.route("GET", "/api/cards",
                 Reply::json(R"({"cards":[{"id":"k1","lang":"de","kind":"word","key":"hund","front":"Hund",)"
                             R"("back":"dog","due":"2026-03-02T09:00:00Z","state":"new","seen":0,)"
                             R"("hard":false,"known":false}],"due":1,"hard":0,"all":1})"));
    Reply slow = Reply::json(materialJSON, 201);
    slow.stallBeforeHead = true;
    server.route("POST", "/api/materials", slow);
    makeAppAt(server.url("/"));
    paste(openDraft(), QStringLiteral("Ein Text."));
    QTRY_COMPARE(sentTexts(server).size(), 1);
    app_->tabs().setCurrent(pane);

    QWidget* target = nullptr;
    QPoint at;
    if (auto* bag = qobject_cast<BagView*>(main()->page())) {
        QTRY_VERIFY(bag->list()->model()->rowCount() > 0);
        target = bag->list()->viewport();
        at = bag->list()->visualRect(bag->list()->model()->index(0, 0)).center();
    } else if (auto* library = qobject_cast<LibraryView*>(main()->page())) {
        QTRY_VERIFY(!library->rows().empty());
        target = library->rows().front();
        at = target->rect().center();
    }
    QVERIFY(target);

    QPointer<QWidget> menu;
    bool opened = false;
    bool leftOpen = true;
    QTimer::singleShot(0, this, [&] {
        menu = QApplication::activePopupWidget();
        opened = qobject_cast<QMenu*>(menu) != nullptr;
        // The draft's row, "New text" as a screen reader finds it.
        if (QAccessibleInterface* newText = pressable(main()->sidebar(), QStringLiteral("New text")))
            newText->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        server.release();
        const Place created(Tab::of(QStringLiteral("m9")));
        (void)QTest::qWaitFor([&] { return app_->tabs().current() == created && !menu; }, 5000);
        leftOpen = !menu.isNull();
        if (menu)
            menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &event);
    QTRY_VERIFY(app_->tabs().current() == Place(Tab::of(QStringLiteral("m9"))));
    QVERIFY(opened);
    QTRY_VERIFY(!leftOpen);
    QVERIFY(!QApplication::activePopupWidget());
    QVERIFY(qobject_cast<MaterialView*>(main()->page()));
}

void ViewsTest::newTextEditorTakesFocus() {
    makeApp("{}");
    QApplication::setActiveWindow(root_.get());
    QVERIFY(QTest::qWaitForWindowActive(root_.get()));
    for (int round = 0; round < 2; ++round) {
        main()->sidebarButton()->setFocus(Qt::MouseFocusReason); // as a click on it leaves it
        QCOMPARE(QApplication::focusWidget(), main()->sidebarButton());
        if (round == 0) {
            QTest::mouseClick(main()->sidebar()->newTextRow(), Qt::LeftButton);
        } else {
            app_->tabs().setCurrent(Pane::library); // leaving and coming back builds a new page
            app_->tabs().openDraft();
        }
        auto* page = qobject_cast<NewTextPage*>(main()->page());
        QVERIFY(page);
        QTRY_COMPARE(QApplication::focusWidget(), page->editor());
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hallo"));
        QCOMPARE(page->editor()->text(), QStringLiteral("Hallo"));
    }
}

void ViewsTest::newTextPlaceholder() {
    makeApp("{}");
    NewTextPage* page = openDraft();
    QWidget* hint = page->placeholder();
    QVERIFY(hint->isVisible());
    QCOMPARE(hint->pos(), QPoint(0, 0));
    // Clicks over it reach the editor.
    QCOMPARE(page->editor()->viewport()->childAt(hint->geometry().center()), nullptr);
    // Both lines are drawn in the muted ink: their darkest pixel is that colour, not the text's.
    for (QLabel* line : hint->findChildren<QLabel*>()) {
        const QImage drawn = line->grab().toImage();
        QColor darkest = Qt::white;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                if (const QColor pixel = drawn.pixelColor(x, y); pixel.lightness() < darkest.lightness())
                    darkest = pixel;
        const QColor muted = Theme::inkMuted();
        QVERIFY2(qAbs(darkest.red() - muted.red()) + qAbs(darkest.green() - muted.green()) +
                         qAbs(darkest.blue() - muted.blue()) <=
                     30,
                 qPrintable(line->text() + QStringLiteral(" drawn in ") + darkest.name()));
    }
    QTest::keyClick(page->editor(), Qt::Key_Space);
    QVERIFY(!hint->isVisible()); // a space is not empty
    QVERIFY(!page->startButton()->isEnabled());
    QTest::keyClick(page->editor(), Qt::Key_Backspace);
    QVERIFY(hint->isVisible());
    // The column: at most 660 wide plus its padding, centred.
    const QRect editor = page->editor()->geometry();
    QVERIFY(editor.width() <= 660);
    QCOMPARE(editor.top(), 32);
    test::saveArtefact(page, QStringLiteral("new-text-page"));
    // At the window's least size the hint wraps inside the editor instead of running past its edge.
    QWidget* window = page->window();
    window->resize(window->minimumSize());
    QTRY_COMPARE(hint->width(), page->editor()->viewport()->width());
    QVERIFY(hint->height() >= hint->heightForWidth(hint->width()));
    QVERIFY2(test::cutTexts(hint).isEmpty(), qPrintable(test::cutTexts(hint).join(u'\n')));
    test::saveArtefact(window, QStringLiteral("new-text-page-least"));
}

// A material's tab row shows its picture over the symbol; the draft's row has none.
void ViewsTest::tabRowPicture() {
    ScriptedServer server;
    routeStart(server);
    const QString id = pictureID('T');
    server.route("GET", "/api/materials", Reply::json(libraryOf({"m1"}, id)));
    server.route("GET", "/api/images/" + id.toStdString(), imageRecord(id, "ready", "/files/t.png"));
    server.route("GET", "/files/t.png", Reply::bytes(pngOf(QSize(300, 200)), "image/png"));
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, R"({"openTabs":["m1"]})");
    QVERIFY(showApp(test::configFor(server.url("/"), *folder_)));
    app_->tabs().openDraft();

    Sidebar* sidebar = main()->sidebar();
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{"Der Hund", "New text"}));
    QTRY_VERIFY(sidebar->tabRows()[0]->picture());
    auto* picture = qobject_cast<ImageView*>(sidebar->tabRows()[0]->picture());
    QVERIFY(picture);
    QCOMPARE(picture->id(), id);
    QTRY_COMPARE(picture->phase(), ImageView::Phase::ready);
    QVERIFY(picture->isVisible());
    // Over the 20 px symbol box, filling it.
    QCOMPARE(picture->parentWidget(), sidebar->tabRows()[0]->icon());
    QCOMPARE(picture->geometry(), QRect(0, 0, 20, 20));
    QCOMPARE(std::max(picture->image().width(), picture->image().height()),
             ImageView::pixelSide(ImageView::Style::square(20), ImageView::screenRatio()));
    QVERIFY(!sidebar->tabRows()[1]->picture());
    test::saveArtefact(sidebar, QStringLiteral("sidebar-tab-picture"));
}

// A long title stays on one line, cut at its tail, also in the smallest window.
void ViewsTest::longTitlesAtTheSmallestWindow() {
    ScriptedServer server;
    routeStart(server);
    const QString title = QStringLiteral("Der Hund schläft im Garten unter dem alten Apfelbaum");
    std::string library = libraryOf({"m1"});
    library.replace(library.find("Der Hund"), 8, title.toStdString());
    server.route("GET", "/api/materials", Reply::json(library));
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, R"({"openTabs":["m1"]})");
    QVERIFY(showApp(test::configFor(server.url("/"), *folder_)));
    app_->withdrawNotice(FnNotice::text());
    Sidebar* sidebar = main()->sidebar();
    QTRY_COMPARE(rowTitles(*sidebar), (QStringList{title, "+New text"}));
    root_->resize(root_->minimumSize());
    test::saveArtefact(sidebar, QStringLiteral("sidebar-long-title"));
    test::saveArtefact(root_.get(), QStringLiteral("main-smallest"));
    TabRow* row = sidebar->tabRows()[0];
    auto* label = row->findChild<ElidedLabel*>();
    QVERIFY(label);
    QCOMPARE(label->text(), title);
    QCOMPARE(row->accessibleName(), title);
    const QString shown = label->shownText();
    QVERIFY2(shown.endsWith(QChar(0x2026)) && title.startsWith(shown.chopped(1)), qPrintable(shown));
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->width());
    QVERIFY(label->geometry().right() < row->width() - 8);
    QVERIFY(label->height() < 2 * label->fontMetrics().lineSpacing());
    // The library's row of that text fits the smallest pane, its title wrapped.
    auto* pane = qobject_cast<LibraryView*>(main()->page());
    QVERIFY(pane);
    QTRY_COMPARE(pane->rows().size(), std::size_t(1));
    test::grabShown(root_.get());
    LibraryRow* libraryRow = pane->rows().front();
    QVERIFY2(libraryRow->mapTo(pane, QPoint(libraryRow->width(), 0)).x() <= pane->width() - 16,
             qPrintable(QStringLiteral("row ends at %1 of %2")
                            .arg(libraryRow->mapTo(pane, QPoint(libraryRow->width(), 0)).x())
                            .arg(pane->width())));
    // A short title is drawn whole.
    QCOMPARE(sidebar->paneRows()[0]->findChild<ElidedLabel*>()->shownText(), QStringLiteral("Library"));
}

// A page replaced in the main view is out of sight at once; a main view going away with a reader lets the
// reader go of its chat while the view is still whole.
void ViewsTest::closingWithAReaderOpen() {
    ScriptedServer server;
    routeStart(server);
    test::setSession(std::string("t"));
    test::writeDefaults(*folder_, R"({"openTabs":["m1","m2"]})");
    QVERIFY(showApp(test::configFor(server.url("/"), *folder_)));
    app_->withdrawNotice(FnNotice::text());
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m1")));
    ChatWindowState& state = parts_->chats().state();
    QTRY_VERIFY(state.reader());
    QPointer<QWidget> first = main()->page();
    app_->tabs().setCurrent(Tab::of(QStringLiteral("m2")));
    QVERIFY(first && first->isHidden());
    QTRY_VERIFY(!first);
    QTRY_VERIFY(state.reader());
    // A reader whose text opened while the window was hidden keeps its record until it goes.
    ChatModel* reading = state.reader();
    root_->hide();
    QVERIFY(!state.reader());
    state.setReader(reading);

    QObject guard;
    QObject* view = main();
    std::vector<bool> whole;
    connect(&state, &ChatWindowState::readerChanged, &guard,
            [&] { whole.push_back(qobject_cast<MainView*>(view) != nullptr); });
    root_.reset();
    QCOMPARE(state.reader(), nullptr);
    QCOMPARE(whole, std::vector<bool>{true});
}

void ViewsTest::pictureDrawingThenReady() {
    ScriptedServer server;
    routeStart(server);
    const QString id = pictureID('A');
    const std::string path = "/api/images/" + id.toStdString();
    server.routeSequence("GET", path,
                         {imageRecord(id, "drawing"), imageRecord(id, "drawing"), imageRecord(id, "drawing"),
                          imageRecord(id, "ready", "/files/a.png")});
    server.route("GET", "/files/a.png", Reply::bytes(pngOf(QSize(1200, 900)), "image/png"));
    makeAppAt(server.url("/"));
    // The hold key's retry, with no display, keeps a timer of its own.
    const int others = clock_.pending();

    QWidget frame;
    frame.resize(400, 300);
    auto* box = new QVBoxLayout(&frame);
    auto* view = new ImageView(*app_, id, ImageView::Style::picture(160), &frame);
    box->addWidget(view);
    box->addStretch(1);
    frame.show();
    const auto start = clock_.now();
    QTRY_COMPARE(view->phase(), ImageView::Phase::drawing);
    QCOMPARE(view->statusText()->text(), QStringLiteral("Drawing\u2026"));
    QVERIFY(view->statusBox()->isVisible());
    test::saveArtefact(&frame, QStringLiteral("picture-drawing"));
    for (std::size_t asked = 2; asked <= 4; ++asked) {
        QTRY_COMPARE(clock_.pending(), others + 1);
        QCOMPARE(requestsTo(server, path), asked - 1);
        clock_.advance(std::chrono::seconds(2));
        QTRY_COMPARE(requestsTo(server, path), asked);
    }
    QTRY_COMPARE(view->phase(), ImageView::Phase::ready);
    QCOMPARE(clock_.now() - start, std::chrono::milliseconds(6000));
    QVERIFY(!view->statusBox()->isVisible());
    // Decoded at the shown size: at least 320 pt for a picture, never the file's 1200 px.
    const int side = ImageView::pixelSide(ImageView::Style::picture(160), ImageView::screenRatio());
    QCOMPARE(std::max(view->image().width(), view->image().height()), side);
    QVERIFY(side >= 320);
    QVERIFY(ImageView::cache().contains(ImageView::cacheKey(id, side)));
    test::saveArtefact(&frame, QStringLiteral("picture-ready"));

    // A second view of the same id and size is a cache hit: nothing asked.
    server.clearRequests();
    ImageView again(*app_, id, ImageView::Style::picture(160));
    again.show();
    QCOMPARE(again.phase(), ImageView::Phase::ready);
    QCOMPARE(server.requestCount(), std::size_t(0));
}

void ViewsTest::pictureStillDrawing() {
    ScriptedServer server;
    routeStart(server);
    const QString id = pictureID('B');
    const std::string path = "/api/images/" + id.toStdString();
    server.route("GET", path, imageRecord(id, "drawing"));
    makeAppAt(server.url("/"));
    const int others = clock_.pending();

    QWidget frame;
    auto* box = new QVBoxLayout(&frame);
    auto* picture = new ImageView(*app_, id, ImageView::Style::picture(160), &frame);
    auto* square = new ImageView(*app_, id, ImageView::Style::square(44), &frame);
    box->addWidget(picture);
    box->addWidget(square);
    frame.show();
    const auto start = clock_.now();
    auto over = [&] {
        return picture->phase() == ImageView::Phase::failed && square->phase() == ImageView::Phase::failed;
    };
    // Both ask again every 2 s, and the square's shimmer sweeps meanwhile.
    while (!over()) {
        QTRY_VERIFY(clock_.pending() == others + 3 || over());
        if (over())
            break;
        QVERIFY(clock_.now() - start < std::chrono::seconds(90));
        clock_.advance(std::chrono::seconds(2));
    }
    QCOMPARE(clock_.now() - start, std::chrono::milliseconds(90000));
    QCOMPARE(requestsTo(server, path), std::size_t(2 * 46)); // at 0, 2, ... 90 s
    QCOMPARE(picture->statusText()->text(), QStringLiteral("Still drawing: open this chat again later"));
    QVERIFY(picture->statusBox()->isVisible());
    QVERIFY(!square->shimmer()->isVisible());
    QVERIFY(square->image().isNull());
    test::saveArtefact(&frame, QStringLiteral("picture-still-drawing"));

    // A view destroyed during its wait asks nothing more.
    server.clearRequests();
    auto* gone = new ImageView(*app_, id, ImageView::Style::square(36), &frame);
    gone->show();
    QTRY_COMPARE(clock_.pending(), others + 2);
    QCOMPARE(requestsTo(server, path), std::size_t(1));
    delete gone;
    clock_.advance(std::chrono::seconds(4));
    QTest::qWait(100);
    QCOMPARE(requestsTo(server, path), std::size_t(1));
}

// The square's loading shimmer steps on the app's clock: it moves only as that clock does, and its timer
// ends when the picture is ready.
void ViewsTest::pictureShimmerSweepsOnTheClock() {
    ScriptedServer server;
    routeStart(server);
    const QString id = pictureID('H');
    server.routeSequence("GET", "/api/images/" + id.toStdString(),
                         {imageRecord(id, "drawing"), imageRecord(id, "ready", "/files/h.png")});
    server.route("GET", "/files/h.png", Reply::bytes(pngOf(QSize(64, 64)), "image/png"));
    makeAppAt(server.url("/"));
    const int others = clock_.pending();

    QWidget frame;
    auto* view = new ImageView(*app_, id, ImageView::Style::square(44), &frame);
    frame.show();
    QTRY_COMPARE(view->phase(), ImageView::Phase::drawing);
    QTRY_COMPARE(clock_.pending(), others + 2); // the sweep's step and the next ask
    ShimmerBox* shimmer = view->shimmer();
    QVERIFY(shimmer->isVisible());
    QCOMPARE(shimmer->band(), -0.3);
    QTest::qWait(50);
    QCOMPARE(shimmer->band(), -0.3);
    clock_.advance(ShimmerView::period / 2);
    QCOMPARE(shimmer->band(), 0.35);
    clock_.advance(ShimmerView::period / 4);
    QCOMPARE(shimmer->band(), 0.675);

    clock_.advance(std::chrono::seconds(2));
    QTRY_COMPARE(view->phase(), ImageView::Phase::ready);
    QVERIFY(!shimmer->isVisible());
    QVERIFY(!shimmer->sweeping());
    QCOMPARE(clock_.pending(), others);
}

// Every bad input ends in the failure state, and a malformed id is never asked for.
void ViewsTest::pictureBadInput() {
    ScriptedServer server;
    routeStart(server);
    const std::string png = pngOf(QSize(64, 64));
    server.route("GET", "/api/images/" + pictureID('C').toStdString(),
                 imageRecord(pictureID('C'), "ready", "/f/c.png"));
    server.route("GET", "/f/c.png", Reply::bytes("this is not a picture", "image/png"));
    server.route("GET", "/api/images/" + pictureID('D').toStdString(),
                 imageRecord(pictureID('D'), "ready", "/f/d.png"));
    server.route("GET", "/f/d.png", Reply::bytes(png.substr(0, png.size() / 2), "image/png"));
    // E fails once and is drawn by the next time it is asked for.
    server.routeSequence(
        "GET", "/api/images/" + pictureID('E').toStdString(),
        {imageRecord(pictureID('E'), "failed"), imageRecord(pictureID('E'), "ready", "/f/e.png")});
    server.route("GET", "/f/e.png", Reply::bytes(png, "image/png"));
    server.route("GET", "/api/images/" + pictureID('F').toStdString(), imageRecord(pictureID('F'), "ready"));
    makeAppAt(server.url("/"));

    QWidget frame;
    auto* box = new QVBoxLayout(&frame);
    std::vector<ImageView*> failing;
    for (char last : {'C', 'D', 'E', 'F', 'G'}) { // G: 404
        failing.push_back(new ImageView(*app_, pictureID(last), ImageView::Style::picture(160), &frame));
        box->addWidget(failing.back());
    }
    std::vector<ImageView*> malformed;
    for (const QString& id :
         {QString(), pictureID('A').left(27), QStringLiteral("i_") + QString(26, QLatin1Char('a'))}) {
        malformed.push_back(new ImageView(*app_, id, ImageView::Style::square(44), &frame));
        box->addWidget(malformed.back());
    }
    frame.show();
    for (ImageView* view : failing) {
        QTRY_COMPARE(view->phase(), ImageView::Phase::failed);
        QCOMPARE(view->statusText()->text(), QStringLiteral("Picture failed"));
    }
    test::saveArtefact(&frame, QStringLiteral("picture-failed"));
    for (ImageView* view : malformed) {
        QVERIFY(view->shimmer()->isVisible());
        QCOMPARE(view->shimmer()->size(), QSize(44, 44));
        QCOMPARE(view->shimmer()->radius(), 5.0);
    }
    QTest::qWait(50);
    QCOMPARE(requestsTo(server, "/api/images/"), std::size_t(5));

    // Back on screen, every failed picture is asked for again; the malformed ones still never are.
    frame.hide();
    frame.show();
    QTRY_COMPARE(requestsTo(server, "/api/images/"), std::size_t(10));
    QTRY_COMPARE(failing[2]->phase(), ImageView::Phase::ready);
    for (ImageView* view : {failing[0], failing[1], failing[3], failing[4]})
        QTRY_COMPARE(view->phase(), ImageView::Phase::failed);
    QVERIFY(!failing[2]->statusBox()->isVisible());
}

void ViewsTest::pictureSizesAndKeys() {
    QCOMPARE(ImageView::cacheKey(QStringLiteral("id"), ImageView::pixelSide(ImageView::Style::square(44), 2)),
             QStringLiteral("id@88"));
    QCOMPARE(ImageView::cacheKey(QStringLiteral("id"), ImageView::pixelSide(ImageView::Style::square(36), 2)),
             QStringLiteral("id@72"));
    QCOMPARE(ImageView::pixelSide(ImageView::Style::picture(160), 2), 640);
    QCOMPARE(ImageView::pixelSide(ImageView::Style::picture(400), 1), 400);
    QCOMPARE(ImageView::pixelSide(ImageView::Style::square(20), 1.5), 30);
    QCOMPARE(ImageView::pixelSide(ImageView::Style::square(21), 1.25), 27); // rounded up
    QCOMPARE(ImageView::cache().maxCost(), 96 * 1024 * 1024);
    // Never enlarged; a wide picture keeps its shape; ratio carried for drawing.
    const auto small = ImageView::decode(QByteArray::fromStdString(pngOf(QSize(50, 40))), 88, 2);
    QVERIFY(small);
    QCOMPARE(small->size(), QSize(50, 40));
    QCOMPARE(small->devicePixelRatio(), 2.0);
    const auto wide = ImageView::decode(QByteArray::fromStdString(pngOf(QSize(1000, 250))), 88, 2);
    QCOMPARE(wide->size(), QSize(88, 22));
    QVERIFY(!ImageView::decode(QByteArray(), 88, 2));
}

void ViewsTest::pictureFromTheService() {
    test::TempDir folder;
    test::LocalService service(VESK_SERVER_PATH, folder, {"--draw-delay-ms", "200"});
    const std::string token = service.mintToken("painter");
    test::setSession(token);
    test::writeDefaults(*folder_, "{}");
    app_ = std::make_unique<AppModel>(test::configFor(service, *folder_), clock_);
    parts_ = std::make_unique<AppRoot>(*app_);
    ImageNomination nomination;
    nomination.title = "Der Hund";
    nomination.concept_ = "Hund";
    nomination.lang = "de";
    nomination.prompt = "A brown dog asleep in a garden under an apple tree";
    const NominationResult result = app_->api()->nominateImage(nomination);
    QVERIFY(std::holds_alternative<NominationAccepted>(result));
    const QString id = QString::fromStdString(std::get<NominationAccepted>(result).image.id);

    ImageView view(*app_, id, ImageView::Style::square(56));
    view.show();
    const int shimmering = clock_.pending();
    QTRY_VERIFY(view.phase() != ImageView::Phase::loading);
    for (int i = 0; i < 20 && view.phase() == ImageView::Phase::drawing; ++i) {
        QTest::qWait(100);
        if (clock_.pending() == shimmering + 1)
            clock_.advance(std::chrono::seconds(2));
    }
    QTRY_COMPARE(view.phase(), ImageView::Phase::ready);
    QVERIFY(!view.image().isNull());
    test::saveArtefact(&view, QStringLiteral("picture-from-service"));
}

// The fast path gives what QImageReader gives, for each colour type and filter: exactly (up to the rounding
// of premultiplying) at full size, and within 4 levels of its smooth scaling when shrinking.
void ViewsTest::pictureFastPathMatchesReader() {
    const std::vector<std::vector<int>> filterSets = {
        {0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0, 4, 4}, {3, 4, 3, 3, 2, 4}};
    for (int colour : {0, 4, 2, 6})
        for (const auto& filters : filterSets) {
            const QString row = QStringLiteral("colour type %1, filters %2")
                                    .arg(colour)
                                    .arg(filters.size() > 1 ? 9 : filters[0]);
            // Full size: noise, over three IDAT chunks.
            const std::string exact =
                pngs::write(37, colour, pngs::picture(37, 23, colour, true), filters, 3);
            QVERIFY2(pngs::verdict(exact) == png::Result::decoded, qPrintable(row));
            const auto fast = ImageView::decode(QByteArray::fromStdString(exact), 88, 2);
            const auto reader = ImageView::decodeWithReader(QByteArray::fromStdString(exact), 88, 2);
            QVERIFY2(fast && reader, qPrintable(row));
            QCOMPARE(fast->size(), QSize(37, 23));
            QCOMPARE(fast->format(), QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(fast->devicePixelRatio(), 2.0);
            QVERIFY2(largestDifference(*fast, *reader) <= 1, qPrintable(row));

            // Shrunk: 300 x 200 to 88 x 58, boxes of 3 and 4 pixels.
            const std::string large =
                pngs::write(300, colour, pngs::picture(300, 200, colour, false), filters);
            QVERIFY2(pngs::verdict(large) == png::Result::decoded, qPrintable(row));
            const auto small = ImageView::decode(QByteArray::fromStdString(large), 88, 2);
            const auto smooth = ImageView::decodeWithReader(QByteArray::fromStdString(large), 88, 2);
            QVERIFY2(small && smooth, qPrintable(row));
            QCOMPARE(small->size(), QSize(88, 58));
            const int difference = largestDifference(*small, *smooth);
            QVERIFY2(difference <= 4, qPrintable(row + QStringLiteral(": differs by %1").arg(difference)));
        }
    // A tall picture keeps its shape too.
    const std::string tall = pngs::write(50, 2, pngs::picture(50, 500, 2, false), {4});
    QCOMPARE(ImageView::decode(QByteArray::fromStdString(tall), 88, 1)->size(), QSize(8, 88));
}

// Broken PNGs are refused by the fast path, and those the general reader refuses too end in no picture.
void ViewsTest::pictureBrokenPngs() {
    const auto rows = pngs::picture(40, 30, 2, false);
    const std::string good = pngs::write(40, 2, rows, {4, 1}, 3);
    QCOMPARE(pngs::verdict(good), png::Result::decoded);
    const std::size_t firstData = good.find("IDAT") - 4, end = good.find("IEND") - 4;
    auto damaged = [&](std::size_t at, char byte) {
        std::string out = good;
        out[at] = byte;
        return out;
    };
    const std::string data = pngs::zlib(pngs::filtered(rows, 3, {4, 1}));
    auto withData = [&](const std::string& compressed, int height) {
        return pngs::signature + pngs::header(40, height, 2) + pngs::chunk("IDAT", compressed) +
               pngs::chunk("IEND", {});
    };
    std::string badFilter = pngs::filtered(rows, 3, {4, 1});
    badFilter[std::size_t(7 * (40 * 3 + 1))] = 5;
    const std::string split = pngs::signature + pngs::header(40, 30, 2) +
                              pngs::chunk("IDAT", data.substr(0, 100)) +
                              pngs::chunk("tEXt", std::string("a\0b", 3)) +
                              pngs::chunk("IDAT", data.substr(100)) + pngs::chunk("IEND", {});
    struct Case {
        const char* what;
        std::string file;
        bool readerRefuses; // libpng refuses it as well
    };
    const std::vector<Case> cases = {
        {"cut in the image data", good.substr(0, firstData + 60), true},
        {"cut before IEND", good.substr(0, end), false},
        {"cut in the signature", good.substr(0, 5), true},
        {"CRC of IHDR", damaged(8 + 8 + 13 + 1, 'x'), true},
        {"CRC of IDAT", damaged(good.find("IDAT", firstData + 8) - 5, 'x'), true},
        {"a byte of the image data", damaged(firstData + 40, 'x'), true},
        {"IDAT longer than the file", damaged(firstData, '\x7f'), true},
        {"IHDR of 12 bytes", damaged(11, 12), true},
        {"a chunk name not of letters", damaged(firstData + 4, '1'), true},
        {"zero width", pngs::signature + pngs::header(0, 30, 2) + good.substr(33), true},
        {"filter type 5", withData(pngs::zlib(badFilter), 30), true},
        {"rows missing", withData(data, 31), true},
        {"rows too many", withData(data, 29), false},
        {"IDATs apart", split, false},
        {"no IDAT", pngs::signature + pngs::header(40, 30, 2) + pngs::chunk("IEND", {}), true},
        {"IHDR not first", pngs::signature + pngs::chunk("tEXt", std::string("a\0b", 3)) + good.substr(8),
         false},
        {"two IHDRs", pngs::signature + pngs::header(40, 30, 2) + good.substr(8), false},
    };
    for (const Case& broken : cases) {
        const png::Result result = pngs::verdict(broken.file);
        QVERIFY2(result == png::Result::malformed ||
                     (result == png::Result::unsupported && broken.file.size() < 8),
                 broken.what);
        const auto image = ImageView::decode(QByteArray::fromStdString(broken.file), 88, 2);
        if (broken.readerRefuses)
            QVERIFY2(!image, broken.what);
    }
    // Checksums unread, a damaged CRC no longer matters.
    std::vector<std::uint32_t> out(40 * 30);
    const std::string crc = damaged(good.find("IDAT", firstData + 8) - 5, 'x');
    QCOMPARE(png::decodeThumbnail(crc, 40, 30, out.data(), 40 * 4, {.checksums = false}),
             png::Result::decoded);
}

// Other PNGs and other formats take QImageReader's way, with its look: palettes, 16 bits, interlacing, a
// transparent colour key, an orientation, pictures too large for the fast path.
void ViewsTest::pictureOtherPngsGoToTheReader() {
    auto saved = [](const QImage& image, const char* format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return buffer.data().toStdString();
    };
    QImage colours(60, 40, QImage::Format_RGB32);
    colours.fill(QColor(0x3D62C4));
    const auto rows = pngs::picture(6, 4, 2, true);
    std::string key = rows[0].substr(0, 3);
    std::string keyChunk;
    for (char sample : key)
        keyChunk += std::string{0, sample};
    const std::string interlacedOne = pngs::signature + pngs::header(1, 1, 2, 8, 1) +
                                      pngs::chunk("IDAT", pngs::zlib(std::string("\0\x10\x20\x30", 4))) +
                                      pngs::chunk("IEND", {});
    struct Case {
        const char* what;
        std::string file;
        bool reads; // QImageReader makes a picture of it
    };
    const std::vector<Case> cases = {
        {"palette", saved(colours.convertToFormat(QImage::Format_Indexed8), "PNG"), true},
        {"16 bits", saved(colours.convertToFormat(QImage::Format_RGBA64), "PNG"), true},
        {"interlaced", interlacedOne, true},
        {"colour key", pngs::write(6, 2, rows, {0}, 1, pngs::chunk("tRNS", keyChunk)), true},
        {"orientation",
         pngs::write(6, 2, rows, {0}, 1, pngs::chunk("eXIf", std::string("MM\0\x2a\0\0\0\x08\0\0", 10))),
         true},
        {"unknown critical chunk", pngs::write(6, 2, rows, {0}, 1, pngs::chunk("ZZZZ", "x")), false},
        {"JPEG", saved(colours, "JPEG"), true},
    };
    for (const Case& other : cases) {
        QVERIFY2(pngs::verdict(other.file) == png::Result::unsupported, other.what);
        const auto image = ImageView::decode(QByteArray::fromStdString(other.file), 88, 2);
        QVERIFY2(bool(image) == other.reads, other.what);
        if (image)
            QCOMPARE(largestDifference(
                         *image, *ImageView::decodeWithReader(QByteArray::fromStdString(other.file), 88, 2)),
                     0);
    }
    // The key colour is clear, as QImageReader reads it.
    const auto keyed = ImageView::decode(QByteArray::fromStdString(cases[3].file), 88, 2);
    QCOMPARE(qAlpha(keyed->pixel(0, 0)), 0);
    // A header of 100000 x 100000 pixels over a few bytes: no fast path, no picture, no waiting for memory.
    const std::string huge = pngs::signature + pngs::header(100000, 100000, 2) +
                             pngs::chunk("IDAT", pngs::zlib(std::string(301, '\0'))) +
                             pngs::chunk("IEND", {});
    QCOMPARE(pngs::verdict(huge), png::Result::unsupported);
    QVERIFY(!ImageView::decode(QByteArray::fromStdString(huge), 88, 2));
}

void ViewsTest::theme() {
    QCOMPARE(Theme::kindTint(QStringLiteral("Word")), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::kindTint(QStringLiteral("tip")), Theme::Tint::hex(0x2E8A57, 0xE7F4EC));
    QCOMPARE(Theme::levelTint(QStringLiteral("b2")), Theme::Tint::hex(0x3D62C4, 0xE9EEFB));
    QCOMPARE(Theme::levelTint(QString()), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::levelTint(QStringLiteral("B3")), Theme::Tint::hex(0x5F6B7A, 0xEDEFF2));
    QCOMPARE(Theme::progressHelp(0, 0, 0), QStringLiteral("0 of 0 cards known \u00B7 0%"));
    QCOMPARE(Theme::progressHelp(1.5, 1, 1), QStringLiteral("1 of 1 card known \u00B7 100%"));
    QCOMPARE(Theme::progressHelp(0.125, 1, 8), QStringLiteral("1 of 8 cards known \u00B7 13%"));
    QCOMPARE(Theme::ProgressRing(1.5, 1, 1, 20).shown(), 1.0);
    QCOMPARE(Theme::ProgressRing(-1, 0, 0, 20).shown(), 0.0);
    // A screen reader reads the ring as a named progress bar, its percentage as its value.
    Accessibility::install(clock_);
    for (const auto& [progress, value] : {std::pair(1.5, 100), std::pair(0.125, 13), std::pair(-1.0, 0)}) {
        Theme::ProgressRing ring(progress, 1, 8, 20);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&ring);
        QCOMPARE(node->role(), QAccessible::ProgressBar);
        QCOMPARE(node->text(QAccessible::Name), QStringLiteral("Learning progress"));
        QCOMPARE(node->text(QAccessible::Description), Theme::progressHelp(progress, 1, 8));
        QAccessibleValueInterface* shown = node->valueInterface();
        QVERIFY(shown);
        QCOMPARE(shown->currentValue().toInt(), value);
        QCOMPARE(shown->maximumValue().toInt(), 100);
    }
    Theme::PlayButton play(true);
    QCOMPARE(play.size(), QSize(20, 20));
    QCOMPARE(play.circleColor(), Theme::fill());
    QCOMPARE(play.symbolColor(), Theme::inkSecondary());
    QCOMPARE(play.toolTip(), QStringLiteral("Play"));
    play.setPlaying(true);
    QCOMPARE(play.circleColor(), Theme::bad());
    QCOMPARE(play.symbolColor(), QColor(Qt::white));
    QCOMPARE(play.symbol(), QStringLiteral("pause.fill"));
    QCOMPARE(Theme::PlayButton(false).size(), QSize(28, 28));
    // Reading stays serif on Linux; the em is the asked pixel size.
    const QFont reading = Theme::readingFont(15);
    QVERIFY2(QFontInfo(reading).family().contains(QLatin1String("Serif")),
             qPrintable(QFontInfo(reading).family()));
    QCOMPARE(QFontInfo(Theme::font(20)).pixelSize(), 20);
    for (const char* name : {"books.vertical", "rectangle.stack", "gearshape", "sidebar.left",
                             "text.alignleft", "xmark", "plus", "play.fill", "pause.fill", "Mark"})
        QVERIFY2(Symbols::has(QLatin1String(name)), name);
}

// At the smallest size the window allows, the reader with its chat beside it is whole: every control
// outside the scrolled contents lies inside the window, and the attach buttons never over the transcript.
void ViewsTest::smallestWindowHoldsTheAttachedReader() {
    ScriptedServer server;
    routeStart(server);
    makeAppAt(server.url("/"));
    // The panes and the new-text page fit the window's own least size, once every layout request is in.
    auto leastSize = [&] {
        for (int round = 0; round < 10; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return root_->minimumSize();
    };
    for (const Place& place : {Place(Pane::library), Place(Pane::bag), Place(Pane::settings)}) {
        app_->tabs().setCurrent(place);
        QCOMPARE(leastSize(), QSize(720, 560));
    }
    app_->tabs().openDraft();
    QCOMPARE(leastSize(), QSize(720, 560));
    app_->tabs().open(QStringLiteral("m1"));
    auto* view = qobject_cast<MaterialView*>(main()->page());
    QVERIFY(view);
    QTRY_COMPARE(view->state(), MaterialView::State::open);
    QTRY_VERIFY(view->chatView() && view->chatView()->isVisible());

    // Asked for 800 × 600, the window keeps the attached layout's 800 beside the sidebar.
    root_->resize(800, 600);
    QTRY_COMPARE(root_->minimumWidth(), main()->sidebar()->width() + 1 + 800);
    QCOMPARE(root_->minimumHeight(), 560);
    root_->resize(root_->minimumSize());
    QTRY_COMPARE(root_->size(), root_->minimumSize());
    QTRY_COMPARE(view->chatView()->parentWidget()->width(), 379);

    const QRect window = root_->rect();
    auto inWindow = [&](const QWidget* widget) {
        return window.contains(QRect(widget->mapTo(root_.get(), QPoint(0, 0)), widget->size()));
    };
    // Controls in scrolled contents are reached by scrolling; their scroll area must be in the window.
    auto scrolled = [](const QWidget* widget) {
        for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget())
            if (auto* area = qobject_cast<const QAbstractScrollArea*>(up);
                area && area->viewport()->isAncestorOf(widget))
                return true;
        return false;
    };
    QStringList outside;
    int controls = 0;
    for (QWidget* widget : view->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) ||
                             qobject_cast<QPlainTextEdit*>(widget) ||
                             qobject_cast<QAbstractScrollArea*>(widget);
        if (!control || !widget->isVisible() || scrolled(widget))
            continue;
        ++controls;
        if (!inWindow(widget))
            outside << (widget->accessibleName().isEmpty()
                            ? QString::fromLatin1(widget->metaObject()->className())
                            : widget->accessibleName());
    }
    QCOMPARE(outside, QStringList());
    QVERIFY(controls > 4);
    Composer* composer = view->chatView()->composer();
    for (const QWidget* named :
         {static_cast<QWidget*>(composer->sendButton()), static_cast<QWidget*>(composer->field()),
          static_cast<QWidget*>(view->attachButtons()->attachButton()),
          static_cast<QWidget*>(view->attachButtons()->detachButton())})
        QVERIFY(inWindow(named));
    const QWidget* viewport = view->chatView()->scrollArea()->viewport();
    const QRect transcript(viewport->mapTo(root_.get(), QPoint(0, 0)), viewport->size());
    for (const QWidget* button : {static_cast<QWidget*>(view->attachButtons()->attachButton()),
                                  static_cast<QWidget*>(view->attachButtons()->detachButton())})
        QVERIFY(!transcript.intersects(QRect(button->mapTo(root_.get(), QPoint(0, 0)), button->size())));
    test::saveArtefact(root_.get(), QStringLiteral("reader-smallest-window"));

    // Detached, the window may be as small as ever.
    parts_->chats().detach();
    QTRY_COMPARE(root_->minimumSize(), QSize(720, 560));
    parts_->chats().hidePanel();
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    Theme::apply(application);
    ViewsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ViewsTest.moc"
