#include "media_fixture.h"
#include "support/loopback_wait.h"
#include "support/test_registry.h"

#include "form_reference_dialog/form_reference_dialog.h"
#include "form_reference_dialog/form_reference_dialog_controller.h"
#include "form_reference_dialog/form_reference_image_stage.h"
#include "form_reference_dialog/form_reference_popup.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "plugin_api/clipboard_text.h"
#include "app_services/current_route_service.h"
#include "standin/rpc/form_reference_rpcs.h"
#include "standin/seed_workspace.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/navigator.h"
#include "ui/overlay_host.h"

#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace form_reference_dialog_test {

const QString kChat = QStringLiteral("chat");
const QString kMessage = QStringLiteral("c0a80001-6a11-4000-8000-0000000000f1");
// The full code of a seeded form. Tests derive variants from it: upper case, a first part of 7
// characters that is too short, and a cut to 12 characters that counts as an edit.
const QString kCode = QStringLiteral("3fa94c0e7b21d8a65c10");

// Encodes a plain picture as a data URL, so a test gets a loadable image without storage or
// network. The size matters to the zoom tests, the colour only to the renders.
QString pngDataUrl(QSize size, QColor color = QColor(0x30, 0x80, 0xc0)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save needs a device that is open for writing; the PNG then lands directly in the
    // byte array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// Keeps the copied text in memory, so a test can read it back and the system clipboard stays
// untouched.
class RecordingClipboard final : public ClipboardText {
public:
    QString text() const override { return _text; }
    void setText(const QString &text) override { _text = text; }

private:
    QString _text;
};

// The seeded workspace's agent and one image message of theirs (a data picture), the forms
// functions of the stand-in, a clipboard.
struct DialogBackend {
    MediaBackend backend;
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    QList<QUrl> launched;
    // Read at the moment a link is launched, so a test may change it after the controller has been
    // built.
    bool launcherAccepts = true;

    // Seeds the tables first and clears the request log last, so counts in the tests start at
    // zero.
    DialogBackend() {
        standin::StandinServer &server = *backend.server;
        const QString own = QString::fromLatin1(standin::seed_workspace::kBoutiqueDouala);
        const std::optional<supabase::Session> session = backend.client->auth().currentSession();
        // The agent row ties the signed-in user to the same workspace as the conversation. Without
        // a session the user id is empty and the row matches nobody.
        server.setTable(QStringLiteral("agents"),
                        Json::array({Json{{"id", "ag-own"}, {"user_id", session ? session->userId() : QString()},
                                          {"workspace_id", own}, {"role", "agent"}}}),
                        kChat);
        server.setTable(QStringLiteral("conversations"),
                        Json::array({Json{{"id", "d0000000-0000-4000-8000-000000000001"}, {"workspace_id", own}}}), kChat);
        server.setTable(QStringLiteral("messages"),
                        Json::array({Json{{"id", kMessage}, {"conversation_id", "d0000000-0000-4000-8000-000000000001"}}}), kChat);
        standin::installFormReferenceRpcs(server);
        // The controller's dependencies carry no clipboard; it is registered with the plugins so
        // that a copied phone number can be read back here.
        backend.root->plugins().add<ClipboardText>(clipboard);
        server.clearRequests();
    }

    // Uses the id of the seeded message, so the client's message and the server's row refer to the
    // same one.
    Message message(const QString &path) const {
        return mediaMessage({.id = kMessage, .media = {mediaEntry(path)}});
    }
    // The launch callback captures this backend, so the controller must not outlive it. Tests
    // declare the backend first, which destroys the controller before it.
    std::unique_ptr<FormReferenceDialogController> controller(const QString &path) {
        const Message m = message(path);
        FormReferenceDialogController::Dependencies deps;
        deps.client = backend.client;
        deps.clock = &backend.clock;
        // The link is recorded before the answer is given, so a refused launch still counts as one
        // launch.
        deps.launchQuendo = [this](const QUrl &link) {
            launched.append(link);
            return launcherAccepts;
        };
        return std::make_unique<FormReferenceDialogController>(m, formReferenceImagesOf(m), deps);
    }
    int calls(const char *name) const {
        return backend.requestsTo(QStringLiteral("/rest/v1/rpc/") + QString::fromLatin1(name));
    }
};

// Both flags are needed: preparing an invoice has its own flag and does not show in busy().
bool idle(const FormReferenceDialogController &c) {
    return !c.busy() && !c.preparingQuendo();
}

// Types `reference`, searches and waits for the answer.
void searchFor(FormReferenceDialogController &c, const QString &reference) {
    c.referenceEdited(reference);
    c.search();
    // Relies on search() raising the busy flag before it returns; otherwise the wait could end
    // before the answer. Input refused locally ends the wait at once. A failure here leaves only
    // this helper, and the calling test goes on.
    QVERIFY(spinUntil([&]() { return !c.busy(); }));
}

} // namespace form_reference_dialog_test

