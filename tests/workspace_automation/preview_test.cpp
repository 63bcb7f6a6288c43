/*
 * Checks what the preview of an automation shows for its steps, against a fixture whose server
 * holds seeded workspaces and records requests. Steps reach a card as drafts, either read from the
 * seeded sequence or built around a file written for the test, and the players a card asks for are
 * fakes that note their kind. One data-driven test takes single cards through their outcomes; the
 * others open a whole preview for headings and sender lines, a change of workspace, and rendering.
 * Where requests are counted, the request log has to be cleared before the card or preview is
 * built.
 */
#include "automation_ui_fixture.h"
#include "player_fakes.h"
#include "support/test_registry.h"

#include "bubbles/bubble_image_loader.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation_widgets/kavelin_workspace_automation_preview.h"

using namespace automationtest;
using namespace kavelin::workspace_automation;

namespace previewtest {

using Shows = KavelinAutomationPreviewStep::Shows;
using Draft = KavelinWorkspaceAutomationStepDraft;
using Type = KavelinAutomationStepType;

constexpr const char *kStatusPath = "/rest/v1/rpc/kavelin_workspace_media_status_v2";

// The seeded live sequence of Boutique Douala: a text, a picture, a video, a voice note and a PDF.
QList<KavelinWorkspaceAutomationStep> seededSteps(AutomationFixture &fx) {
    // Takes the first sequence without checking that one exists, so it relies on the seed. Order
    // matters: callers pick a kind by index, from 0 for the text to 4 for the PDF.
    return await(fx.repository->load(QString::fromLatin1(kDouala))).sequences[0].steps;
}

Draft storedDraft(const KavelinWorkspaceAutomationStep &step) { return Draft(Draft::Fields{.step = step}); }

// Writes the bytes first, because the local file is then built from that path. The type comes from
// the caller and is not derived here, so promo.png can hold bytes that do not decode and still be
// drafted as an image.
Draft fileDraft(AutomationFixture &fx, const QString &name, const QByteArray &bytes, Type type) {
    Draft::Fields fields;
    fields.file = KavelinAutomationLocalFile::fromPath(fx.write(name, bytes));
    fields.expectedType = type;
    return Draft(std::move(fields));
}

// Players that say which kind they were made for and never finish loading.
struct KindLog {
    // Kinds in the order the players were made. stepCases joins them with commas, so a card that
    // made two would give "video,video" and fail against "video".
    QStringList made;
    playertest::Log log;
    // Both factories capture this object by pointer, so it must stay in place and outlive any card
    // that may still ask for a player.
    KavelinAutomationPreviewPlayer::Players players() {
        return {[this](const QUrl &) -> std::unique_ptr<kavelin::message::BubbleVideoPlayer> {
                    made << QStringLiteral("video");
                    return std::make_unique<playertest::FakeVideo>(log);
                },
                [this]() -> std::unique_ptr<kavelin::message::VoicePlaybackPlayer> {
                    made << QStringLiteral("audio");
                    return std::make_unique<playertest::FakeAudio>(log);
                }};
    }
};

// The fake players never finish loading, yet the stored video and voice note must settle, so
// waiting has to end without the player being ready.
bool settled(const KavelinAutomationPreviewStep *step) { return !step->waiting(); }

} // namespace previewtest

using namespace previewtest;

