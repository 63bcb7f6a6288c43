#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "management/kavelin_quick_reply_media_gallery.h"
#include "management/kavelin_quick_reply_media_repository.h"
#include "management/kavelin_workspace_quick_replies_repository.h"
#include "workspace_actions/kavelin_quick_reply.h"

#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedLayout;
class QVBoxLayout;

namespace kavelin::management {

class KavelinManagementButton;
class KavelinQuickReplyPreviewRepository;

// The side panel of the quick replies page: the selected reply read only with the actions the
// right allows, or the editor (shortcut, message and its length, attachments imported on this
// device, save and cancel). It owns the draft and never writes to the backend itself: it hands
// a draft to `saveRequested`.
class KavelinQuickReplyPanel final : public QWidget {
    Q_OBJECT
public:
    struct Dependencies {
        KavelinQuickReplyMediaRepository::Dependencies media;
        KavelinQuickReplyMediaModel::Dependencies gallery;
        std::shared_ptr<KavelinQuickReplyPreviewRepository> previews; // none: one of its own at first use
    };
    explicit KavelinQuickReplyPanel(QWidget *parent = nullptr);
    explicit KavelinQuickReplyPanel(Dependencies dependencies, QWidget *parent = nullptr);
    ~KavelinQuickReplyPanel() override;

    // The page's state; the draft is synchronised again only when the selected reply's id, the
    // editing flag or the workspace changed.
    void setState(std::optional<workspace_actions::KavelinQuickReply> reply, bool editing, bool canManage, bool busy,
                  QString workspaceId);

    // The editor's faces and fields.
    bool isEditing() const { return _editing; }
    QString heading() const;
    QLineEdit *shortcutField() const { return _shortcut; }
    QPlainTextEdit *bodyField() const { return _body; }
    KavelinManagementButton *saveButton() const { return _save; }
    KavelinManagementButton *cancelButton() const { return _cancel; }
    KavelinManagementButton *importButton() const { return _import; }
    QLabel *shortcutError() const { return _shortcutError; }
    QLabel *bodyError() const { return _bodyError; }
    const QList<Json> &attachments() const { return _attachments; }
    bool isPreparing() const { return _preparing; }
    QString statusText() const { return _status; }
    quint64 draftGeneration() const { return _draftGeneration; }
    KavelinQuickReplyMediaGallery *editorGallery() const { return _editorGallery; }
    // The preview face's buttons (none where the face shows none).
    KavelinManagementButton *editButton() const { return _editButton; }
    KavelinManagementButton *deleteButton() const { return _deleteButton; }
    KavelinManagementButton *customizeButton() const { return _customizeButton; }
    KavelinQuickReplyMediaGallery *previewGallery() const { return _previewGallery; }
    QWidget *previewFace() const { return _previewFace; }

    // The save button's press: nothing while preparing; else the fields' checks, then the draft.
    void submit();
    // The import button's press.
    Task<void> pickMedia();
    void removeAttachment(int index);

signals:
    void editRequested();
    void copyRequested();
    void cancelRequested();
    void deleteRequested();
    void saveRequested(const kavelin::management::KavelinQuickReplyDraft &draft);

private:
    void syncDraft();
    void rebuildPreview();
    void refreshEditor();
    std::shared_ptr<KavelinQuickReplyPreviewRepository> previews();
    KavelinQuickReplyMediaRepository &media();

    Dependencies _dependencies;
    std::unique_ptr<KavelinQuickReplyMediaRepository> _media;
    std::optional<workspace_actions::KavelinQuickReply> _reply;
    bool _editing = false;
    bool _canManage = false;
    bool _busy = false;
    QString _workspaceId;
    bool _started = false;
    QList<Json> _attachments;
    bool _preparing = false;
    QString _status = QStringLiteral("Préparation…");
    quint64 _draftGeneration = 0;

    QStackedLayout *_faces = nullptr;
    QWidget *_previewFace = nullptr;
    QVBoxLayout *_previewColumn = nullptr;
    KavelinQuickReplyMediaGallery *_previewGallery = nullptr;
    KavelinQuickReplyMediaModel *_previewModel = nullptr;
    KavelinManagementButton *_editButton = nullptr;
    KavelinManagementButton *_deleteButton = nullptr;
    KavelinManagementButton *_customizeButton = nullptr;
    QWidget *_editorFace = nullptr;
    QLabel *_heading = nullptr;
    QLineEdit *_shortcut = nullptr;
    QPlainTextEdit *_body = nullptr;
    QLabel *_shortcutError = nullptr;
    QLabel *_bodyError = nullptr;
    QLabel *_attachmentsTitle = nullptr;
    KavelinQuickReplyMediaModel *_editorModel = nullptr;
    KavelinQuickReplyMediaGallery *_editorGallery = nullptr;
    KavelinManagementButton *_import = nullptr;
    KavelinManagementButton *_cancel = nullptr;
    KavelinManagementButton *_save = nullptr;
};

} // namespace kavelin::management
