// Shared helpers of the tunnel tests: a private folder, executable stand-in scripts, PATH
// changes that are undone, and a recorder of the tunnel's log lines.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "appcore/util/log_line.h"
#include "tests/support/file_text.h"

namespace velmora::test {

class TempDir {
 public:
  explicit TempDir(const char* prefix = "velmora-tunnel") {
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    path_ = g_mkdtemp(tmpl.data());
    std::filesystem::permissions(path_, std::filesystem::perms::all ^
                                            std::filesystem::perms::others_write ^
                                            std::filesystem::perms::group_write);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// A shell script stand-in for a program.
inline void writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n", 0755);
}

// A folder that passes the checks of a program run as root: below /run, owned by root and
// writable by nobody else all the way up.  Only root can make one; path() is empty otherwise.
class TrustedDir {
 public:
  TrustedDir() {
    if (geteuid() != 0) return;
    std::string tmpl = "/run/velmora-tunnel.XXXXXX";
    if (g_mkdtemp_full(tmpl.data(), 0755) != nullptr) path_ = tmpl;
  }
  ~TrustedDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TrustedDir(const TrustedDir&) = delete;
  TrustedDir& operator=(const TrustedDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Sets PATH for the scope of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& path) : old_(g_getenv("PATH") ? g_getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() { setenv("PATH", old_.c_str(), 1); }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::string old_;
};

// Records every log line for the scope of the object (and echoes it for failing tests).
class LogRecorder {
 public:
  LogRecorder() {
    previous_ = setLogSink([this](std::string_view line) {
      lines_.emplace_back(line);
      printf("%.*s\n", static_cast<int>(line.size()), line.data());
    });
  }
  ~LogRecorder() { setLogSink(previous_); }
  LogRecorder(const LogRecorder&) = delete;
  LogRecorder& operator=(const LogRecorder&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }
  bool has(std::string_view line) const {
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  bool hasPrefix(std::string_view prefix) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace velmora::test