class AutomationPreviewTest : public QObject {
    Q_OBJECT

private slots:
    // One card per kind of step, stored or newly picked, and the cases that fall back to the label.
    void stepCases_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("shows");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("statusCalls");
        QTest::addColumn<QString>("player");
        // Starts with a line break because a fallback card puts the file name first: the new video
        // gives "promo.mp4" with this sentence below it.
        const QString later = QStringLiteral("\nAperçu média disponible après préparation.");
        QTest::newRow("stored text") << "text" << int(Shows::text)
                                     << "Bonjour ! Voici nos prix de la rentrée, livraison comprise à Douala." << 0 << "";
        QTest::newRow("stored pdf") << "pdf" << int(Shows::text) << "PDF : tarifs-rentree.pdf" << 0 << "";
        QTest::newRow("new image") << "new image" << int(Shows::picture) << "" << 0 << "";
        QTest::newRow("new image that does not decode") << "broken image" << int(Shows::invalidImage) << "Image invalide" << 0 << "";
        // The picture itself would decode, so this row fails if the size is not checked as well.
        QTest::newRow("new image over 25 MiB") << "large image" << int(Shows::invalidImage) << "Image invalide" << 0 << "";
        // The test's stand-in is not the build's approved origin: the signed address is asked for,
        // and the picture it names is then refused like any picture that cannot be loaded.
        QTest::newRow("stored image") << "image" << int(Shows::unavailable) << "Aperçu indisponible" << 1 << "";
        QTest::newRow("stored video") << "video" << int(Shows::player) << "" << 1 << "video";
        QTest::newRow("stored voice note") << "audio" << int(Shows::player) << "" << 1 << "audio";
        QTest::newRow("new video") << "new video" << int(Shows::fallback) << QString("promo.mp4" + later) << 0 << "";
        // The one status call shows that the card learns from the server that the media is not
        // ready; no player is made after it.
        QTest::newRow("a record not ready") << "not ready" << int(Shows::fallback) << QString("demonstration-produit.mp4" + later) << 1 << "";
        QTest::newRow("another channel") << "other channel" << int(Shows::fallback) << QString("demonstration-produit.mp4" + later) << 1 << "";
    }
    void stepCases() {
        QFETCH(QString, kind);
        QFETCH(int, shows);
        QFETCH(QString, text);
        QFETCH(int, statusCalls);
        QFETCH(QString, player);
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QList<KavelinWorkspaceAutomationStep> steps = seededSteps(fx);
        QCOMPARE(steps.size(), 5);
        QString connection = QString::fromLatin1(kDoualaChannel);
        std::optional<Draft> draft;
        if (kind == QLatin1String("text")) draft = storedDraft(steps[0]);
        else if (kind == QLatin1String("image")) draft = storedDraft(steps[1]);
        else if (kind == QLatin1String("video")) draft = storedDraft(steps[2]);
        else if (kind == QLatin1String("audio")) draft = storedDraft(steps[3]);
        else if (kind == QLatin1String("pdf")) draft = storedDraft(steps[4]);
        else if (kind == QLatin1String("new image")) draft = fileDraft(fx, QStringLiteral("promo.png"), realPng(), Type::image);
        else if (kind == QLatin1String("broken image")) draft = fileDraft(fx, QStringLiteral("promo.png"), pngBytes(), Type::image);
        else if (kind == QLatin1String("large image")) {
            // A decodable picture grown past the limit (the file is sparse: nothing is written).
            draft = fileDraft(fx, QStringLiteral("affiche.png"), realPng(), Type::image);
            // The file is grown through the draft's own path. QFile::resize extends it at the end,
            // so the PNG data at the start stays whole, and one byte above maxBytes is the
            // smallest size that must be refused.
            QFile large(draft->file()->path);
            QVERIFY(large.resize(kavelin::message::BubbleImageLoader::maxBytes + 1));
        } else if (kind == QLatin1String("new video")) draft = fileDraft(fx, QStringLiteral("promo.mp4"), mp4Bytes(), Type::video);
        else {
            // Takes "not ready" and "other channel", and also any kind misspelled in a row, which
            // would be handled as "not ready". Both use the stored video: one asks through the
            // second channel, the other sets its server record to processing.
            draft = storedDraft(steps[2]);
            if (kind == QLatin1String("other channel")) connection = QString::fromLatin1(kDoualaSecondChannel);
            else
                fx.server->updateRows(
                    QStringLiteral("kavelin_workspace_media"),
                    [&steps](const Json &row) { return json::string(json::member(row, "id")) == steps[2].mediaId; },
                    Json{{"status", "processing"}}, QStringLiteral("chat"));
        }
        // Forgets the requests made while loading the seed, so the count below covers the card
        // alone. This has to stay between the load and the building of the card.
        fx.server->clearRequests();
        KindLog kinds;
        KavelinAutomationPreviewStep::Inputs inputs{*draft, kWs, connection, *fx.repository, [] { return true; }, nullptr,
                                                    kinds.players()};
        auto *step = new KavelinAutomationPreviewStep(std::move(inputs));
        AutomationWindow window(step);
        QVERIFY(spinUntil([step]() { return settled(step); }));
        QCOMPARE(int(step->shows()), shows);
        QCOMPARE(step->text(), text);
        QCOMPARE(fx.requestsTo(kStatusPath), statusCalls);
        QCOMPARE(kinds.made.join(QLatin1Char(',')), player);
        if (shows == int(Shows::picture)) QCOMPARE(step->picture().size(), QSize(96, 64));
        if (!player.isEmpty()) QVERIFY(step->player() && step->player()->isVisible());
    }

    // Headings by position and type, the sender line, and an empty preview.
    void cardsAndSender() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QList<KavelinWorkspaceAutomationStep> steps = seededSteps(fx);
        KavelinAutomationPreview::Inputs inputs;
        inputs.connectionId = QString::fromLatin1(kDoualaChannel);
        inputs.repository = *fx.repository;
        inputs.isCurrent = [] { return true; };
        inputs.workspaceId = kWs;
        // The first draft has text and an expected type but no stored step, the second only a
        // stored step: the headings must come out right from either source.
        inputs.drafts = {Draft(Draft::Fields{.text = QStringLiteral("Bonjour"), .expectedType = Type::text}), storedDraft(steps[1])};
        inputs.channelLabel = QStringLiteral("Boutique Douala · +237 6 99 00 00 01");
        KavelinAutomationPreview labelled(inputs);
        QCOMPARE(labelled.headings(), (QStringList{QStringLiteral("1. Texte"), QStringLiteral("2. Image")}));
        QCOMPARE(labelled.senders(), QStringList(2, QStringLiteral("Envoyé par Boutique Douala · +237 6 99 00 00 01")));
        QCOMPARE(labelled.steps()[0]->text(), QStringLiteral("Bonjour"));
        inputs.channelLabel.clear();
        KavelinAutomationPreview unlabelled(inputs);
        QCOMPARE(unlabelled.senders(), QStringList(2, QStringLiteral("Profil émetteur à sélectionner")));
        inputs.drafts.clear();
        KavelinAutomationPreview empty(inputs);
        QVERIFY(empty.steps().isEmpty());
    }

    // A change of workspace closes every open card at once; a new opening asks the addresses again.
    void aScopeChangeClosesEveryCard() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        KavelinWorkspaceAutomationController controller(*fx.repository);
        await(controller.select(kWs, true));
        QVERIFY(controller.snapshot().has_value());
        const QList<KavelinWorkspaceAutomationStep> steps = controller.snapshot()->sequences[0].steps;
        // Read after the first select and before the second, so isCurrent holds while the cards
        // load and turns false once another workspace is chosen.
        const int generation = controller.scopeGeneration();
        KindLog kinds;
        KavelinAutomationPreview::Inputs inputs;
        inputs.connectionId = QString::fromLatin1(kDoualaChannel);
        inputs.repository = *fx.repository;
        inputs.controller = &controller;
        inputs.isCurrent = [&controller, generation]() { return controller.isCurrent(kWs, generation); };
        inputs.workspaceId = kWs;
        for (const KavelinWorkspaceAutomationStep &step : steps) inputs.drafts.append(storedDraft(step));
        inputs.players = kinds.players();
        fx.server->clearRequests();
        AutomationWindow window;
        // Kept without awaiting it yet: the task ends only when the preview is closed, and the
        // test has to act while it is open.
        Task<void> shown = previewKavelinAutomation(&window.window, inputs);
        QVERIFY(spinUntil([&window]() {
            auto *preview = window.top<KavelinAutomationPreview>();
            if (!preview) return false;
            for (auto *step : preview->steps())
                if (step->resolving()) return false;
            return true;
        }));
        QCOMPARE(fx.requestsTo(kStatusPath), 3); // the picture, the video and the voice note; a PDF shows its name
        await(controller.select(QString::fromLatin1(kYaounde), true));
        // No further wait is made here, so the cards must already be closed when select has
        // finished.
        for (auto *step : window.top<KavelinAutomationPreview>()->steps()) {
            QCOMPARE(step->shows(), Shows::closed);
            QCOMPARE(step->text(), QStringLiteral("Aperçu fermé : workspace ou droits modifiés."));
        }
        // Closed cards leave the preview itself open. The button ends it, which lets the pending
        // task finish and the overlay count drop to 0.
        QVERIFY(window.clickInTop(QStringLiteral("automation-preview-close")));
        await(std::move(shown));
        QCOMPARE(window.overlays(), 0);
    }

    void renders() {
        AutomationFixture fx;
        QVERIFY(fx.start());
        const QList<KavelinWorkspaceAutomationStep> steps = seededSteps(fx);
        auto log = std::make_shared<KindLog>();
        KavelinAutomationPreview::Inputs inputs;
        inputs.connectionId = QString::fromLatin1(kDoualaChannel);
        inputs.repository = *fx.repository;
        inputs.isCurrent = [] { return true; };
        inputs.workspaceId = kWs;
        inputs.channelLabel = QStringLiteral("Boutique Douala");
        // The second draft is a picked picture in place of the seeded one, which would show as
        // unavailable here. The other four are seeded steps.
        inputs.drafts = {storedDraft(steps[0]), fileDraft(fx, QStringLiteral("nouvelle.png"), realPng(240, 160), Type::image),
                         storedDraft(steps[2]), storedDraft(steps[3]), storedDraft(steps[4])};
        // The factories hold a bare pointer to the log, so the shared pointer must live until
        // rendering is over; copying the inputs into the lambda does not extend its life.
        inputs.players = log->players();
        renderAutomationLooks(QStringLiteral("preview"), QSize(760, 900), []() { return new QWidget; }, [inputs](QWidget *window) {
            Task<void> shown = previewKavelinAutomation(window, inputs);
            Q_UNUSED(shown);
            spinUntil([window]() {
                auto *preview = window->findChild<KavelinAutomationPreview *>();
                if (!preview) return false;
                for (auto *step : preview->steps())
                    if (!settled(step)) return false;
                return true;
            });
        });
    }
};

KAVELIN_TEST(AutomationPreviewTest)
#include "preview_test.moc"
