/*
 * Pins the rules behind owner rights, access, the owner badge, the selection checkbox and the
 * WhatsApp link. Qt Test runs a slot ending in _data first, then calls its namesake once per row,
 * where QFETCH picks values up by column name and type. The other slots build their input in
 * place, and most check both a granted and a refused case.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_models/chat_shared_contact.h"
#include "chat_rules/owner_checks.h"

#include <QTest>
#include <stdexcept>

using namespace kavelin::message;

class OwnerChecksTest final : public QObject {
    Q_OBJECT
private slots:
    // Only the server's word grants owner rights.
    void serverOwnerRights_data() {
        QTest::addColumn<bool>("fromServer");
        QTest::addColumn<bool>("isOwner");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("rights");
        // The flag is enough: the role here is only "member".
        QTest::newRow("owner flag") << true << true << "member" << true;
        // The role is enough too, whatever its case and with blanks around it.
        QTest::newRow("owner role") << true << false << " Owner " << true;
        QTest::newRow("agent") << true << false << "agent" << false;
        // Flag and role both say owner, yet a record that did not come from the server gets
        // nothing.
        QTest::newRow("made locally after a failure") << false << true << "owner" << false;
    }

    void serverOwnerRights() {
        QFETCH(bool, fromServer);
        QFETCH(bool, isOwner);
        QFETCH(QString, role);
        QFETCH(bool, rights);
        QCOMPARE(hasServerOwnerRights({.fromServer = fromServer, .isOwner = isOwner, .workspaceRole = role}), rights);
    }

    void accessFailsClosed() {
        QVERIFY(hasKavelinAccess([] { return true; }));
        QVERIFY(!hasKavelinAccess([] { return false; }));
        // A check that throws counts as a refusal; the exception must not reach the caller.
        QVERIFY(!hasKavelinAccess([]() -> bool { throw std::runtime_error("client not initialised"); }));
        QVERIFY(!hasKavelinAccess({}));
    }

    void ownerBadge_data() {
        QTest::addColumn<std::optional<QString>>("first");
        QTest::addColumn<std::optional<QString>>("second");
        QTest::addColumn<QString>("owner");
        QTest::addColumn<bool>("badge");
        const QString owner = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
        const std::optional<QString> none;
        QTest::newRow("second id with blanks") << none << std::optional(QStringLiteral(" %1 ").arg(owner)) << owner << true;
        QTest::newRow("first id with blanks") << std::optional(QStringLiteral("\t%1").arg(owner)) << none << owner << true;
        QTest::newRow("both absent") << none << none << owner << false;
        // Ids are trimmed but compared by exact case, so the upper-case form of the same id is
        // someone else.
        QTest::newRow("case matters") << std::optional(owner.toUpper()) << none << owner << false;
        QTest::newRow("someone else") << std::optional(QStringLiteral("m-2")) << std::optional(QStringLiteral("m-3")) << owner
                                      << false;
        // Blank ids trim to nothing, which would equal an unset owner; the badge must still stay
        // off.
        QTest::newRow("no owner configured") << std::optional(QStringLiteral("")) << std::optional(QStringLiteral("  "))
                                             << QString() << false;
    }

    void ownerBadge() {
        QFETCH(std::optional<QString>, first);
        QFETCH(std::optional<QString>, second);
        QFETCH(QString, owner);
        QFETCH(bool, badge);
        QCOMPARE(shouldShowOwnerBadge(first, second, owner), badge);
    }

    void selectionCheckbox() {
        QVERIFY(!messageSelectionCheckbox(nullptr));
        MessageActionCallbacks callbacks;
        int toggles = 0;
        callbacks.onToggleSelection = [&toggles] { ++toggles; };
        QVERIFY(!messageSelectionCheckbox(&callbacks)); // selection mode off: no room at all
        callbacks.selectionMode = true;
        callbacks.isSelected = true;
        const auto box = messageSelectionCheckbox(&callbacks);
        // QVERIFY leaves the slot on failure, so box is not dereferenced below when empty.
        QVERIFY(box);
        QVERIFY(box->checked);
        // QMargins takes left, top, right, bottom: 8 above and 6 to the right.
        QCOMPARE(box->insets, QMargins(0, 8, 6, 0));
    }

    void whatsappLink() {
        QCOMPARE(sharedContactWhatsappUri({.phone = QStringLiteral("+237 6 99 00 00 00"), .e164 = QStringLiteral("+237699000000")})
                     ->toString(),
                 QStringLiteral("https://wa.me/237699000000"));
        // A national number without its e164 form gives no link, as the country is unknown.
        QVERIFY(!sharedContactWhatsappUri({.phone = QStringLiteral("699 00 00 00")}));
    }
};

KAVELIN_TEST(OwnerChecksTest)
#include "owner_checks_test.moc"
