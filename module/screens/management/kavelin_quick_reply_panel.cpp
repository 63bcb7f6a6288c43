/*
 * Shows one quick reply either as a read-only preview or as an editable draft, and reports the
 * user's wishes through signals; saving, deleting and copying are left to whoever listens. Both
 * faces exist from the start and setState is the way in: it stores the new inputs, resets the
 * draft if the subject changed, then redraws both faces. The draft's texts live in the fields and
 * its attachments in _attachments, and submit gathers them. A media import outlasts the press that
 * started it, so it is tied to its draft by _draftGeneration and goes stale as soon as that moves
 * on.
 */
#include "management/kavelin_quick_reply_panel.h"

#include "management/kavelin_management_kit.h"
#include "management/kavelin_quick_reply_preview_repository.h"
#include "composer/quick_reply_length_counter.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_media.h"
#include "privacy/kavelin_tutorial_text.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace quick_reply_panel {

// The label is made without a parent; the layout it is added to takes care of that. The object
// name is set only when one is given.
QLabel *label(const QString &text, WorkspaceLabelInk ink, const char *name = nullptr) {
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    setWorkspaceLabelInk(l, ink);
    if (name) l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Drops all leading slashes, so that the preview title, which adds one itself, shows "/hello" for
// "hello", "/hello" and "//hello" alike.
QString bareShortcut(const QString &shortcut) {
    QString text = shortcut;
    while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
    return text;
}

// A system code made of blanks counts as none. For a system default the editor locks the shortcut
// and the preview offers no delete button.
bool isSystemDefault(const KavelinQuickReply &reply) { return reply.systemCode && !reply.systemCode->trimmed().isEmpty(); }

// The attachments box: a rounded outline of radius 10.
class Box final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override {
        paintManagementPanel(this, 10, false);
    }
};

} // namespace quick_reply_panel

KavelinQuickReplyPanel::KavelinQuickReplyPanel(QWidget *parent) : KavelinQuickReplyPanel(Dependencies{}, parent) {}

