// A private HOME with XDG data, config, cache and documents folders, removed on scope exit.
#pragma once

#include <glib.h>
#include <glib/gstdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace velmora::test {

// Points HOME and the XDG data, config and cache variables at a fresh folder under /tmp for this
// object's life; the destructor removes the folder but leaves the variables as they are.
class PrivateHome {
 public:
  PrivateHome() {
    char tmpl[] = "/tmp/velmora-test-home.XXXXXX";
    char* dir = g_mkdtemp(tmpl);
    // g_mkdtemp fills in the XXXXXX of tmpl in place and returns null on failure; the program then
    // aborts before any variable is changed.
    if (dir == nullptr) abort();
    root_ = dir;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_DATA_HOME", (root_ + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root_ + "/.cache").c_str(), 1);
    std::filesystem::create_directories(root_ + "/.local/share");
    std::filesystem::create_directories(root_ + "/.config");
    std::filesystem::create_directories(root_ + "/.cache");
    std::filesystem::create_directories(root_ + "/Documents");
  }
  ~PrivateHome() {
    std::error_code ec;
    // Gives the owner full rights on the root again, so a test that took them away does not stop
    // remove_all; errors go to ec, so the destructor never throws.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& path() const { return root_; }

 private:
  std::string root_;
};

}  // namespace velmora::test
