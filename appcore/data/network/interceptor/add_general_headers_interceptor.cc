// Identification headers from the device facts and the build settings.
#include "appcore/data/network/interceptor/add_general_headers_interceptor.h"

#include "velmora/build_config.h"

namespace velmora {

AddGeneralHeadersInterceptor::AddGeneralHeadersInterceptor(
    std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo, std::string appCode,
    std::string packageName)
    : _getDeviceInfo(std::move(getDeviceInfo)),
      _appCode(appCode.empty() ? build::kAppCode : std::move(appCode)),
      _packageName(packageName.empty() ? build::kPackageName : std::move(packageName)) {}

Task<void> AddGeneralHeadersInterceptor::onRequest(HttpRequest request,
                                                   RequestInterceptorHandler handler) {
  auto interactor = _getDeviceInfo;
  DeviceInfo info = co_await interactor->execute();
  auto put = [&](const char* name, const std::optional<std::string>& value) {
    if (value) request.headers.set(name, *value);
  };
  put("X-APP-VERSION", info.appVersion);
  put("X-APP-CODE", _appCode);
  put("X-BRAND-KEY", info.brand);
  put("X-MODEL-KEY", info.model);
  put("X-ANDROID-ID-KEY", info.deviceId);
  put("X_PACKAGE_NAME", _packageName);
  put("X-PLATFORM", std::string("linux"));
  handler.next(std::move(request));
}

}  // namespace velmora
