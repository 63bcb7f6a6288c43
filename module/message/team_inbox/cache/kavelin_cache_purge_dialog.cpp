/*
 * Asks which caches to clear and from what age, and hands the answer back to an awaiting caller.
 * The content widget keeps the age as an index and the rest in its check boxes; refresh() brings
 * the buttons in line after a change and request() reads the current state. run() puts that widget
 * in a popup surface, closes the popup with a QVariantMap on confirmation, and rebuilds the
 * request from the map.
 */
#include "message/team_inbox/cache/kavelin_cache_purge_dialog.h"

#include "message/shared/popups/kavelin_popups.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::message {

namespace purge_dialog {

QLabel *label(const QString &text, const char *name, int pointDelta, bool bold) {
    auto *widget = new QLabel(text);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setWordWrap(true);
    QFont font = widget->font();
    font.setPointSize(font.pointSize() + pointDelta);
    font.setBold(bold);
    widget->setFont(font);
    return widget;
}

QString ageLabel(qint64 micros) {
    // Whole divisions drop the remainder: 30 minutes reads "30 min", 720 minutes reads "12 h", and
    // 90 minutes would read "1 h".
    const qint64 minutes = micros / (60 * seconds(1));
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    return QStringLiteral("%1 h").arg(minutes / 60);
}

} // namespace purge_dialog

// An index into this list is what _age holds, and the buttons are made in the same order, so the
// label, the highlight and the requested age depend on that order.
QList<qint64> KavelinCachePurgeDialogContent::ageChoicesMicros() {
    const qint64 minute = 60 * seconds(1);
    return {30 * minute, 60 * minute, 120 * minute, 360 * minute, 720 * minute, 1440 * minute};
}

KavelinCachePurgeDialogContent::KavelinCachePurgeDialogContent(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.cachePurge"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    layout->addWidget(purge_dialog::label(QStringLiteral("Caches à nettoyer"), "kavelin.cachePurge.title", 4, true));
    layout->addWidget(purge_dialog::label(QStringLiteral("Sélectionne uniquement ce que tu veux vider."),
                                                "kavelin.cachePurge.subtitle", 0, false));
    layout->addSpacing(4);
    layout->addWidget(purge_dialog::label(QStringLiteral("Ancienneté à supprimer"), "kavelin.cachePurge.ageTitle", 1,
                                                true));
    layout->addWidget(purge_dialog::label(QStringLiteral("Choisis un seuil de purge utile."),
                                                "kavelin.cachePurge.ageHint", -1, false));
    auto *ages = new QHBoxLayout;
    ages->setSpacing(6);
    const QList<qint64> choices = ageChoicesMicros();
    for (int i = 0; i < choices.size(); ++i) {
        auto *button = new QzGlassButton(purge_dialog::ageLabel(choices[i]));
        button->setObjectName(QStringLiteral("kavelin.cachePurge.age%1").arg(i));
        button->setPadding(QMargins(10, 8, 10, 8));
        // i is captured by value, so each button keeps its own index after the loop ends.
        connect(button, &QAbstractButton::clicked, this, [this, i] { chooseAge(i); });
        _ages.append(button);
        ages->addWidget(button);
    }
    ages->addStretch();
    layout->addLayout(ages);
    layout->addSpacing(4);
    const auto toggle = [this, layout](const QString &text, const char *name, bool on) {
        auto *box = new QCheckBox(text);
        box->setObjectName(QString::fromLatin1(name));
        // The state is set before the signal is connected, because refresh() reads all three boxes
        // and _confirm, which do not all exist while the boxes are being made.
        box->setChecked(on);
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
        layout->addWidget(box);
        return box;
    };
    _conversations = toggle(QStringLiteral("Conversations"), "kavelin.cachePurge.conversations", true);
    _messages = toggle(QStringLiteral("Messages"), "kavelin.cachePurge.messages", true);
    _meta = toggle(QStringLiteral("Méta / recherche"), "kavelin.cachePurge.meta", false);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    _cancel->setObjectName(QStringLiteral("kavelin.cachePurge.cancel"));
    _confirm = new QzGlassButton(QStringLiteral("Vider"), QzGlassButtonTone::primary);
    _confirm->setObjectName(QStringLiteral("kavelin.cachePurge.confirm"));
    actions->addWidget(_cancel);
    actions->addWidget(_confirm);
    layout->addSpacing(6);
    layout->addLayout(actions);
    connect(_cancel, &QAbstractButton::clicked, this, [this] { emit cancelled(); });
    connect(_confirm, &QAbstractButton::clicked, this, [this] {
        // The selection is checked again at the click, so an empty request is not emitted even if
        // the button were enabled.
        const CachePurgeRequest chosen = request();
        if (chosen.anySelected()) emit confirmed(chosen);
    });
    // First call, made once the widgets it touches exist: it highlights age 0, 30 minutes, and
    // sets the state of "Vider".
    refresh();
}

CachePurgeRequest KavelinCachePurgeDialogContent::request() const {
    CachePurgeRequest request;
    request.ageMicros = ageChoicesMicros().value(_age);
    request.conversations = _conversations->isChecked();
    request.messages = _messages->isChecked();
    request.metaAndSearch = _meta->isChecked();
    return request;
}

void KavelinCachePurgeDialogContent::chooseAge(int index) {
    // An index outside the buttons is ignored, which keeps _age valid for the lookup in request(),
    // where value() would otherwise give 0.
    if (index < 0 || index >= _ages.size()) return;
    _age = index;
    refresh();
}

void KavelinCachePurgeDialogContent::refresh() {
    for (int i = 0; i < _ages.size(); ++i)
        _ages[i]->setTone(i == _age ? QzGlassButtonTone::primary : QzGlassButtonTone::surface);
    _confirm->setEnabled(request().anySelected());
}

namespace purge_dialog {

// The QPointer turns null when the widget is destroyed, so a context that is gone ends the run
// with no request instead of leaving a dangling pointer.
Task<std::optional<CachePurgeRequest>> run(QPointer<QWidget> context) {
    if (!context) co_return std::nullopt;
    KavelinPopupBuilder builder = [](QWidget *) -> QWidget * {
        auto *content = new KavelinCachePurgeDialogContent;
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(440);
        QObject::connect(content, &KavelinCachePurgeDialogContent::cancelled, surface,
                         [surface] { closeKavelinPopup(surface); });
        QObject::connect(content, &KavelinCachePurgeDialogContent::confirmed, surface,
                         [surface](const CachePurgeRequest &request) {
                             // The popup's result is a QVariant, so the request travels as a map;
                             // these keys must match the ones read after the co_await, since a
                             // missing key would read as 0 or false.
                             QVariantMap value{{QStringLiteral("age"), request.ageMicros},
                                               {QStringLiteral("conversations"), request.conversations},
                                               {QStringLiteral("messages"), request.messages},
                                               {QStringLiteral("meta"), request.metaAndSearch}};
                             closeKavelinPopup(surface, value);
                         });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // Only a confirmation closes the popup with a map, so another kind of result counts as no
    // choice.
    if (result.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    const QVariantMap map = result.toMap();
    CachePurgeRequest request;
    request.ageMicros = map.value(QStringLiteral("age")).toLongLong();
    request.conversations = map.value(QStringLiteral("conversations")).toBool();
    request.messages = map.value(QStringLiteral("messages")).toBool();
    request.metaAndSearch = map.value(QStringLiteral("meta")).toBool();
    co_return request;
}

} // namespace purge_dialog

Task<std::optional<CachePurgeRequest>> showKavelinCachePurgeDialog(QWidget *context) {
    return purge_dialog::run(context);
}

} // namespace kavelin::message
