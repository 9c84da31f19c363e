// Diagnostic output of the tunnel code: plain lines on standard output, no time stamps or
// levels.  Tests swap the sink to read back exactly what was printed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

using LogSink = std::function<void(std::string_view line)>;

// Prints one line (and flushes, so lines interleave correctly with child output).
void logLine(std::string_view line);
// Prints only in a debug build.
void debugLog(std::string_view line);

// Replaces the sink; an empty function restores standard output.  Returns the previous one.
LogSink setLogSink(LogSink sink);

}  // namespace velmora
