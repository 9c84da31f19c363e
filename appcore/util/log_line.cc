// Line logging to standard output with a replaceable sink.
#include "appcore/util/log_line.h"

#include <cstdio>
#include <utility>

#include "velmora/build_config.h"

namespace velmora {
namespace {
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void logLine(std::string_view line) {
  if (const LogSink& s = sink()) {
    s(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void debugLog(std::string_view line) {
  if (build::kDebugLog) logLine(line);
}

LogSink setLogSink(LogSink s) {
  return std::exchange(sink(), std::move(s));
}

}  // namespace velmora
