// A provider container whose VPN service client talks to the sandbox, as the server screens'
// tests and the list probe use it.  Overridden are only what cannot be real here: the clock,
// the preferences file's place, the token store (the keyring-backed one has its own tests;
// the screens only need a token), the router's other screens and the main view model (both
// start the tunnel machinery, the subject of other tests), each replaced by a small stand-in.
#pragma once

#include <memory>
#include <optional>

#include "appcore/domain/store/token_store.h"
#include "appcore/platform/prefs/preferences_store.h"
#include "appcore/platform/providers/provider_container.h"
#include "appcore/platform/ui/ui_clock.h"
#include "appcore/presentation/viewmodel/main_view_model.h"
#include "tests/sandbox/sandbox_fixture.h"

namespace velmora::test {

class MemoryTokenStore : public TokenStore {
 public:
  UserToken token;  // signed out: an empty access token

 protected:
  Task<std::optional<UserToken>> _read() override;
  Task<void> _write(UserToken t) override;
  Task<void> _erase() override;
};

// Counts its builds (each invalidation while listened rebuilds it), shows the stored current
// server and touches no tunnel.
class StandInMainViewModel : public MainViewModel {
 public:
  static inline int builds = 0;
  Task<MainScreenState> build() override;
};

std::unique_ptr<ProviderContainer> makeSandboxContainer(SandboxFixture& sandbox,
                                                        std::shared_ptr<UiClock> clock,
                                                        std::shared_ptr<TokenStore> tokens,
                                                        std::shared_ptr<PreferencesStore> prefs);

}  // namespace velmora::test
