#pragma once

#include "chat_models/pending_attachment.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace kavelin::message {

class AttachmentPreviewThumb;

// "0 o", "5.0 o", "1.5 Ko", "10 Mo"...: units of 1024 up to "Go", one decimal below 10.
QString prettyAttachmentSize(qint64 bytes);
// "1 fichier en attente", "3 fichiers en attente".
QString pendingAttachmentsHeaderText(int count);

// The large preview of the selected attachment: its picture inset by 10 px in a rounded box,
// with previous and next buttons at the middle of its edges when given.
class AttachmentPreview final : public QWidget {
    Q_OBJECT
public:
    explicit AttachmentPreview(QWidget *parent = nullptr);
    // `maxHeight` absent: 190; `width` absent: the width given by the parent.
    void setAttachment(const PendingAttachment &attachment, std::function<void()> onPrevious,
                       std::function<void()> onNext, std::optional<double> maxHeight = std::nullopt,
                       std::optional<double> width = std::nullopt);
    // In the bar's tray the preview may shrink when the window is too short for it.
    void setCompressible(bool compressible) { _compressible = compressible; }
    AttachmentPreviewThumb *thumb() const { return _thumb; }
    QToolButton *previousButton() const { return _previous; }
    QToolButton *nextButton() const { return _next; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void place();

    AttachmentPreviewThumb *_thumb = nullptr;
    QToolButton *_previous = nullptr;
    QToolButton *_next = nullptr;
    std::function<void()> _onPrevious;
    std::function<void()> _onNext;
    double _maxHeight = 190;
    std::optional<double> _width;
    bool _compressible = false;
};

// The attachments of a strip, as a list model (one row a card).
class AttachmentCardModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setAttachments(QList<PendingAttachment> attachments, std::optional<QString> selectedId, bool removeEnabled);
    const QList<PendingAttachment> &attachments() const { return _attachments; }
    bool isSelected(int row) const;
    bool removeEnabled() const { return _removeEnabled; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<PendingAttachment> _attachments;
    std::optional<QString> _selectedId;
    bool _removeEnabled = true;
};

// Paints one card: thumbnail and remove button on a 60 px row, the name, the size; a primary
// 2 px border when selected.
class AttachmentCardDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kCardWidth = 148;
    // The remove button's box inside a card of `card`.
    static QRect removeRect(const QRect &card);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The horizontal strip of cards; cards are painted only as they scroll into view. A tap on a
// card selects it; a tap on its remove button (when enabled) removes it.
class AttachmentCardStrip final : public QListView {
    Q_OBJECT
public:
    AttachmentCardStrip(int height, int gap, QWidget *parent = nullptr);
    AttachmentCardModel *cards() const { return _model; }
    // The card boxes in the strip's viewport, by row (for taps in tests and by accessibility).
    QRect cardRect(int row) const { return visualRect(_model->index(row)); }

signals:
    void cardTapped(int row);
    void removeTapped(QString attachmentId);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    AttachmentCardModel *_model;
};

// What the bar draws the tray with (its pending list, the composer's selection, its actions).
struct PendingAttachmentsTrayConfig {
    QList<PendingAttachment> attachments;
    std::optional<QString> selectedId;
    std::function<void(QString id)> onSelect;
    std::function<void(int step)> onStep;
    std::function<void(QString id)> onRemove;
    bool removeEnabled = true;
    bool sending = false;
    std::optional<QString> statusText;
    double spacing = 3;
};

// The compact tray above the input row: the count, a large preview of the selected attachment
// with previous and next, and the strip of cards. It keeps no state: the selection lives in the
// composer.
class PendingAttachmentsTray final : public QWidget {
    Q_OBJECT
public:
    explicit PendingAttachmentsTray(QWidget *parent = nullptr);
    void setConfig(PendingAttachmentsTrayConfig config);
    const PendingAttachmentsTrayConfig &config() const { return _config; }
    // The one shown in the large preview: the selected id's, else the first; none when empty.
    std::optional<PendingAttachment> selectedAttachment() const;
    QLabel *header() const { return _header; }
    QLabel *status() const { return _status; }
    AttachmentPreview *preview() const { return _preview; }
    AttachmentCardStrip *strip() const { return _strip; }
    bool ringShown() const { return _config.sending; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PendingAttachmentsTrayConfig _config;
    QWidget *_headerRow = nullptr;
    QLabel *_header = nullptr;
    QWidget *_ring = nullptr;
    QLabel *_status = nullptr;
    AttachmentPreview *_preview = nullptr;
    AttachmentCardStrip *_strip = nullptr;
};

} // namespace kavelin::message
