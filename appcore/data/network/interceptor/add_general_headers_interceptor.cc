// Identification headers from the device facts and the build settings.
#include "appcore/data/network/interceptor/add_general_headers_interceptor.h"

#include "velmora/build_config.h"

namespace velmora {

// An empty appCode or packageName (the default) falls back to build::kAppCode or
// build::kPackageName. A non-empty value is used as given.
AddGeneralHeadersInterceptor::AddGeneralHeadersInterceptor(
    std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo, std::string appCode,
    std::string packageName)
    : getDeviceInfo_(std::move(getDeviceInfo)),
      appCode_(appCode.empty() ? build::kAppCode : std::move(appCode)),
      packageName_(packageName.empty() ? build::kPackageName : std::move(packageName)) {}

Task<void> AddGeneralHeadersInterceptor::onRequest(HttpRequest request,
                                                   RequestInterceptorHandler handler) {
  // A local copy of the pointer keeps the interactor alive across the suspension in execute.
  auto interactor = getDeviceInfo_;
  DeviceInfo info = co_await interactor->execute();
  // A header is set only when its value is present, so an unknown device fact is left out rather
  // than sent empty.
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    if (value) request.headers.set(name, *value);
  };
  put("X-APP-VERSION", info.appVersion);
  put("X-APP-CODE", appCode_);
  put("X-BRAND-KEY", info.brand);
  put("X-MODEL-KEY", info.model);
  put("X-ANDROID-ID-KEY", info.deviceId);
  put("X_PACKAGE_NAME", packageName_);
  put("X-PLATFORM", std::string("linux"));
  // Called only after every header is set. If execute throws, the handler is never called and the
  // failure leaves the coroutine.
  handler.next(std::move(request));
}

}  // namespace velmora
