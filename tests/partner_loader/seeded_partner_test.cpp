#include "support/async_test.h"
#include "support/standin_client.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_chat_header.h"
#include "chat_header/chat_header.h"
#include "partner_loader/partner_loader.h"
#include "partner_loader/partner_resolver.h"
#include "app_services/presence_service.h"
#include "support/loopback_wait.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "runtime/clock/fake_clock.h"
#include "standin/seed.h"
#include "standin/standin_server.h"
#include "supabase/supabase_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::theme;
using namespace Qt::StringLiterals;

namespace seededpartnertest {

// The header as the chat page fills it from a partner.
QWidget *seededHeaderOf(const PartnerData &partner) {
    ChatHeaderInputs inputs;
    inputs.title = partner.name;
    inputs.invoiceReference = partner.billRef;
    inputs.avatarUrl = partner.avatarUrl;
    inputs.phone = partner.phone;
    // The accompaniment label wins when there is one; the contact's age is the fallback.
    inputs.contactAgeLabel = partner.accompanimentLabel ? partner.accompanimentLabel : partner.contactAgeLabel;
    inputs.countryCode = partner.countryIso;
    inputs.online = partner.online;
    // Presence goes with members: a customer without a member id gets no presence in the header,
    // whatever online says.
    inputs.showPresence = partner.memberId.has_value();
    inputs.onCopyPhone = [] {};
    // Returned without a parent, so whoever asked for the header has to take ownership of it.
    return new ChatHeader(inputs);
}

} // namespace seededpartnertest

// The partners of the seeded workspaces as the seeded agent sees them: the stand-in of a local
// run, its seed loaded on 16 Dec 2026.
class SeededPartnerTest final : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeClock> _clock;
    std::unique_ptr<standin::StandinServer> _server;
    std::unique_ptr<supabase::SupabaseClient> _client;

    // Makes a new resolver for each call, so none of its state passes from one conversation to the
    // next, and waits for the answer before returning it.
    PartnerData resolve(const QString &conversationId) {
        // The date comes in as a function instead of being read from the system, which keeps
        // labels such as 4M and -2Y stable.
        PartnerResolver resolver(_client.get(), [] { return QDate(2026, 12, 16); });
        return await(resolver.fetch(conversationId));
    }

