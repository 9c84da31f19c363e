// AddGeneralHeadersInterceptor: the identification headers of every VPN service request.
#pragma once

#include <memory>
#include <string>

#include "appcore/domain/interactor/info/get_device_info_interactor.h"
#include "appcore/platform/http/interceptor.h"

namespace velmora {

class AddGeneralHeadersInterceptor : public Interceptor {
 public:
  // appCode and packageName default to the build settings.
  explicit AddGeneralHeadersInterceptor(std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo,
                                        std::string appCode = {}, std::string packageName = {});

  // Sets X-APP-VERSION, X-APP-CODE, X-BRAND-KEY, X-MODEL-KEY, X-ANDROID-ID-KEY,
  // X_PACKAGE_NAME and X-PLATFORM; a header without a value is left out.
  Task<void> onRequest(HttpRequest request, RequestInterceptorHandler handler) override;

 private:
  std::shared_ptr<GetDeviceInfoInteractor> getDeviceInfo_;
  std::string appCode_;
  std::string packageName_;
};

}  // namespace velmora
