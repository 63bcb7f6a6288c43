/*
 * Shows the installed version and one card per release, and runs downloads and installations as
 * coroutines. The controller's changed signal and setBusy both end in rebuild, which replaces the
 * whole content widget from the controller's state, _busy and _message. The card buttons start
 * download or install, which mark the page busy while the service works and leave the outcome as a
 * text in _message. An installation first waits for the answer of a dialog. The page may be
 * destroyed during such a wait, so both coroutines test a guarded pointer before they touch it
 * again.
 */
#include "updates/kavelin_native_updates_page.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar.h"
#include "popups/kavelin_popups.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::native_updates {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace {

class UpdatesPageBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
    }
};

// The answer of the installation's confirmation: true for "Télécharger et installer".
Task<bool> confirmKavelinInstall(QWidget *context) {
    Task<QVariant> answered =
        message::showKavelinDialog(context, [](QWidget *) -> QWidget * { return makeKavelinInstallConfirmation(); });
    const QVariant answer = co_await std::move(answered);
    // An invalid QVariant converts to false, so an answer without a value counts as a refusal and
    // nothing is installed.
    co_return answer.toBool();
}

} // namespace

// The box is created without a parent, so the code that shows it has to take it over. Its buttons
// do not act themselves: they close the popup with a boolean, which confirmKavelinInstall receives
// as the dialog's answer.
QWidget *makeKavelinInstallConfirmation() {
    auto *box = new KavelinShellBox(16);
    box->setObjectName(QStringLiteral("kavelin-native-install-dialog"));
    box->setMaximumWidth(440);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(22, 20, 22, 16);
    column->setSpacing(12);
    column->addWidget(new KavelinShellLabel(QStringLiteral("Mettre à jour Kavelin ?"), KavelinTextRole::titleLarge, 700));
    auto *text = new KavelinShellLabel(QStringLiteral("Vos données et votre connexion seront conservées. Terminez votre "
                                                      "saisie en cours. Kavelin pourra se fermer puis redémarrer."),
                                       KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    text->setWordWrap(true);
    column->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *later = new KavelinShellButton(QStringLiteral("Plus tard"), KavelinShellButton::Kind::text);
    later->setObjectName(QStringLiteral("kavelin-native-install-later"));
    auto *yes = new KavelinShellButton(QStringLiteral("Télécharger et installer"), KavelinShellButton::Kind::filled);
    yes->setObjectName(QStringLiteral("kavelin-native-install-confirm"));
    // The box is also the connection's context, so the connection ends with it and the captured
    // pointer is valid whenever the lambda runs.
    QObject::connect(later, &QAbstractButton::clicked, box, [box]() { message::closeKavelinPopup(box, false); });
    QObject::connect(yes, &QAbstractButton::clicked, box, [box]() { message::closeKavelinPopup(box, true); });
    buttons->addWidget(later);
    buttons->addWidget(yes);
    column->addLayout(buttons);
    return box;
}

// Builds the fixed frame once: top bar, scroll area and an empty column. What changes later lives
// in _content, which rebuild swaps inside that column. A null controller is accepted: the page
// then shows an unknown version, no cards and a refresh button without effect.
KavelinNativeUpdatesPage::KavelinNativeUpdatesPage(KavelinNativeUpdateController *controller, QWidget *parent)
    : QWidget(parent), _controller(controller) {
    setObjectName(QStringLiteral("kavelin-native-updates-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *bar = new KavelinTopBar(QStringLiteral("Mises à jour Kavelin"));
    auto *back = new KavelinShellButton(QStringLiteral("Retour"), KavelinShellButton::Kind::icon, KavelinShellIcon::arrowBack);
    back->setToolTip(QStringLiteral("Retour"));
    connect(back, &QAbstractButton::clicked, this, [this]() {
        // Looked up at the click rather than here, since the page has no place under a navigator
        // while it is being constructed.
        if (ui::Navigator *navigator = ui::Navigator::of(this)) navigator->pop();
    });
    bar->setLeading(back);
    outer->addWidget(bar);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *body = new UpdatesPageBackground;
    _column = new QVBoxLayout(body);
    _column->setContentsMargins(24, 20, 24, 24);
    _column->setSpacing(10);
    // Stays the last item: rebuild inserts the content at index 0, above this stretch, which takes
    // the spare height and keeps a short list at the top.
    _column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);
    if (_controller) {
        connect(_controller, &KavelinNativeUpdateController::changed, this, &KavelinNativeUpdatesPage::rebuild);
        // Refreshes on opening, after the connection above, so a change signalled during this very
        // call already reaches rebuild. The column that rebuild fills exists by now.
        _controller->refresh();
    }
    connect(&ui::ForegroundState::shared(), &ui::ForegroundState::foregroundChanged, this, [this](bool foreground) {
        if (foreground && _controller) _controller->refresh();
    });
    // Gives the page its first content without waiting for the controller to signal a change;
    // without a controller this is the one call that fills it.
    rebuild();
}

// With build 12 installed, 12 is "Installée", 11 is "Version précédente" and 13 is "Mise à jour
// disponible". When the installed build is unknown, each release counts as a previous version, so
// no update is announced without something to compare it with.
QString KavelinNativeUpdatesPage::statusOf(qint64 build, std::optional<qint64> installed) {
    if (installed && build == *installed) return QStringLiteral("Installée sur cet appareil");
    if (!installed || *installed >= build) return QStringLiteral("Version précédente");
    return QStringLiteral("Mise à jour disponible");
}

// One Mo is 1024 × 1024 bytes here: 1,572,864 bytes give 1.5 and so "1.5 Mo". QString::number
// ignores the locale, hence the point instead of a French comma.
QString KavelinNativeUpdatesPage::sizeText(qint64 bytes) {
    return QString::number(double(bytes) / 1'048'576.0, 'f', 1) + QStringLiteral(" Mo");
}

// Both fields are set before the rebuild, which reads them. An empty message removes the message
// line.
void KavelinNativeUpdatesPage::setBusy(bool busy, const QString &message) {
    _busy = busy;
    _message = message;
    rebuild();
}

// Replaces the content instead of updating its parts, so widgets inside it must not be kept across
// calls. The scroll area and the column survive.
void KavelinNativeUpdatesPage::rebuild() {
    if (_content) {
        // Out of sight at once: the old content must not show until its deletion runs.
        _column->removeWidget(_content);
        _content->hide();
        // Deletion is deferred because a rebuild can start from a click on a button inside this
        // very content: download sets the page busy while that button's signal is still being
        // handled. Deleting it at once would destroy the sender under its own handler.
        _content->deleteLater();
    }
    _content = new QWidget;
    auto *lines = new QVBoxLayout(_content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(10);
    const bool loading = _controller && _controller->loading();
    const std::optional<qint64> installed = _controller ? _controller->installedBuild() : std::nullopt;
    const QString version = _controller ? _controller->installedVersion() : QString();
    QString installedLine = QStringLiteral("Version installée : ");
    // Version 2.4.0 with build 57 reads "2.4.0 (57)". Without a build the parentheses are left
    // out; without a version the line says "inconnue", even if a build is known.
    if (!version.isEmpty())
        installedLine += version + (installed ? QStringLiteral(" (") + QString::number(*installed) + QStringLiteral(")") : QString());
    else
        installedLine += QStringLiteral("inconnue");
    auto *installedLabel = new KavelinShellLabel(installedLine, KavelinTextRole::titleMedium, 700);
    installedLabel->setObjectName(QStringLiteral("kavelin-native-installed"));
    lines->addWidget(installedLabel);
    lines->addWidget(new KavelinShellLabel(QStringLiteral("Les versions sont vérifiées automatiquement. Vous choisissez quand les installer."),
                                           KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted));
    if (loading || _busy) {
        auto *progress = new QProgressBar;
        progress->setObjectName(QStringLiteral("kavelin-native-progress"));
        // An empty range from 0 to 0 puts QProgressBar in its indeterminate mode, as no percentage
        // is known here.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        lines->addWidget(progress);
    }
    // The error does not replace the cards: releases the controller still lists are shown below
    // it.
    if (_controller && _controller->failed()) {
        auto *failed = new KavelinShellLabel(QStringLiteral("Versions indisponibles. Réessayez."), KavelinTextRole::bodyMedium,
                                             600, KavelinShellLabel::Tone::error);
        failed->setObjectName(QStringLiteral("kavelin-native-failed"));
        lines->addWidget(failed);
    }
    if (!_message.isEmpty()) {
        auto *message = new KavelinShellLabel(_message, KavelinTextRole::bodyMedium);
        message->setObjectName(QStringLiteral("kavelin-native-message"));
        lines->addWidget(message);
    }
    auto *refresh = new KavelinShellButton(QStringLiteral("Actualiser les versions"), KavelinShellButton::Kind::outlined,
                                           KavelinShellIcon::refresh);
    refresh->setObjectName(QStringLiteral("kavelin-native-refresh"));
    // Loading blocks this button alone, while a download or installation also blocks those on the
    // cards.
    refresh->setEnabled(!_busy && !loading);
    connect(refresh, &QAbstractButton::clicked, this, [this]() {
        if (_controller) _controller->refresh();
    });
    lines->addWidget(refresh, 0, Qt::AlignLeft);
    // Asked once per rebuild and used for all cards. A missing controller or service counts as
    // unable to install.
    const bool canInstall = _controller && _controller->service() && _controller->service()->canInstall();
    // The conditional yields a list by value, which the loop keeps alive until its end. The click
    // handlers below run long after that, so they capture a copy of the release and not the
    // reference.
    for (const KavelinNativeRelease &release : _controller ? _controller->releases() : QList<KavelinNativeRelease>{}) {
        auto *card = new KavelinShellBox(14);
        card->setOutlined(true);
        // Build 57 gives "kavelin-native-release-57". The buttons inside carry the same names on
        // each card, so a lookup by name has to start from the card.
        card->setObjectName(QStringLiteral("kavelin-native-release-") + QString::number(release.build));
        auto *cardLines = new QVBoxLayout(card);
        cardLines->setContentsMargins(18, 14, 18, 14);
        cardLines->setSpacing(6);
        cardLines->addWidget(new KavelinShellLabel(release.version + QStringLiteral(" (") + QString::number(release.build) +
                                                       QStringLiteral(")"),
                                                   KavelinTextRole::titleMedium, 700));
        cardLines->addWidget(new KavelinShellLabel(statusOf(release.build, installed), KavelinTextRole::bodyMedium, 600,
                                                   KavelinShellLabel::Tone::primary));
        cardLines->addWidget(new KavelinShellLabel(sizeText(release.size), KavelinTextRole::bodySmall, -1,
                                                   KavelinShellLabel::Tone::muted));
        auto *actions = new QHBoxLayout;
        actions->setSpacing(8);
        // Started only where an installer can be (Windows): elsewhere the verified file is saved.
        if (canInstall && installed && *installed < release.build) {
            auto *installButton = new KavelinShellButton(QStringLiteral("Télécharger et installer"),
                                                         KavelinShellButton::Kind::filled, KavelinShellIcon::update);
            installButton->setObjectName(QStringLiteral("kavelin-native-install"));
            installButton->setEnabled(!_busy);
            connect(installButton, &QAbstractButton::clicked, this, [this, release]() { install(release); });
            actions->addWidget(installButton);
        }
        auto *downloadButton = new KavelinShellButton(QStringLiteral("Télécharger le fichier"),
                                                      KavelinShellButton::Kind::outlined, KavelinShellIcon::download);
        downloadButton->setObjectName(QStringLiteral("kavelin-native-download"));
        downloadButton->setEnabled(!_busy);
        connect(downloadButton, &QAbstractButton::clicked, this, [this, release]() { download(release); });
        actions->addWidget(downloadButton);
        auto *copy = new KavelinShellButton(QStringLiteral("Copier le lien"), KavelinShellButton::Kind::icon, KavelinShellIcon::copy);
        copy->setObjectName(QStringLiteral("kavelin-native-copy"));
        copy->setToolTip(QStringLiteral("Copier le lien"));
        connect(copy, &QAbstractButton::clicked, this, [this, release]() {
            // The fully encoded form writes a space as %20, for example, so the pasted link stays
            // in one piece.
            QApplication::clipboard()->setText(release.url.toString(QUrl::FullyEncoded));
            // Without a feedback root above the page the link is still copied, just without the
            // notice.
            if (auto *feedback = message::KavelinFeedbackRoot::of(this)) {
                message::SnackBar bar;
                bar.text = QStringLiteral("Lien copié");
                bar.durationMicros = seconds(4);
                feedback->showSnackBar(bar);
            }
        });
        actions->addWidget(copy);
        actions->addStretch(1);
        cardLines->addLayout(actions);
        lines->addWidget(card);
    }
    _column->insertWidget(0, _content);
}

// Takes the release by value because a coroutine keeps its parameters in its frame; a reference
// could dangle after the first wait. The busy test is repeated here since the method is public and
// can be called without the disabled button.
Task<void> KavelinNativeUpdatesPage::download(KavelinNativeRelease release) {
    if (_busy || !_controller) co_return;
    QPointer<KavelinNativeUpdatesPage> self = this;
    // This shared pointer keeps the service alive until the download ends, even if the page and
    // the controller go first.
    const std::shared_ptr<KavelinNativeUpdateService> service = _controller->service();
    setBusy(true, QStringLiteral("Préparation du téléchargement…"));
    QString message;
    try {
        Task<QString> saving = service->download(std::move(release));
        const QString outcome = co_await std::move(saving);
        // Any outcome other than "download_saved" is reported as cancelled; failures arrive as
        // exceptions and get their own text below.
        message = outcome == QLatin1String("download_saved") ? QStringLiteral("Fichier téléchargé et vérifié.")
                                                            : QStringLiteral("Téléchargement annulé.");
    } catch (...) {
        message = QStringLiteral("Téléchargement impossible. Réessayez ou copiez le lien.");
    }
    // The message was collected in a local, so nothing has touched the page since the wait. If the
    // page is gone, the result is dropped.
    if (self) self->setBusy(false, message);
}

Task<void> KavelinNativeUpdatesPage::install(KavelinNativeRelease release) {
    if (_busy || !_controller) co_return;
    const std::optional<qint64> installed = _controller->installedBuild();
    // Checked again at the click, as the controller's state may have moved on since the card was
    // drawn. An unknown, equal or newer installed build ends here, before any dialog.
    if (!installed || *installed >= release.build) co_return;
    QPointer<KavelinNativeUpdatesPage> self = this;
    const std::shared_ptr<KavelinNativeUpdateService> service = _controller->service();
    Task<bool> confirming = confirmKavelinInstall(this);
    const bool confirmed = co_await std::move(confirming);
    // The page may have been closed while the dialog was open. Busy is set only after this point,
    // so a refusal leaves the page as it was.
    if (!confirmed || !self) co_return;
    self->setBusy(true, QStringLiteral("Téléchargement et vérification du fichier…"));
    QString message;
    try {
        Task<QString> installing = service->install(std::move(release));
        // The returned text is not used: ending without an exception is what counts as success.
        co_await std::move(installing);
        message = QStringLiteral("Fichier vérifié. Installation lancée. Kavelin va redémarrer.");
    } catch (...) {
        message = QStringLiteral("Installation interrompue. Réessayez ou utilisez « Télécharger le fichier ».");
    }
    if (!self) co_return;
    self->setBusy(false, message);
    // The page outliving the wait does not prove that the controller did, so its guarded pointer
    // is tested separately.
    if (self->_controller) self->_controller->refresh();
}

} // namespace kavelin::native_updates
