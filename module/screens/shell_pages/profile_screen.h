#pragma once

#include <QWidget>

namespace kavelin::shell {

// The member profile page opened from the chat header; it loads nothing.
class ProfileScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(QString memberId, QWidget *parent = nullptr);
    const QString &memberId() const { return _memberId; }

    static QString avatarText(const QString &memberId); // first character, or "QZ"
    static QString titleText(const QString &memberId);

private:
    QString _memberId;
};

} // namespace kavelin::shell
