#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "automation/kavelin_workspace_automation_repository.h"
#include "automation/kavelin_workspace_automation_step_draft.h"
#include "automation_widgets/kavelin_workspace_automation_preview_player.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;

namespace kavelin::message {
class BubbleImageLoader;
}
namespace kavelin::shell {
class KavelinShellLabel;
}

namespace kavelin::workspace_automation {

class KavelinWorkspaceAutomationController;

// What one card of the preview shows of a step: its text, its file's name, its picture (a new
// picture read from its file, a stored one from its signed address) or a player of its stored
// medium. It sends nothing; a stored medium's address is asked for once per card.
class KavelinAutomationPreviewStep final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        KavelinWorkspaceAutomationStepDraft draft;
        QString workspaceId;
        QString connectionId;
        std::optional<KavelinWorkspaceAutomationRepository> repository;
        std::function<bool()> isCurrent;
        QPointer<KavelinWorkspaceAutomationController> controller; // only listened to
        KavelinAutomationPreviewPlayer::Players players = KavelinAutomationPreviewPlayer::Players::platform();
    };
    enum class Shows { closed, text, loadingImage, picture, invalidImage, unavailable, player, fallback };

    explicit KavelinAutomationPreviewStep(Inputs inputs, QWidget *parent = nullptr);
    ~KavelinAutomationPreviewStep() override;

    Shows shows() const { return _shows; }
    // The line of text shown ("" while a picture or a player stands alone).
    QString text() const;
    const QImage &picture() const { return _image; }
    KavelinAutomationPreviewPlayer *player() const { return _player; }
    // Whether the address was asked for, and whether the answer came (with or without one).
    bool resolving() const { return _resolveStarted && !_resolved; }
    // Whether an address or a picture is still on its way.
    bool waiting() const { return resolving() || (_imageStarted && _image.isNull() && !_imageFailed); }

private:
    enum class Address { none, waiting, ready, failed };
    std::optional<KavelinAutomationStepType> effectiveType() const;
    bool current() const;
    void refresh();
    void startResolve();
    Task<void> resolve();
    void startImage(const QString &reference, const QStringList &ownPaths);

    Inputs _inputs;
    Shows _shows = Shows::text;
    shell::KavelinShellLabel *_text;
    QLabel *_pictureView;
    QPointer<KavelinAutomationPreviewPlayer> _player;
    message::BubbleImageLoader *_loader = nullptr;
    QImage _image;
    bool _imageStarted = false;
    bool _imageFailed = false;
    bool _resolveStarted = false;
    bool _resolved = false;
    std::optional<QUrl> _address;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The preview dialog's content: the line saying nothing is sent, then one card per draft.
class KavelinAutomationPreview final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        QString connectionId;
        std::optional<KavelinWorkspaceAutomationRepository> repository;
        QPointer<KavelinWorkspaceAutomationController> controller;
        std::function<bool()> isCurrent;
        QString channelLabel;
        QList<KavelinWorkspaceAutomationStepDraft> drafts;
        QString workspaceId;
        KavelinAutomationPreviewPlayer::Players players = KavelinAutomationPreviewPlayer::Players::platform();
    };
    explicit KavelinAutomationPreview(Inputs inputs, QWidget *parent = nullptr);
    QList<KavelinAutomationPreviewStep *> steps() const { return _steps; }
    // The heading and the closing line of each card, in order.
    QStringList headings() const;
    QStringList senders() const;

private:
    QList<KavelinAutomationPreviewStep *> _steps;
    QStringList _headings;
    QStringList _senders;
};

// Shows the preview ("Aperçu — aucun envoi", one "Fermer"); done when it is closed.
Task<void> previewKavelinAutomation(QWidget *context, KavelinAutomationPreview::Inputs inputs);

} // namespace kavelin::workspace_automation
