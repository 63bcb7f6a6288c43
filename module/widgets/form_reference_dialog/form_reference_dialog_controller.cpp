/*
 * Finds the form submission that matches a chat image: resolve the original image, read its text,
 * look up the codes found, then confirm a close match or open a Quendo link. Each flow is a
 * coroutine that sets its busy flag and status, emits changed(), awaits, and checks that the
 * controller still exists before it writes members again. Detection also compares _generation, so
 * a newer run or a cancel silences it. Lookup answers meet in apply(), which fills _result, needed
 * by prepareQuendo(), or _pendingReference, needed by confirmReference().
 */
#include "form_reference_dialog/form_reference_dialog_controller.h"

#include "plugin_api/clipboard_text.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "app_services/host_plugins.h"

#include <QPointer>

namespace kavelin::message {

namespace {

QString replyText(const supabase::Answer &reply, const char *key) {
    return reply.value.member(key).string();
}

} // namespace

// The first status speaks of reading, but nothing runs yet: _reading stays false until detect() is
// called.
FormReferenceDialogController::FormReferenceDialogController(Message message, QList<ChatResolvedMedia> images,
                                                             Dependencies dependencies, QObject *parent)
    : QObject(parent), _message(std::move(message)), _images(std::move(images)), _lookup(dependencies.client),
      _clock(dependencies.clock ? dependencies.clock : &Clock::shared()),
      _launchQuendo(dependencies.launchQuendo ? std::move(dependencies.launchQuendo) : Launcher(launchFormReferenceQuendo)),
      _status(QStringLiteral("Lecture de la confirmation en arrière-plan…")) {}

FormReferenceDialogController::~FormReferenceDialogController() {
    ++_generation; // every running flow drops its answer
}

void FormReferenceDialogController::detect() {
    auto running = runDetect();
}

void FormReferenceDialogController::search() {
    auto running = runSearch(std::nullopt);
}

void FormReferenceDialogController::selectImage(int index) {
    // An index outside the list is ignored, so _selectedImage keeps its last accepted value.
    if (index < 0 || index >= _images.size()) return;
    _selectedImage = index;
    _imageUrl.reset();
    emit changed();
    detect();
}

// Dropping _result also makes stillShown() false in a running runPrepare(), so a link prepared for
// the earlier code is not opened after an edit.
void FormReferenceDialogController::referenceEdited(const QString &text) {
    _reference = text;
    _result.reset();
    _pendingReference.reset();
    _status = QStringLiteral("Référence modifiée. Lancez la recherche pour la vérifier.");
    emit changed();
}

// Nothing interrupts the awaited work. The raised generation makes runDetect() return at its next
// check without touching a member, which is why _reading has to be cleared here.
void FormReferenceDialogController::cancelReading() {
    ++_generation;
    _reading = false;
    _status = QStringLiteral("Recopiez le code ou sa partie visible sur l’image.");
    emit changed();
}

void FormReferenceDialogController::confirmReference() {
    if (!_pendingReference) return;
    // Passed by value: runSearch() resets _pendingReference before it reads its argument, so a
    // reference to the member would be empty by then.
    auto running = runSearch(_pendingReference);
}

void FormReferenceDialogController::copyPhone() {
    const QString phone = _result ? replyText(*_result, "phone") : QString();
    if (const auto clipboard = services::host_plugins::get<ClipboardText>()) clipboard->setText(phone);
    _status = QStringLiteral("Numéro copié.");
    emit changed();
}

void FormReferenceDialogController::prepareQuendo() {
    auto running = runPrepare();
}

QString FormReferenceDialogController::resultReference() const {
    return _result ? replyText(*_result, "reference") : QString();
}

// Both outcomes are cleared first, so at most one of _result and _pendingReference is set
// afterwards. The busy flags are left to the calling flow, which clears them and emits changed()
// once more.
void FormReferenceDialogController::apply(const supabase::Answer &reply) {
    _result.reset();
    _pendingReference.reset();
    const QString status = replyText(reply, "status");
    if (status == QLatin1String("found")) {
        _result = reply;
        _status = QStringLiteral("Soumission retrouvée avec cette référence exacte.");
    } else if (status == QLatin1String("confirm_reference")) {
        _pendingReference = replyText(reply, "reference");
        _status = QStringLiteral("Correspondance possible. Vérifiez le code sur la capture avant de confirmer.");
    } else if (status == QLatin1String("ambiguous")) {
        _status = QStringLiteral("Plusieurs références proches. Agrandissez l’image et saisissez davantage de caractères.");
    } else if (status == QLatin1String("invalid_reference")) {
        _status = QStringLiteral("Saisissez au moins 8 caractères du code, sans espaces ni ponctuation.");
    } else {
        // Also reached by a status text not listed above, so an unknown answer reads as not
        // recognised.
        _status = QStringLiteral(
            "Cette référence n’a pas été reconnue dans vos formulaires autorisés. Cela ne signifie pas que la personne "
            "n’a pas rempli le formulaire. Vérifiez le code sur la capture ou relisez l’image.");
    }
    emit changed();
}

// May restart while an earlier detection is still reading, as the newer generation silences the
// older run; during a lookup the call does nothing.
Task<void> FormReferenceDialogController::runDetect() {
    if (_searching) co_return;
    // If this run takes 3 and cancelReading() then makes the member 4, current() is false at the
    // next check.
    const int generation = ++_generation;
    _reading = true;
    _result.reset();
    _pendingReference.reset();
    _status = QStringLiteral("Lecture de la référence sur l’image originale…");
    emit changed();

    QPointer self = this;
    const auto current = [self, generation]() { return self && self->_generation == generation; };
    // Message and media are copied into the coroutine frame, since the members may be destroyed
    // while the flow is suspended.
    const Message message = _message;
    const ChatResolvedMedia media = _images.value(_selectedImage, _images.isEmpty() ? ChatResolvedMedia() : _images.front());
    Clock &clock = *_clock;
    bool failed = false;
    try {
        Task<QString> resolving = resolveFormReferenceOriginal(message, media);
        const QString url = co_await std::move(resolving);
        if (!current()) co_return;
        _imageUrl = url;
        emit changed();

        const auto read = [](AbortSignal) { return readFormReferenceImage(); };
        Task<QString> reading = withTimeout<QString>(clock, readerTimeoutMicros, read, QStringLiteral("form reference reader"));
        const QString text = co_await std::move(reading);
        if (!current()) co_return;

        const QStringList candidates = extractFormReferences(text);
        if (candidates.isEmpty()) {
            _status = QStringLiteral("Référence illisible. Affichez l’image si nécessaire, puis saisissez le code ou un "
                                     "fragment d’au moins 8 caractères.");
        } else {
            // Both flags change before changed() is emitted, so busy() stays true from the reading
            // into the lookup.
            _reading = false;
            _searching = true;
            _status = QStringLiteral("Recherche des références lues…");
            emit changed();
            Task<supabase::Answer> looking = _lookup.lookupCandidates(message.id(), candidates);
            const supabase::Answer reply = co_await std::move(looking);
            if (!current()) co_return;
            // On an exact hit the field takes the answer's own reference, otherwise the first code
            // read. With candidates A and B and a confirm_reference answer naming C, the field
            // shows A while C waits in _pendingReference.
            _reference = replyText(reply, "status") == QLatin1String("found") ? replyText(reply, "reference") : candidates.front();
            apply(reply);
        }
    } catch (...) {
        failed = true;
    }
    if (!current()) co_return;
    if (failed) {
        // Only a failure before the URL was stored ends in the empty text; if the reader or the
        // lookup fails later, the image already resolved stays.
        if (!_imageUrl) _imageUrl = QString();
        _status = QStringLiteral("Lecture indisponible. Vous pouvez afficher l’image et saisir la référence.");
    }
    _reading = false;
    _searching = false;
    emit changed();
}

// Takes no generation: while _searching is set, runDetect() and another runSearch() return at
// once. Without an argument it searches the current field text.
Task<void> FormReferenceDialogController::runSearch(std::optional<QString> reference) {
    if (_reading || _searching) co_return;
    _searching = true;
    _result.reset();
    _pendingReference.reset();
    _status = QStringLiteral("Recherche de la soumission…");
    if (reference) _reference = *reference;
    emit changed();

    QPointer self = this;
    const FormReferenceLookup lookup = _lookup;
    const QString messageId = _message.id();
    const QString typed = _reference;
    bool failed = false;
    try {
        Task<supabase::Answer> looking = lookup.lookupOne(messageId, typed);
        const supabase::Answer reply = co_await std::move(looking);
        if (!self) co_return;
        apply(reply);
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed) _status = QStringLiteral("Recherche indisponible ou accès non autorisé. Vos droits Idrelo restent nécessaires.");
    _searching = false;
    emit changed();
}

// Has its own flag and does not block a search or an edit, so _result may change meanwhile; the
// reference taken at the start is what stillShown() compares afterwards.
Task<void> FormReferenceDialogController::runPrepare() {
    if (!_result || _preparingQuendo) co_return;
    const QString reference = resultReference();
    _preparingQuendo = true;
    emit changed();

    QPointer self = this;
    const FormReferenceLookup lookup = _lookup;
    const Launcher launch = _launchQuendo;
    const QString messageId = _message.id();
    // The agent moved on (another search, an edit): the answer belongs to a result no longer shown.
    const auto stillShown = [self, reference]() { return self && self->_result && self->resultReference() == reference; };
    bool failed = false;
    try {
        Task<std::optional<QUrl>> preparing = lookup.prepareQuendo(messageId, reference);
        const std::optional<QUrl> link = co_await std::move(preparing);
        if (stillShown()) {
            if (!link) {
                _status = QStringLiteral("Préparation Quendo indisponible pour votre compte. L’équipe conserve son parcours actuel.");
            } else {
                const bool opened = launch && launch(*link);
                // The launcher is outside code that may return with the window gone, so self is
                // tested again.
                if (self)
                    _status = opened ? QStringLiteral("Quendo ouvert pour préparer un brouillon NON ÉMIS.")
                                     : QStringLiteral("Ouverture indisponible. Réessayez pour préparer un nouveau lien Quendo.");
            }
        }
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    if (failed && stillShown()) _status = QStringLiteral("La préparation Quendo n’est pas disponible. Aucun document n’a été émis.");
    // Cleared even when the answer was stale, or later calls would stop at the guard at the top.
    _preparingQuendo = false;
    emit changed();
}

} // namespace kavelin::message
