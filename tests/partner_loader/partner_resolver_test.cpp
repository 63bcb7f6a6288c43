#include "partner_standin.h"
#include "support/test_registry.h"

#include "partner_loader/partner_resolver.h"

#include <QTest>

using namespace kavelin::message;

class PartnerResolverTest final : public QObject {
    Q_OBJECT
private:
    PartnerStandin _fx;
    // Each call makes a new resolver, so nothing one of them has read can carry over to the next.
    std::unique_ptr<PartnerResolver> resolver() {
        return std::make_unique<PartnerResolver>(_fx.client.get(), [] { return PartnerStandin::today(); });
    }

private slots:
    void init() { QVERIFY(_fx.start()); }
    void cleanup() { _fx.stop(); }

    void lookups() {
        auto r = resolver();
        const PartnerConversationInfo members = await(r->loadConversation(QStringLiteral("c-mem")));
        QCOMPARE(members.memberIds, QStringList{QStringLiteral("mem-1")});
        QCOMPARE(members.pickCounterpart(), std::optional<QString>(QStringLiteral("mem-1")));
        // Another workspace's conversation answers no row.
        QCOMPARE(await(r->loadConversation(QStringLiteral("c-foreign"))), PartnerConversationInfo::empty());
        // No summary at all, rather than one with empty fields.
        QVERIFY(!await(r->fetchSupportSummary(QStringLiteral("c-foreign"))));

        // A two-letter country is the hint, never the name; a country name stays a name.
        const auto wa = await(r->fetchSupportSummary(QStringLiteral("c-wa")));
        QVERIFY(wa);
        QCOMPARE(wa->countryIso, std::optional<QString>(QStringLiteral("CM")));
        QCOMPARE(wa->countryName, std::nullopt);
        QCOMPARE(wa->phone, std::optional<QString>(QStringLiteral("+237690000001")));
        QCOMPARE(wa->displayName, QStringLiteral("Awa Ndiaye"));
        const auto web = await(r->fetchSupportSummary(QStringLiteral("c-web")));
        QCOMPARE(web->countryName, std::optional<QString>(QStringLiteral("Cameroun")));

        // A backend whose view lacks the rich columns: the reduced read answers.
        _fx.server->setTable(QStringLiteral("support_inbox_view_columns"),
                             Json::array({Json{{"name", "display_name"}}, Json{{"name", "phone"}}, Json{{"name", "avatar_url"}},
                                          Json{{"name", "country_iso"}}, Json{{"name", "country"}},
                                          Json{{"name", "requester_member_id"}}, Json{{"name", "external_contact_id"}},
                                          Json{{"name", "is_blocked"}}, Json{{"name", "blocked_at"}},
                                          Json{{"name", "blocked_reason"}}, Json{{"name", "channel"}}}),
                             QStringLiteral("chat"), {QStringLiteral("name")});
        const auto reduced = await(r->fetchSupportSummary(QStringLiteral("c-wa")));
        QVERIFY(reduced);
        QCOMPARE(reduced->externalContactId, std::optional<QString>(QStringLiteral("ext-1")));
        int summaryReads = 0;
        // The bool adds 0 or 1, so this counts the paths that name the view.
        for (const QString &path : _fx.paths()) summaryReads += path.contains(QLatin1String("support_inbox_conversations_v1"));
        QVERIFY(summaryReads >= 4);

        // Contact then profile; a profile alone still resolves, with no blocked facts.
        const auto contact = await(r->fetchExternalContact(QStringLiteral("ext-1")));
        QVERIFY(contact);
        QCOMPARE(contact->name, QStringLiteral("Awa Ndiaye"));
        QCOMPARE(contact->billRef, std::optional<QString>(QStringLiteral("KV4101")));
        QCOMPARE(contact->countryName, std::optional<QString>(QStringLiteral("Cameroun")));
        const auto profileOnly = await(r->fetchExternalContact(QStringLiteral("ext-3")));
        QVERIFY(profileOnly);
        QCOMPARE(profileOnly->name, QStringLiteral("Paul Eto"));
        // The flag is set to false and not left unset, so a caller can't tell from it that the
        // contact row was absent.
        QCOMPARE(profileOnly->isBlocked, std::optional<bool>(false));
        QVERIFY(!await(r->fetchExternalContact(QStringLiteral("ext-404"))));

        // Members: the full name, the owner's name (then no reference), "Membre" without a name.
        const auto jean = await(r->fetchMember(QStringLiteral("mem-1")));
        QCOMPARE(jean->name, QStringLiteral("Jean Mba"));
        QCOMPARE(jean->billRef, std::optional<QString>(QStringLiteral("KV900")));
        // The time of day is kept: partner_rules_test gets this same instant from a declared 1
        // March and a creation at 04:00 on the following day.
        QCOMPARE(jean->memberSince, Instant::parseIso8601(QStringLiteral("2024-03-02T04:00:00Z")));
        const auto owned = await(r->fetchMember(QStringLiteral("mem-9")));
        QCOMPARE(owned->name, QStringLiteral("Cabinet Owono"));
        QCOMPARE(owned->billRef, std::nullopt);
        QCOMPARE(await(r->fetchMember(QStringLiteral("mem-2")))->name, QStringLiteral("Membre"));

        // Billing by reference: the member first, else the billing table ("N/A" without products).
        QCOMPARE(await(r->fetchMemberMetaByBill(QStringLiteral("KV900"))).billRef, std::optional<QString>(QStringLiteral("KV900")));
        // KV777 belongs to no member here, so its facts come from the billing table; a later case
        // relies on this row having a start date.
        const PartnerBillingFacts bill = await(r->fetchMemberMetaByBill(QStringLiteral("KV777")));
        QCOMPARE(bill.productLabel, std::optional<QString>(QStringLiteral("N/A")));
        QVERIFY(bill.memberSince);
        // An unknown reference gives facts with unset fields and does not throw.
        QCOMPARE(await(r->fetchMemberMetaByBill(QStringLiteral("ZZ1"))).memberSince, std::nullopt);
        const PartnerBillingFacts invoice = await(r->fetchSupportInvoice(QStringLiteral("+237690000001")));
        // The phone is that of c-wa, yet the next case expects 6M7201 for this customer: an
        // invoice found by phone does not win by itself.
        QCOMPARE(invoice.billRef, std::optional<QString>(QStringLiteral("6M7000")));
        // A blank phone gives no reference rather than somebody's invoice.
        QVERIFY(await(r->fetchSupportInvoice(QStringLiteral(" "))).billRef == std::nullopt);
    }

