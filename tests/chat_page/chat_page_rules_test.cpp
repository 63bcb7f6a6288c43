/*
 * Checks the rules a chat page takes its wording and header values from: error classification,
 * load line, header title, source precedence, label chips and label channel. The functions are
 * called directly on hand-built values, so no page, server or clock is set up. Three of the checks
 * on text and the one on chips are tables: Qt Test runs the slot ending in _data first, then the
 * slot of the same name once per row. The expected strings are the French texts as displayed, so a
 * change of wording has to be made here too.
 */
#include "support/test_registry.h"

#include "chat_page/chat_page.h"
#include "chat_page/chat_page_error.h"
#include "chat_header/chat_header_labels.h"
#include "chat_header_identity/chat_header_identity.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// Sets the name and provider only. The precedence cases rely on the other fields keeping their
// defaults: a phone, country, avatar or member id that a case does not assign counts as absent,
// which lets the next source be tried.
PartnerData partnerNamed(const QString &name) {
    PartnerData p;
    p.name = name;
    p.provider = QStringLiteral("whatsapp");
    return p;
}

} // namespace

// Holds no fields and no init or cleanup slot, so a case builds all its own input and can run
// alone or in another order. A new check has to be declared under the private slots to be run.
class ChatPageRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // Root pages: the error table, folded for accents and case, texts through the sanitiser.
    void errorTexts_data() {
        QTest::addColumn<QString>("error");
        // The icon travels as an int, cast here and again at the comparison, so the table needs
        // nothing declared to Qt's type system for the enum.
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("blocked accented") << QStringLiteral("Erreur: Conversation bloquée par l'agent") << int(ChatErrorIcon::blocked)
                                          << QStringLiteral("Conversation bloquée")
                                          << QStringLiteral("L'envoi est momentanément indisponible sur cette conversation.");
        // This text also contains "envoi", which by itself leads to the sending texts further
        // down. The row therefore fixes an order as well: the blocked conversation has to be
        // recognised before the failed send.
        QTest::newRow("blocked unaccented, capitals") << QStringLiteral("CONVERSATION BLOQUEE (envoi)") << int(ChatErrorIcon::blocked)
                                                      << QStringLiteral("Conversation bloquée")
                                                      << QStringLiteral("L'envoi est momentanément indisponible sur cette conversation.");
        // Starts with the same word as the next row but carries the PGRST002 code, and that
        // changes the icon, title and message. The narrower case has to win over the plain failed
        // send, or the user would be told to check a connection that is not the cause.
        QTest::newRow("send schema") << QStringLiteral("Envoi: PGRST002 could not query") << int(ChatErrorIcon::cloudOff)
                                     << QStringLiteral("Envoi temporairement indisponible")
                                     << QStringLiteral("Le service de messagerie se reconnecte. Réessayez dans quelques instants.");
        QTest::newRow("send") << QStringLiteral("Envoi refusé") << int(ChatErrorIcon::sendTime)
                              << QStringLiteral("Envoi impossible pour le moment")
                              << QStringLiteral("Le message n'a pas pu partir. Vérifiez votre connexion, puis réessayez.");
        QTest::newRow("load") << QStringLiteral("Init error: timeout") << int(ChatErrorIcon::cloudOff)
                              << QStringLiteral("Chargement impossible")
                              << QStringLiteral("La conversation n'a pas pu être chargée pour le moment. Réessayez dans quelques "
                                                "instants.");
        // The title is fixed here, while the message is the incoming text itself with its outer
        // spaces removed. That pass-through is why the next row feeds the same branch a text with
        // a host in it.
        QTest::newRow("offline keeps its text") << QStringLiteral("  Conversation hors ligne pour l'instant  ")
                                                << int(ChatErrorIcon::cloudOff) << QStringLiteral("Conversation hors ligne")
                                                << QStringLiteral("Conversation hors ligne pour l'instant");
        QTest::newRow("offline with a host is sanitised")
            << QStringLiteral("hors ligne: https://abcd.supabase.co/rest/v1 unreachable") << int(ChatErrorIcon::cloudOff)
            << QStringLiteral("Conversation hors ligne") << QString();
    }
    void errorTexts() {
        // QFETCH finds a column by the variable's name and checks its type, so renaming or
        // retyping a local here means changing the matching addColumn as well.
        QFETCH(QString, error);
        QFETCH(int, icon);
        QFETCH(QString, title);
        QFETCH(QString, message);
        const ChatErrorViewModel model = classifyChatError(error);
        QCOMPARE(int(model.icon), icon);
        QCOMPARE(model.title, title);
        // An empty expected message means the exact wording is left open: the row then only
        // requires that the host name has not reached the displayed message. Rows with a message
        // are compared in full.
        if (!message.isEmpty()) QCOMPARE(model.message, message);
        else QVERIFY2(!model.message.contains(QLatin1String("supabase.co")), qPrintable(model.message));
    }

    // A text that matches no known case gets the generic title and still a non-empty message, so
    // the page has something to show without exposing the address in the exception.
    void anUnknownErrorNeverShowsARawText() {
        const ChatErrorViewModel model = classifyChatError(QStringLiteral("PostgrestException https://xyz.supabase.co/rest"));
        QCOMPARE(model.title, QStringLiteral("Une erreur est survenue"));
        QVERIFY(!model.message.isEmpty());
        QVERIFY2(!model.message.contains(QLatin1String("supabase.co")), qPrintable(model.message));
    }

    // The load line and the cache badge.
    void statusTexts_data() {
        QTest::addColumn<int>("source");
        QTest::addColumn<bool>("cacheRead");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // With no message, cacheRead decides: the reading line shows until the local read has
        // ended, then the text goes empty, as the next row has it, even though ready is still
        // false.
        QTest::newRow("no message, cache unread") << int(KavelinMessageLoadSource::none) << false << false << 0
                                                  << QStringLiteral("Lecture du cache local...");
        QTest::newRow("no message, cache read") << int(KavelinMessageLoadSource::none) << true << false << 0 << QString();
        // Once messages come from the cache, ready decides: false gives the synchronising line,
        // true turns it into the "Cache local" badge. Messages from the network, in the last row,
        // need no text.
        QTest::newRow("cache, network pending") << int(KavelinMessageLoadSource::cacheFull) << true << false << 3
                                                << QStringLiteral("Synchronisation en ligne...");
        QTest::newRow("cache, network done") << int(KavelinMessageLoadSource::cacheFull) << true << true << 3
                                             << QStringLiteral("Cache local");
        QTest::newRow("network") << int(KavelinMessageLoadSource::networkRecent) << true << true << 3 << QString();
    }
    void statusTexts() {
        QFETCH(int, source);
        QFETCH(bool, cacheRead);
        QFETCH(bool, ready);
        QFETCH(int, count);
        QFETCH(QString, text);
        KavelinMessageLoadState state;
        state.source = KavelinMessageLoadSource(source);
        state.cacheRead = cacheRead;
        state.ready = ready;
        // The count goes in twice, in the state and as the separate argument below, and the two
        // have to agree.
        state.count = count;
        QCOMPARE(ChatPage::localStatusText(state, count), text);
    }

    // The header's title rule.
    void displayNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fallback");
        QTest::addColumn<QString>("expected");
        QTest::newRow("support, usable name") << QStringLiteral(" Awa Ndiaye ") << QStringLiteral("whatsapp")
                                              << QStringLiteral("support") << QString() << QStringLiteral("Awa Ndiaye");
        // For a support conversation "Contact support" is a placeholder and not a person's name,
        // so the fallback replaces it. The row before keeps a usable name and only trims its
        // spaces.
        QTest::newRow("support, placeholder, first name") << QStringLiteral("Contact support") << QStringLiteral("whatsapp")
                                                          << QStringLiteral("support") << QStringLiteral("Mireille")
                                                          << QStringLiteral("Mireille");
        // In a group the word "Support" is a real title: it stays, although a fallback is given.
        // The placeholder rule thus depends on the conversation type and not on the name alone.
        QTest::newRow("group named Support") << QStringLiteral("Support") << QStringLiteral("members")
                                             << QStringLiteral("group") << QStringLiteral("Team Support")
                                             << QStringLiteral("Support");
        // With neither a name nor a fallback the title ends at the fixed word "Contact", so the
        // header is not left blank.
        QTest::newRow("direct, empty") << QString() << QStringLiteral("members") << QStringLiteral("direct") << QString()
                                       << QStringLiteral("Contact");
        QTest::newRow("direct, generic name, real fallback") << QStringLiteral("Membre") << QStringLiteral("members")
                                                             << QStringLiteral("direct") << QStringLiteral("Luc Owono")
                                                             << QStringLiteral("Luc Owono");
    }
    void displayNames() {
        QFETCH(QString, name);
        QFETCH(QString, channel);
        QFETCH(QString, type);
        QFETCH(QString, fallback);
        QFETCH(QString, expected);
        // An empty fallback column is passed as nullopt, so these rows exercise a missing fallback
        // and not one that is present but empty.
        QCOMPARE(resolveChatUiHeaderDisplayName(name, channel, type,
                                                fallback.isEmpty() ? std::nullopt : std::optional(fallback), std::nullopt),
                 expected);
    }

    // Which source wins each value.
    void identityPrecedence() {
        ChatHeaderViewModelFacts facts;
        facts.channel = QStringLiteral("whatsapp");
        facts.conversationType = QStringLiteral("support");
        facts.phone = QStringLiteral("+237600000009");
        facts.countryIso = QStringLiteral("SN");

        // The phone prefers the loaded partner; age, country and its name the page partner.
        PartnerData page = partnerNamed(QStringLiteral("Awa"));
        // Rival values differ on purpose, so the result tells which source won. For the country,
        // the loaded partner says CI, the page partner CM and the facts SN; CM has to come out,
        // with its name "Cameroun" from the same partner. For the age, 3J has to beat 9J.
        page.contactAgeLabel = QStringLiteral("3J");
        page.countryIso = QStringLiteral("CM");
        page.countryName = QStringLiteral("Cameroun");
        PartnerData loaded = partnerNamed(QStringLiteral("Awa Ndiaye"));
        loaded.phone = QStringLiteral("+237690000001");
        loaded.contactAgeLabel = QStringLiteral("9J");
        loaded.countryIso = QStringLiteral("CI");
        loaded.billRef = QStringLiteral("6M7201");
        ChatHeaderIdentityData id = resolveChatHeaderIdentity(loaded, page, facts);
        QCOMPARE(id.phone, std::optional<QString>(QStringLiteral("+237690000001")));
        QCOMPARE(id.contactAgeLabel, std::optional<QString>(QStringLiteral("3J")));
        QCOMPARE(id.countryIso, std::optional<QString>(QStringLiteral("CM")));
        QCOMPARE(id.countryName, std::optional<QString>(QStringLiteral("Cameroun")));
        QCOMPARE(id.invoiceRef, std::optional<QString>(QStringLiteral("6M7201")));
        QVERIFY(id.displayName && !id.displayName->isEmpty());
        QVERIFY(id.canCopyPhone);

        // The view model's phone only when neither partner has one.
        PartnerData bare = partnerNamed(QStringLiteral("Awa"));
        // The same bare partner stands in both places, so neither can supply a phone or country
        // and the values left in facts show through: the number ending in 0009 and SN.
        id = resolveChatHeaderIdentity(bare, bare, facts);
        QCOMPARE(id.phone, std::optional<QString>(QStringLiteral("+237600000009")));
        QCOMPARE(id.countryIso, std::optional<QString>(QStringLiteral("SN")));

        // The avatar: a loaded partner without member identity or member id and a page partner
        // with neither avatar nor member identity show none.
        PartnerData withAvatar = partnerNamed(QStringLiteral("Awa"));
        withAvatar.avatarUrl = QStringLiteral("https://cdn.example/a.png");
        // The picture's address alone is not enough. The next step changes nothing but the member
        // id on the same partner, and the avatar then appears, which ties the outcome to that one
        // field.
        QVERIFY(!resolveChatHeaderIdentity(withAvatar, bare, facts).avatarUrl);
        withAvatar.memberId = QStringLiteral("mem-1");
        QCOMPARE(resolveChatHeaderIdentity(withAvatar, bare, facts).avatarUrl,
                 std::optional<QString>(QStringLiteral("https://cdn.example/a.png")));
        QCOMPARE(resolveChatHeaderIdentity(withAvatar, bare, facts).memberId, std::optional<QString>(QStringLiteral("mem-1")));
        // The member id falls back to the view model's direct counterpart.
        facts.directCounterpartMemberId = QStringLiteral("mem-7");
        // The bare partner has no member id, so mem-7 can only come from the facts. They receive
        // it last, which keeps the avatar and mem-1 checks above free of this fallback.
        QCOMPARE(resolveChatHeaderIdentity(bare, bare, facts).memberId, std::optional<QString>(QStringLiteral("mem-7")));
    }

    // Inner runs of spaces are collapsed, beyond the trimming at the ends that the title table
    // covers. Passing the same partner twice keeps the question of which source wins out of this
    // case.
    void aNameWithRunsOfSpacesReadsWithOne() {
        ChatHeaderViewModelFacts facts;
        facts.channel = QStringLiteral("whatsapp");
        facts.conversationType = QStringLiteral("support");
        const PartnerData spaced = partnerNamed(QStringLiteral("Awa    Ndiaye"));
        QCOMPARE(resolveChatHeaderIdentity(spaced, spaced, facts).displayName,
                 std::optional<QString>(QStringLiteral("Awa Ndiaye")));
    }

    // The chips: the row's labels once each, catalog ids it knows, the sender badge first.
    void labels_data() {
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<QString>("labelsText");
        QTest::addColumn<QStringList>("labelIds");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("badgeHelp");
        QTest::addColumn<bool>("empty");
        const QString two = QStringLiteral(R"([{"id":"l1","name":"Commande","color":"#2F80ED"},{"id":"l2","name":"VIP","color":"#9B51E0"}])");
        // No row gives no chips and no empty chip either. The empty chip is reserved for a row
        // that exists but yields nothing to show, as with the unknown id below.
        QTest::newRow("no row") << false << QString() << QStringList() << QString() << QString() << QString() << QStringList()
                                << QString() << false;
        // The text gives l1 and l2, the ids give l2 and l3. The text's labels come first, l2 is
        // not repeated, and l3 takes its name from the catalog: Commande, VIP, Livraison.
        QTest::newRow("text and ids, once each") << true << two << QStringList{QStringLiteral("l2"), QStringLiteral("l3")}
                                                 << QString() << QString() << QString()
                                                 << QStringList{QStringLiteral("Commande"), QStringLiteral("VIP"),
                                                                QStringLiteral("Livraison")}
                                                 << QString() << false;
        // The catalog built in the test has no l9, so the id yields no chip rather than a nameless
        // one, and the empty chip takes its place.
        QTest::newRow("unknown ids only: empty chip") << true << QString() << QStringList{QStringLiteral("l9")} << QString()
                                                      << QString() << QString() << QStringList() << QString() << true;
        // The number and name are each trimmed, then joined with a bullet to form the badge's help
        // text. The badge counts as a chip, so the empty one stays off although the row has no
        // labels.
        QTest::newRow("sender badge with number and name") << true << QString() << QStringList() << QStringLiteral("qz3")
                                                           << QStringLiteral(" +237 699 ") << QStringLiteral(" Douala ")
                                                           << QStringList{QStringLiteral("WA3")}
                                                           << QStringLiteral("+237 699 • Douala") << false;
        // Without a number the help text is the name alone, with no leading bullet. The badge
        // stands before the row's own labels, which keep their order.
        QTest::newRow("sender badge with a name only") << true << two << QStringList() << QStringLiteral("WA3") << QString()
                                                       << QStringLiteral("Douala")
                                                       << QStringList{QStringLiteral("WA3"), QStringLiteral("Commande"),
                                                                      QStringLiteral("VIP")}
                                                       << QStringLiteral("Douala") << false;
    }
    void labels() {
        QFETCH(bool, hasRow);
        QFETCH(QString, labelsText);
        QFETCH(QStringList, labelIds);
        QFETCH(QString, sender);
        QFETCH(QString, number);
        QFETCH(QString, senderName);
        QFETCH(QStringList, names);
        QFETCH(QString, badgeHelp);
        QFETCH(bool, empty);
        // Leaves l1 out on purpose: "Commande" still has to appear, because a label in the row's
        // text brings its own name and colour. The entry for l2 adds a help text that the row's
        // text lacks, which the last loop looks for.
        ChatHeaderLabelLookup catalog;
        catalog.insert(QStringLiteral("l2"), LabelChipData{QStringLiteral("l2"), QStringLiteral("VIP"), QStringLiteral("#9B51E0"),
                                                          QStringLiteral("Client fidèle")});
        catalog.insert(QStringLiteral("l3"),
                       LabelChipData{QStringLiteral("l3"), QStringLiteral("Livraison"), QStringLiteral("#27AE60"), QString()});
        std::optional<ChatHeaderLabelRow> row;
        if (hasRow) {
            row = ChatHeaderLabelRow{};
            row->channel = QStringLiteral("whatsapp");
            row->labelsText = labelsText;
            row->labelIds = labelIds;
            row->senderProfileCode = sender;
            row->senderDisplayNumber = number;
            row->senderDisplayName = senderName;
        }
        const ChatHeaderLabelResolution resolution = resolveChatHeaderLabels(row, catalog);
        QStringList shown;
        for (const LabelChipData &chip : resolution.labels) shown.append(chip.name);
        // Comparing whole lists checks order and duplicates together. A failed QCOMPARE returns
        // from the slot, so the badge checks below read the first chip only after the list has
        // matched.
        QCOMPARE(shown, names);
        QCOMPARE(resolution.showEmptyChip, empty);
        if (!badgeHelp.isEmpty()) {
            QCOMPARE(resolution.labels.first().id, QStringLiteral("sender_profile_WA3"));
            QCOMPARE(resolution.labels.first().helpText, badgeHelp);
        }
        // A text chip takes its help text from the catalog.
        for (const LabelChipData &chip : resolution.labels)
            if (chip.id == QLatin1String("l2")) QCOMPARE(chip.helpText, QStringLiteral("Client fidèle"));
    }

    void labelChannels() {
        // Fills in the row's channel and leaves the other two arguments empty, so the answer can
        // only come from the row.
        const auto channel = [](const char *c) {
            ChatHeaderLabelRow row;
            row.channel = QString::fromLatin1(c);
            return chatHeaderLabelChannel(row, std::nullopt, QString());
        };
        QCOMPARE(channel("Visitor"), QStringLiteral("webvisitor"));
        // WhatsApp conversations share the label channel "members", while messenger keeps its own
        // name.
        QCOMPARE(channel("whatsapp"), QStringLiteral("members"));
        QCOMPARE(channel("messenger"), QStringLiteral("messenger"));
        // Without a row the last argument decides, and its mixed-case spelling has to reach the
        // same channel as the lowercase one above.
        QCOMPARE(chatHeaderLabelChannel(std::nullopt, std::nullopt, QStringLiteral("WhatsApp")), QStringLiteral("members"));
    }
};

// The .moc include that follows has to stay below the class: with Q_OBJECT in a .cpp file, moc's
// generated code needs the full class definition in view, and without it the test would not link.
KAVELIN_TEST(ChatPageRulesTest)
#include "chat_page_rules_test.moc"
