// The bearer token and the refresh-and-repeat protocol.
#include "appcore/data/network/interceptor/auth_interceptor.h"

#include <cstdio>
#include <stdexcept>

#include "appcore/data/network/mapper/token_dto_to_user_token_mapper.h"
#include "appcore/platform/http/http_url.h"

namespace velmora {

namespace {

void logLine(const std::string& text) {
  std::printf("AuthInterceptor: %s\n", text.c_str());
  std::fflush(stdout);
}

std::string bearer(const std::string& accessToken) {
  return "Bearer " + accessToken;
}

std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

}  // namespace

AuthInterceptor::AuthInterceptor(std::shared_ptr<AuthApi> authApi,
                                 const std::shared_ptr<HttpClient>& client,
                                 std::shared_ptr<TokenStore> tokenStore,
                                 std::chrono::milliseconds refreshBound)
    : client_(client),
      tokenStore_(std::move(tokenStore)),
      authApi_(std::move(authApi)),
      refreshBound_(refreshBound) {
  tokenReplaced_ = tokenStore_->onReplaced([this] { _endRefreshForNewToken(); });
}

AuthInterceptor::~AuthInterceptor() {
  if (refresh_) refresh_->abandon();
}

Task<std::optional<UserToken>> AuthInterceptor::_readToken() {
  auto store = tokenStore_;
  try {
    auto token = co_await store->get();
    co_return token;
  } catch (const std::exception& e) {
    // A store that throws instead of giving nothing counts as unreadable.
    logLine(e.what());
    co_return std::nullopt;
  }
}

Task<void> AuthInterceptor::onRequest(HttpRequest request, RequestInterceptorHandler handler) {
  // The token would travel in the clear, and the answer could be replaced on the way.
  if (urlScheme(request.url) != "https") {
    std::string url = request.url;
    handler.reject(HttpFailure(HttpFailureKind::kUnknown, std::move(request), std::nullopt,
                               "Refused to send " + url +
                                   " over plain http: requests with the access token go over "
                                   "https only."));
    co_return;
  }
  if (auto token = co_await _readToken()) {
    request.headers.set("Authorization", bearer(token->accessToken));
  }
  handler.next(std::move(request));
}

Task<HttpResponse> AuthInterceptor::_repeat(HttpRequest options) {
  auto client = client_.lock();
  if (!client) {
    throw HttpFailure(HttpFailureKind::kCancelled, options, std::nullopt,
                      "The client was closed before the request could be repeated.");
  }
  HttpResponse response = co_await client->fetch(std::move(options));
  co_return response;
}

Task<void> AuthInterceptor::_refreshAndSave(std::shared_ptr<AuthApi> authApi,
                                            std::shared_ptr<TokenStore> tokenStore,
                                            std::string accessToken,
                                            TokenStore::Generation generation) {
  std::exception_ptr failure;
  try {
    TokenDto dto = co_await authApi->refreshToken(bearer(accessToken));
    if (co_await tokenStore->saveIfCurrent(generation, TokenDtoToUserTokenMapper::map(dto))) {
      co_return;
    }
    throw std::runtime_error("the token was replaced while it was being refreshed");
  } catch (...) {
    failure = std::current_exception();
  }
  // A refused refresh (or a new token that could not be kept) signs the user out, unless the
  // token it started from has been replaced since.
  try {
    co_await tokenStore->clearIfCurrent(generation);
  } catch (const std::exception& e) {
    logLine(e.what());
  }
  std::rethrow_exception(failure);
}

std::shared_ptr<TokenRefresh> AuthInterceptor::_startRefresh(const std::string& accessToken,
                                                             TokenStore::Generation generation) {
  auto refresh = TokenRefresh::start(
      _refreshAndSave(authApi_, tokenStore_, accessToken, generation), refreshBound_,
      [this, accessToken](TokenRefresh::Outcome outcome) {
        refresh_.reset();
        if (outcome == TokenRefresh::Outcome::kRefreshed) replacedToken_ = accessToken;
        if (outcome == TokenRefresh::Outcome::kAbandoned) {
          logLine("the token refresh did not end within " + durationText(refreshBound_) +
                  "; it was abandoned and every waiting request ends with its own 401");
        }
        if (outcome == TokenRefresh::Outcome::kSuperseded) {
          logLine(
              "a sign-in or a logout replaced the token under refresh; the refresh was ended and "
              "every waiting request ends with its own 401");
        }
      });
  if (!refresh->isDone()) refresh_ = refresh;
  return refresh;
}

void AuthInterceptor::_endRefreshForNewToken() {
  // The new account's token (or none) is not this refresh's to replace.
  if (auto refresh = refresh_) refresh->supersede();
}

Task<void> AuthInterceptor::_signOutIfStillCurrent(std::string authorization) {
  auto store = tokenStore_;
  TokenStore::Generation generation = store->generation();
  auto token = co_await _readToken();
  if (!token || bearer(token->accessToken) != authorization) co_return;
  try {
    co_await store->clearIfCurrent(generation);
  } catch (const std::exception& e) {
    logLine(e.what());
  }
}

Task<void> AuthInterceptor::onError(HttpFailure failure, ErrorInterceptorHandler handler) {
  if (failure.statusCode() != 401 || failure.request().extra.contains(kRepeatedMark)) {
    handler.next(std::move(failure));
    co_return;
  }
  auto store = tokenStore_;
  TokenStore::Generation generation = store->generation();
  auto token = co_await _readToken();
  if (!token) {
    handler.next(std::move(failure));
    co_return;
  }
  HttpRequest options = failure.request();
  options.extra.insert_or_assign(std::string(kRepeatedMark), std::string(1, '1'));

  // A request sent with a token that has been replaced since is only repeated: it picks up the
  // stored token on the way, and refreshing again would spend the new token for nothing.
  std::string sent = failure.request().headers.get("Authorization").value_or("");
  // So is one whose token changed while it was read with no refresh left to wait for (a
  // sign-in or a logout came between, and ended any refresh): what was read may be gone.
  bool changedWhileRead = generation == TokenStore::kUnsettled || store->generation() != generation;
  bool replaced = sent != bearer(token->accessToken) ||
                  (replacedToken_ && sent == bearer(*replacedToken_)) ||
                  (!refresh_ && changedWhileRead);
  if (!replaced) {
    auto refresh = refresh_ ? refresh_ : _startRefresh(token->accessToken, generation);
    TokenRefresh::Outcome outcome = co_await refresh->wait();
    if (outcome != TokenRefresh::Outcome::kRefreshed) {
      handler.next(std::move(failure));
      co_return;
    }
  }

  std::optional<HttpResponse> response;
  std::optional<std::string> refusedAuthorization;
  try {
    response = co_await _repeat(std::move(options));
  } catch (const HttpFailure& again) {
    if (again.statusCode() == 401) {
      refusedAuthorization = again.request().headers.get("Authorization").value_or("");
    }
  } catch (const std::exception&) {
    // Any other failure of the repeat ends the request with its own 401, below.
  }
  if (response) {
    handler.resolve(std::move(*response));
    co_return;
  }
  // The service refused the token a refresh has just given: sign out, as a refused refresh does.
  if (refusedAuthorization) co_await _signOutIfStillCurrent(*refusedAuthorization);
  handler.next(std::move(failure));
}

}  // namespace velmora
