/*
 * Shows and edits the settings of the payment reminders, with their counters, template states and
 * a preview of each planned message. The panel loads when it is opened: load calls the backend,
 * checks the answer, copies the settings into the edit fields and has the body rebuilt from that
 * state. The setters only change those fields and rebuild; nothing reaches the backend until a
 * save, which goes through load as well. A busy flag blocks edits and second calls meanwhile, and
 * a load number with the signed-in user's id keeps late answers from reaching another user's view.
 */
#include "ai_tray/support_ai_queue_payment_panel.h"

#include "runtime/json/json_lenient.h"

#include <QHash>
#include "supabase/supabase_client.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace queue_payment_panel {

// Adds the current value when the list lacks it, so the combo box can always select it: {24, 48,
// 72, 168} with 36 becomes {24, 36, 48, 72, 168}. Without this, a stored value outside the usual
// choices would show as no selection.
QList<int> choices(QList<int> listed, int current) {
    if (!listed.contains(current)) listed.append(current);
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return listed;
}

// Pads to two digits, so 9 reads "09 h".
QString hourText(int hour) { return QStringLiteral("%1 h").arg(hour, 2, 10, QLatin1Char('0')); }
// The plural starts at two, as in French: "1 rappel", "2 rappels".
QString followUpText(int count) { return QStringLiteral("%1 rappel%2").arg(count).arg(count >= 2 ? QStringLiteral("s") : QString()); }
QString gapText(int hours) { return QStringLiteral("%1 heures").arg(hours); }

// A state outside the table, or an empty one, still gets a label asking for a check, so the
// template line is never left without a status.
QString templateStateLabel(const QString &state) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("new"), QStringLiteral("Préparé")},
        {QStringLiteral("submitting"), QStringLiteral("Soumission à confirmer")},
        {QStringLiteral("pending"), QStringLiteral("Validation Meta en cours")},
        {QStringLiteral("approved"), QStringLiteral("Approuvé")},
        {QStringLiteral("paused"), QStringLiteral("Suspendu")},
        {QStringLiteral("rejected"), QStringLiteral("Refusé")},
        {QStringLiteral("ambiguous"), QStringLiteral("Statut à vérifier")},
    };
    return labels.value(state, QStringLiteral("À vérifier"));
}

// An unknown kind gives an empty text, which fill leaves out of the plan's line; there is no
// generic label as there is for states and reasons.
QString promiseKindLabel(const QString &kind) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("TOMORROW"), QStringLiteral("Promesse pour le lendemain")},
        {QStringLiteral("AFTER_TOMORROW"), QStringLiteral("Promesse pour le surlendemain")},
        {QStringLiteral("TODAY"), QStringLiteral("Promesse pour le jour même")},
        {QStringLiteral("EXPLICIT_DATE"), QStringLiteral("Date annoncée par le client")},
        {QStringLiteral("NO_EXPLICIT_DATE"), QStringLiteral("Créneau quotidien")},
    };
    return labels.value(kind);
}