using namespace form_reference_dialog_test;

// The person-detection window: its states against the stand-in, the image view's zoom, the
// menu entry, the one window at a time and its route check, and its renders.
class FormReferenceDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test. With instant motion a window is there or gone right after the call,
    // so tests can check it without waiting for an animation.
    void init() { motion::setInstant(true); }

    // On the desktop the reader always fails: a detection ends on manual entry, with the image
    // to show, or marked unavailable when the message's picture cannot be had.
    void detectionEndsOnManualEntry_data() {
        QTest::addColumn<bool>("picture");
        QTest::newRow("a picture") << true;
        QTest::newRow("no usable picture") << false;
    }
    void detectionEndsOnManualEntry() {
        QFETCH(bool, picture);
        DialogBackend fx;
        const QString data = pngDataUrl(QSize(40, 30));
        // The second path was never put into storage, so the picture cannot be resolved.
        auto c = fx.controller(picture ? data : QStringLiteral("conv/absent.png"));
        // The reading status is in place before detect() is called, so a window shown early
        // already has its text.
        QCOMPARE(c->status(), QStringLiteral("Lecture de la confirmation en arrière-plan…"));
        c->detect();
        QVERIFY(spinUntil([&]() { return idle(*c); }));
        QCOMPARE(c->status(), QStringLiteral("Lecture indisponible. Vous pouvez afficher l’image et saisir la référence."));
        // The optional has three readings: no value means not resolved yet, an empty string means
        // the picture is unavailable, and anything else is the URL to show.
        QVERIFY(c->imageUrl().has_value());
        QCOMPARE(*c->imageUrl(), picture ? data : QString());
        // Detection found no reference, so the server must not be asked. This is a different
        // function from the v1 lookup that manual searches call.
        QCOMPARE(fx.calls("kavelin_form_receipt_lookup_v2"), 0);
    }

    // Each answer of a manual search, and the input that never leaves the machine.
    void searchesWhatTheFieldHolds_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("calls");
        // The code is typed in capitals and still counts as an exact match, so case does not
        // matter.
        QTest::newRow("exact") << kCode.toUpper() << QStringLiteral("Soumission retrouvée avec cette référence exacte.") << QString()
                               << true << 1;
        // These 10 characters sit in the middle of the pending code, after its first 8, so a match
        // need not start at the beginning. The candidate is offered but not taken as a result.
        QTest::newRow("part of one")
            << QStringLiteral("e4b35f6807") << QStringLiteral("Correspondance possible. Vérifiez le code sur la capture avant de confirmer.")
            << QStringLiteral("a71c90d2e4b35f6807aa") << false << 1;
        // These 14 characters begin two seeded codes, the ones ending in 99ee01 and 56ef78. With
        // two candidates none is offered for confirmation.
        QTest::newRow("part of two")
            << QStringLiteral("c0ffee12ab34cd")
            << QStringLiteral("Plusieurs références proches. Agrandissez l’image et saisissez davantage de caractères.") << QString()
            << false << 1;
        QTest::newRow("unknown") << QStringLiteral("0000000000000000")
                                 << QStringLiteral("Cette référence n’a pas été reconnue dans vos formulaires autorisés. Cela ne "
                                                   "signifie pas que la personne n’a pas rempli le formulaire. Vérifiez le code sur la "
                                                   "capture ou relisez l’image.")
                                 << QString() << false << 1;
        // Seven characters, one short of the minimum of 8, so the search stops before any call.
        QTest::newRow("too short, local") << QStringLiteral("3fa94c0")
                                          << QStringLiteral("Saisissez au moins 8 caractères du code, sans espaces ni ponctuation.")
                                          << QString() << false << 0;
        // Without the space this would be 8 characters and long enough. It is refused, so the
        // space is neither removed nor counted as part of the code.
        QTest::newRow("a space inside, local") << QStringLiteral("3fa9 4c0e")
                                               << QStringLiteral("Saisissez au moins 8 caractères du code, sans espaces ni ponctuation.")
                                               << QString() << false << 0;
    }
    void searchesWhatTheFieldHolds() {
        QFETCH(QString, typed);
        QFETCH(QString, status);
        QFETCH(QString, pending);
        QFETCH(bool, found);
        QFETCH(int, calls);
        DialogBackend fx;
        auto c = fx.controller(pngDataUrl(QSize(8, 8)));
        searchFor(*c, typed);
        QCOMPARE(c->status(), status);
        QCOMPARE(c->pendingReference().value_or(QString()), pending);
        QCOMPARE(c->result().has_value(), found);
        // Counting calls separates an answer from the server from a refusal made locally; the
        // status text alone would not prove it.
        QCOMPARE(fx.calls("kavelin_form_receipt_lookup_v1"), calls);
        // The result is dereferenced only in rows that expect one; in the others the optional is
        // empty.
        if (found) QCOMPARE(json::string(json::member(c->result()->value, "full_name")), QStringLiteral("Jean Mbarga"));
    }

    // A close match is confirmed by searching that exact candidate; editing the field clears the
    // result; copying puts the declared phone on the clipboard.
    void confirmsEditsAndCopies() {
        DialogBackend fx;
        auto c = fx.controller(pngDataUrl(QSize(8, 8)));
        searchFor(*c, QStringLiteral("e4b35f6807"));
        // Puts the pending candidate into the field and searches again, so the result comes from
        // an exact match and not from the partial one.
        c->confirmReference();
        QVERIFY(spinUntil([&]() { return !c->busy(); }));
        QCOMPARE(c->reference(), QStringLiteral("a71c90d2e4b35f6807aa"));
        QVERIFY(c->result().has_value());
        QVERIFY(!c->pendingReference());
        c->copyPhone();
        // Has to come before the edit below, which drops the result that the expected number is
        // read from.
        QCOMPARE(fx.clipboard->text(), json::string(json::member(c->result()->value, "phone")));
        QCOMPARE(c->status(), QStringLiteral("Numéro copié."));
        // One character less than the confirmed code. The result must go at once, without a new
        // search, so a person is never shown beside a reference that no longer matches.
        c->referenceEdited(QStringLiteral("a71c90d2e4b35f6807a"));
        QVERIFY(!c->result());
        QCOMPARE(c->status(), QStringLiteral("Référence modifiée. Lancez la recherche pour la vérifier."));
    }

    // Preparing the invoice: the launcher gets only a checked link; each other answer a status.
    void preparesTheInvoice_data() {
        // The reference picks the server's answer, while "accepts" sets what the launcher returns.
        // Together they reach each status without changing the seeded data.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("accepts");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("launches");
        QTest::newRow("opened") << kCode << true << QStringLiteral("Quendo ouvert pour préparer un brouillon NON ÉMIS.") << 1;
        // One launch is still expected: the link was fetched and handed over, and it was the
        // launcher that refused.
        QTest::newRow("the system refuses") << kCode << false
                                            << QStringLiteral("Ouverture indisponible. Réessayez pour préparer un nouveau lien Quendo.") << 1;
        QTest::newRow("no rights") << QStringLiteral("c0ffee12ab34cd99ee01") << true
                                   << QStringLiteral("Préparation Quendo indisponible pour votre compte. L’équipe conserve son parcours actuel.")
                                   << 0;
        // The server does answer here, but its link fails the shape check, so the launcher is
        // never called.
        QTest::newRow("a link of another shape") << QStringLiteral("c0ffee12ab34cd56ef78") << true
                                                 << QStringLiteral("La préparation Quendo n’est pas disponible. Aucun document n’a été émis.")
                                                 << 0;
    }
    void preparesTheInvoice() {
        QFETCH(QString, reference);
        QFETCH(bool, accepts);
        QFETCH(QString, status);
        QFETCH(int, launches);
        DialogBackend fx;
        fx.launcherAccepts = accepts;
        auto c = fx.controller(pngDataUrl(QSize(8, 8)));
        searchFor(*c, reference);
        // Preparation works on a found form, so the search must have succeeded first.
        QVERIFY(c->result().has_value());
        c->prepareQuendo();
        // The flag must be up as soon as the call returns; the wait on the next line would
        // otherwise pass before any answer came.
        QVERIFY(c->preparingQuendo());
        QVERIFY(spinUntil([&]() { return !c->preparingQuendo(); }));
        QCOMPARE(c->status(), status);
        QCOMPARE(fx.launched.size(), launches);
        // Checks the launched link with the same validator, in its encoded form. The condition
        // also keeps front() away from an empty list.
        if (launches) QVERIFY(validatedQuendoPreparationUri(fx.launched.front().toString(QUrl::FullyEncoded)).has_value());
    }

    // An answer that comes after the agent moved on changes nothing: a preparation of an earlier
    // result (only its busy flag clears), a detection after "Saisir la référence manuellement".
    void lateAnswersAreDropped() {
        DialogBackend fx;
        auto c = fx.controller(pngDataUrl(QSize(8, 8)));
        searchFor(*c, kCode);
        // A held response is never answered, which keeps the preparation open until its time-out.
        // It is set after the search so that the search completes normally.
        fx.backend.server->onRpc(QStringLiteral("kavelin_quendo_prepare_ticket_v1"),
                                 [](const standin::Request &) { return standin::Response::held(); });
        c->prepareQuendo();
        // The request has to be on its way before the edit; otherwise the test would not cover an
        // answer that arrives late.
        QVERIFY(spinUntil([&]() { return fx.calls("kavelin_quendo_prepare_ticket_v1") == 1; }));
        // Shortening the code drops the result that the running preparation belongs to.
        c->referenceEdited(kCode.left(12));
        // Ends the held request by time-out. Its failure may clear the busy flag but must not
        // replace the status the edit has just set.
        fx.backend.clock.advance(FormReferenceLookup::ticketTimeoutMicros);
        QVERIFY(spinUntil([&]() { return !c->preparingQuendo(); }));
        QCOMPARE(c->status(), QStringLiteral("Référence modifiée. Lancez la recherche pour la vérifier."));
        QVERIFY(fx.launched.isEmpty());

        // A stored picture whose signing never answers: the reading is cancelled meanwhile.
        fx.backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/confirmation.png"));
        // A stored path, unlike a data URL, must be signed by the server first, which gives the
        // test a request to hold back.
        auto stored = fx.controller(QStringLiteral("conv/confirmation.png"));
        fx.backend.server->onRoute("*", QStringLiteral("/storage/v1/object/sign/chat_media/conv/confirmation.png"),
                                   [](const standin::Request &) { return standin::Response::held(); });
        // Earlier requests are in the log already, so the wait below asks for one more than this
        // count.
        const int before = int(fx.backend.server->requests().size());
        stored->detect();
        QVERIFY(stored->reading());
        // Cancelling before the request is out would test nothing about a late answer.
        QVERIFY(fx.backend.waitForRequests(before + 1));
        stored->cancelReading();
        QCOMPARE(stored->status(), QStringLiteral("Recopiez le code ou sa partie visible sur l’image."));
        // Eight steps of 60 seconds on the test clock. Events are processed between steps so that
        // a retry can set its own timer before the next advance.
        for (int i = 0; i < 8; ++i) { // every time-out of the resolution's tries out of the way
            fx.backend.clock.advance(60'000'000);
            for (int j = 0; j < 20; ++j) QCoreApplication::processEvents();
        }
        QCOMPARE(stored->status(), QStringLiteral("Recopiez le code ou sa partie visible sur l’image."));
        // No value, as opposed to an empty string: the cancelled reading did not even mark the
        // picture unavailable.
        QVERIFY(!stored->imageUrl().has_value());
    }

    // 10 … 800 %, centred horizontally, bottom-aligned when taller than the area, fit.
    void zoomsWithinItsLimits_data() {
        // The offset is where the image's top left corner lands in the area. Horizontally it is
        // (area − scaled width) / 2; vertically the same when the image fits, otherwise area −
        // scaled height.
        QTest::addColumn<QSizeF>("image");
        QTest::addColumn<QSizeF>("area");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("offset");
        QTest::newRow("a short image is centred") << QSizeF(200, 100) << QSizeF(400, 240) << 1.0 << 1.0 << QPointF(100, 70);
        // Vertically 240 − 600 = −360, so the lower edge of the image meets the lower edge of the
        // area. Horizontally (400 − 200) / 2 = 100.
        QTest::newRow("a tall image shows its bottom") << QSizeF(200, 600) << QSizeF(400, 240) << 1.0 << 1.0 << QPointF(100, -360);
        QTest::newRow("a wide image stays centred") << QSizeF(800, 100) << QSizeF(400, 240) << 1.0 << 1.0 << QPointF(-200, 70);
        // A zoom of 9 is held at 8, so the image measures 80 × 80 and the offset is (400 − 80) / 2
        // = 160 by (240 − 80) / 2 = 80. The offset uses the limited zoom, not the requested one.
        QTest::newRow("above 800 %") << QSizeF(10, 10) << QSizeF(400, 240) << 9.0 << 8.0 << QPointF(160, 80);
        // Held at 0.1 the image measures 100 × 100, which gives 150 and 70.
        QTest::newRow("below 10 %") << QSizeF(1000, 1000) << QSizeF(400, 240) << 0.05 << 0.1 << QPointF(150, 70);
    }
    void zoomsWithinItsLimits() {
        QFETCH(QSizeF, image);
        QFETCH(QSizeF, area);
        QFETCH(double, zoom);
        QFETCH(double, scale);
        QFETCH(QPointF, offset);
        const std::optional<QTransform> t = formReferenceZoomTransform(image, area, zoom);
        QVERIFY(t.has_value());
        QCOMPARE(t->m11(), scale);
        QCOMPARE(t->m22(), scale);
        QCOMPARE(QPointF(t->dx(), t->dy()), offset);
        QVERIFY(!formReferenceZoomTransform(image, QSizeF(0, 0), 1)); // not laid out yet: nothing
        // The fit is the smaller of the two ratios: 400 / 800 = 0.5 against 240 / 100 = 2.4 here,
        // and 240 / 960 = 0.25 against 400 / 100 = 4 on the next line.
        QCOMPARE(formReferenceFitZoom(QSizeF(800, 100), QSizeF(400, 240)), 0.5); // a wide image fits its width
        QCOMPARE(formReferenceFitZoom(QSizeF(100, 960), QSizeF(400, 240)), 0.25); // a tall one its height
    }

    // A data URL loads without the network; the first load is at 100 %, the buttons stop at the limits.
    void theStageLoadsAndZooms() {
        // Supplies the server whose request count must stay at zero while the data URL loads.
        MediaBackend backend;
        FormReferenceImageStage stage(pngDataUrl(QSize(200, 600)));
        stage.resize(420, 260);
        // Connected before show(), so the load signal cannot slip by unseen.
        QSignalSpy loaded(&stage, &FormReferenceImageStage::loadFinished);
        stage.show();
        QVERIFY(loaded.wait(5000));
        // Loading and layout finish separately. The transform stays the identity until the
        // viewport has a size, so its values mean nothing before this wait.
        QVERIFY(spinUntil([&]() { return !stage.transform().isIdentity(); }, 5000)); // placed once laid out
        QVERIFY(stage.hasImage());
        // At 100 % the image is 600 high, so the offset is the viewport's height minus 600, a
        // negative number that hides the top part.
        QCOMPARE(stage.transform().dy(), stage.viewportSize().height() - 600); // its bottom first
        QCOMPARE(backend.server->requests().size(), qsizetype(0));
        auto *in = stage.findChild<QAbstractButton *>(QStringLiteral("kavelin.form_reference.zoom_in"));
        auto *out = stage.findChild<QAbstractButton *>(QStringLiteral("kavelin.form_reference.zoom_out"));
        auto *percent = stage.findChild<QPushButton *>(QStringLiteral("kavelin.form_reference.zoom_reset"));
        // More clicks than are needed to reach the limit; the surplus ones must leave the zoom at
        // exactly 8.0.
        for (int i = 0; i < 20; ++i) in->click();
        QCOMPARE(stage.zoom(), 8.0);
        QCOMPARE(percent->text(), QStringLiteral("800 %"));
        for (int i = 0; i < 30; ++i) out->click();
        QCOMPARE(stage.zoom(), 0.1);
        QCOMPARE(percent->text(), QStringLiteral("10 %"));
        // The percentage label is itself a button that returns to 100 %.
        percent->click();
        QCOMPARE(stage.zoom(), 1.0);
        // An empty URL means the picture is unavailable: the stage shows a text in its place and
        // the zoom buttons are disabled.
        stage.setImageUrl(QString());
        QCOMPARE(stage.areaText(), QStringLiteral("Image originale indisponible. Utilisez « Relire l’image »."));
        QVERIFY(!in->isEnabled());
    }

    // Only a message with an image that is neither deleted nor unsent has the entry.
    void offersTheMenuEntry_data() {
        // Each refused row differs from the accepted one in a single respect: deletion, outbox
        // state or kind of media.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("outbox");
        QTest::addColumn<bool>("offered");
        const QString picture = pngDataUrl(QSize(4, 4));
        QTest::newRow("an image") << picture << QStringLiteral("image") << false << false << true;
        QTest::newRow("deleted") << picture << QStringLiteral("image") << true << false << false;
        QTest::newRow("in the outbox") << picture << QStringLiteral("image") << false << true << false;
        QTest::newRow("a document") << QStringLiteral("conv/facture.pdf") << QStringLiteral("document") << false << false << false;
    }
    void offersTheMenuEntry() {
        QFETCH(QString, path);
        QFETCH(QString, type);
        QFETCH(bool, deleted);
        QFETCH(bool, outbox);
        QFETCH(bool, offered);
        MessageFields fields;
        fields.type = type;
        // The MIME type follows the row's type, so the document row is a PDF throughout, in its
        // path, its type and its media entry.
        fields.media = {mediaEntry(path, type == QLatin1String("image") ? QStringLiteral("image/png") : QStringLiteral("application/pdf"))};
        // The presence of a deletion time is what marks the message as deleted; the instant itself
        // is arbitrary.
        if (deleted) fields.deletedAt = Instant::fromMicros(1);
        fields.isOutbox = outbox;
        const Message message = mediaMessage(fields);
        QWidget context;
        const std::optional<BubbleMenuExtraEntry> entry = formReferenceMenuEntry(&context, message);
        QCOMPARE(entry.has_value(), offered);
        if (entry) QCOMPARE(entry->label, QStringLiteral("Détecter la personne"));
    }

    // The window needs an active lease; one at a time in the program; leaving the route closes it
    // within 250 ms; Escape inside closes it.
    void oneWindowWhileTheConversationIsInFront() {
        MediaBackend backend;
        QWidget window;
        window.resize(900, 700);
        auto *navigator = new Navigator(&window);
        navigator->setGeometry(window.rect());
        // The popup's route check depends on this shared service, so it must observe the navigator
        // before the first route is pushed.
        navigator->addObserver(&CurrentRouteService::instance().observer());
        // Set by the route builder, and turns null by itself if the page is destroyed.
        QPointer<QLabel> inside;
        navigator->addRoute(QStringLiteral("/chat"), [&inside](const RouteSettings &) {
            auto *page = new QWidget;
            auto *layout = new QVBoxLayout(page);
            auto *label = new QLabel(QStringLiteral("conversation"));
            inside = label;
            // The host around the label is what gives it a lease; a widget outside such a host is
            // refused further down.
            layout->addWidget(new KavelinConversationPopupHost(label, QStringLiteral("chat_page")));
            return page;
        });
        navigator->addRoute(QStringLiteral("/other"), [](const RouteSettings &) { return new QLabel(QStringLiteral("autre")); });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto chat = navigator->pushNamed(QStringLiteral("/chat"));
        // The lease becomes active some time after the push, so opening a popup straight away
        // could be refused.
        QVERIFY(spinUntil([&]() { return inside && KavelinConversationPopupScope::allows(inside); }, 5000));

        // Without a lease nothing opens.
        QLabel outsider(QStringLiteral("hors"), &window);
        // The label belongs to the same top-level window but not to a popup host, so being in the
        // window is not enough.
        auto refused = showFormReferencePopup(&outsider, [](std::function<void()>) { return new QLabel(QStringLiteral("x")); });
        QVERIFY(!openFormReferenceWindow());

        auto first = showFormReferencePopup(inside.data(), [](std::function<void()>) { return new QLabel(QStringLiteral("un")); });
        // A guarded pointer, because opening the second popup may destroy this window.
        QPointer<QWidget> firstWindow = openFormReferenceWindow();
        QVERIFY(firstWindow);
        QPointer<QLineEdit> field;
        auto second = showFormReferencePopup(inside.data(), [&field](std::function<void()>) {
            auto *edit = new QLineEdit;
            field = edit;
            return edit;
        });
        QVERIFY(openFormReferenceWindow() && openFormReferenceWindow() != firstWindow.data());
        // The replaced popup must take its overlay layer with it, or layers would pile up over the
        // page.
        QCOMPARE(OverlayHost::of(&window)->count(), 1);
        // The rest of the window still takes the pointer: the layer only covers the window's box.
        QWidget *layer = openFormReferenceWindow()->parentWidget();
        // The window is 900 wide, so a mask of at most 440 leaves the conversation beside the
        // popup clickable.
        QVERIFY(layer->mask().boundingRect().width() <= 440);

        field->setFocus();
        // The key goes to the focused line edit and not to the popup, so Escape has to work from
        // within an input field.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!openFormReferenceWindow());

        auto third = showFormReferencePopup(inside.data(), [](std::function<void()>) { return new QLabel(QStringLiteral("trois")); });
        QVERIFY(openFormReferenceWindow());
        // Covers the chat route without removing it, so the popup is closed by the route check and
        // not by its page being destroyed.
        auto other = navigator->pushNamed(QStringLiteral("/other"));
        QCoreApplication::processEvents();
        // One millisecond short of the check interval: the window must still exist. The further
        // 1,000 microseconds below complete the 250 ms.
        backend.clock.advance(249'000);
        QCoreApplication::processEvents();
        QVERIFY(openFormReferenceWindow()); // hidden with its lease, closed by the next check
        backend.clock.advance(1'000);
        QVERIFY(spinUntil([&]() { return !openFormReferenceWindow(); }, 5000));
        // Removed by hand while "inside" still exists, because the chat route's builder holds a
        // reference to that local variable.
        delete navigator;
    }

    // The window in each look: reading, a close match to confirm, a found person with the image.
    void rendersInEveryLook() {
        DialogBackend fx;
        // When the variable is unset nothing is saved, and the test merely checks that each render
        // gives a picture.
        const QString dir = QString::fromLocal8Bit(qgetenv("KAVELIN_RENDER_DIR"));
        // Three modes by three states make nine dialogs, each with its own controller, on one
        // shared backend.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            for (const QString &state : {QStringLiteral("manual"), QStringLiteral("confirm"), QStringLiteral("result")}) {
                const Message message = fx.message(pngDataUrl(QSize(360, 640), QColor(0xe8, 0xee, 0xf4)));
                FormReferenceDialogController::Dependencies deps;
                deps.client = fx.backend.client;
                deps.clock = &fx.backend.clock;
                // Always accepts and opens nothing; no state rendered here prepares an invoice.
                deps.launchQuendo = [](const QUrl &) { return true; };
                auto *dialog = new FormReferenceDialog(message, formReferenceImagesOf(message), {}, deps);
                dialog->setFixedWidth(440);
                FormReferenceDialogController *c = dialog->controller();
                dialog->show(); // its detection runs once shown
                // Before the detection starts the controller is not busy either, so the generation
                // count is needed to tell "finished" from "not begun".
                QVERIFY(spinUntil([&]() { return c->requestGeneration() > 0 && !c->busy(); }));
                // The "manual" state needs no further step: it is where the detection ends.
                if (state == QLatin1String("confirm")) searchFor(*c, QStringLiteral("e4b35f6807"));
                if (state == QLatin1String("result")) {
                    searchFor(*c, kCode);
                    dialog->setImageShown(true);
                    // The picture may finish loading before the spy is listening. The wait then
                    // runs out and hasImage() decides instead.
                    QVERIFY(QSignalSpy(dialog->imageStage(), &FormReferenceImageStage::loadFinished).wait(5000) ||
                            dialog->imageStage()->hasImage());
                }
                // The result state is rendered taller because it also shows the image stage.
                const QImage image = offscreen_render::render(dialog, QSize(480, state == QLatin1String("result") ? 820 : 520), mode);
                QVERIFY(!image.isNull());
                if (!dir.isEmpty())
                    image.save(dir + QStringLiteral("/form_reference_%1_%2.png").arg(state, kavelinThemeModeName(mode)));
            }
        }
    }
};

KAVELIN_TEST(FormReferenceDialogTest)
#include "form_reference_dialog_test.moc"
