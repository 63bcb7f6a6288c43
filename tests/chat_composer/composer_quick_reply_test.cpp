/*
 * Drives a real composer lookup through a ComposerHarness whose config points at the client of the
 * shared _fx server. The outcome is read from three places: the composer state, the sends and
 * notices recorded by the harness, and the requests received by the server. A slot that needs a
 * composer builds its own harness, so drafts, notices and sends don't leak between slots. The
 * server must be started and signed in before that harness starts, because the config borrows its
 * client. Within a slot the recorded requests add up, so the checks depend on the order of the
 * calls.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"
#include "composer/composer_quick_reply_lookup.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>
#include <QUrlQuery>

using namespace kavelin::message;

namespace {

Json qrRow(const char *text) { return json::readOrThrow(QByteArray(text)); }

// Order and duplicates are kept, so comparing against a list of ids also checks how many rows came
// back and in which order.
QStringList qrIds(const QuickReplyRows &rows) {
    QStringList result;
    for (const Json &r : rows) result << json::string(r["id"]);
    return result;
}

// Rebuilds the id of a seeded reply from the workspace id: its first 8 characters, then "-00" plus
// the suffix, then "-4000-8000-", then its last 12 characters. With "02" the second group is
// "0002" and the total is 8 + 5 + 11 + 12 = 36, the length of a UUID. The suffix must therefore be
// two characters.
QString wsReply(const char *suffix) {
    const QString workspace = QString::fromLatin1(QuickReplyStandin::kWorkspace);
    return workspace.left(8) + QStringLiteral("-00") + QString::fromLatin1(suffix) + QStringLiteral("-4000-8000-") +
           workspace.right(12);
}

} // namespace

// The lookup against the stand-in: the search function, its shortcut fallback on the view, the
// cache per actor and workspace; then insertion and dispatch.
class ComposerQuickReplyTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each slot. A failed QVERIFY returns at once, so no sign-in is tried
    // on a server that did not start, and the slot itself is skipped.
    void init() {
        QVERIFY(_fx.start());
        _fx.signIn();
    }
    // Runs after the slot has returned, when its local harness is already destroyed, so no
    // composer still points at the client being stopped.
    void cleanup() { _fx.stop(); }

    void helpers() {
        // The backslash is escaped along with the two LIKE wildcards: 50%_off\x becomes
        // 50\%\_off\\x. Otherwise a typed backslash would change the meaning of the character
        // after it.
        QCOMPARE(escapeLikePattern(QStringLiteral("50%_off\\x")), QStringLiteral("50\\%\\_off\\\\x"));
        // Five rows shrink to three. The ids "1" and " 1 " are equal once trimmed. Rows without an
        // id are compared by shortcut and audience, where "//Prix" for whatsapp and "prix" for
        // messenger coincide, while "prix" for members stays apart.
        const QuickReplyRows rows{qrRow(R"({"id": "1", "shortcut": "a", "channel": "visitors"})"),
                                  qrRow(R"({"id": " 1 ", "shortcut": "b"})"),
                                  qrRow("{\"shortcut\": \"//Prix\", \"channel\": \"whatsapp\"}"),
                                  qrRow(R"({"shortcut": "prix", "channel": "messenger", "content": "second"})"),
                                  qrRow(R"({"shortcut": "prix", "channel": "members"})")};
        const QuickReplyRows kept = dedupeQuickReplyRows(rows);
        QCOMPARE(kept.size(), 3);
        // The first of two equal rows wins, with its shortcut left as written: normalising serves
        // the comparison only.
        QCOMPARE(json::string(kept[1]["shortcut"]), QStringLiteral("//Prix"));
        // A number is not a row and an inactive row is dropped, so one of the three remains: a row
        // without is_active counts as active.
        QCOMPARE(coerceQuickReplyRows(Json::array({Json(1), qrRow(R"({"is_active": false})"), qrRow("{}")})).size(), 1);
        // Input that isn't a list gives an empty result instead of an error.
        QVERIFY(coerceQuickReplyRows(Json("pas une liste")).isEmpty());
    }

    // Typed "/" search through the backend: the audience's replies whose title starts with the
    // query, written to the cache of this actor and workspace.
    void backendSearchFillsTheCachePerActor() {
        ComposerHarness h;
        auto c = backendConfig(h);
        h.start(std::move(c));
        h.type(QStringLiteral("/ta"));
        // The search waits for a pause in typing. Moving the harness clock by 220 ms triggers it
        // without real waiting; the HTTP answer still needs the wait that follows.
        h.clock.advance(millis(220));
        QVERIFY(QuickReplyStandin::waitFor([&]() { return !h.state().quickRepliesLoading; }));
        QCOMPARE(h.state().quickReplies.size(), 1);
        QCOMPARE(h.state().quickReplies[0].shortcut(), QStringLiteral("tarifs"));
        const auto rpc = _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/search_quick_replies_v1"));
        QCOMPARE(rpc.size(), 1);
        // The typed "/ta" is sent as "ta", and the conversation channel "whatsapp" from
        // backendConfig is sent as the audience "visitors".
        const Json params = *rpc[0].json();
        QCOMPARE(json::string(params["p_channel"]), QStringLiteral("visitors"));
        QCOMPARE(json::string(params["p_query"]), QStringLiteral("ta"));
        QCOMPARE(params["p_limit"].get<int>(), 500);
        QCOMPARE(qrIds(*h.composer->support().quickRepliesCache().getCached()), (QStringList{wsReply("02")}));

        // Another actor, same store: nothing of the first one is read.
        h.actorKey = QStringLiteral("uid:agent-2|role:member");
        QCOMPARE(h.composer->support().quickRepliesCache().getCached(), std::nullopt);
        // Nobody known (a client not ready yet): nothing is read nor kept, as every such actor
        // would share it.
        h.actorKey = QStringLiteral("anon|role:member");
        QCOMPARE(h.composer->support().quickRepliesCache().getCached(), std::nullopt);
        h.composer->support().quickRepliesCache().setCached({Json{{"id", "anonyme"}}});
        // Reads the store behind the cache. getCached already answers nothing for this actor, so
        // it could not tell a write that was dropped from one that was kept but hidden.
        QCOMPARE(h.store->read(QuickRepliesCache::scopeFor(h.actorKey, QStringLiteral("ws-1"))), std::nullopt);
        // Signing out clears every scope.
        h.actorKey = QStringLiteral("uid:agent-1|role:member");
        // Shows the entry is still there just before the sign-out; without this the last check
        // could pass on a cache that was already empty.
        QVERIFY(h.composer->support().quickRepliesCache().getCached().has_value());
        await(_fx.client->auth().signOut());
        QCOMPARE(h.composer->support().quickRepliesCache().getCached(), std::nullopt);
    }

    // No active row from the function: the shortcut is looked up on the view with an escaped
    // prefix pattern, with and without its slash.
    void shortcutFallbackEscapesTheQuery() {
        _fx.server->onRpc(QStringLiteral("search_quick_replies_v1"), [](const standin::Request &) {
            // One inactive row rather than an empty list: it is filtered out on arrival, and what
            // is left must count as no result for the fallback to run.
            return standin::Response::json(Json::array({Json{{"id", "x"}, {"shortcut", "50%_off"}, {"is_active", false}}}));
        });
        ComposerHarness h;
        h.start(backendConfig(h));
        const auto rows = await(h.composer->fetchRemoteQuickReplies(QStringLiteral("50%_off*"), QStringLiteral("visitors")));
        QVERIFY(rows.has_value());
        // The view answered without a match, so the result is an empty list. A nullopt would mean
        // that the lookup failed, as at the end of failingFunctionFallsBackToTheCache.
        QVERIFY(rows->isEmpty());
        const auto reads = _fx.server->requestsTo(QStringLiteral("/rest/v1/quick_replies_with_media_v1"));
        QCOMPARE(reads.size(), 2);
        // PostgREST reads "*" in a pattern as "%", so a star typed by the user can't pass through
        // as it is. It becomes "_", which matches one character, and the only real wildcard left
        // is the final "*" of the prefix search.
        QCOMPARE(reads[0].queryValue(QStringLiteral("shortcut")), QStringLiteral("ilike.50\\%\\_off_*"));
        QCOMPARE(reads[1].queryValue(QStringLiteral("shortcut")), QStringLiteral("ilike./50\\%\\_off_*"));
        // The value travels encoded: "&", "=" and "#" stay inside the one filter.
        await(h.composer->fetchRemoteQuickReplies(QStringLiteral("a&b=c#d"), QStringLiteral("visitors")));
        const auto more = _fx.server->requestsTo(QStringLiteral("/rest/v1/quick_replies_with_media_v1"));
        // The two reads of the first query are still recorded, so the second query's plain and
        // slashed reads sit at positions 2 and 3.
        QCOMPARE(more.size(), 4);
        QCOMPARE(more[2].queryValue(QStringLiteral("shortcut")), QStringLiteral("ilike.a&b=c#d*"));
        // Had "&" travelled unencoded, "b=c" would have become a parameter of its own. An empty
        // value for "b" shows that it did not.
        QCOMPARE(more[2].queryValue(QStringLiteral("b")), QString());
    }

    void shortcutFallbackFindsBySlashPrefix() {
        Json rows = _fx.server->tableRows(QStringLiteral("quick_replies"), QStringLiteral("chat"));
        // The stored shortcut carries its slash, so the pattern "promo*" misses it and only
        // "/promo*" finds it. Its channel "all" must also be accepted for a visitors lookup.
        rows.push_back(Json{{"id", "7f0c2f64-3b7e-4a59-9c39-000000000777"}, {"workspace_id", QuickReplyStandin::kWorkspace},
                            {"shortcut", "/promo"}, {"title", "Promo"}, {"content", "Offre"}, {"channel", "all"}});
        _fx.server->setTable(QStringLiteral("quick_replies"), rows, QStringLiteral("chat"));
        _fx.server->onRpc(QStringLiteral("search_quick_replies_v1"),
                          [](const standin::Request &) { return standin::Response::json(Json::array()); });
        ComposerHarness h;
        h.start(backendConfig(h));
        const auto found = await(h.composer->fetchRemoteQuickReplies(QStringLiteral("promo"), QStringLiteral("visitors")));
        QCOMPARE(qrIds(*found), (QStringList{QStringLiteral("7f0c2f64-3b7e-4a59-9c39-000000000777")}));
    }

    // The function fails: the shortcut candidates, else the cached rows of this actor.
    void failingFunctionFallsBackToTheCache() {
        ComposerHarness h;
        h.start(backendConfig(h));
        // Only c1 can answer "zè" for visitors. c2 has a matching title but belongs to members,
        // and the title of c3 starts differently. The shortcuts begin with "zz", so the match has
        // to come from the title, ignoring case.
        h.composer->support().quickRepliesCache().setCached(
            {qrRow(R"({"id": "c1", "shortcut": "zz-cache", "title": "Zèbre", "channel": "visitors"})"),
             qrRow(R"({"id": "c2", "shortcut": "zz-membre", "title": "Zèbre équipe", "channel": "members"})"),
             qrRow(R"({"id": "c3", "shortcut": "autre", "title": "Autre", "channel": "all"})")});
        _fx.server->onRpc(QStringLiteral("search_quick_replies_v1"), [](const standin::Request &) {
            return standin::Response::postgrestError(500, QStringLiteral("XX000"), QStringLiteral("boom"));
        });
        LogCapture log;
        const auto rows = await(h.composer->fetchRemoteQuickReplies(QStringLiteral("zè"), QStringLiteral("visitors")));
        QCOMPARE(qrIds(*rows), (QStringList{QStringLiteral("c1")}));
        QVERIFY(log.contains(QStringLiteral("[ChatInputBar] search_quick_replies_v1 failed: ")));
        // The same failure with an empty store: no candidates and no cached rows, so the caller
        // gets nullopt and can tell this from a search without matches.
        h.store->clearAll();
        QCOMPARE(await(h.composer->fetchRemoteQuickReplies(QStringLiteral("zè"), QStringLiteral("visitors"))), std::nullopt);
    }

    void pickBest() {
        ComposerHarness h;
        // The channel decides which audience ranks first; on whatsapp that is visitors.
        h.start(h.config(QStringLiteral("whatsapp")));
        const auto s = [](const char *text) { return QuickReplySuggestion::fromMap(json::readOrThrow(QByteArray(text))); };
        const auto best = [&](QList<QuickReplySuggestion> list) {
            const auto picked = h.composer->pickBestExactQuickReply(list, QStringLiteral("prix"));
            return picked ? picked->id() : QStringLiteral("-");
        };
        // Audience is compared before sort order: the visitors reply wins with 1 against 99 for
        // "all". Its shortcut "/Prix" still counts as an exact match for "prix".
        QCOMPARE(best({s(R"({"id": "a", "shortcut": "prix", "channel": "all", "sort_order": 99})"),
                       s(R"({"id": "v", "shortcut": "/Prix", "channel": "visitors", "sort_order": 1})")}),
                 QStringLiteral("v"));
        // Within the same audience the larger sort_order wins, here 5 over 1.
        QCOMPARE(best({s(R"({"id": "1", "shortcut": "prix", "sort_order": 1})"), s(R"({"id": "2", "shortcut": "prix", "sort_order": 5})")}),
                 QStringLiteral("2"));
        // With no sort order to separate them, the most recent use wins, and a reply that was
        // never used ranks behind the used ones.
        QCOMPARE(best({s(R"({"id": "never", "shortcut": "prix"})"),
                       s(R"({"id": "old", "shortcut": "prix", "last_used_at": "2025-01-01T00:00:00Z"})"),
                       s(R"({"id": "new", "shortcut": "prix", "last_used_at": "2026-01-01T00:00:00Z"})")}),
                 QStringLiteral("new"));
        // Neither candidate qualifies: one is for members only, the other merely begins with
        // "prix".
        QCOMPARE(best({s(R"({"id": "m", "shortcut": "prix", "channel": "members"})"), s(R"({"id": "p", "shortcut": "prixfixe"})")}),
                 QStringLiteral("-"));
    }

    // Selecting replaces the token with the content; its media wait with the draft.
    void selectionInsertsAtTheToken() {
        ComposerHarness h;
        h.start(backendConfig(h, true));
        // "Bonjour " takes positions 0 to 7, so the slash is at 8 and the caret at 12 stands right
        // after "/sal". Those four characters are replaced by twelve, which puts the caret at 8 +
        // 12 = 20.
        h.typeWithCaret(QStringLiteral("Bonjour /sal merci"), 12);
        QCOMPARE(h.state().slashStart, std::optional<int>(8));
        const auto reply = QuickReplySuggestion::fromMap(qrRow(R"({"id": "7f0c2f64-0006-4000-8000-1d6a5b0a0001", "shortcut": "sal",
            "content": "Salut à vous", "media": [{"url": "a.jpg", "type": "image"}]})"));
        await(h.composer->selectQuickReply(reply));
        QCOMPARE(h.text.text(), QStringLiteral("Bonjour Salut à vous merci"));
        QCOMPARE(h.text.value().selectionBase, 20);
        QCOMPARE(h.state().pendingQuickReplyMedia.size(), 1);
        // The use is reported apart from the insertion and may arrive later, so the test waits for
        // it. Asking for exactly one request also catches a double report.
        QVERIFY(QuickReplyStandin::waitFor(
            [&]() { return _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/quick_reply_used_v1")).size() == 1; }));
        // Without a token start the insertion starts a shortcut's length before the caret.
        h.state().slashStart.reset();
        h.typeWithCaret(QStringLiteral("0123456789abc"), 10);
        // Typing looks for a token again, so the start is cleared once more after the text is set.
        h.state().slashStart.reset();
        await(h.composer->selectQuickReply(QuickReplySuggestion::fromMap(qrRow(R"({"shortcut": "abc", "content": "X"})"))));
        // The length includes the slash: "/abc" is 4, so the replaced range starts at 10 - 4 = 6
        // and "6789" disappears. The "abc" after the caret is untouched.
        QCOMPARE(h.text.text(), QStringLiteral("012345X") + QStringLiteral("abc"));
    }

    void refusedInsertKeepsTheDraft() {
        ComposerHarness h;
        auto c = h.config();
        // The guard is asked before the text is touched, so a refusal leaves even the "/sal" token
        // in place.
        c.beforeQuickReplyInsert = []() -> Task<bool> { co_return false; };
        h.start(std::move(c));
        h.type(QStringLiteral("/sal"));
        await(h.composer->selectQuickReply(QuickReplySuggestion::fromMap(qrRow(R"({"shortcut": "sal", "content": "Salut"})"))));
        QCOMPARE(h.text.text(), QStringLiteral("/sal"));
    }

    // Dispatch by shortcut: found by its shortcut even when its title does not match, sent at
    // once from a placeholder draft, which is then cleared.
    void dispatchSendsFromAPlaceholderDraft() {
        ComposerHarness h;
        h.start(backendConfig(h, true));
        // A lone slash counts as a placeholder and may be overwritten. Real text such as "bonjour"
        // blocks the dispatch, as dispatchRefusals shows.
        h.type(QStringLiteral("/"));
        LogCapture log;
        QVERIFY(await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("/RDV"))));
        QCOMPARE(h.sends.size(), 1);
        QVERIFY(h.sends[0].text.startsWith(QStringLiteral("Pouvez-vous nous indiquer")));
        QCOMPARE(h.sends[0].type, QStringLiteral("text"));
        QCOMPARE(h.text.text(), QString());
        QVERIFY(log.contains(QStringLiteral("[QuickSendDispatch] normalizedShortcut=rdv preferredChannel=visitors "
                                            "lookupChannels=visitors,members,all")));
        QVERIFY(QuickReplyStandin::waitFor(
            [&]() { return _fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/quick_reply_used_v1")).size() == 1; }));
        const Json used = *_fx.server->requestsTo(QStringLiteral("/rest/v1/rpc/quick_reply_used_v1"))[0].json();
        QCOMPARE(json::string(used["p_quick_reply_id"]), wsReply("09"));
    }

    void dispatchWithMediaTakesTheMediaType() {
        ComposerHarness h;
        h.start(backendConfig(h));
        QVERIFY(await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("catalogue"))));
        // The send type comes from the reply's media instead of the default "text", and the media
        // go out in the same call.
        QCOMPARE(h.sends[0].type, QStringLiteral("image"));
        QCOMPARE(json::string(h.sends[0].media[0]["path"]), QStringLiteral("quick_replies/catalogue-mars.jpg"));
    }

    void dispatchRefusals() {
        ComposerHarness h;
        h.start(backendConfig(h));
        // An unfinished draft stops the dispatch with a notice and stays as it was, because a
        // successful dispatch would have cleared it.
        h.type(QStringLiteral("bonjour"));
        QVERIFY(!await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("tarifs"))));
        QCOMPARE(h.notices.last(), QStringLiteral("Terminez ou effacez le brouillon avant cet envoi rapide."));
        QCOMPARE(h.text.text(), QStringLiteral("bonjour"));
        // The draft is emptied so that the refusals below come from the lookup and not from the
        // draft check above.
        h.type(QString());
        QVERIFY(!await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("inconnu"))));
        QCOMPARE(h.notices.last(), QStringLiteral("Réponse rapide /inconnu introuvable."));
        // Switched off in the workspace: never sent.
        QVERIFY(!await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("promo-noel"))));
        // The support shortcut needs its commerce tool.
        QVERIFY(!await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("whatsappsupport"))));
        QVERIFY(h.sends.isEmpty());
    }

    // The user types while the lookup runs: nothing is sent, no notice.
    void typingDuringTheLookupCancelsSilently() {
        ComposerHarness h;
        h.start(backendConfig(h));
        // The task runs up to its first wait when called, so the draft check has already passed on
        // an empty field when "J" is typed.
        auto dispatch = h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("tarifs"));
        h.type(QStringLiteral("J"));
        QVERIFY(!await(std::move(dispatch)));
        QVERIFY(h.sends.isEmpty());
        // The absence of a notice separates this case from a draft that was there before the
        // dispatch, which does get one.
        QVERIFY(h.notices.isEmpty());
        QCOMPARE(h.text.text(), QStringLiteral("J"));
    }

    void failingDispatchSendNotifies() {
        ComposerHarness h;
        auto c = backendConfig(h);
        // A host error during a dispatch ends as a notice and a false result, and the lock is
        // released so that the user can try again.
        c.onSend = [](QString, QString, QList<Json>) -> Task<bool> {
            throw std::runtime_error("envoi impossible");
            co_return true;
        };
        h.start(std::move(c));
        QVERIFY(!await(h.composer->dispatchQuickReplyShortcutNow(QStringLiteral("merci"))));
        QCOMPARE(h.notices.last(), QStringLiteral("Impossible d’envoyer la réponse rapide /merci."));
        QVERIFY(!h.state().sendLocked);
    }

    // Another account of the same machine is never offered the first one's replies.
    void anotherAccountSeesItsOwnWorkspace() {
        await(_fx.client->auth().signOut());
        _fx.signIn("autre@kavelin.test");
        ComposerHarness h;
        // The harness keeps its actor key apart from the client's session, so both have to be
        // switched to the second account.
        h.actorKey = QStringLiteral("uid:agent-2|role:member");
        h.start(backendConfig(h));
        // An empty query on "all" is the widest lookup, which gives rows of the first workspace
        // the best chance to show up.
        const auto rows = await(h.composer->fetchRemoteQuickReplies(QString(), QStringLiteral("all")));
        // Without this, the loop below would pass on an empty list.
        QVERIFY(!rows->isEmpty());
        // Replies seeded for the first workspace end with its last 12 characters, as in wsReply,
        // so that suffix is enough to recognise them.
        for (const Json &r : *rows) QVERIFY(!json::string(r["id"]).endsWith(QString::fromLatin1(QuickReplyStandin::kWorkspace).right(12)));
    }

private:
    // The config holds a plain pointer to the client owned by _fx, so call this only after init
    // and drop the harness before cleanup. Reporting uses is off by default and turned on by the
    // slots that count those reports.
    ChatInputBarConfig backendConfig(ComposerHarness &h, bool markUsed = false) {
        auto c = h.config(QStringLiteral("whatsapp"));
        c.backend = _fx.client.get();
        c.markQuickReplyUsed = markUsed;
        return c;
    }

    QuickReplyStandin _fx;
};

// The class has Q_OBJECT and lives in a .cpp file, so the generated .moc has to be included here,
// after the class definition.
KAVELIN_TEST(ComposerQuickReplyTest)
#include "composer_quick_reply_test.moc"
