/*
 * Shows a sequence as a read-only simulation: a popup holding one numbered card per draft, each
 * with its content and its sender. A card's display is derived in one place, refresh(), from the
 * draft, the isCurrent callback and the flags of its background work. refresh() starts an image
 * load or an address lookup at most once per card, and both call it again when they finish. A
 * change signalled by the controller runs it too, so a card can close while its work is still
 * under way.
 */
#include "automation_widgets/kavelin_workspace_automation_preview.h"

#include "bubbles/bubble_image_loader.h"
#include "popups/kavelin_popups.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "privacy/kavelin_tutorial_text.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation_widgets/kavelin_workspace_automation_dialog_frame.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::message;

namespace automation_preview {

constexpr int kPictureHeight = 200;
// Twice the displayed height, 1200 by 400, which leaves spare pixels when the picture is scaled
// down to 200.
const QSize kDecodeSize(1200, 2 * kPictureHeight);

QString closedText() { return QStringLiteral("Aperçu fermé : workspace ou droits modifiés."); }
QString fallbackSuffix() { return QStringLiteral("Aperçu média disponible après préparation."); }

} // namespace automation_preview

KavelinAutomationPreviewStep::KavelinAutomationPreviewStep(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("automation-preview-step"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _text = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium);
    _text->setObjectName(QStringLiteral("automation-preview-text"));
    _text->setWordWrap(true);
    column->addWidget(_text);
    _pictureView = new QLabel;
    _pictureView->setObjectName(QStringLiteral("automation-preview-picture"));
    _pictureView->setFixedHeight(automation_preview::kPictureHeight);
    _pictureView->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _pictureView->hide();
    column->addWidget(_pictureView);
    // A change of workspace or rights closes every card at once.
    if (_inputs.controller)
        connect(_inputs.controller.data(), &KavelinWorkspaceAutomationController::changed, this, [this]() { refresh(); });
    // Has to come last: refresh() writes to both views and may already start loading.
    refresh();
}

// resolve() may still be waiting for its answer. It holds a share of this flag and reads it after
// the wait, before it touches the card.
KavelinAutomationPreviewStep::~KavelinAutomationPreviewStep() { *_alive = false; }

// The stored step's type wins over the draft's expected type. The result can be empty, and
// refresh() then treats the card as text.
std::optional<KavelinAutomationStepType> KavelinAutomationPreviewStep::effectiveType() const {
    if (_inputs.draft.step()) return _inputs.draft.step()->type;
    return _inputs.draft.expectedType();
}

// Without a callback the card counts as current for its whole life.
bool KavelinAutomationPreviewStep::current() const { return !_inputs.isCurrent || _inputs.isCurrent(); }

QString KavelinAutomationPreviewStep::text() const { return _text->isVisibleTo(this) ? _text->text() : QString(); }