    // The WhatsApp customer: the contact's start (1 Sep) and reference hold against an older
    // invoice; a later invoice replaces both.
    void aSupportCustomerGetsTheSubscriptionOfItsLatestStart() {
        auto r = resolver();
        PartnerData partner = await(r->fetch(QStringLiteral("c-wa")));
        QCOMPARE(partner.name, QStringLiteral("Awa Ndiaye"));
        QCOMPARE(partner.billRef, std::optional<QString>(QStringLiteral("6M7201")));
        // The label tells what is left of the six months, not the time gone by: partner_rules_test
        // gets the same 3M for a start on 1 September seen from 16 December.
        QCOMPARE(partner.accompanimentLabel, std::optional<QString>(QStringLiteral("3M")));
        QCOMPARE(partner.memberStatus, std::optional<QString>(QStringLiteral("active")));
        QCOMPARE(partner.provider, std::optional<QString>(QStringLiteral("whatsapp")));

        _fx.addLaterInvoice();
        // The same resolver is used again, so this also shows that a fetch reads the rows anew
        // instead of keeping its first answer.
        partner = await(r->fetch(QStringLiteral("c-wa")));
        QCOMPARE(partner.billRef, std::optional<QString>(QStringLiteral("6M7500")));
        // The label moves together with the reference, from 3M to 5M, so both follow the same
        // start.
        QCOMPARE(partner.accompanimentLabel, std::optional<QString>(QStringLiteral("5M")));
    }

    void membersAndVisitorsResolve() {
        auto r = resolver();
        const PartnerData member = await(r->fetch(QStringLiteral("c-mem")));
        QCOMPARE(member.name, QStringLiteral("Jean Mba"));
        // The header shows presence only when this id is set, so a member must not lose it in the
        // merge.
        QCOMPARE(member.memberId, std::optional<QString>(QStringLiteral("mem-1")));
        QCOMPARE(member.billRef, std::optional<QString>(QStringLiteral("KV900")));
        const PartnerData visitor = await(r->fetch(QStringLiteral("c-web")));
        QCOMPARE(visitor.name, QStringLiteral("Paul Eto"));
        // Nothing known: the channel's fallback name.
        const PartnerData foreign = await(r->fetch(QStringLiteral("c-foreign")));
        QCOMPARE(foreign.name, QStringLiteral("Contact"));
    }

