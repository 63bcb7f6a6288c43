#pragma once

#include <QString>

namespace kavelin::cache {

// The actor scope that caches put at the front of their keys: "uid:<id>|role:<role>", with
// "|sess:<hash of the access token>" when the session is included, or "anon|role:<role>" when
// nobody is signed in (or the backend client is not ready). Two users never share a key.
class ActorCacheKey final {
public:
    static QString resolve(bool includeSessionToken = true);
    // The same without the session part: stable across token refreshes of one user.
    static QString resolveStable() { return resolve(false); }

private:
    ActorCacheKey() = delete;
};

} // namespace kavelin::cache
