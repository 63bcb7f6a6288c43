/*
 * Loads the commerce associations of one conversation and shows them as read-only cards with their
 * counters and times. Fresh data comes in through load, which the constructor, setConversation and
 * the retry and refresh buttons call. It fills the model, and applyState then turns the failed
 * flag and the optional list into what is visible. The delegate reads the associations straight
 * from the model and takes its wording from kavelinCommerceCardTexts, once to measure a card and
 * once to paint it.
 */
#include "commerce/kavelin_commerce_dialog.h"

#include "commerce/kavelin_product_terms_editor.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;
using namespace kavelin::theme;

namespace commerce_dialog {

constexpr int kPadding = 14;
constexpr int kChipHeight = 24;
constexpr int kCounterGap = 16;

// 05/03/2025 09:07 in the local time zone.
QString localTime(const Instant &at) {
    const QDateTime local = at.toDateTime().toLocalTime();
    const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
    return two(local.date().day()) + QLatin1Char('/') + two(local.date().month()) + QLatin1Char('/') + QString::number(local.date().year()) +
           QLatin1Char(' ') + two(local.time().hour()) + QLatin1Char(':') + two(local.time().minute());
}

QLabel *paragraph(const QString &text, WorkspaceLabelInk ink) {
    auto *label = new QLabel(text);
    // Plain text keeps Qt from guessing rich text and rendering markup in the wording.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setWorkspaceLabelInk(label, ink);
    return label;
}

} // namespace commerce_dialog

KavelinCommerceCardTexts kavelinCommerceCardTexts(const KavelinCommerceAssociation &association, bool masked) {
    namespace d = commerce_dialog;
    KavelinCommerceCardTexts texts;
    texts.shop = masked ? QStringLiteral("Boutique masquée") : association.shopName;
    // A missing product is reported as such even under masking, since that wording reveals no
    // name.
    if (!association.productName) texts.product = QStringLiteral("Produit non déterminé");
    else texts.product = masked ? QStringLiteral("Produit masqué") : *association.productName;
    // Any kind other than audience_origin gets the promoted offer wording, including one this code
    // does not know.
    texts.chip = association.associationKind == QLatin1String("audience_origin") ? QStringLiteral("Origine audience")
                                                                                 : QStringLiteral("Offre promue");
    texts.counters = {QStringLiteral("Ciblages : %1").arg(association.targetedCount),
                      QStringLiteral("Mises en file : %1").arg(association.queuedCount),
                      QStringLiteral("Acceptations fournisseur : %1").arg(association.acceptedCount),
                      QStringLiteral("Réponses corrélées : %1").arg(association.replyCount)};
    // Each time line exists only when its date does, so a card has zero to three of them and its
    // height varies.
    if (association.lastAcceptedAt) texts.times.append(QStringLiteral("Dernière acceptation : ") + d::localTime(*association.lastAcceptedAt));
    if (association.lastDeliveredAt) texts.times.append(QStringLiteral("Dernière livraison : ") + d::localTime(*association.lastDeliveredAt));
    if (association.lastReplyAt) texts.times.append(QStringLiteral("Dernière réponse : ") + d::localTime(*association.lastReplyAt));
    return texts;
}

void KavelinCommerceModel::setAssociations(QList<KavelinCommerceAssociation> associations) {
    // The reset calls have to enclose the swap, so that views drop their old indexes and row count
    // together with the old list.
    beginResetModel();
    _associations = std::move(associations);
    endResetModel();
}

int KavelinCommerceModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_associations.size()); }

QVariant KavelinCommerceModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _associations.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return kavelinCommerceCardTexts(_associations[index.row()], privacy::tutorialMaskingActive()).shop;
    return {};
}

// Greedy wrapping: a counter moves to a new row when it no longer fits after the gap. For a width
// of 300 and counters of 90, 110, 150 and 120 px, the first two take 90 + 16 + 110 = 216, the
// third would reach 382 and starts a second row, and the fourth ends that row at 286.
QList<QStringList> KavelinCommerceCardDelegate::counterRows(const QStringList &counters, int width) const {
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    const QFontMetrics small(theme.font(KavelinTextRole::bodySmall));
    QList<QStringList> rows(1);
    int used = 0;
    for (const QString &counter : counters) {
        const int w = small.horizontalAdvance(counter);
        // A counter wider than the whole row still goes on a row that is empty, so no blank row is
        // left before it.
        if (!rows.last().isEmpty() && used + commerce_dialog::kCounterGap + w > width) {
            rows.append(QStringList());
            used = 0;
        }
        used += (rows.last().isEmpty() ? 0 : commerce_dialog::kCounterGap) + w;
        rows.last().append(counter);
    }
    return rows;
}

