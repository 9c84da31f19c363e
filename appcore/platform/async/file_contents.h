// Whole files and whole streams without blocking the loop.
#pragma once

#include <string>

#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/async/task.h"

namespace velmora {

// The bytes of the file at path, read on GIO's worker threads.  Throws GErrorException,
// whose code tells a missing file (G_IO_ERROR_NOT_FOUND) from other failures.
Task<std::string> loadFileContents(std::string path);

// Copies the whole of in into out and closes both.  Throws GErrorException.
Task<void> spliceStream(GOutputStream* out, GInputStream* in);

}  // namespace velmora