private slots:
    void init() {
        _clock = std::make_unique<FakeClock>();
        // Set before the server is built and seeded, so that the server's time and the resolver's
        // date fall on the same day.
        _clock->setNow(*Instant::parseIso8601(u"2026-12-16T09:00:00Z"_s));
        _server = std::make_unique<standin::StandinServer>(*_clock);
        QVERIFY(_server->listen(0));
        standin::seed::load(*_server);
        _client = std::make_unique<supabase::SupabaseClient>(standinClientOptions(*_server, *_clock));
        // load() was given no options either, so the default ones here name the agent that the
        // seed has just created.
        const standin::SeedOptions options;
        await(_client->auth().signInWithPassword(options.agentEmail, options.agentPassword));
    }
    // Reverse order of init(): the client needs the server, and the server refers to the clock.
    void cleanup() {
        _client.reset();
        _server.reset();
        _clock.reset();
    }

    // Each seeded support customer resolves with the facts the seed gives it, in either of the
    // agent's workspaces.
    void seededCustomersResolve() {
        const PartnerData jean = resolve(u"c0a80001-0000-4000-8000-000000000001"_s);
        QCOMPARE(jean.name, u"Jean Mbarga"_s);
        // The invoice after the support start gives the reference and the start.
        QCOMPARE(jean.billRef, std::optional<QString>(u"6M7201"_s));
        // Six months from 19 Sep 2026 end on 19 Mar 2027, still ahead on 16 Dec, hence active.
        // What remains is three months and three days, and the label expected below counts the
        // begun month: 4M.
        QCOMPARE(jean.memberStatus, std::optional<QString>(u"active"_s));
        // Started on the invoice after the contact's start, 19 Sep: 93 days remain.
        QCOMPARE(jean.accompanimentLabel, std::optional<QString>(u"4M"_s));
        QCOMPARE(jean.provider, std::optional<QString>(u"whatsapp"_s));

        const PartnerData paul = resolve(u"c0a80001-0000-4000-8000-000000000004"_s);
        QCOMPARE(paul.name, u"Paul Essomba"_s);
        // Paul is resolved as a member, so his reference and status are checked together with his
        // member id.
        QCOMPARE(paul.memberId, std::optional<QString>(u"a7e10000-0000-4000-8000-000000000004"_s));
        QCOMPARE(paul.billRef, std::optional<QString>(u"KV900"_s));
        // A member since two years: the six months ran out long ago.
        QCOMPARE(paul.memberStatus, std::optional<QString>(u"inactive"_s));
        // The minus sign marks a period that has run out; it goes with the inactive status above.
        QCOMPARE(paul.accompanimentLabel, std::optional<QString>(u"-2Y"_s));

        // The web visitor is checked by channel and phone, the facts that tell this row from the
        // other two.
        const PartnerData visitor = resolve(u"c0a80001-0000-4000-8000-000000000003"_s);
        QCOMPARE(visitor.provider, std::optional<QString>(u"webvisitor"_s));
        QCOMPARE(visitor.phone, std::optional<QString>(u"+237650000003"_s));
    }

    // The look travels as an int and is cast back in the test. The inbox test below reuses these
    // same rows.
    void rendersTheSeededHeadersInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    // The chat header of each seeded support customer, fed by its loader.
    void rendersTheSeededHeadersInEveryLook() {
        QFETCH(int, mode);
        // Without this a picture could catch an animation halfway.
        kavelin::ui::motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        PresenceService presence;
        // Plain pointers: the loaders use the client and the presence service without owning them.
        const PartnerLoader::Dependencies deps{_client.get(), &presence, [] { return QDate(2026, 12, 16); }};
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        QList<PartnerLoader *> loaders;
        for (const QString &id : {u"c0a80001-0000-4000-8000-000000000001"_s, u"c0a80001-0000-4000-8000-000000000003"_s,
                                  u"c0a80001-0000-4000-8000-000000000004"_s}) {
            // What a loader shows until its partner arrives. The placeholder name matches no
            // seeded customer, so a header left unresolved is easy to spot in the picture.
            PartnerData first;
            first.name = u"Contact"_s;
            // The loader gets the function, not a finished header, so that a header can be built
            // from whatever partner data it holds.
            loaders.append(new PartnerLoader(id, first, seededpartnertest::seededHeaderOf, deps));
            column->addWidget(loaders.last());
        }
        column->addStretch(1);
        // All three must be resolved before the picture is taken; one slow loader would otherwise
        // leave its placeholder in it.
        QVERIFY(spinUntil([&] {
            for (PartnerLoader *loader : loaders)
                if (!loader->resolved()) return false;
            return true;
        }));
        // loaders keeps the order of the ids above, so index 0 is the customer with the later
        // invoice.
        QCOMPARE(loaders[0]->shown().billRef, std::optional<QString>(u"6M7201"_s));
        const QImage shot = offscreen_render::render(page, QSize(1000, 300), look);
        QVERIFY(!shot.isNull());
        const QString dir = QCoreApplication::applicationDirPath() + u"/../partner-loader-renders"_s;
        // mkpath() also succeeds when the folder already exists, so repeated runs are fine. The
        // look in the file name keeps the three rows from overwriting each other.
        QDir().mkpath(dir);
        QVERIFY(shot.save(dir + u"/seeded-partner-header-"_s + kavelinThemeModeName(look) + u".png"_s));
    }

    // The inbox's chat header resolves the counterpart through the same loader and shows its
    // invoice reference; a conversation of another workspace reads nothing.
    void inboxHeaderShowsTheResolvedCounterpart_data() { rendersTheSeededHeadersInEveryLook_data(); }
    void inboxHeaderShowsTheResolvedCounterpart() {
        using namespace kavelin::mature_workspace;
        QFETCH(int, mode);
        kavelin::ui::motion::setInstant(true);
        const QString jean = u"c0a80001-0000-4000-8000-000000000001"_s;
        Json conversation;
        // Takes the row as the server holds it, so the inbox item is built from seeded data and
        // not from a copy written here.
        for (const Json &row : _server->tableRows(u"conversations"_s, u"chat"_s))
            if (json::string(row["id"]) == jean) conversation = row;
        // With no match the value stays null, and the test stops here instead of building an item
        // from nothing.
        QVERIFY(conversation.is_object());
        const QString workspace = json::string(conversation["workspace_id"]);
        KavelinMatureChatHeaderInputs inputs;
        // Read for the conversation's own workspace, which is why isForeign() must be false below.
        inputs.row = KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversation}}, workspace);
        inputs.resolvesPartner = true;
        inputs.partnerClient = _client.get();
        QVERIFY(!KavelinMatureChatHeader::isForeign(inputs.row));
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        auto *header = new KavelinMatureChatHeader(inputs, page);
        column->addWidget(header);
        column->addStretch(1);
        // Waits for the reference as well as the partner, because a partner may be there before
        // its invoice is known.
        QVERIFY(spinUntil([&] { return header->partner() && header->partner()->billRef; }));
        QCOMPARE(header->partner()->billRef, std::optional<QString>(u"6M7201"_s));
        // Goes down to the widget that shows the reference: correct partner data alone would not
        // prove that the header displays it.
        QCOMPARE(header->header()->identity()->invoiceCopy()->reference(), u"6M7201"_s);
        const QImage shot = offscreen_render::render(page, QSize(1000, 120), KavelinThemeMode(mode));
        QVERIFY(!shot.isNull());
        const QString dir = QCoreApplication::applicationDirPath() + u"/../partner-loader-renders"_s;
        QDir().mkpath(dir);
        QVERIFY(shot.save(dir + u"/inbox-partner-header-"_s + kavelinThemeModeName(KavelinThemeMode(mode)) + u".png"_s));

        // Read for another workspace: no loader, no partner, the row alone.
        KavelinMatureChatHeaderInputs foreign = inputs;
        // The same conversation with another workspace as the reader. The client and
        // resolvesPartner are copied from inputs, so the workspace alone accounts for the missing
        // loader.
        foreign.row = KavelinWorkspaceInboxItem::fromMap(Json{{"conversation", conversation}},
                                                         u"7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0999"_s);
        QVERIFY(KavelinMatureChatHeader::isForeign(foreign.row));
        KavelinMatureChatHeader other(foreign);
        QVERIFY(!other.partner());
        QVERIFY(!other.findChild<PartnerLoader *>());
    }
};

// The class has Q_OBJECT inside a .cpp file, so its moc output is included below; without it the
// meta-object would be undefined at link time.
KAVELIN_TEST(SeededPartnerTest)
#include "seeded_partner_test.moc"