// Builds both faces and the two models once; nothing is shown as content until setState fills
// them. The preview column stays empty here because rebuildPreview fills it anew each time, while
// the editor's widgets are permanent and refreshEditor updates them in place.
KavelinQuickReplyPanel::KavelinQuickReplyPanel(Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _dependencies(std::move(dependencies)) {
    namespace d = quick_reply_panel;
    setObjectName(QStringLiteral("quick_reply_side_panel"));
    _faces = new QStackedLayout(this);
    _faces->setContentsMargins(0, 0, 0, 0);

    _previewFace = new QWidget;
    _previewFace->setObjectName(QStringLiteral("quick_reply_saved_preview"));
    _previewColumn = new QVBoxLayout(_previewFace);
    _previewColumn->setContentsMargins(16, 16, 16, 16);
    _previewColumn->setSpacing(12);
    _faces->addWidget(_previewFace);
    // Owned by the panel and not by the preview face's contents, which rebuildPreview throws away.
    _previewModel = new KavelinQuickReplyMediaModel(_dependencies.gallery, this);

    _editorFace = new QWidget;
    _editorFace->setObjectName(QStringLiteral("quick_reply_editor"));
    auto *editor = new QVBoxLayout(_editorFace);
    editor->setContentsMargins(16, 16, 16, 16);
    editor->setSpacing(10);
    _heading = d::label(QString(), WorkspaceLabelInk::onSurface, "quick_reply_editor_heading");
    _heading->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleMedium, QFont::Bold));
    editor->addWidget(_heading);
    editor->addWidget(d::label(QStringLiteral("Titre / raccourci"), WorkspaceLabelInk::muted));
    auto *shortcutRow = new QHBoxLayout;
    shortcutRow->setSpacing(6);
    shortcutRow->addWidget(d::label(QStringLiteral("/"), WorkspaceLabelInk::muted));
    auto *shortcut = new privacy::KavelinTutorialEditField;
    shortcut->setObjectName(QStringLiteral("quick_reply_shortcut_field"));
    shortcut->setPlaceholderText(QStringLiteral("Ex. Bienvenue"));
    applyWorkspaceLabelFieldStyle(shortcut);
    // Kept under a more general type, so syncDraft and submit cast it back. Those casts hold only
    // as long as the field created here is a KavelinTutorialEditField.
    _shortcut = shortcut;
    shortcutRow->addWidget(_shortcut, 1);
    editor->addLayout(shortcutRow);
    _shortcutError = d::label(QStringLiteral("Le titre / raccourci est requis."), WorkspaceLabelInk::error, "quick_reply_shortcut_error");
    _shortcutError->hide();
    editor->addWidget(_shortcutError);
    editor->addWidget(d::label(QStringLiteral("Message"), WorkspaceLabelInk::muted));
    _body = new QPlainTextEdit;
    _body->setObjectName(QStringLiteral("quick_reply_body_field"));
    const int line = _body->fontMetrics().lineSpacing();
    // Between 5 and 12 lines of text plus 16 pixels: with a line spacing of 20 the field is 116 to
    // 256 pixels high.
    _body->setMinimumHeight(line * 5 + 16);
    _body->setMaximumHeight(line * 12 + 16);
    editor->addWidget(_body);
    _bodyError = d::label(QStringLiteral("Le message est requis."), WorkspaceLabelInk::error, "quick_reply_body_error");
    _bodyError->hide();
    editor->addWidget(_bodyError);
    // A refusal under a field goes as soon as the field is filled (it comes back at the next
    // press on an empty field).
    connect(shortcut, &privacy::KavelinTutorialEditField::realTextChanged, _shortcutError, [this](const QString &text) {
        if (!text.trimmed().isEmpty()) _shortcutError->hide();
    });
    connect(_body, &QPlainTextEdit::textChanged, _bodyError, [this]() {
        if (!_body->toPlainText().trimmed().isEmpty()) _bodyError->hide();
    });
    // The full width, right-aligned text: a wrapped label placed by alignment keeps its one-line
    // height and its lines overlap what follows.
    auto *counter = new QuickReplyLengthCounter(_body);
    counter->setAlignment(Qt::AlignRight | Qt::AlignTop);
    editor->addWidget(counter);

    auto *box = new d::Box;
    box->setObjectName(QStringLiteral("quick_reply_media_editor"));
    auto *boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(12, 10, 12, 12);
    boxColumn->setSpacing(8);
    auto *boxHeader = new QHBoxLayout;
    _attachmentsTitle = d::label(QString(), WorkspaceLabelInk::onSurface, "quick_reply_media_count");
    boxHeader->addWidget(_attachmentsTitle, 1);
    auto *info = new KavelinManagementButton(QStringLiteral("Informations"), KavelinManagementButton::Kind::icon, ManagementGlyph::eye);
    // Serves as a carrier for the tooltip: no click is connected, and without focus it stays out
    // of the tab order.
    info->setFocusPolicy(Qt::NoFocus);
    info->setToolTip(QStringLiteral("Les images sont compressées sur cet appareil avant leur stockage privé. Les pièces jointes partent dans "
                                    "l’ordre affiché."));
    boxHeader->addWidget(info);
    boxColumn->addLayout(boxHeader);
    boxColumn->addWidget(d::label(QStringLiteral("Images JPG, PNG, WebP · vidéo MP4 · audio MP3, OGG · document PDF · 25 Mo max. par "
                                                 "fichier\nImages compressées sur cet appareil avant stockage."),
                                  WorkspaceLabelInk::muted));
    _editorModel = new KavelinQuickReplyMediaModel(_dependencies.gallery, this);
    _editorGallery = new KavelinQuickReplyMediaGallery(_editorModel);
    boxColumn->addWidget(_editorGallery);
    // The gallery asks for a removal by row and changes nothing itself. The panel owns the list,
    // and removeAttachment feeds the shortened one back to the model.
    connect(_editorGallery, &KavelinQuickReplyMediaGallery::removeRequested, this, &KavelinQuickReplyPanel::removeAttachment);
    _import = new KavelinManagementButton(QStringLiteral("Importer des médias"), KavelinManagementButton::Kind::outlined, ManagementGlyph::add);
    _import->setObjectName(QStringLiteral("quick_reply_add_media_button"));
    boxColumn->addWidget(_import, 0, Qt::AlignLeft);
    editor->addWidget(box);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    _cancel = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    _cancel->setObjectName(QStringLiteral("quick_reply_cancel_button"));
    _save = new KavelinManagementButton(QStringLiteral("Enregistrer"), KavelinManagementButton::Kind::filled, ManagementGlyph::save);
    _save->setObjectName(QStringLiteral("quick_reply_save_button"));
    actions->addWidget(_cancel);
    actions->addWidget(_save);
    editor->addLayout(actions);
    editor->addStretch(1);
    _faces->addWidget(_editorFace);

    connect(_cancel, &QAbstractButton::clicked, this, &KavelinQuickReplyPanel::cancelRequested);
    connect(_save, &QAbstractButton::clicked, this, &KavelinQuickReplyPanel::submit);
    connect(_import, &QAbstractButton::clicked, this, [this]() {
        // Nobody awaits this task, so pickMedia has to catch the import's failure and show it
        // itself.
        Task<void> picking = pickMedia();
        Q_UNUSED(picking);
    });
}

