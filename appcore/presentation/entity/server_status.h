// How far the current server has been loaded for the main screen.
#pragma once

namespace velmora {

enum class ServerStatus { loading, loaded };

}  // namespace velmora