// Safe to repeat: each pass recomputes the state, the line and the visibility from scratch, and
// the started flags keep the work from running twice.
void KavelinAutomationPreviewStep::refresh() {
    const std::optional<KavelinAutomationStepType> type = effectiveType();
    QString line;
    bool pictureShown = false;
    bool playerShown = false;
    // Checked before everything else, so a card that is not current starts no load or lookup and
    // hides a picture or player it already had.
    if (!current()) {
        _shows = Shows::closed;
        line = automation_preview::closedText();
    } else if (!type || *type == KavelinAutomationStepType::text) {
        _shows = Shows::text;
        line = _inputs.draft.label();
    } else if (*type == KavelinAutomationStepType::pdf) {
        _shows = Shows::text;
        line = QStringLiteral("PDF : ") + _inputs.draft.label();
    } else if (*type == KavelinAutomationStepType::image && _inputs.draft.file()) {
        // A new picture is read from its file (at most 25 MiB) when the card shows.
        if (!_imageStarted) startImage(_inputs.draft.file()->path, {_inputs.draft.file()->path});
        // Failure is tested before the null image, because a failed load leaves _image null as
        // well and would otherwise read as still loading.
        if (_imageFailed) {
            _shows = Shows::invalidImage;
            line = QStringLiteral("Image invalide");
        } else if (_image.isNull()) {
            _shows = Shows::loadingImage;
            line = QStringLiteral("Chargement de l’image…");
        } else {
            _shows = Shows::picture;
            pictureShown = true;
        }
    } else {
        // Reached by video and audio, and by images without a local file. A new video or audio
        // file also comes through here, but resolve() gives it no address and it keeps the
        // fallback line.
        if (!_resolveStarted) startResolve();
        if (_address && !_address->isEmpty()) {
            if (*type == KavelinAutomationStepType::image) {
                // A stored image is loaded from its resolved address, so no local path is passed
                // along. Until it arrives the card keeps the fallback line rather than a loading
                // text.
                if (!_imageStarted) startImage(_address->toString(), {});
                if (_imageFailed) {
                    _shows = Shows::unavailable;
                    line = QStringLiteral("Aperçu indisponible");
                } else if (_image.isNull()) {
                    _shows = Shows::fallback;
                    line = _inputs.draft.label() + QLatin1Char('\n') + automation_preview::fallbackSuffix();
                } else {
                    _shows = Shows::picture;
                    pictureShown = true;
                }
            } else {
                _shows = Shows::player;
                playerShown = true;
                // Created once, on the first pass that has an address; later passes only show or
                // hide it.
                if (!_player) {
                    _player = new KavelinAutomationPreviewPlayer(*_address, *type == KavelinAutomationStepType::video,
                                                                 _inputs.players);
                    _player->setObjectName(QStringLiteral("automation-preview-player"));
                    // The cast holds because the constructor installs a QVBoxLayout and nothing
                    // here replaces it.
                    static_cast<QVBoxLayout *>(layout())->addWidget(_player);
                }
            }
        } else {
            _shows = Shows::fallback;
            line = _inputs.draft.label() + QLatin1Char('\n') + automation_preview::fallbackSuffix();
        }
    }
    _text->setText(line);
    _text->setVisible(!line.isEmpty());
    _pictureView->setVisible(pictureShown);
    if (pictureShown) {
        // Pictures are only ever shrunk: 800 by 400 becomes 400 by 200, while one 150 high keeps
        // its size.
        const QImage scaled = _image.height() > automation_preview::kPictureHeight
                                  ? _image.scaledToHeight(automation_preview::kPictureHeight, Qt::SmoothTransformation)
                                  : _image;
        _pictureView->setPixmap(QPixmap::fromImage(scaled));
    }
    if (_player) _player->setVisible(playerShown);
    // A picture or a player that arrived makes the card taller: the dialog grows with it.
    updateGeometry();
    // The card lies several levels below the dialog, so the parents are searched up to the nearest
    // frame. During construction there may be no parent yet, and the loop does nothing.
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        if (auto *frame = qobject_cast<KavelinAutomationDialogFrame *>(up)) {
            frame->updateGeometry();
            break;
        }
}

void KavelinAutomationPreviewStep::startImage(const QString &reference, const QStringList &ownPaths) {
    // Set before the load starts, so a refresh() triggered by its result does not start another.
    _imageStarted = true;
    _loader = new BubbleImageLoader(this);
    connect(_loader, &BubbleImageLoader::loaded, this, [this](const QImage &image) {
        _image = image;
        // A null image counts as a failure even when it is delivered through the loaded signal.
        _imageFailed = image.isNull();
        refresh();
    });
    connect(_loader, &BubbleImageLoader::failed, this, [this]() {
        _imageFailed = true;
        refresh();
    });
    // Called after both connections, so a result delivered immediately is not missed.
    _loader->load(reference, ownPaths, automation_preview::kDecodeSize);
}

void KavelinAutomationPreviewStep::startResolve() {
    // Set before the call because resolve() ends in refresh(), which would otherwise start it
    // again. Nothing waits for the task; its outcome arrives through _address.
    _resolveStarted = true;
    Task<void> running = resolve();
    Q_UNUSED(running);
}

Task<void> KavelinAutomationPreviewStep::resolve() {
    // The flag and the callback are copied into the coroutine, as the card and its _inputs may be
    // destroyed during the wait.
    const std::shared_ptr<bool> alive = _alive;
    const std::function<bool()> isCurrent = _inputs.isCurrent;
    const auto still = [isCurrent]() { return !isCurrent || isCurrent(); };
    std::optional<QUrl> address;
    // Only a stored medium has an address; a new file is previewed once it is saved and prepared.
    const std::optional<KavelinWorkspaceAutomationStep> step = _inputs.draft.step();
    if (still() && !_inputs.draft.file() && step && step->type != KavelinAutomationStepType::text && _inputs.repository) {
        const KavelinWorkspaceAutomationRepository repository = *_inputs.repository;
        try {
            const QUrl signedAddress = co_await repository.previewMedia(_inputs.workspaceId, _inputs.connectionId, *step);
            // The life of the card is checked first. An address that arrives after the card
            // stopped being current is dropped.
            if (*alive && still()) address = signedAddress;
        } catch (...) {
            // Every refusal leaves the card with its label and the fallback line.
        }
    }
    // Past this point members are written, which is only allowed while the card exists.
    if (!*alive) co_return;
    _resolved = true;
    // Empty after a refusal or when no lookup was made. The started flag stays set, so this card
    // does not try again.
    _address = address;
    refresh();
}

