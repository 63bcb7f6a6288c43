#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "labels/conversation_label_records.h"
#include "labels/conversation_labels_support.h"
#include "assignment_widgets/conversation_labels_view.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/clock.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

class ConversationLabelsRepo;

// Everything the labels popup needs.
struct ConversationLabelsSheetRequest {
    QString conversationId;
    QString channel;
    QStringList initialLabelIds;
    ConversationLabelsRepo *repository = nullptr;
    // The conversation's labels and channel told by the backend, while the popup is open.
    std::optional<SharedCompletion<ConversationLabelsOpenState>> deferred;
    QPointF anchorOffset;
    std::optional<QRectF> anchorRect;
    // A catalogue already in hand with a save of its own (the workspace inbox keeps its own lane
    // and label rules); none: the repository's catalog of the channel and its save in the
    // conversation's lane.
    std::optional<QList<ConversationLabelGroup>> catalog;
    std::function<Task<void>(QStringList ids)> save;
    // Creates a label from the popup ("Créer une étiquette"); none: the popup offers no creation.
    // Answers the new label, or none when the agent gave up; a failure is told as a refusal.
    std::function<Task<std::optional<ConversationLabel>>(QWidget *context)> create;
};

// The labels popup's content: loads the channel's catalog (memory at once, else the repository
// within 12 s, else the bare groups within 12 s), takes over the conversation's labels and a
// corrected channel when the backend tells them, and saves the selection as the conversation's
// whole label set. Only the newest load changes what is shown; nothing changes once closed.
class ConversationLabelsSheet final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kLoadTimeoutMicros = 12'000'000;
    static inline const QString kLoadFailed = QStringLiteral("Échec du chargement des étiquettes.");
    static inline const QString kLoadSlow = QStringLiteral("Le chargement des étiquettes prend trop de temps.");
    static inline const QString kVerifyFailed =
        QStringLiteral("Impossible de vérifier les étiquettes. Fermez puis rouvrez ce panneau.");
    static inline const QString kSaveFailed = QStringLiteral("Enregistrement impossible. Votre sélection est conservée. Réessayez.");

    ConversationLabelsSheet(ConversationLabelsSheetRequest request, double width, double maxHeight,
                            Clock &clock = Clock::shared(), QWidget *parent = nullptr);

    // Shows the catalog in memory, starts the load and waits for the deferred state; once.
    void start();
    void retry();
    void toggle(const QString &labelId);
    void clear();
    void save();
    void create();
    // Closed by its owner: what still runs changes nothing.
    void markClosed() { _closed = true; }

    ConversationLabelsViewState viewState() const;
    QStringList selected() const { return _selected; }
    QStringList baseline() const { return _baseline; }
    QString activeChannel() const { return _activeChannel; }
    bool isLoading() const { return _loading; }
    bool isSaving() const { return _saving; }
    bool isCreating() const { return _creating; }
    bool isCatalogReady() const { return _catalogReady; }
    bool isOpeningStateReady() const { return _openingReady; }
    bool canSave() const { return _catalogReady && _openingReady && !_loading; }
    std::optional<QString> message() const { return _verifyError ? _verifyError : _loadError; }
    quint64 loadGeneration() const { return _generation; }
    const QList<ConversationLabelGroup> &groups() const { return _groups; }
    ConversationLabelsSurface *surface() const { return _surface; }

signals:
    // A save succeeded: the owner closes the popup with these ids.
    void saved(const QStringList &ids);
    void closeRequested();

private:
    bool shown() const { return !_closed; }
    void loadCatalog(const QString &channel);
    void attachDeferredOpenState();
    void render();
    static Task<void> runLoad(QPointer<ConversationLabelsSheet> self, QString channel, quint64 generation);
    static Task<void> runDeferred(QPointer<ConversationLabelsSheet> self, SharedCompletion<ConversationLabelsOpenState> state);
    static Task<void> runSave(QPointer<ConversationLabelsSheet> self, QStringList ids);
    static Task<void> runCreate(QPointer<ConversationLabelsSheet> self);

    ConversationLabelsSheetRequest _request;
    Clock &_clock;
    double _width;
    double _maxHeight;
    QStringList _selected;
    QStringList _baseline;
    QString _activeChannel;
    QList<ConversationLabelGroup> _groups;
    bool _loading = true;
    bool _touched = false;
    bool _saving = false;
    bool _creating = false;
    std::optional<QString> _loadError;
    std::optional<QString> _verifyError;
    quint64 _generation = 0;
    bool _catalogReady = false;
    bool _openingReady = true;
    bool _started = false;
    bool _closed = false;
    ConversationLabelsSurface *_surface = nullptr;
};

} // namespace kavelin::message