// Unknown reasons fall back to a generic label asking for a check. An empty reason would get it
// too, so fill tests for that first and shows nothing.
QString planReasonLabel(const QString &reason) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("READY"), QStringLiteral("Prêt selon l’échéance")},
        {QStringLiteral("DISABLED"), QStringLiteral("Prévisualisation · rappels désactivés")},
        {QStringLiteral("OWNER_APPROVAL_INVALID"), QStringLiteral("Validation du propriétaire à renouveler")},
        {QStringLiteral("APPROVED_TEMPLATE_REQUIRED"), QStringLiteral("Modèle WhatsApp approuvé requis")},
        {QStringLiteral("BEFORE_ACTIVATION"), QStringLiteral("Échange antérieur à l’activation")},
        {QStringLiteral("FIRST_SCHEDULE_PENDING"), QStringLiteral("Premier créneau futur en attente")},
        {QStringLiteral("OPT_OUT"), QStringLiteral("Rappels refusés")},
        {QStringLiteral("CONSENT_REQUIRED"), QStringLiteral("Consentement à vérifier")},
        {QStringLiteral("PAID_OR_QDL_REVIEW"), QStringLiteral("Paiement ou dossier Queue Delay à vérifier")},
        {QStringLiteral("CLOSED_OR_BLOCKED"), QStringLiteral("Dossier clos ou bloqué")},
        {QStringLiteral("LABEL_REMOVED"), QStringLiteral("Étiquette retirée")},
        {QStringLiteral("CONTACT_UNAVAILABLE"), QStringLiteral("Contact indisponible")},
        {QStringLiteral("CONTACT_SCOPE_DENIED"), QStringLiteral("Accès au contact indisponible")},
        {QStringLiteral("CONVERSATION_DONE"), QStringLiteral("Dossier terminé")},
        {QStringLiteral("CUSTOMER_CONTENT_REVIEW"), QStringLiteral("Réponse client à examiner")},
        {QStringLiteral("MEDIA_REPLY_REVIEW"), QStringLiteral("Média client à examiner")},
        {QStringLiteral("HUMAN_HANDOFF"), QStringLiteral("Reprise humaine demandée")},
        {QStringLiteral("HUMAN_OR_AUTOMATION_BUSY"), QStringLiteral("Autre traitement en cours")},
        {QStringLiteral("HUMAN_RECENT_ACTIVITY"), QStringLiteral("Intervention récente de l’équipe")},
        {QStringLiteral("FOLLOWUP_LIMIT_REACHED"), QStringLiteral("Limite de rappels atteinte")},
        {QStringLiteral("UNCERTAIN_RECEIPT"), QStringLiteral("Résultat d’envoi à vérifier")},
        {QStringLiteral("REVIEW_OR_OPT_OUT"), QStringLiteral("Réponse ou report client à examiner")},
        {QStringLiteral("AMBIGUOUS_PROMISE"), QStringLiteral("Échéance à préciser")},
        {QStringLiteral("INVALID_DATE"), QStringLiteral("Date à préciser")},
        {QStringLiteral("AMBIGUOUS_YEAR"), QStringLiteral("Année à préciser")},
        {QStringLiteral("PROMISE_TIME_PASSED"), QStringLiteral("Horaire promis déjà passé")},
        {QStringLiteral("PROMISE_OUTSIDE_BUSINESS_HOURS"), QStringLiteral("Horaire promis à vérifier")},
        {QStringLiteral("DATE_OUT_OF_RANGE"), QStringLiteral("Échéance à vérifier")},
        {QStringLiteral("CONFIGURATION_CHANGED"), QStringLiteral("Réglages modifiés · actualisez")},
        {QStringLiteral("TIME_ZONE_CHANGED"), QStringLiteral("Fuseau modifié · enregistrez les réglages")},
        {QStringLiteral("CUSTOMER_STATE_NOT_STABLE"), QStringLiteral("Dernier échange en cours de synchronisation")},
    };
    return labels.value(reason, QStringLiteral("Vérification nécessaire"));
}

// A required integer of the config; anything else fails the load.
int requiredInteger(json::View config, const char *key) {
    const std::optional<std::int64_t> value = config.member(key).integer();
    if (!value) throw std::runtime_error("config value is not an integer");
    return int(*value);
}

// Stricter than the records' reader of the same name: booleans, objects and arrays give an empty
// text instead of their JSON form, so they never show up in a label.
QString textOf(json::View map, const char *key) {
    const json::View value = map.member(key);
    if (value.isString()) return value.string();
    if (value.isNumber()) return QString::fromUtf8(json::dump(value));
    return {};
}

// A missing or non-numeric count shows as "0", so one absent counter does not fail the whole view.
QString countOf(json::View map, const char *key) {
    const json::View value = map.member(key);
    return value.isNumber() ? QString::fromUtf8(json::dump(value)) : QStringLiteral("0");
}

} // namespace queue_payment_panel

// Nothing is fetched here; the first load waits until the panel is opened. A null backend falls
// back to the shared client.
SupportAiQueuePaymentPanel::SupportAiQueuePaymentPanel(supabase::SupabaseClient *backend, QWidget *parent)
    : QFrame(parent), _backend(backend ? backend : supabase::SupabaseClient::shared()) {
    setObjectName(QStringLiteral("support_ai_queue_payment_panel"));
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(8);
    _header = new QToolButton(this);
    _header->setObjectName(QStringLiteral("support_ai_queue_payment_panel.header"));
    _header->setAutoRaise(true);
    _header->setCheckable(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextOnly);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _header->setText(QStringLiteral("Relance Queue Payment\nÉchéances, aperçu des messages et suivi"));
    connect(_header, &QToolButton::toggled, this, [this](bool open) { setExpanded(open); });
    layout->addWidget(_header);
    _body = new QWidget(this);
    _body->setVisible(false);
    layout->addWidget(_body, 1);
    // Given the body as parent, the layout installs itself on it. rebuild relies on this when it
    // casts the body's layout to QVBoxLayout.
    new QVBoxLayout(_body);
    _body->layout()->setContentsMargins(0, 0, 0, 0);
}