KavelinAutomationPreview::KavelinAutomationPreview(Inputs inputs, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("automation-preview"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *intro = new KavelinShellLabel(QStringLiteral("Simulation de l’ordre et des contenus. Aucun message ne sera envoyé."),
                                        KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    intro->setWordWrap(true);
    column->addWidget(intro);
    // One sender line serves all the cards, since the channel belongs to the whole sequence.
    const QString sender = inputs.channelLabel.isEmpty() ? QStringLiteral("Profil émetteur à sélectionner")
                                                         : QStringLiteral("Envoyé par ") + inputs.channelLabel;
    for (qsizetype i = 0; i < inputs.drafts.size(); ++i) {
        const KavelinWorkspaceAutomationStepDraft &draft = inputs.drafts[i];
        auto *card = new KavelinShellBox(14);
        card->setObjectName(QStringLiteral("automation-preview-card"));
        card->setOutlined(true);
        auto *inside = new QVBoxLayout(card);
        inside->setContentsMargins(14, 12, 14, 12);
        inside->setSpacing(8);
        // Numbering starts at 1 for the user, so the draft at index 0 is headed "1. " and its type
        // label.
        const QString heading = QString::number(i + 1) + QStringLiteral(". ") + draft.typeLabel();
        inside->addWidget(new KavelinShellLabel(heading, KavelinTextRole::labelLarge, 700));
        // Filled by position, so the order here must follow the fields of Inputs.
        KavelinAutomationPreviewStep::Inputs step{draft,          inputs.workspaceId, inputs.connectionId, inputs.repository,
                                                  inputs.isCurrent, inputs.controller,  inputs.players};
        auto *preview = new KavelinAutomationPreviewStep(std::move(step));
        // The wrapper goes into the layout, while _steps keeps the step itself, so callers reach
        // the content directly.
        inside->addWidget(new privacy::KavelinTutorialSensitive(preview, QStringLiteral("Contenu masqué")));
        auto *senderLine = new privacy::KavelinTutorialText(sender);
        senderLine->setObjectName(QStringLiteral("automation-preview-sender"));
        senderLine->setFont(kavelinThemeOf(this).font(KavelinTextRole::labelSmall));
        inside->addWidget(senderLine);
        column->addWidget(card);
        // The three lists grow together, so one index refers to the same card in each.
        _steps.append(preview);
        _headings.append(heading);
        _senders.append(sender);
    }
    // Takes up spare height, so a short sequence stays at the top.
    column->addStretch(1);
}

QStringList KavelinAutomationPreview::headings() const { return _headings; }
QStringList KavelinAutomationPreview::senders() const { return _senders; }

Task<void> previewKavelinAutomation(QWidget *context, KavelinAutomationPreview::Inputs inputs) {
    QPointer<QWidget> guard(context);
    if (!guard) co_return;
    // Holds its own copy of the inputs, as the preview is built when the popup code calls the
    // builder.
    KavelinPopupBuilder builder = [inputs](QWidget *) -> QWidget * {
        auto *close = new KavelinShellButton(QStringLiteral("Fermer"), KavelinShellButton::Kind::text);
        close->setObjectName(QStringLiteral("automation-preview-close"));
        auto *frame = new KavelinAutomationDialogFrame(QStringLiteral("Aperçu — aucun envoi"), new KavelinAutomationPreview(inputs),
                                                       {close}, 520);
        frame->setObjectName(QStringLiteral("automation-preview-popup"));
        QObject::connect(close, &QAbstractButton::clicked, frame, [frame]() { closeKavelinPopup(frame, QVariant()); });
        return frame;
    };
    // Returns once the popup is gone. A preview has no answer, so the way it was closed does not
    // matter.
    co_await showKavelinDialog(guard.data(), builder);
}

} // namespace kavelin::workspace_automation