KavelinQuickReplyPanel::~KavelinQuickReplyPanel() = default;

// Created at first need and then the same object for both models. Handing out a new repository on
// each call would make the cards ask for their addresses again at each refresh.
std::shared_ptr<KavelinQuickReplyPreviewRepository> KavelinQuickReplyPanel::previews() {
    if (!_dependencies.previews) _dependencies.previews = std::make_shared<KavelinQuickReplyPreviewRepository>();
    return _dependencies.previews;
}

// Created at the first import, with the panel as parent of the file dialog.
KavelinQuickReplyMediaRepository &KavelinQuickReplyPanel::media() {
    if (!_media) _media = std::make_unique<KavelinQuickReplyMediaRepository>(_dependencies.media, this);
    return *_media;
}

// May be called as often as an input changes. Typed text survives a call that changes only busy or
// canManage; a different reply, a switch of editing or another workspace resets the draft. Leaving
// the editor and coming back therefore starts again from the saved reply.
void KavelinQuickReplyPanel::setState(std::optional<KavelinQuickReply> reply, bool editing, bool canManage, bool busy, QString workspaceId) {
    const std::optional<QString> before = _reply ? std::optional<QString>(_reply->id) : std::nullopt;
    const std::optional<QString> after = reply ? std::optional<QString>(reply->id) : std::nullopt;
    // Must be worked out before the members are overwritten below. Replies are compared by id, so
    // a refreshed copy of the same reply updates the preview but leaves an open draft alone. The
    // first call always fills the draft, even with no reply and no change.
    const bool resync = !_started || before != after || editing != _editing || workspaceId != _workspaceId;
    _started = true;
    _reply = std::move(reply);
    _editing = editing;
    _canManage = canManage;
    _busy = busy;
    _workspaceId = std::move(workspaceId);
    // Comes after the members are set, since it reads _reply, and before refreshEditor, which
    // shows the attachments it loads.
    if (resync) syncDraft();
    _faces->setCurrentWidget(_editing ? _editorFace : _previewFace);
    rebuildPreview();
    refreshEditor();
}

// Throws the draft away and fills it from _reply, or empties it for a new reply. It does not
// redraw the attachments or the buttons; setState calls refreshEditor for that.
void KavelinQuickReplyPanel::syncDraft() {
    ++_draftGeneration; // an import of the previous draft is dropped at its next step
    // The dropped import returns without touching this flag, so it has to be cleared here or the
    // import and save buttons would stay disabled.
    _preparing = false;
    _status = QStringLiteral("Préparation…");
    static_cast<privacy::KavelinTutorialEditField *>(_shortcut)->setRealText(_reply ? _reply->shortcut : QString());
    _body->setPlainText(_reply ? _reply->body : QString());
    _attachments = _reply ? QList<Json>(_reply->media) : QList<Json>();
    // Hidden by hand, because the fields' own handlers hide a message only when the text is not
    // blank, which a new, empty draft never gives.
    _shortcutError->hide();
    _bodyError->hide();
}

// Three cases: no reply is a new one, an editable reply is changed in place, and one that cannot
// be edited is changed as a workspace copy. The save button's text follows the same split.
QString KavelinQuickReplyPanel::heading() const {
    if (!_reply) return QStringLiteral("Nouvelle réponse");
    return _reply->canEdit ? QStringLiteral("Modifier la réponse") : QStringLiteral("Modifier dans ce workspace");
}

// Derives the editor's state from the members and leaves the typed texts alone, so it can run in
// the middle of typing. Call it after changing _attachments, _preparing, _status or _busy;
// otherwise the screen keeps the old state.
void KavelinQuickReplyPanel::refreshEditor() {
    _heading->setText(heading());
    const bool systemDefault = _reply && quick_reply_panel::isSystemDefault(*_reply);
    _shortcut->setReadOnly(systemDefault);
    _attachmentsTitle->setText(QStringLiteral("Pièces jointes (") + QString::number(_attachments.size()) + QLatin1Char(')'));
    // Cards lose their remove control during an import, matching the refusal in removeAttachment.
    _editorModel->setEntries(_workspaceId, _attachments, previews(), !_preparing);
    _editorGallery->setVisible(!_attachments.isEmpty());
    _import->setEnabled(!_preparing);
    _import->setBusy(_preparing);
    _import->setText(_preparing ? _status : QStringLiteral("Importer des médias"));
    _import->updateGeometry();
    // Stays enabled during an import, so the user can give up; once the panel leaves editing, the
    // import goes stale by itself.
    _cancel->setEnabled(!_busy);
    // Changes the button's text only. submit sends the same signal in both cases, and the listener
    // has to tell a copy from an edit.
    const bool copy = _reply && !_reply->canEdit;
    _save->setText(copy ? QStringLiteral("Créer une copie") : QStringLiteral("Enregistrer"));
    _save->setBusy(_busy);
    // Waits for the import, since a save in between would send a draft without the files still
    // being prepared.
    _save->setEnabled(!_busy && !_preparing);
    _save->updateGeometry();
}