SupportAiQueuePaymentPanel::~SupportAiQueuePaymentPanel() = default;

// None when there is no client, no session or an empty user id; load then stops before calling the
// backend.
std::optional<QString> SupportAiQueuePaymentPanel::actor() const {
    if (!_backend) return std::nullopt;
    const auto session = _backend->auth().currentSession();
    if (!session || session->userId().isEmpty()) return std::nullopt;
    return session->userId();
}

// The user is compared at each call, so data loaded for one user stops showing as soon as the
// session belongs to another, even before the auth callback has cleared it.
bool SupportAiQueuePaymentPanel::showsData() const { return _data.has_value() && _loadedActor && _loadedActor == actor(); }

// Can be called from code or from the header's toggled signal. When the header disagrees,
// setChecked re-enters this method and the inner call does the work; the outer one then finds
// _expanded already equal and returns, so only one load starts. Closing does not stop a load under
// way: its answer is kept, and the body stays empty until the panel is opened again.
void SupportAiQueuePaymentPanel::setExpanded(bool expanded) {
    if (_header->isChecked() != expanded) _header->setChecked(expanded); // comes back here once
    if (_expanded == expanded) return;
    _expanded = expanded;
    rebuild();
    if (expanded) load(false);
}

// Refused while the loaded config does not have transport_verified set, the same condition that
// disables the checkbox in fill. The new value stays local until a save.
void SupportAiQueuePaymentPanel::setRemindersEnabled(bool enabled) {
    if (_busy || !showsData() || !json::lenient::isTrueFlag(_data->value.member("config").member("transport_verified"))) return;
    _enabled = enabled;
    rebuild();
}
// Like the two setters below, ignored during a call, because the answer will overwrite the edit
// fields. For the same reason a refresh discards edits that were not saved.
void SupportAiQueuePaymentPanel::setDailyHour(int hour) {
    if (_busy) return;
    _dailyHour = hour;
    rebuild();
}
void SupportAiQueuePaymentPanel::setMaxFollowUps(int count) {
    if (_busy) return;
    _maxFollowUps = count;
    rebuild();
}
void SupportAiQueuePaymentPanel::setMinimumGapHours(int hours) {
    if (_busy) return;
    _minimumGapHours = hours;
    rebuild();
}

// Runs at the start of each load but subscribes only once, as _auth stays set. The callback holds
// a QPointer, so an event arriving after the panel is destroyed does nothing.
void SupportAiQueuePaymentPanel::subscribeOnce() {
    if (_auth || !_backend) return;
    QPointer<SupportAiQueuePaymentPanel> self(this);
    _auth = _backend->auth().onAuthStateChange([self](supabase::AuthChangeEvent event, std::optional<supabase::Session>) {
        // On the first load no user has been recorded yet, so an initialSession event handled here
        // could pass for a change of user.
        if (!self || event == supabase::AuthChangeEvent::initialSession) return;
        // The user the panel speaks for: the one its data belongs to, else the one it is reading for.
        const std::optional<QString> shown = self->_loadedActor ? self->_loadedActor : self->_readingFor;
        // Events that keep the same user, such as a renewed token, end here and leave the data and
        // unsaved edits alone.
        if (self->actor() == shown) return;
        // Another user: nothing of the previous one stays, and an answer on its way is dropped.
        self->_data.reset();
        self->_loadedActor.reset();
        self->_message.reset();
        self->_busy = false;
        // Makes the number held by a running load stale: a load started as 1 finds 2 when its
        // answer arrives and drops it. Clearing the busy flag above lets the new user load at
        // once. No load starts here, so the body offers only the refresh button until one is
        // requested.
        ++self->_loadNumber;
        self->rebuild();
    });
}

