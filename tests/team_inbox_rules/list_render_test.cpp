/*
 * Loads eight conversations with awkward names into an inbox page, checks the presented names,
 * tooltips and badge colours, then renders the page to a PNG in three theme modes, with and
 * without privacy masking. The rows travel from the fixture through the repository and controller
 * into the list model, while the sender colours go separately into a shared cache filled before
 * the page is built. Masking is a switch on a shared instance, so each case sets it before the
 * rows load and turns it off after rendering.
 */
#include "support/test_registry.h"
#include "support/test_services.h"
#include "../inbox_screen/inbox_page_fixture.h"

#include "inbox_screen/kavelin_mature_list_panel.h"
#include "conversation_list/conversation_tile.h"
#include "conversation_list/conversation_tile_model.h"
#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "text_rules/masking_rules.h"

#include <QDir>
#include <QTest>

using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace Qt::StringLiterals;

namespace listrendertest {

QString renderPath(const QString &name, KavelinThemeMode look) {
    // The renders land in a folder beside the executable's own, one file per mask state and mode,
    // so the rows of the table do not overwrite each other.
    const QString dir = QCoreApplication::applicationDirPath() + u"/../team-inbox-list-renders"_s;
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + u".png"_s;
}

// Rows whose names need the cleaning rules, on three business numbers with their colours.
Json namedRows() {
    Json rows = screenConversations(8);
    // The order matters, as the checks below read names by index: row 0 has a country between
    // hyphens, row 1 a trailing age, row 3 a country between an en dash and an em dash. Rows 2 and
    // 6 are bare placeholders.
    const char *names[] = {"Boutique Plus - cameroun - 4521", "Jean Test 3d",       "Client",
                           "Awa – Côte d’Ivoire — Mode",      "Facture n° 88 - SN - Tailleur Diop", "Crème Brûlée & Cie",
                           "support",                         "Mme Carine Eyenga 12 W"};
    const char *codes[] = {"WA1", "WA2", "WA3"};
    for (int i = 0; i < 8; ++i) {
        rows[i]["display_name"] = names[i];
        rows[i]["sender_profile_code"] = codes[i % 3];
    }
    return rows;
}

QList<TeamInboxSenderProfileRecord> profiles() {
    const char *codes[] = {"WA1", "WA2", "WA3"};
    // One colour for each path through the cache: a complete value, one lacking its hash and in
    // lower case, and a word that is not a hex colour.
    const char *colors[] = {"#7C3AED", "0ea5e9", "rouge"};
    QList<TeamInboxSenderProfileRecord> records;
    for (int i = 0; i < 3; ++i) {
        TeamInboxSenderProfileRecord record;
        record.connectionId = QStringLiteral("conn-%1").arg(i);
        record.code = QString::fromLatin1(codes[i]);
        record.label = u"Ventes"_s;
        record.metadata = Json{{"ui_color_hex", colors[i]}};
        records << record;
    }
    return records;
}

} // namespace listrendertest

// The inbox list as the program shows it: names through the cleaning rules and the presenter,
// sender badges in their workspace's colours, with and without privacy masking.
class TeamInboxListRenderTest final : public QObject {
    Q_OBJECT
private slots:
    void init() {
        motion::setInstant(true);
        _root = std::make_unique<TestServices>(Clock::system());
    }
    void cleanup() {
        // The page goes first because it was given a raw pointer to the fixture's clock. After a
        // full run the pointer is already null, but a failed check returns early and leaves the
        // page here.
        _page.reset();
        _fx.stop();
        _root.reset();
    }

