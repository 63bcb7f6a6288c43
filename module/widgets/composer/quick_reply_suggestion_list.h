#pragma once

#include "chat_models/quick_reply_suggestion.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <functional>

namespace kavelin::message {

// The quick replies offered under the "/" token.
class QuickReplySuggestionModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ShortcutRole = Qt::UserRole + 1, ContentRole, HasMediaRole, HighlightedRole };
    using QAbstractListModel::QAbstractListModel;

    void setSuggestions(const QList<QuickReplySuggestion> &suggestions, int highlighted);
    const QList<QuickReplySuggestion> &suggestions() const { return _suggestions; }
    int highlighted() const { return _highlighted; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<QuickReplySuggestion> _suggestions;
    int _highlighted = 0;
};

// One row: a shortcut icon, "/shortcut" in bold, the content on two lines at most, an image
// icon when the reply has media; the highlighted row tinted with the primary colour.
class QuickReplySuggestionDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    static constexpr int rowHeight = 58;
};

// The bordered, rounded list box above the input; a tap selects.
class QuickReplySuggestionList final : public QWidget {
    Q_OBJECT
public:
    explicit QuickReplySuggestionList(QWidget *parent = nullptr);
    QuickReplySuggestionModel *suggestionModel() const { return _model; }
    QListView *view() const { return _view; }
    // The list asks for the height of its rows up to `maxHeight`, and takes less when the
    // composer has less room (down to two rows), scrolling what does not fit.
    void setSuggestions(const QList<QuickReplySuggestion> &suggestions, int highlighted, int maxHeight);
    QSize sizeHint() const override;

signals:
    void replyChosen(const QuickReplySuggestion &reply);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QuickReplySuggestionModel *_model;
    QListView *_view;
    int _wantedHeight = 0;
};

} // namespace kavelin::message