// Reads the settings, or saves them when asked; both answers must carry a full config, so one path
// checks and applies either. Only one call runs at a time. The panel may be destroyed or change
// user during the await, so everything after it goes through the QPointer and is checked against
// the number taken here.
Task<void> SupportAiQueuePaymentPanel::load(bool save) {
    namespace q = queue_payment_panel;
    // Comes before the test for a user, so that a panel opened while signed out still hears of a
    // later sign-in.
    subscribeOnce();
    const std::optional<QString> who = actor();
    if (!who || _busy) co_return;
    // A save sends the edit fields and the loaded config's version, which mean something only when
    // data of this same user is on display. This also guarantees that _data holds a value below.
    if (save && !(showsData() && _loadedActor == who)) co_return;
    QPointer<SupportAiQueuePaymentPanel> self(this);
    const int n = ++_loadNumber;
    // Recorded before the call so that the auth callback can tell whose answer is awaited when
    // nothing has been loaded yet.
    _readingFor = who;
    _busy = true;
    _message.reset();
    // Shows the progress bar and disables the controls before the coroutine suspends.
    rebuild();
    supabase::RpcOptions options;
    options.timeoutMicros = kCallTimeoutMicros;
    bool failed = false;
    try {
        supabase::Answer reply;
        if (save) {
            Json params = Json::object();
            // Sends back the version that came with the displayed config, not a newer one, so the
            // backend receives the state these edits were based on.
            params["p_expected_version"] = _data->value.member("config").member("version").toJson();
            params["p_enabled"] = _enabled;
            params["p_daily_hour"] = _dailyHour;
            params["p_max_followups"] = _maxFollowUps;
            params["p_minimum_gap_hours"] = _minimumGapHours;
            reply = co_await _backend->rpcAnswer(QStringLiteral("owner_support_ai_queue_payment_save_v1"), params, options);
        } else {
            const Json none = Json::object();
            reply = co_await _backend->rpcAnswer(QStringLiteral("owner_support_ai_queue_payment_read_v1"), none, options);
        }
        // Tests the panel first, since the other two conditions read its members. A dropped answer
        // changes no state and emits no signal.
        if (!self || self->actor() != who || self->_loadNumber != n) co_return;
        const json::View config = reply.value.member("config");
        if (!config.isObject()) throw std::runtime_error("no config");
        // All three numbers are read before any member is assigned. If one is missing the throw
        // leaves here, and the panel never holds a mix of old and new settings.
        const int hour = q::requiredInteger(config, "daily_hour");
        const int followUps = q::requiredInteger(config, "max_followups");
        const int gap = q::requiredInteger(config, "minimum_gap_hours");
        self->_data = reply;
        self->_loadedActor = who;
        // The edit fields take the values from the answer after a save too, so the controls show
        // what the backend returned rather than what was sent.
        self->_enabled = json::lenient::isTrueFlag(config.member("enabled"));
        self->_dailyHour = hour;
        self->_maxFollowUps = followUps;
        self->_minimumGapHours = gap;
        self->_message = save ? std::optional<QString>(QStringLiteral("Réglages enregistrés et relus.")) : std::nullopt;
    } catch (...) {
        // Only noted here, so that success and failure both pass the stale check below before
        // touching the panel.
        failed = true;
    }
    if (!self || self->_loadNumber != n) co_return;
    if (failed) {
        // Without data, showsData is false and the body shrinks to the message and the refresh
        // button. This holds for a failed save as well: the settings must be read again before
        // another attempt.
        self->_data.reset();
        self->_message = QStringLiteral("Réglages indisponibles ou droits modifiés. Rechargez.");
    }
    self->_busy = false;
    self->rebuild();
    // Emitted after failures too, and last: a slot may destroy the panel, so nothing may use it
    // afterwards.
    emit self->loaded();
}

// Empties the body and fills it anew from the current state; when closed it stays empty. Widgets
// are recreated each time, so opened previews close again on any change.
void SupportAiQueuePaymentPanel::rebuild() {
    auto *body = static_cast<QVBoxLayout *>(_body->layout());
    // Hidden at once, deleted later: a button of the old rows may be the one being clicked.
    const auto drop = [](QWidget *w) {
        w->hide();
        w->deleteLater();
    };
    while (QLayoutItem *item = body->takeAt(0)) {
        if (QWidget *w = item->widget()) drop(w);
        // Deleting a layout does not delete the widgets it arranged, so they are dropped first.
        // Only one level is handled, which matches fill: its grids and button row hold widgets and
        // spacers directly. A layout nested deeper would leave its widgets on screen.
        if (QLayout *l = item->layout()) {
            while (QLayoutItem *inner = l->takeAt(0)) {
                if (inner->widget()) drop(inner->widget());
                delete inner;
            }
        }
        // For a widget this frees only the layout's wrapper, while for a nested layout it frees
        // the layout itself.
        delete item;
    }
    _body->setVisible(_expanded);
    if (_expanded) fill(body);
}

