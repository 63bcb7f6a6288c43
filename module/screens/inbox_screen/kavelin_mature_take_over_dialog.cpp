/*
 * Puts the take-over question to the agent and hands the awaiting caller a plain yes or no. The
 * content widget decides nothing: its two buttons emit `answered` with false or true.
 * `take_over::run` wraps that widget in a popup surface, shows it, and closes the surface with the
 * answer, which comes back as the dialog's QVariant result.
 */
#include "inbox_screen/kavelin_mature_take_over_dialog.h"

#include "popups/kavelin_popups.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

KavelinMatureTakeOverContent::KavelinMatureTakeOverContent(const QString &ownerName, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.takeOver"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Prendre la conversation ?"));
    title->setObjectName(QStringLiteral("kavelin.takeOver.title"));
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 3);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    _question = new QLabel(question(ownerName));
    _question->setObjectName(QStringLiteral("kavelin.takeOver.question"));
    _question->setWordWrap(true);
    // The owner's name is data, never markup.
    _question->setTextFormat(Qt::PlainText);
    layout->addWidget(_question);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    _cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    _cancel->setObjectName(QStringLiteral("kavelin.takeOver.cancel"));
    _confirm = new QzGlassButton(QStringLiteral("Prendre la conversation"), QzGlassButtonTone::primary);
    _confirm->setObjectName(QStringLiteral("kavelin.takeOver.confirm"));
    actions->addWidget(_cancel);
    actions->addWidget(_confirm);
    layout->addSpacing(6);
    layout->addLayout(actions);
    connect(_cancel, &QAbstractButton::clicked, this, [this] { emit answered(false); });
    connect(_confirm, &QAbstractButton::clicked, this, [this] { emit answered(true); });
}

QString KavelinMatureTakeOverContent::question(const QString &ownerName) {
    // Trimmed first, so a name made of spaces gets the generic sentence instead of "assignée à"
    // followed by a blank.
    const QString name = ownerName.trimmed();
    if (name.isEmpty())
        return QStringLiteral("Cette conversation est assignée à un autre agent. Votre message vous l’assignera.");
    return QStringLiteral("Cette conversation est assignée à %1. Votre message vous l’assignera.").arg(name);
}

namespace take_over {

Task<bool> run(QPointer<QWidget> context, QString ownerName) {
    // A null or destroyed context leaves nowhere to ask, and without an answer nothing is taken.
    if (!context) co_return false;
    KavelinPopupBuilder builder = [ownerName](QWidget *) -> QWidget * {
        auto *content = new KavelinMatureTakeOverContent(ownerName);
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(420);
        // The surface is the receiver, so the connection ends with it and the lambda cannot run on
        // a destroyed surface.
        QObject::connect(content, &KavelinMatureTakeOverContent::answered, surface,
                         [surface](bool take) { closeKavelinPopup(surface, take); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // The type is tested before the value because QVariant::toBool also converts numbers and
    // strings. A result that holds no bool, such as an empty one, counts as a no.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

} // namespace take_over

Task<bool> showKavelinMatureTakeOverDialog(QWidget *context, QString ownerName) {
    return take_over::run(context, std::move(ownerName));
}

} // namespace kavelin::mature_workspace