// Empties the column and builds it again from _reply at each setState. Widgets go through
// deleteLater because a button here can be the very one whose click led to this call, and deleting
// it at once would destroy it while it is still emitting.
void KavelinQuickReplyPanel::rebuildPreview() {
    namespace d = quick_reply_panel;
    while (QLayoutItem *item = _previewColumn->takeAt(0)) {
        // Hidden at once: a removed widget must not paint until its deletion.
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        // One level of nesting is enough: the title row and the actions row hold only widgets and
        // stretches.
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (QWidget *w = inner->widget()) {
                    w->hide();
                    w->deleteLater();
                }
                delete inner;
            }
        }
        // For a nested row the item is the layout itself, so this frees the row too, now that its
        // own items are gone.
        delete item;
    }
    // The old widgets are on their way out, so the pointers are cleared first; a button not
    // created below stays null.
    _previewGallery = nullptr;
    // The model outlives the rebuilds: a card of the same medium keeps its preview.
    _previewModel->setEntries(_workspaceId, _reply ? _reply->media : QList<Json>(), previews(), false);
    _editButton = _deleteButton = _customizeButton = nullptr;
    if (!_reply) {
        _previewColumn->addWidget(d::label(QStringLiteral("Sélectionnez une réponse pour afficher son message, ou créez-en une."),
                                           WorkspaceLabelInk::muted, "quick_reply_preview_empty"));
        _previewColumn->addStretch(1);
        return;
    }
    const KavelinQuickReply &reply = *_reply;
    auto *titleRow = new QHBoxLayout;
    auto *title = privacy::kavelinTutorialReplyTitle(QStringLiteral("/") + d::bareShortcut(reply.shortcut),
                                                     kavelinThemeOf(this).font(KavelinTextRole::titleMedium, QFont::Bold));
    title->setObjectName(QStringLiteral("quick_reply_preview_title"));
    titleRow->addWidget(title, 1);
    // A tag drawn with the button class: it takes neither focus nor mouse, so it cannot be
    // pressed.
    if (!reply.isWorkspaceOwned()) {
        auto *chip = new KavelinManagementButton(QStringLiteral("Catalogue Kavelin · lecture seule"), KavelinManagementButton::Kind::tonal);
        chip->setObjectName(QStringLiteral("quick_reply_catalogue_chip"));
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setAttribute(Qt::WA_TransparentForMouseEvents);
        titleRow->addWidget(chip);
    }
    _previewColumn->addLayout(titleRow);
    auto *body = new privacy::KavelinTutorialText(reply.body);
    body->setObjectName(QStringLiteral("quick_reply_preview_body"));
    body->setWordWrap(true);
    _previewColumn->addWidget(body);
    if (!reply.media.isEmpty()) {
        _previewGallery = new KavelinQuickReplyMediaGallery(_previewModel);
        _previewColumn->addWidget(_previewGallery);
    }
    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    // An editable reply gets the edit button, plus delete unless it is a system default. A
    // catalogue reply that cannot be edited gets the copy button instead. A workspace reply
    // without the right to edit, or a user who cannot manage, gets no button at all.
    if (_canManage && reply.canEdit) {
        _editButton = new KavelinManagementButton(QStringLiteral("Modifier"), KavelinManagementButton::Kind::outlined, ManagementGlyph::edit);
        _editButton->setObjectName(QStringLiteral("quick_reply_edit_button"));
        _editButton->setEnabled(!_busy);
        connect(_editButton, &QAbstractButton::clicked, this, &KavelinQuickReplyPanel::editRequested);
        actions->addWidget(_editButton);
        if (!d::isSystemDefault(reply)) {
            _deleteButton = new KavelinManagementButton(QStringLiteral("Supprimer"), KavelinManagementButton::Kind::text, ManagementGlyph::trash);
            _deleteButton->setObjectName(QStringLiteral("quick_reply_delete_button"));
            _deleteButton->setEnabled(!_busy);
            connect(_deleteButton, &QAbstractButton::clicked, this, &KavelinQuickReplyPanel::deleteRequested);
            actions->addWidget(_deleteButton);
        }
    } else if (_canManage && !reply.isWorkspaceOwned()) {
        _customizeButton = new KavelinManagementButton(QStringLiteral("Modifier dans ce workspace"), KavelinManagementButton::Kind::outlined,
                                                       ManagementGlyph::copy);
        _customizeButton->setObjectName(QStringLiteral("quick_reply_customize_button"));
        _customizeButton->setEnabled(!_busy);
        connect(_customizeButton, &QAbstractButton::clicked, this, &KavelinQuickReplyPanel::copyRequested);
        actions->addWidget(_customizeButton);
    }
    actions->addStretch(1);
    _previewColumn->addLayout(actions);
    _previewColumn->addStretch(1);
}

