#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>

// The answer to one method call on a named channel.
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;

    static MethodReply success(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}}; }
    static MethodReply error(QString code, QString message = {}) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
    static MethodReply notImplemented() { return {}; }
};

// Method channels between the module and the host ("kavelin.windows_updates").
// The host sets handlers; the module invokes them. Replies may come later.
class MethodMessenger {
public:
    using Reply = std::function<void(MethodReply)>;
    using Handler = std::function<void(const QString &method, const QVariant &arguments, Reply reply)>;

    virtual ~MethodMessenger() = default;
    virtual void setHandler(const QString &channel, Handler handler) = 0;
    virtual void invoke(const QString &channel, const QString &method, const QVariant &arguments, Reply onReply) = 0;
};

// Both ends in one process: the handler runs when invoked.
class LocalMethodMessenger final : public MethodMessenger {
public:
    void setHandler(const QString &channel, Handler handler) override {
        if (handler)
            _handlers.insert(channel, std::move(handler));
        else
            _handlers.remove(channel);
    }

    void invoke(const QString &channel, const QString &method, const QVariant &arguments, Reply onReply) override {
        const auto it = _handlers.constFind(channel);
        if (it == _handlers.constEnd()) {
            if (onReply) onReply(MethodReply::notImplemented());
            return;
        }
        auto handler = *it;
        handler(method, arguments, onReply ? std::move(onReply) : Reply([](MethodReply) {}));
    }

private:
    QHash<QString, Handler> _handlers;
};