    void namesAndBadges_data() {
        // The theme mode crosses the data table as an int and is cast back before rendering.
        QTest::addColumn<int>("look");
        QTest::addColumn<bool>("masked");
        for (const bool masked : {false, true}) {
            QTest::newRow(masked ? "dark masked" : "dark") << int(KavelinThemeMode::dark) << masked;
            QTest::newRow(masked ? "grey masked" : "grey") << int(KavelinThemeMode::grey) << masked;
            QTest::newRow(masked ? "light masked" : "light") << int(KavelinThemeMode::light) << masked;
        }
    }
    void namesAndBadges() {
        QFETCH(int, look);
        QFETCH(bool, masked);
        await(KavelinPrivacyMaskingController::instance().setEnabled(masked));
        QVERIFY(_fx.start(listrendertest::namedRows()));
        // The workspace's business numbers as a profile loader hands them to the colour cache.
        TeamInboxSenderProfileColorCache::replaceProfiles(listrendertest::profiles(), kScreenWs);
        KavelinMatureWorkspaceServices services;
        std::shared_ptr<KavelinMatureInboxData> data = _fx.data;
        // The lambda holds its own shared pointer to the fixture's data, so the repository
        // outlives this scope if the page asks for it later.
        services.makeRepository = [data]() { return data; };
        services.clock = _fx.clock.get();
        _page = makeScreenPage(screenAccessContext(), std::move(services));
        KavelinMatureWorkspaceController &controller = *_page->controller();
        // Loading is asynchronous, so the event loop is spun until the flag has dropped and the
        // eight rows of namedRows() are present; the model is not read before that.
        QVERIFY(_fx.spinUntil([&]() { return !controller.loading && controller.items.size() == 8; }));

        const auto *model = _page->listPanel()->listModel();
        QStringList names;
        QStringList tooltips;
        for (int row = 0; row < model->rowCount(); ++row) {
            // Builds the name from the row's tile model, so the text is checked without reading
            // pixels.
            const KavelinPresentedName name = ConversationTileIdentityBuilder::presentedName(model->rowAt(row)->tile);
            names << name.text;
            tooltips << name.tooltip;
        }
        if (!masked) {
            QCOMPARE(names.at(0), u"Boutique Plus -CM- 4521"_s);
            QCOMPARE(names.at(1), u"Jean Test"_s);
            QCOMPARE(names.at(3), u"Awa -CI- Mode"_s);
            // On a string list, contains compares whole entries, so a row reading "Contact
            // support" does not count as "support".
            QVERIFY2(!names.contains(u"Client"_s) && !names.contains(u"support"_s), qPrintable(names.join(u" / "_s)));
            QVERIFY2(tooltips.at(1).contains(u"Age conversation : 3D"_s), qPrintable(tooltips.at(1)));
            QVERIFY2(tooltips.at(0).contains(u"Pays : CM"_s), qPrintable(tooltips.at(0)));
        } else {
            // Privacy masking hides the second half of every name.
            for (const QString &name : names)
                QVERIFY2(!name.contains(u"cameroun"_s) && !name.contains(u"4521"_s) && !name.contains(u"Eyenga"_s), qPrintable(name));
        }
        // The badges take the workspace's colours: configured, normalised, or the code's fallback.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA1"_s), std::optional<QString>(u"#7C3AED"_s));
        // The lower-case lookup finds the record stored as "WA2", and its "0ea5e9" comes back with
        // a hash and in capitals.
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"wa2"_s), std::optional<QString>(u"#0EA5E9"_s));
        QCOMPARE(TeamInboxSenderProfileColorCache::resolveHex(u"WA3"_s), std::optional<QString>(stableFallbackColorForCode(u"WA3"_s)));

        const auto mode = KavelinThemeMode(look);
        // release() gives up ownership of the page to the call, so _page is null from here on and
        // cleanup's reset has nothing to destroy.
        QVERIFY(offscreen_render::renderToPng(_page.release(), QSize(1280, 720), mode,
                                             listrendertest::renderPath(masked ? u"list-masked"_s : u"list"_s, mode),
                                             [](QWidget *) { QCoreApplication::processEvents(); }));
        await(KavelinPrivacyMaskingController::instance().setEnabled(false));
    }

private:
    // Members are destroyed in reverse order, which repeats cleanup's sequence: page, fixture,
    // then services.
    std::unique_ptr<TestServices> _root;
    InboxScreenStandin _fx;
    std::unique_ptr<KavelinMatureWorkspacePage> _page;
};

KAVELIN_TEST(TeamInboxListRenderTest)

#include "list_render_test.moc"