// Has to add up the same parts and gaps that paint steps through with y. With a title of 22, a
// body of 18 and small lines of 15 px, two counter rows and one time, the card is 28 + 22 + 18 + 6
// + 24 + 6 + 30 + 15 = 149 px.
int KavelinCommerceCardDelegate::cardHeight(const QModelIndex &index, int width) const {
    namespace d = commerce_dialog;
    const KavelinTheme theme = kavelinThemeOf(qobject_cast<const QWidget *>(parent()));
    const QFontMetrics title(theme.font(KavelinTextRole::titleMedium, QFont::DemiBold));
    const QFontMetrics body(theme.font(KavelinTextRole::bodyMedium));
    const QFontMetrics small(theme.font(KavelinTextRole::bodySmall));
    // Masking changes only the shop and product wording, each elided to one line in paint, so the
    // unmasked texts give the same height.
    const KavelinCommerceCardTexts texts = kavelinCommerceCardTexts(_model->associations().at(index.row()), false);
    const int counters = int(counterRows(texts.counters, width - 2 * d::kPadding).size());
    return 2 * d::kPadding + title.height() + body.height() + 6 + d::kChipHeight + 6 + counters * small.height() +
           int(texts.times.size()) * small.height();
}

void KavelinCommerceCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    namespace d = commerce_dialog;
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    const KavelinCommerceCardTexts texts = kavelinCommerceCardTexts(_model->associations().at(index.row()), privacy::tutorialMaskingActive());
    QPainter &p = *painter;
    // The view shares this painter among its items, so pen, brush, font and hints are put back by
    // restore at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    p.setBrush(theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
    p.setPen(QPen(theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.muted(), 1));
    p.drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const double left = card.left() + d::kPadding;
    // The same inner width as in cardHeight; otherwise the counters could wrap into more rows than
    // the card was measured for.
    const int room = card.width() - 2 * d::kPadding;
    const QFont titleFont = theme.font(KavelinTextRole::titleMedium, QFont::DemiBold);
    const QFont bodyFont = theme.font(KavelinTextRole::bodyMedium);
    const QFont smallFont = theme.font(KavelinTextRole::bodySmall);
    const QFontMetricsF title(titleFont), body(bodyFont), small(smallFont);
    double y = card.top() + d::kPadding;
    p.setFont(titleFont);
    p.setPen(theme.scheme.onSurface);
    p.drawText(QPointF(left, y + title.ascent()), title.elidedText(texts.shop, Qt::ElideRight, room));
    y += title.height();
    p.setFont(bodyFont);
    p.setPen(theme.muted());
    p.drawText(QPointF(left, y + body.ascent()), body.elidedText(texts.product, Qt::ElideRight, room));
    y += body.height() + 6;
    p.setFont(smallFont);
    const QRectF chip(left, y, small.horizontalAdvance(texts.chip) + 20, d::kChipHeight);
    p.setPen(Qt::NoPen);
    p.setBrush(colors::withOpacity(theme.scheme.primary, 0.14));
    p.drawRoundedRect(chip, d::kChipHeight / 2.0, d::kChipHeight / 2.0);
    p.setPen(theme.scheme.primary);
    p.drawText(chip, Qt::AlignCenter, texts.chip);
    y += d::kChipHeight + 6;
    p.setPen(theme.scheme.onSurface);
    for (const QStringList &row : counterRows(texts.counters, room)) {
        double x = left;
        for (const QString &counter : row) {
            p.drawText(QPointF(x, y + small.ascent()), counter);
            x += small.horizontalAdvance(counter) + d::kCounterGap;
        }
        y += small.height();
    }
    p.setPen(theme.muted());
    for (const QString &time : texts.times) {
        p.drawText(QPointF(left, y + small.ascent()), time);
        y += small.height();
    }
    p.restore();
}