// Checks both fields before returning, so that two empty fields show both messages at once.
// Nothing is cleared after the signal: the draft stays until a later setState resets it, which
// keeps the text if the save fails.
void KavelinQuickReplyPanel::submit() {
    if (_preparing || !_editing) return;
    const QString shortcut = static_cast<privacy::KavelinTutorialEditField *>(_shortcut)->realText();
    const QString body = _body->toPlainText();
    // Trimming serves the check alone; the draft carries the texts as typed, outer spaces
    // included.
    const bool shortcutOk = !shortcut.trimmed().isEmpty();
    const bool bodyOk = !body.trimmed().isEmpty();
    _shortcutError->setVisible(!shortcutOk);
    _bodyError->setVisible(!bodyOk);
    if (!shortcutOk || !bodyOk) return;
    emit saveRequested(KavelinQuickReplyDraft{shortcut, body, _attachments});
}

// Ignored during an import and for a row outside the list, so a late click on a card that has gone
// does nothing. The saved reply keeps its media until the draft is saved.
void KavelinQuickReplyPanel::removeAttachment(int index) {
    if (_preparing || index < 0 || index >= _attachments.size()) return;
    QList<Json> kept = _attachments;
    kept.removeAt(index);
    _attachments = kept;
    refreshEditor();
}

// Runs one import at a time and adds each file to the draft as it becomes ready. The panel can be
// deleted or moved to another reply during the waits, so what follows the import goes through self
// and not through this.
Task<void> KavelinQuickReplyPanel::pickMedia() {
    if (_preparing) co_return;
    QPointer<KavelinQuickReplyPanel> self(this);
    const QString workspaceId = _workspaceId;
    const quint64 generation = _draftGeneration;
    // The import still belongs to this draft if the panel exists, is in editing, shows the same
    // workspace and has not reset its draft. self is tested first, because the other tests read
    // through it. If generation 4 started the import and syncDraft made it 5, the answer is no for
    // good.
    const auto isCurrent = [self, workspaceId, generation]() {
        return self && self->_editing && self->_workspaceId == workspaceId && self->_draftGeneration == generation;
    };
    _preparing = true;
    _status = QStringLiteral("Sélection des fichiers…");
    refreshEditor();
    std::exception_ptr failure;
    try {
        std::function<void(Json)> prepared = [self, isCurrent](Json entry) {
            if (!isCurrent()) return;
            // The repository numbers files from 0 within each batch. Here the number continues
            // from the draft: with two attachments present, the first new file arrives with 0 and
            // is stored as 2.
            entry["sort_order"] = qint64(self->_attachments.size());
            self->_attachments.append(entry);
            self->refreshEditor();
        };
        std::function<void(int, int)> progress = [self, isCurrent](int index, int count) {
            if (!isCurrent()) return;
            // Shown on the import button by refreshEditor, for example "Préparation 2/5…"; the
            // index already counts from 1.
            self->_status = QStringLiteral("Préparation ") + QString::number(index) + QLatin1Char('/') + QString::number(count) +
                            QStringLiteral("…");
            self->refreshEditor();
        };
        // media() is reached before the first wait, so using the panel directly is still fine
        // here. A cancelled file dialog returns normally, and the code below just restores the
        // buttons.
        co_await media().pickAndPrepareMany(prepared, progress, isCurrent, workspaceId);
    } catch (...) {
        // Kept for later instead of shown here, so that the test for a stale import comes first.
        // That also keeps MEDIA_SCOPE_CHANGED, the ordinary end of a dropped import, off the
        // screen.
        failure = std::current_exception();
    }
    if (!isCurrent()) co_return; // a stale import shows nothing; the new draft cleared preparing
    // Files added before the failure stay in the draft, so the user needs to import only the rest.
    if (failure) showManagementSnack(self, quickReplyImportErrorLabel(failure));
    self->_preparing = false;
    self->refreshEditor();
}

} // namespace kavelin::management
