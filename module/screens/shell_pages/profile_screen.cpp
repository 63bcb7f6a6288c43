/*
 * Lays out a static member page from the id alone: a painted round avatar, a title and a fixed
 * French text in a centred scroll area under a top bar. The two static text functions work out the
 * avatar and title from the id, and the back button pops the enclosing navigator.
 */
#include "shell_pages/profile_screen.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

class ProfileAvatar final : public QWidget {
public:
    explicit ProfileAvatar(QString text) : _text(std::move(text)) {
        setObjectName(QStringLiteral("kavelin-profile-avatar"));
        setFixedSize(72, 72);
        // The letter is painted rather than held by a label, so assistive tools can learn it only
        // through the accessible name.
        setAccessibleName(_text);
    }
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        // The theme is fetched at each paint and not stored, so a repaint is enough to pick up new
        // colours and fonts.
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The disc is filled without an outline; the pen set afterwards is for the text alone.
        p.setPen(Qt::NoPen);
        p.setBrush(theme.scheme.primary);
        p.drawEllipse(rect());
        p.setPen(theme.scheme.onPrimary);
        p.setFont(theme.font(KavelinTextRole::headlineSmall, 700));
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
};

} // namespace

QString ProfileScreen::avatarText(const QString &memberId) {
    const QString trimmed = memberId.trimmed();
    // This return also protects at(0) below, which needs a non-empty string.
    if (trimmed.isEmpty()) return QStringLiteral("QZ");
    // One user-perceived character may take two UTF-16 units.
    return trimmed.left(trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1);
}

QString ProfileScreen::titleText(const QString &memberId) {
    const QString trimmed = memberId.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Profil membre") : QStringLiteral("Profil membre ") + trimmed;
}

// The id is stored as given; trimming happens only inside the text functions, so memberId()
// returns it with any outer spaces.
ProfileScreen::ProfileScreen(QString memberId, QWidget *parent) : QWidget(parent), _memberId(std::move(memberId)) {
    setObjectName(QStringLiteral("kavelin-profile-screen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setSpacing(14);
    column->addWidget(new ProfileAvatar(avatarText(_memberId)), 0, Qt::AlignHCenter);
    auto *title = new KavelinShellLabel(titleText(_memberId), KavelinTextRole::titleLarge, 700);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto *text = new KavelinShellLabel(
        QStringLiteral("Informations de contact chargees depuis Kavelin quand la session est disponible."),
        KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    text->setAlignment(Qt::AlignHCenter);
    column->addWidget(text);

    auto *topBar = new KavelinTopBar(QStringLiteral("Profil"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    connect(back, &QAbstractButton::clicked, this, [this]() {
        // The navigator is sought at the press, when the page is in place; without one, nothing
        // happens.
        if (Navigator *navigator = Navigator::of(this)) navigator->pop();
    });
    topBar->setLeading(back);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinShellPage(topBar, shell::centeredScroll(content, 480, 24)));
}

} // namespace kavelin::shell
