#include "privacy/session_user_source.h"

#include <stdexcept>

namespace {

class UnavailableSource final : public SessionUserSource {
public:
    std::optional<QString> currentUserId() const override { throw std::runtime_error("backend client not initialised"); }
    Subscription onAuthChange(std::function<void(const std::optional<QString> &)>) override {
        throw std::runtime_error("backend client not initialised");
    }
};

std::shared_ptr<SessionUserSource> &sharedSource() {
    static std::shared_ptr<SessionUserSource> source = std::make_shared<UnavailableSource>();
    return source;
}

} // namespace

SessionUserSource &SessionUserSource::shared() {
    return *sharedSource();
}

void SessionUserSource::setShared(std::shared_ptr<SessionUserSource> source) {
    sharedSource() = source ? std::move(source) : std::make_shared<UnavailableSource>();
}

std::optional<QString> ManualSessionUserSource::currentUserId() const {
    if (_unavailable) throw std::runtime_error("backend client not initialised");
    return _user;
}

Subscription ManualSessionUserSource::onAuthChange(std::function<void(const std::optional<QString> &)> listener) {
    if (_unavailable) throw std::runtime_error("backend client not initialised");
    return _listeners.listen(std::move(listener));
}

void ManualSessionUserSource::setUser(const std::optional<QString> &userId) {
    _user = userId;
    _listeners.notify(userId);
}
