/*
 * Turns an error text into a page that an agent can read and act on. classifyChatError folds the
 * text, looks for known words and picks an icon, a title and a message; the first match wins, so
 * the order of its tests is part of the result. ChatPageErrorView classifies once, when it is
 * built, and lays the result out in a centred column with a retry button that runs the caller's
 * callback.
 */
#include "chat_page/chat_page_error.h"

#include "errors/error_sanitizer.h"
#include "chat_services/chat_backend_failure.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace chat_page_error {

// Lower case without accents, so that "Conversation bloquee" reads as "Conversation bloquée".
QString folded(const QString &text) {
    // Form D splits "é" into "e" and a separate accent mark, which the loop then drops: "Bloquée"
    // becomes "bloquee".
    const QString decomposed = text.toLower().normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) out.append(c);
    return out;
}

// The outline icon leaves the switch and shares the warning sign with any value that has no case
// of its own.
QString iconGlyph(ChatErrorIcon icon) {
    switch (icon) {
    case ChatErrorIcon::blocked: return QStringLiteral("⛔");
    case ChatErrorIcon::cloudOff: return QStringLiteral("☁");
    case ChatErrorIcon::sendTime: return QStringLiteral("⏱");
    case ChatErrorIcon::errorOutline: break;
    }
    return QStringLiteral("⚠");
}

// The message box, tinted with the error colour.
class TintedBox final : public QLabel {
public:
    explicit TintedBox(const QString &text) : QLabel(text) {
        setWordWrap(true);
        // Plain text keeps QLabel from reading markup in a message that may come from the error
        // itself.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setContentsMargins(14, 12, 14, 12);
    }

protected:
    void paintEvent(QPaintEvent *event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = kavelinThemeOf(this).scheme.error;
        tint.setAlphaF(0.10);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        // The painter must end here because QLabel opens its own on the same widget, and Qt allows
        // one active painter per device. The tint is drawn first so that the text lies on top of
        // it.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace chat_page_error

ChatErrorViewModel classifyChatError(const QString &errorText) {
    const QString t = errorText.trimmed();
    const QString l = chat_page_error::folded(t);
    // Searches the folded text, so the words passed in must be in lower case and without accents,
    // or they never match.
    const auto has = [&l](const char *word) { return l.contains(QLatin1String(word)); };
    // Tested before "envoi", because "Envoi impossible : conversation bloquée" contains both and
    // the block is the more useful thing to tell.
    if (has("conversation bloquee"))
        return {ChatErrorIcon::blocked, QStringLiteral("Conversation bloquée"),
                QStringLiteral("L'envoi est momentanément indisponible sur cette conversation.")};
    // Narrower than the next test, so it has to come first; after it, a text with "envoi" would
    // never get here.
    if (has("envoi") && (has("pgrst002") || has("schema cache")))
        return {ChatErrorIcon::cloudOff, QStringLiteral("Envoi temporairement indisponible"),
                QStringLiteral("Le service de messagerie se reconnecte. Réessayez dans quelques instants.")};
    if (has("envoi"))
        return {ChatErrorIcon::sendTime, QStringLiteral("Envoi impossible pour le moment"),
                QStringLiteral("Le message n'a pas pu partir. Vérifiez votre connexion, puis réessayez.")};
    if (has("chargement") || has("init error"))
        return {ChatErrorIcon::cloudOff, QStringLiteral("Chargement impossible"),
                QStringLiteral("La conversation n'a pas pu être chargée pour le moment. Réessayez dans quelques instants.")};
    // Shows the text itself, sanitised. It uses t and not the folded copy, so accents and capitals
    // are kept.
    if (has("hors ligne") || has("pas encore disponible"))
        return {ChatErrorIcon::cloudOff, QStringLiteral("Conversation hors ligne"), core::ErrorSanitizer::sanitize(t)};
    // No known case matched. The text is cleaned for display, with a hint whether it concerns a
    // message or a send, and a fixed sentence stands in when nothing is left, so the box is never
    // empty.
    const bool isSend = has("message") || has("send");
    QString message = core::ErrorSanitizer::sanitize(sanitizeChatUiMessage(t, isSend)).trimmed();
    if (message.isEmpty()) message = QStringLiteral("Réessayez dans quelques instants.");
    return {ChatErrorIcon::errorOutline, QStringLiteral("Une erreur est survenue"), message};
}

ChatPageErrorView::ChatPageErrorView(const QString &errorText, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), _model(classifyChatError(errorText)) {
    setObjectName(QStringLiteral("chat_page_error"));
    const KavelinTheme theme = kavelinThemeOf(this);
    auto *outer = new QVBoxLayout(this);
    outer->addStretch(1);
    // Created without a parent; it becomes a child of this view when its row is added to the outer
    // layout at the end. The stretches around it centre it both ways, and the maximum width keeps
    // long messages readable in a wide window.
    auto *column = new QWidget;
    column->setMaximumWidth(420);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(0);
    auto *icon = new QLabel(chat_page_error::iconGlyph(_model.icon));
    QFont iconFont = icon->font();
    iconFont.setPixelSize(46);
    icon->setFont(iconFont);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("color:%1;").arg(theme.scheme.error.name()));
    layout->addWidget(icon);
    layout->addSpacing(18);
    auto *title = new QLabel(_model.title);
    title->setObjectName(QStringLiteral("chat_page_error_title"));
    title->setFont(theme.font(KavelinTextRole::titleMedium, QFont::ExtraBold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);
    layout->addSpacing(10);
    auto *message = new chat_page_error::TintedBox(_model.message);
    message->setObjectName(QStringLiteral("chat_page_error_message"));
    message->setFont(theme.font(KavelinTextRole::bodyMedium));
    layout->addWidget(message);
    layout->addSpacing(18);
    auto *retry = new QPushButton(QStringLiteral("⟳  Réessayer"));
    retry->setObjectName(QStringLiteral("chat_page_error_retry"));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setStyleSheet(QStringLiteral("QPushButton{border:1px solid %1;border-radius:18px;padding:8px 18px;color:%2;"
                                        "background:transparent;}")
                             .arg(theme.divider.name(), theme.scheme.onSurface.name()));
    // With this view as context the connection ends when the view is destroyed. An empty callback
    // is accepted, and the click then does nothing.
    QObject::connect(retry, &QPushButton::clicked, this, [onRetry]() {
        if (onRetry) onRetry();
    });
    // Passes the label without the arrow sign that the visible text carries.
    accessibility::setControl(retry, QStringLiteral("kavelin.chat_page.retry"), QStringLiteral("Réessayer"));
    _retry = retry;
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(retry);
    row->addStretch(1);
    layout->addLayout(row);
    auto *center = new QHBoxLayout;
    center->addStretch(1);
    center->addWidget(column, 0);
    center->addStretch(1);
    outer->addLayout(center);
    outer->addStretch(1);
}

} // namespace kavelin::message
