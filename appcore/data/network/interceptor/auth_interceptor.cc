// The bearer token and the refresh-and-repeat protocol.
#include "appcore/data/network/interceptor/auth_interceptor.h"

#include <cstdio>

#include "appcore/data/network/mapper/token_dto_to_user_token_mapper.h"
#include "appcore/platform/async/spawn.h"

namespace velmora {

AuthInterceptor::AuthInterceptor(std::shared_ptr<AuthApi> authApi,
                                 const std::shared_ptr<HttpClient>& client,
                                 std::shared_ptr<TokenStore> tokenStore)
    : _client(client), _tokenStore(std::move(tokenStore)), _authApi(std::move(authApi)) {}

Task<std::optional<UserToken>> AuthInterceptor::_readToken() {
  auto store = _tokenStore;
  try {
    auto token = co_await store->get();
    co_return token;
  } catch (const std::exception& e) {
    // A store that throws instead of giving nothing counts as unreadable.
    std::printf("AuthInterceptor: %s\n", e.what());
    std::fflush(stdout);
    co_return std::nullopt;
  }
}

Task<void> AuthInterceptor::onRequest(HttpRequest request, RequestInterceptorHandler handler) {
  if (auto token = co_await _readToken()) {
    request.headers.set("Authorization", "Bearer " + token->accessToken);
  }
  handler.next(std::move(request));
}

Task<HttpResponse> AuthInterceptor::_repeat(HttpRequest options) {
  auto client = _client.lock();
  if (!client) {
    throw HttpFailure(HttpFailureKind::kCancelled, options, std::nullopt,
                      "The client was closed before the request could be repeated.");
  }
  HttpResponse response = co_await client->fetch(std::move(options));
  co_return response;
}

void AuthInterceptor::_startRetry(WaitingRetry retry) {
  Task<HttpResponse> repeat = _repeat(retry.options);
  spawn(
      [](Task<HttpResponse> repeat, WaitingRetry waiting) -> Task<void> {
        try {
          HttpResponse response = co_await std::move(repeat);
          waiting.handler.resolve(std::move(response));
        } catch (const std::exception&) {
          // A repeat that fails completes its caller with the request's own 401.
          waiting.handler.next(std::move(waiting.failure));
        }
      }(std::move(repeat), std::move(retry)),
      "AuthInterceptor retry");
}

Task<void> AuthInterceptor::onError(HttpFailure failure, ErrorInterceptorHandler handler) {
  if (failure.statusCode() != 401 || failure.request().extra.contains(kRepeatedMark)) {
    handler.next(std::move(failure));
    co_return;
  }
  auto token = co_await _readToken();
  if (!token) {
    handler.next(std::move(failure));
    co_return;
  }
  HttpRequest options = failure.request();
  options.extra.insert_or_assign(std::string(kRepeatedMark), std::string(1, '1'));

  if (_isRefreshing) {
    _waitingRetries.push_back(WaitingRetry{std::move(options), std::move(failure), handler});
    co_return;
  }

  _isRefreshing = true;
  auto store = _tokenStore;
  auto authApi = _authApi;
  try {
    TokenDto dto = co_await authApi->refreshToken("Bearer " + token->accessToken);
    co_await store->save(TokenDtoToUserTokenMapper::map(dto));
    _isRefreshing = false;
    for (auto& waiting : std::exchange(_waitingRetries, {})) _startRetry(std::move(waiting));
    HttpResponse response = co_await _repeat(std::move(options));
    handler.resolve(std::move(response));
    co_return;
  } catch (const std::exception&) {
    // Any step failing signs the user out; handled below, outside the catch.
  }

  _isRefreshing = false;
  auto dropped = std::exchange(_waitingRetries, {});
  try {
    co_await store->clear();
  } catch (const std::exception& e) {
    std::printf("AuthInterceptor: %s\n", e.what());
    std::fflush(stdout);
  }
  for (auto& waiting : dropped) waiting.handler.next(std::move(waiting.failure));
  handler.next(std::move(failure));
}

}  // namespace velmora