    // A reference read from a name is shown but never looked up in the billing tables.
    void aReferenceFromANameDrivesNoBillingRead() {
        // Forgets the requests made so far, so the empty list checked below speaks for
        // enrichPartner alone.
        _fx.server->clearRequests();
        PartnerData named;
        // One name carries both: "(KV777)" gives the reference and stays in the name, "[actif]"
        // gives the status and is cut from it.
        named.name = QStringLiteral("(KV777) Jean Dupont [actif]");
        PartnerConversationInfo info;
        info.channel = QStringLiteral("members");
        // The temporary resolver lives to the end of the full expression, so it outlasts the
        // await.
        const PartnerData partner = await(resolver()->enrichPartner(named, info, std::nullopt));
        QCOMPARE(partner.billRef, std::optional<QString>(QStringLiteral("KV777")));
        QCOMPARE(partner.memberStatus, std::optional<QString>(QStringLiteral("actif")));
        QCOMPARE(partner.memberSince, std::nullopt); // the billing row of KV777 was not read
        QCOMPARE(partner.name, QStringLiteral("(KV777) Jean Dupont"));
        QVERIFY2(_fx.paths().isEmpty(), qPrintable(_fx.paths().join(QLatin1Char(' '))));
        // The same reference from a billing column is looked up.
        named.billRef = QStringLiteral("KV777");
        // Now the reference counts as coming from a column. The value is the same as before, so
        // the flag alone decides whether the billing row is read and memberSince gets set.
        named.billRefFromName = false;
        QVERIFY(await(resolver()->enrichPartner(named, info, std::nullopt)).memberSince);
    }

    // A read that never answers ends at 4 s; the resolution goes on without it.
    void aHungReadEndsAtFourSeconds() {
        _fx.server->onRpc(QStringLiteral("quarnel_last_invoice_with_prefix_v1"),
                          [](const standin::Request &) { return standin::Response::held(); });
        auto r = resolver();
        std::optional<PartnerData> partner;
        // Starts the fetch without waiting for it. The closure is gone after this statement while
        // the coroutine is still running, so the lambda captures nothing: its parameters are
        // copied into the coroutine frame, where captures would dangle.
        [](PartnerResolver *r, std::optional<PartnerData> *out) -> Task<void> {
            *out = co_await r->fetch(QStringLiteral("c-wa"));
        }(r.get(), &partner);
        // Waits until the held read has reached the server, so that its limit is already running
        // when the clock moves.
        QVERIFY(spinUntil([&] {
            for (const QString &path : _fx.paths())
                if (path.contains(QLatin1String("quarnel_last_invoice"))) return true;
            return false;
        }));
        QVERIFY(!partner);
        // One millisecond short of the limit; the next advance of 2,000 microseconds ends one
        // millisecond past it.
        _fx.clock->advance(PartnerResolver::kReadTimeoutMicros - 1000);
        // Gives a limit that ended too early the chance to act, without which the check below
        // would prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(!partner);
        _fx.clock->advance(2000);
        QVERIFY(spinUntil([&] { return partner.has_value(); }));
        // The reference does not depend on the invoice read, so it is the same as in a fetch where
        // that read answers.
        QCOMPARE(partner->billRef, std::optional<QString>(QStringLiteral("6M7201")));
    }

    // The backend client goes while a read of the resolution waits: the reads after it read
    // nothing (they used to call the destroyed client) and the resolution still ends.
    void aResolutionOutlivingItsClientReadsNothingMore() {
        // This read is in the middle of the resolution, so others would still follow it once it
        // ends.
        _fx.server->onRpc(QStringLiteral("support_external_contact_lookup_v1"),
                          [](const standin::Request &) { return standin::Response::held(); }, QStringLiteral("chat"));
        auto r = resolver();
        std::optional<PartnerData> partner;
        // Unlike the case above, the coroutine owns the resolver through its shared pointer, so
        // the resolver lasts until the fetch ends. r is empty after this statement.
        [](std::shared_ptr<PartnerResolver> r, std::optional<PartnerData> *out) -> Task<void> {
            *out = co_await r->fetch(QStringLiteral("c-wa"));
        }(std::shared_ptr<PartnerResolver>(std::move(r)), &partner);
        QVERIFY(spinUntil([&] {
            for (const QString &path : _fx.paths())
                if (path.contains(QLatin1String("support_external_contact_lookup_v1"))) return true;
            return false;
        }));
        // Taken while the client still exists, after the held read was logged; any read that
        // reaches the server later would raise the number.
        const qsizetype before = _fx.paths().size();
        _fx.client.reset();
        // Each pass moves the clock by a full limit, so waits that follow one another all end and
        // the case need not know how many there are.
        QVERIFY(spinUntil([&] {
            if (partner) return true;
            _fx.clock->advance(PartnerResolver::kReadTimeoutMicros);
            return false;
        }));
        QCOMPARE(_fx.paths().size(), before);
    }
};

KAVELIN_TEST(PartnerResolverTest)
#include "partner_resolver_test.moc"