// Builds the rows in display order. Widgets are made without a parent and get one when their
// layout joins the body. Without data for the current user, only the progress bar, the message and
// the refresh button appear.
void SupportAiQueuePaymentPanel::fill(QVBoxLayout *body) {
    namespace q = queue_payment_panel;
    body->setSpacing(8);
    if (_busy) {
        auto *progress = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a moving busy bar instead of a
        // percentage.
        progress->setRange(0, 0);
        progress->setMaximumHeight(4);
        progress->setTextVisible(false);
        body->addWidget(progress);
    }
    if (_message) {
        auto *line = new QLabel(*_message);
        line->setObjectName(QStringLiteral("support_ai_queue_payment_panel.message"));
        line->setWordWrap(true);
        body->addWidget(line);
    }
    const bool data = showsData();
    if (data) {
        const json::View answer = _data->value;
        const json::View config = answer.member("config");
        const json::View metrics = answer.member("metrics");
        body->addWidget(new QLabel(QStringLiteral("Étiquette : Queue Payment · ") + q::textOf(config, "time_zone")));
        body->addWidget(new QLabel(QStringLiteral("Type : rappel contextuel de paiement")));
        const bool verified = json::lenient::isTrueFlag(config.member("transport_verified"));
        auto *toggle = new QCheckBox(QStringLiteral("Relances automatiques"));
        toggle->setObjectName(QStringLiteral("support_ai_queue_payment_panel.enabled"));
        // Set before the signal is connected; otherwise filling the box would call
        // setRemindersEnabled and start another rebuild from within this one.
        toggle->setChecked(_enabled);
        toggle->setEnabled(!_busy && verified);
        connect(toggle, &QCheckBox::toggled, this, [this](bool on) { setRemindersEnabled(on); });
        body->addWidget(toggle);
        auto *hint = new QLabel(verified ? QStringLiteral("Les dossiers existants commencent au prochain créneau futur.")
                                         : QStringLiteral("Prévisualisation disponible. Envoi en attente de validation."));
        hint->setWordWrap(true);
        body->addWidget(hint);

        auto *fields = new QGridLayout;
        fields->setHorizontalSpacing(16);
        fields->setVerticalSpacing(12);
        // The current value must be among the options, which choices ensures; otherwise indexOf
        // gives -1 and the box shows no selection.
        const auto addField = [&](int column, const QString &label, const QList<int> &options, int current,
                                  const std::function<QString(int)> &text, const std::function<void(int)> &pick) {
            auto *caption = new QLabel(label);
            auto *box = new QComboBox;
            // Keyed by its label and value: rebuilt whenever the value changes from outside.
            box->setObjectName(label + QLatin1Char(':') + QString::number(current));
            box->setFixedWidth(200);
            box->setEnabled(!_busy);
            for (int option : options) box->addItem(text(option), option);
            box->setCurrentIndex(int(options.indexOf(current)));
            // The signal activated fires only on a user's choice, not on setCurrentIndex. The
            // value is read from the item's data, as positions shift when choices inserts an
            // unusual value, and before pick, whose rebuild discards this box.
            connect(box, &QComboBox::activated, this, [box, pick](int index) { pick(box->itemData(index).toInt()); });
            fields->addWidget(caption, 0, column);
            fields->addWidget(box, 1, column);
        };
        addField(0, QStringLiteral("Horaire quotidien"), q::choices({6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, _dailyHour),
                 _dailyHour, q::hourText, [this](int v) { setDailyHour(v); });
        addField(1, QStringLiteral("Maximum sans réponse"), q::choices({1, 2, 3, 4, 5, 6, 7}, _maxFollowUps), _maxFollowUps,
                 q::followUpText, [this](int v) { setMaxFollowUps(v); });
        addField(2, QStringLiteral("Intervalle minimum"), q::choices({24, 48, 72, 168}, _minimumGapHours), _minimumGapHours,
                 q::gapText, [this](int v) { setMinimumGapHours(v); });
        // The empty fourth column takes the spare width and keeps the three fields together on the
        // left.
        fields->setColumnStretch(3, 1);
        body->addLayout(fields);

        auto *chips = new QGridLayout;
        chips->setHorizontalSpacing(12);
        chips->setVerticalSpacing(8);
        // Planned, ready and template counts come from the metrics object, while the sending
        // results sit at the top level of the answer.
        const QList<QPair<QString, QString>> counts{
            {QStringLiteral("Planifiés : "), q::countOf(metrics, "planned")},
            {QStringLiteral("Éligibles : "), q::countOf(metrics, "ready")},
            {QStringLiteral("Acceptés : "), q::countOf(answer, "accepted")},
            {QStringLiteral("Livrés : "), q::countOf(answer, "delivered")},
            {QStringLiteral("À vérifier : "), q::countOf(answer, "ambiguous")},
            {QStringLiteral("Modèle requis : "), q::countOf(metrics, "template_required")},
        };
        for (int i = 0; i < counts.size(); ++i) {
            auto *chip = new QLabel(counts[i].first + counts[i].second);
            chip->setObjectName(QStringLiteral("support_ai_queue_payment_panel.chip"));
            chip->setFrameShape(QFrame::StyledPanel);
            chip->setContentsMargins(8, 2, 8, 2);
            // Three chips to a row: index 4 lands in row 1, column 1.
            chips->addWidget(chip, i / 3, i % 3);
        }
        chips->setColumnStretch(3, 1);
        body->addLayout(chips);

        for (const json::View row : answer.member("templates").items()) {
            auto *line = new QLabel(QStringLiteral("✉  Modèle WhatsApp · ") + q::textOf(row, "channel") + QStringLiteral("\n    ") +
                                    q::templateStateLabel(q::textOf(row, "state")));
            body->addWidget(line);
        }
        auto *note = new QLabel(QStringLiteral(
            "Une promesse « demain » est datée depuis le message client. Les refus, paiements et interventions humaines sont "
            "contrôlés avant chaque envoi. Aucun rattrapage historique."));
        note->setWordWrap(true);
        body->addWidget(note);
        for (const json::View plan : answer.member("plans").items()) {
            const QString due = q::textOf(plan, "due_business_at");
            QStringList parts;
            const QString reason = q::textOf(plan, "reason");
            if (!reason.isEmpty()) parts << q::planReasonLabel(reason);
            const QString promise = q::promiseKindLabel(q::textOf(plan, "promise_kind"));
            if (!promise.isEmpty()) parts << promise;
            auto *row = new QToolButton;
            row->setCheckable(true);
            row->setToolButtonStyle(Qt::ToolButtonTextOnly);
            // The due date is shown as the backend wrote it, without conversion to local time. The
            // second line joins whichever of reason and promise has a label, so it may be empty.
            row->setText((due.isEmpty() ? QStringLiteral("Sans échéance") : due) + QStringLiteral("\n") + parts.join(QStringLiteral(" · ")));
            row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            const QString preview = q::textOf(plan, "preview_text");
            auto *text = new QLabel(preview.isEmpty() ? QStringLiteral("Aucun message préparé pour ce dossier.") : preview);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // Shows the message literally; by default a label would render text that looks like
            // HTML.
            text->setTextFormat(Qt::PlainText);
            text->setWordWrap(true);
            text->setContentsMargins(12, 12, 12, 12);
            text->setVisible(false);
            // The row's checked state directly shows or hides its preview, with no state kept in
            // the panel.
            connect(row, &QToolButton::toggled, text, &QWidget::setVisible);
            body->addWidget(row);
            body->addWidget(text);
        }
    }
    body->addSpacing(12);
    auto *buttons = new QHBoxLayout;
    auto *refresh = new QPushButton(QStringLiteral("↻  Actualiser"));
    refresh->setObjectName(QStringLiteral("support_ai_queue_payment_panel.refresh"));
    refresh->setEnabled(!_busy);
    // The explicit this-> is needed because the local button hides the method of the same name.
    connect(refresh, &QPushButton::clicked, this, [this]() { this->refresh(); });
    buttons->addWidget(refresh);
    // Offered only with data on display, matching the condition under which load accepts a save.
    if (data) {
        auto *store = new QPushButton(QStringLiteral("💾  Enregistrer"));
        store->setObjectName(QStringLiteral("support_ai_queue_payment_panel.save"));
        store->setEnabled(!_busy);
        connect(store, &QPushButton::clicked, this, [this]() { this->save(); });
        buttons->addWidget(store);
    }
    buttons->addStretch(1);
    body->addLayout(buttons);
    body->addStretch(1);
}

} // namespace kavelin::message
