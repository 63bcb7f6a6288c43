#include "partner_standin.h"
#include "support/test_registry.h"

#include "chat_header/chat_header.h"
#include "partner_loader/partner_loader.h"
#include "app_services/presence_service.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::services;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The folder lies next to the directory of the test binary and stays after the run. mkpath accepts
// a folder that exists, so a later run writes over the same images.
QString renderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../partner-loader-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// The header as the chat page fills it from a partner.
QWidget *headerOf(const PartnerData &partner) {
    ChatHeaderInputs inputs;
    inputs.title = partner.name;
    inputs.invoiceReference = partner.billRef;
    inputs.avatarUrl = partner.avatarUrl;
    inputs.phone = partner.phone;
    // The accompaniment label wins; the contact age is shown only when there is none.
    inputs.contactAgeLabel = partner.accompanimentLabel ? partner.accompanimentLabel : partner.contactAgeLabel;
    inputs.countryCode = partner.countryIso;
    inputs.online = partner.online;
    // A partner without a member id gets no presence in the header.
    inputs.showPresence = partner.memberId.has_value();
    inputs.onCopyPhone = [] {};
    return new ChatHeader(inputs);
}

PartnerData initialPartner(const char *name) {
    PartnerData partner;
    partner.name = QString::fromUtf8(name);
    return partner;
}

} // namespace

class PartnerLoaderTest final : public QObject {
    Q_OBJECT
private:
    PartnerStandin _fx;
    PartnerLoader::Dependencies deps(PresenceService *presence) {
        return PartnerLoader::Dependencies{_fx.client.get(), presence, [] { return PartnerStandin::today(); }};
    }

private slots:
    void init() { QVERIFY(_fx.start()); }
    void cleanup() { _fx.stop(); }

    // The initial partner at once, then the resolved one; a resolution of the old conversation
    // that ends after a move is dropped, and the old presence link goes.
    void showsTheKnownPartnerThenTheResolvedOne() {
        // Declared before the loader, which holds a pointer to it, so that it is destroyed after
        // the loader.
        PresenceService presence;
        QList<QString> shown;
        PartnerLoader loader(QStringLiteral("c-mem"), initialPartner("Jean"),
                             [&shown](const PartnerData &p) {
                                 shown.append(p.name);
                                 return new QWidget;
                             },
                             deps(&presence));
        // Compared before the event loop has turned, so the first widget has to be built within
        // the constructor.
        QCOMPARE(shown, QList<QString>{QStringLiteral("Jean")});
        QVERIFY(spinUntil([&] { return loader.resolved(); }));
        QCOMPARE(loader.shown().name, QStringLiteral("Jean Mba"));
        // The service has a value for this conversation now; the same conversation has none after
        // the move below.
        QVERIFY(await(presence.watchConversation(QStringLiteral("c-mem"), QStringLiteral("mem-1"))).has_value());

        // Moved while the old conversation's reads are held back: the late answer is not shown.
        _fx.server->onRpc(QStringLiteral("galbern_owner_display_name_for_member_v1"),
                          [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        loader.setInputs(QStringLiteral("c-mem"), initialPartner("Autre"));
        QCOMPARE(loader.shown().name, QStringLiteral("Jean Mba")); // a kept partner is not replaced
        // Another conversation id replaces the partner at once: "Awa" is compared before the loop
        // turns again.
        loader.setInputs(QStringLiteral("c-wa"), initialPartner("Awa"));
        QCOMPARE(loader.shown().name, QStringLiteral("Awa"));
        QVERIFY(!await(presence.watchConversation(QStringLiteral("c-mem"), QString())).has_value());
        // The move has to set resolved() back to false. Were it still true from c-mem, this wait
        // could end with "Awa" on show and the next comparison would fail.
        QVERIFY(spinUntil([&] { return loader.resolved(); }));
        QCOMPARE(loader.shown().name, QStringLiteral("Awa Ndiaye"));
        QCOMPARE(loader.shown().billRef, std::optional<QString>(QStringLiteral("6M7201")));
    }

    // A hung read keeps the initial partner on screen until its 4 s end.
    void aHungReadKeepsThePartnerShown() {
        // Set before the loader is built, because building it starts the reads.
        _fx.server->onRpc(QStringLiteral("quarnel_last_invoice_with_prefix_v1"),
                          [](const standin::Request &) { return standin::Response::held(); });
        PresenceService presence;
        PartnerLoader loader(QStringLiteral("c-wa"), initialPartner("Awa"), [](const PartnerData &) { return new QWidget; },
                             deps(&presence));
        // The clock may move only after the read has gone out: a limit that starts counting after
        // the advance would not have passed, and the case would wait in vain.
        QVERIFY(spinUntil([&] {
            for (const QString &path : _fx.paths())
                if (path.contains(QLatin1String("quarnel_last_invoice"))) return true;
            return false;
        }));
        QCOMPARE(loader.shown().name, QStringLiteral("Awa"));
        QVERIFY(!loader.resolved());
        // One microsecond past the 4 s limit.
        _fx.clock->advance(4'000'001);
        QVERIFY(spinUntil([&] { return loader.resolved(); }));
        // The full name comes from other reads, so it arrives although the invoice read gave
        // nothing.
        QCOMPARE(loader.shown().name, QStringLiteral("Awa Ndiaye"));
    }

    void rendersTheHeaderInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void rendersTheHeaderInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        // Added before the loaders start, so their first resolution sees it: c-wa gets 6M7500 here
        // and 6M7201 in the first case.
        _fx.addLaterInvoice();
        PresenceService presence;
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        auto *customer = new PartnerLoader(QStringLiteral("c-wa"), initialPartner("Awa"), headerOf, deps(&presence));
        auto *member = new PartnerLoader(QStringLiteral("c-mem"), initialPartner("Jean"), headerOf, deps(&presence));
        // The layout makes the page the parent of both loaders, so they are deleted with it.
        column->addWidget(customer);
        column->addWidget(member);
        // Takes up the spare height of the 200-pixel image, so the headers stay at the top instead
        // of being spread over it.
        column->addStretch(1);
        // Both have to be done before the picture is taken, or it could show "Awa" or "Jean" from
        // the initial partners.
        QVERIFY(spinUntil([&] { return customer->resolved() && member->resolved(); }));
        QCOMPARE(customer->shown().billRef, std::optional<QString>(QStringLiteral("6M7500")));
        QCOMPARE(customer->shown().accompanimentLabel, std::optional<QString>(QStringLiteral("5M")));
        QCOMPARE(member->shown().name, QStringLiteral("Jean Mba"));
        const QImage shot = offscreen_render::render(page, QSize(1000, 200), look);
        QVERIFY(!shot.isNull());
        // The mode's name is part of the file name, which keeps the images of the rows apart.
        QVERIFY(shot.save(renderPath(QStringLiteral("partner-header-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(PartnerLoaderTest)
#include "partner_loader_test.moc"