KavelinCommerceDialog::KavelinCommerceDialog(QString workspaceId, QString conversationId, relance::RelanceRpcInvoker invoke, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)), _invoke(std::move(invoke)) {
    namespace d = commerce_dialog;
    setObjectName(QStringLiteral("kavelin-commerce-dialog"));
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    column->addWidget(d::paragraph(QStringLiteral("Référencement système en lecture seule, distinct des étiquettes manuelles. Seules les "
                                                  "associations prouvées apparaissent."),
                                   WorkspaceLabelInk::muted));
    _failedLabel = d::paragraph(QStringLiteral("Référencement boutiques indisponible. Impossible de vérifier les associations pour le moment."),
                                WorkspaceLabelInk::error);
    _failedLabel->setObjectName(QStringLiteral("kavelin-commerce-failed"));
    column->addWidget(_failedLabel);
    _retry = new KavelinManagementButton(QStringLiteral("Réessayer"), KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _retry->setObjectName(QStringLiteral("kavelin-commerce-retry"));
    connect(_retry, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    });
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("kavelin-commerce-progress"));
    // A range of 0 to 0 makes Qt show a busy indicator instead of a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedSize(160, 4);
    column->addWidget(_progress, 0, Qt::AlignHCenter);
    _empty = d::paragraph(QStringLiteral("Aucune association prouvée pour cette conversation."), WorkspaceLabelInk::onSurface);
    _empty->setObjectName(QStringLiteral("kavelin-commerce-empty"));
    column->addWidget(_empty);
    _model = new KavelinCommerceModel(this);
    _grid = new KavelinCardGrid([](int) { return 1; }, 10, QStringLiteral("kavelin-commerce-grid-"));
    _grid->setModel(_model);
    _grid->setItemDelegate(new KavelinCommerceCardDelegate(_model, _grid));
    // Masking is read at paint time and leaves card heights alone, so repainting the viewport is
    // enough and the model needs no reset.
    privacy::PrivacyMaskingBuilder::watch(_grid, [this](bool) { _grid->viewport()->update(); });
    column->addWidget(_grid);
    _footnote = d::paragraph(QStringLiteral("Une acceptation fournisseur ne prouve pas une livraison ou une lecture. L’absence de preuve ne "
                                            "signifie pas une absence de contact historique."),
                             WorkspaceLabelInk::muted);
    column->addWidget(_footnote);
    column->addStretch(1);

    QVBoxLayout *layout = kavelinCatalogDialogColumn(this, QStringLiteral("Boutiques et produits associés"), form, 320, nullptr, 600);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _refresh = new KavelinManagementButton(QStringLiteral("Actualiser"), KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _refresh->setObjectName(QStringLiteral("kavelin-commerce-refresh"));
    connect(_refresh, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    });
    actions->addWidget(_refresh);
    _close = new KavelinManagementButton(QStringLiteral("Fermer"), KavelinManagementButton::Kind::text);
    _close->setObjectName(QStringLiteral("kavelin-commerce-close"));
    connect(_close, &QAbstractButton::clicked, this, [this]() { closeKavelinPopup(this); });
    actions->addWidget(_close);
    layout->addLayout(actions);
    // Comes last because load calls applyState, which touches the labels, the grid and the refresh
    // button created above.
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinCommerceDialog::~KavelinCommerceDialog() = default;

void KavelinCommerceDialog::setConversation(QString workspaceId, QString conversationId) {
    // The same conversation keeps its cards; loading again would empty the grid and show the
    // progress bar for nothing.
    if (workspaceId == _workspaceId && conversationId == _conversationId) return;
    _workspaceId = std::move(workspaceId);
    _conversationId = std::move(conversationId);
    Task<void> loading = load();
    Q_UNUSED(loading);
}

// Three exclusive states come out of the two members: failed, loading (no failure and no list yet)
// and loaded. Retry shows only after a failure and refresh only when loaded, so neither button is
// visible while a request runs.
void KavelinCommerceDialog::applyState() {
    const bool loaded = !_failed && _associations.has_value();
    _failedLabel->setVisible(_failed);
    _retry->setVisible(_failed);
    _progress->setVisible(!_failed && !_associations);
    _empty->setVisible(loaded && _associations->isEmpty());
    _grid->setVisible(loaded && !_associations->isEmpty());
    _footnote->setVisible(loaded && !_associations->isEmpty());
    _refresh->setVisible(loaded);
}

// Each call clears the previous result before asking, so old cards do not stay under a new
// conversation. Calls may overlap, and only the newest one may write its answer.
Task<void> KavelinCommerceDialog::load() {
    // The dialog can be destroyed while the request runs, so after the wait its members are
    // reached through this guarded pointer.
    QPointer<KavelinCommerceDialog> self(this);
    // If the conversation changes while call 1 waits, call 2 raises the counter to 2, and the late
    // answer of call 1 finds 1 != 2 and is dropped. A call without ids counts up as well, which
    // discards a pending answer too.
    const int generation = ++_generation;
    _associations.reset();
    _failed = false;
    _model->setAssociations({});
    if (_workspaceId.isEmpty() || _conversationId.isEmpty()) {
        // Nothing is asked without a workspace and a conversation.
        _failed = true;
        _failedLabel->setText(QStringLiteral("Sélectionnez un workspace et une conversation pour afficher leurs associations."));
        applyState();
        // applyState shows retry on a failure; asking again cannot help without ids, so it is
        // hidden after that call and not before.
        _retry->hide();
        co_return;
    }
    // Restores the wording, since an earlier call without ids may have replaced it.
    _failedLabel->setText(QStringLiteral("Référencement boutiques indisponible. Impossible de vérifier les associations pour le moment."));
    applyState();
    const KavelinCommerceRepository repository(_invoke);
    Task<QList<KavelinCommerceAssociation>> loading = repository.load(_workspaceId, _conversationId);
    std::optional<QList<KavelinCommerceAssociation>> answer;
    // An exception from the awaited request ends as an empty answer, which becomes the failed
    // state below.
    try {
        answer = co_await std::move(loading);
    } catch (...) {
        answer.reset();
    }
    // The pointer is tested first, as reading the generation of a destroyed dialog would be
    // invalid.
    if (!self || self->_generation != generation) co_return;
    if (answer) {
        self->_associations = *answer;
        self->_model->setAssociations(*answer);
    } else {
        self->_failed = true;
    }
    self->applyState();
}

} // namespace kavelin::commerce
