/*
 * Runs the labels sheet: it holds the selection, the catalogue and the flags, and passes them as
 * one view state to a surface that draws them and sends back signals. start() loads the catalogue
 * for the active channel and waits for a deferred opening state, which may change the channel and
 * load again. Loading, creating, waiting and saving run as coroutines that hold the sheet through
 * a QPointer and check it after they resume, because the popup can be destroyed meanwhile. A
 * generation number lets a newer load override an older one.
 */
#include "assignment_widgets/conversation_labels_sheet.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "labels/conversation_labels_repo.h"
#include "labels/queue_form_label_revision.h"
#include "inbox_mutations/conversation_mutation_lane.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <QVBoxLayout>

namespace kavelin::message {

namespace labels_sheet_detail {

void log(const QString &line) { debuglog::writeLine(line); }

QString describe(std::exception_ptr error) { return services::SafeSupabaseFailure::from(error).message; }

// Puts the channel as given beside its normalized form and aliases, so a log line shows which
// names a lookup could have used.
QString channelLine(const QString &channel) {
    const LabelChannelResolution r = ConversationLabelsChannelSupport::resolve(channel);
    return QStringLiteral(" rawChannel=%1 normalized=%2 aliases=%3").arg(channel, r.normalized, r.aliases.join(QLatin1Char('|')));
}

} // namespace labels_sheet_detail

namespace ls = labels_sheet_detail;

ConversationLabelsSheet::ConversationLabelsSheet(ConversationLabelsSheetRequest request, double width, double maxHeight,
                                                 Clock &clock, QWidget *parent)
    : QWidget(parent), _request(std::move(request)), _clock(clock), _width(width), _maxHeight(maxHeight) {
    setObjectName(QStringLiteral("conversation_labels_sheet"));
    _selected = ConversationLabelsSupport::normalizeLabelIds(_request.initialLabelIds);
    // The baseline is the set the conversation is taken to have now; runSave sends it to the
    // repository beside the new ids.
    _baseline = _selected;
    _activeChannel = _request.channel;
    _surface = new ConversationLabelsSurface(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_surface);
    connect(_surface, &ConversationLabelsSurface::retryRequested, this, &ConversationLabelsSheet::retry);
    connect(_surface, &ConversationLabelsSurface::toggled, this, &ConversationLabelsSheet::toggle);
    connect(_surface, &ConversationLabelsSurface::clearRequested, this, &ConversationLabelsSheet::clear);
    connect(_surface, &ConversationLabelsSurface::saveRequested, this, &ConversationLabelsSheet::save);
    connect(_surface, &ConversationLabelsSurface::createRequested, this, &ConversationLabelsSheet::create);
    // A save in flight holds the sheet open, so a close request is dropped until it ends.
    connect(_surface, &ConversationLabelsSurface::closeRequested, this, [this]() {
        if (!_saving) emit closeRequested();
    });
    render();
}

ConversationLabelsViewState ConversationLabelsSheet::viewState() const {
    ConversationLabelsViewState state;
    state.groups = _groups;
    state.selected = _selected;
    state.loading = _loading;
    state.saving = _saving;
    state.canSave = canSave() && !_creating;
    state.canCreate = bool(_request.create);
    state.creating = _creating;
    state.message = message();
    state.width = _width;
    state.maxHeight = _maxHeight;
    return state;
}

void ConversationLabelsSheet::render() {
    if (_closed) return;
    _surface->show(viewState());
}

void ConversationLabelsSheet::start() {
    // A second call would start another load and wait twice on the deferred state.
    if (_started) return;
    _started = true;
    ls::log(QStringLiteral("[labels] popup open conversation=%1").arg(_request.conversationId) + ls::channelLine(_request.channel) +
            QStringLiteral(" initialLabels=%1").arg(_request.initialLabelIds.size()));
    if (!_request.catalog && _request.repository)
        if (const auto snapshot = _request.repository->peekCatalogSnapshot(_activeChannel)) {
            _groups = snapshot->groups;
            _loading = false;
            _catalogReady = true;
        }
    loadCatalog(_activeChannel);
    attachDeferredOpenState();
    render();
}

void ConversationLabelsSheet::retry() {
    if (_closed || _saving) return;
    loadCatalog(_activeChannel);
}

void ConversationLabelsSheet::create() {
    // Not during a load: its answer replaces _groups, and a label added in the meantime would drop
    // out of the list.
    if (_closed || _saving || _creating || _loading || !_request.create) return;
    _creating = true;
    render();
    Task<void> running = runCreate(this);
    Q_UNUSED(running);
}

Task<void> ConversationLabelsSheet::runCreate(QPointer<ConversationLabelsSheet> self) {
    std::optional<ConversationLabel> created;
    bool refused = false;
    try {
        Task<std::optional<ConversationLabel>> creating = self->_request.create(self.data());
        created = co_await std::move(creating);
    } catch (...) {
        refused = true;
    }
    // The creation can outlast the sheet, so nothing of it is touched before this check.
    if (!self) co_return;
    self->_creating = false;
    if (refused) {
        SnackBar bar;
        bar.text = QStringLiteral("Création refusée. Réessayez.");
        bar.durationMicros = seconds(4);
        if (KavelinFeedbackRoot *root = KavelinFeedbackRoot::of(self.data())) root->showSnackBar(bar);
    } else if (created && !self->_closed) {
        // Into its group (made when new), once, and ticked.
        const QString group = created->groupId.value_or(QString()).trimmed().isEmpty() ? QStringLiteral("Workspace")
                                                                                         : created->groupId->trimmed();
        // Compared by id over the groups, because a reload during the creation may already have
        // brought the label in.
        bool known = false;
        for (const ConversationLabelGroup &g : self->_groups)
            for (const ConversationLabel &label : g.labels) known = known || label.id == created->id;
        if (!known) {
            auto it = std::find_if(self->_groups.begin(), self->_groups.end(),
                                   [&](const ConversationLabelGroup &g) { return g.id == group; });
            if (it == self->_groups.end()) {
                ConversationLabelGroup fresh;
                fresh.id = group;
                fresh.name = group;
                self->_groups.append(fresh);
                it = std::prev(self->_groups.end());
            }
            // The copy carries the trimmed group id, so label and group agree. A label with a
            // blank groupId goes into the group Workspace, which is created if it does not exist.
            ConversationLabel label = *created;
            label.groupId = group;
            it->labels.append(label);
        }
        if (!self->_selected.contains(created->id)) self->_selected.append(created->id);
        // Marks the selection as the user's, so a deferred state that arrives later does not
        // replace it.
        self->_touched = true;
    }
    self->render();
}

void ConversationLabelsSheet::toggle(const QString &labelId) {
    if (_closed || _saving || _creating) return;
    _touched = true;
    if (_selected.contains(labelId)) _selected.removeAll(labelId);
    else _selected.append(labelId);
    render();
}

void ConversationLabelsSheet::clear() {
    if (_closed || _saving) return;
    _touched = true;
    _selected.clear();
    render();
}

void ConversationLabelsSheet::attachDeferredOpenState() {
    if (!_request.deferred) return;
    // Holds save() back until the deferred labels are known, since the baseline it sends depends
    // on them.
    _openingReady = false;
    auto waiting = runDeferred(QPointer<ConversationLabelsSheet>(this), *_request.deferred);
    Q_UNUSED(waiting);
}

Task<void> ConversationLabelsSheet::runDeferred(QPointer<ConversationLabelsSheet> self,
                                                SharedCompletion<ConversationLabelsOpenState> pending) {
    std::optional<ConversationLabelsOpenState> state;
    try {
        ConversationLabelsOpenState arrived = co_await pending;
        state = std::move(arrived);
    } catch (...) {
    }
    if (!self || !self->shown()) co_return;
    if (!state) {
        // _openingReady stays false here, so save() goes on returning at its guard.
        self->_verifyError = kVerifyFailed;
        self->render();
        co_return;
    }
    const bool changed = state->channel != self->_activeChannel;
    self->_openingReady = true;
    // The baseline follows the arrived state in either case, the selection only when untouched.
    // Opened with [a] and b ticked since, an arriving [a, c] gives the baseline [a, c] and leaves
    // the selection at [a, b].
    self->_baseline = state->labelIds;
    if (!self->_touched) self->_selected = state->labelIds;
    self->_activeChannel = state->channel;
    if (changed) self->loadCatalog(state->channel);
    else self->render();
}

void ConversationLabelsSheet::loadCatalog(const QString &channel) {
    // Raised even for a catalogue in hand, so a load that is still running finds itself outdated
    // and leaves the groups alone.
    const quint64 generation = ++_generation;
    if (_request.catalog) {
        // A catalogue in hand: nothing to fetch, nothing can fail.
        _activeChannel = channel;
        _loadError.reset();
        _groups = *_request.catalog;
        _loading = false;
        _catalogReady = true;
        render();
        return;
    }
    std::optional<LabelCatalogSnapshot> snapshot;
    // A cached snapshot is shown at once, without a loading state, while runLoad asks for a newer
    // one.
    if (_request.repository) snapshot = _request.repository->peekCatalogSnapshot(channel);
    _activeChannel = channel;
    _loadError.reset();
    if (snapshot) {
        _groups = snapshot->groups;
        _loading = false;
        _catalogReady = true;
    } else {
        // The old groups may belong to another channel, so they go, and save() is blocked until
        // new ones arrive.
        _groups.clear();
        _loading = true;
        _catalogReady = false;
    }
    render();
    ls::log(QStringLiteral("[labels] load start conversation=%1").arg(_request.conversationId) + ls::channelLine(channel));
    auto loading = runLoad(QPointer<ConversationLabelsSheet>(this), channel, generation);
    Q_UNUSED(loading);
}

Task<void> ConversationLabelsSheet::runLoad(QPointer<ConversationLabelsSheet> self, QString channel, quint64 generation) {
    // Taken while the sheet is known to exist. Both are used across the waits without it, so they
    // must outlive this load.
    ConversationLabelsRepo *repository = self->_request.repository;
    Clock &clock = self->_clock;
    // True while the sheet lives, is shown and has started no newer load. If load 1 is waiting
    // when a channel change starts load 2, load 1 sees generation 2 and drops its answer.
    const auto current = [self, generation]() { return self && self->shown() && self->_generation == generation; };
    std::optional<LabelCatalogEnvelope> envelope;
    std::optional<QString> failure;
    if (repository) {
        try {
            // First the snapshot with its refresh; if that fails or times out, the plain groups
            // are fetched under a second limit. Together the two can take up to twice
            // kLoadTimeoutMicros.
            auto work = [repository, channel](AbortSignal) { return repository->snapshotCatalogWithRefresh(channel); };
            LabelCatalogEnvelope got = co_await withTimeout<LabelCatalogEnvelope>(clock, kLoadTimeoutMicros, work,
                                                                                 QStringLiteral("labels_catalog"));
            envelope = std::move(got);
        } catch (...) {
        }
    }
    if (!envelope) {
        try {
            if (!repository) throw std::runtime_error("no labels repository");
            auto work = [repository, channel](AbortSignal) { return repository->fetchLabelGroups(channel); };
            QList<ConversationLabelGroup> groups = co_await withTimeout<QList<ConversationLabelGroup>>(
                clock, kLoadTimeoutMicros, work, QStringLiteral("labels_groups"));
            // No refresh comes with this envelope, so the method ends after showing it.
            envelope = LabelCatalogEnvelope{LabelCatalogSnapshot::ofGroups(groups), std::nullopt};
        } catch (const TimeoutError &) {
            failure = kLoadSlow;
        } catch (...) {
            ls::log(QStringLiteral("[labels] load error: ") + ls::describe(std::current_exception()));
            failure = kLoadFailed;
        }
    }
    if (!current()) co_return;
    if (!envelope) {
        self->_loading = false;
        self->_catalogReady = false;
        self->_loadError = failure.value_or(kLoadFailed);
        self->render();
        co_return;
    }
    self->_catalogReady = true;
    self->_groups = envelope->snapshot.groups;
    // The groups are on screen but _loading stays true until the refresh ends, which keeps
    // create() out; toggle() does not look at it.
    self->_loading = envelope->refresh.has_value();
    self->render();
    if (!envelope->refresh) co_return;
    std::optional<LabelCatalogSnapshot> fresh;
    try {
        LabelCatalogSnapshot arrived = co_await *envelope->refresh;
        fresh = std::move(arrived);
    } catch (...) {
        if (current()) ls::log(QStringLiteral("[labels] catalog refresh error: ") + ls::describe(std::current_exception()));
    }
    if (!current()) co_return;
    self->_loading = false;
    if (fresh) {
        self->_catalogReady = true;
        self->_loadError.reset();
        self->_groups = fresh->groups;
    } else {
        self->_catalogReady = false;
        self->_loadError = kLoadFailed;
    }
    self->render();
}

void ConversationLabelsSheet::save() {
    // Without a ready catalogue or opening state the ids or the baseline could be wrong, so the
    // call returns without effect.
    if (_closed || _saving || !_catalogReady || !_openingReady) return;
    _saving = true;
    _loadError.reset();
    const QStringList ids = _selected;
    ls::log(QStringLiteral("[labels] save start conversation=%1 channel=%2 labels=%3")
                .arg(_request.conversationId, _activeChannel)
                .arg(ids.size()));
    render();
    auto saving = runSave(QPointer<ConversationLabelsSheet>(this), ids);
    Q_UNUSED(saving);
}

Task<void> ConversationLabelsSheet::runSave(QPointer<ConversationLabelsSheet> self, QStringList ids) {
    // Copied up front, because the write must be able to finish after the sheet is gone.
    const ConversationLabelsSheetRequest request = self->_request;
    const QString channel = self->_activeChannel;
    const QStringList baseline = self->_baseline;
    std::optional<QString> failure;
    try {
        // A save function in the request replaces the repository and the mutation lane altogether
        // and gets just the ids.
        if (request.save) {
            Task<void> own = request.save(ids);
            co_await std::move(own);
        } else {
            ConversationLabelsRepo *repository = request.repository;
            if (!repository) throw std::runtime_error("no labels repository");
            const QString conversationId = request.conversationId;
            std::function<Task<void>()> change = [repository, channel, conversationId, ids, baseline]() {
                return repository->setConversationLabels(channel, conversationId, ids, baseline);
            };
            // Label changes of one conversation share this key, while other conversations get
            // their own.
            Task<void> laned = ConversationMutationLane::instance().run<void>(
                QStringLiteral("conversation-labels:") + conversationId, conversationId, std::move(change));
            co_await std::move(laned);
        }
        // Comes before the check of the sheet, so a successful save reaches this call even when
        // the popup has closed.
        QFormLabelRevision::saved();
    } catch (const workspace_actions::KavelinWorkspaceRuleRefusal &rule) {
        // The workspace's own rule (the Queue Delay label) is said as it is.
        failure = rule.message();
        ls::log(QStringLiteral("[labels] save refused by a workspace rule"));
    } catch (const std::exception &) {
        // Any other failure, the server's own words included, is the general refusal.
        failure = kSaveFailed;
        ls::log(QStringLiteral("[labels] save error: ") + ls::describe(std::current_exception()));
    } catch (...) {
        failure = kSaveFailed;
        ls::log(QStringLiteral("[labels] save error: unknown"));
    }
    if (!self || !self->shown()) co_return;
    self->_saving = false;
    if (!failure) {
        // The presenter's handler closes the popup on this signal, so nothing after it touches the
        // sheet.
        emit self->saved(ids);
        co_return;
    }
    self->_loadError = failure;
    self->render();
}

} // namespace kavelin::message
