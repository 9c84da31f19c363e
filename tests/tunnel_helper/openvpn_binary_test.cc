// Locating OpenVPN root-side: a candidate it asked before is not asked again only while it is
// the very same file, unchanged.  The candidates are root-owned scripts in a folder of root's
// under /run, which checkRootOnlyPath accepts; so the test needs root.
#include "helper/openvpn_binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "appcore/util/vpn/tunnel_run_paths.h"
#include "helper/helper_error.h"

namespace velmora::tunnel {
namespace {

class LocateOpenVpnTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the candidates must be root's own files";
    char pattern[] = "/run/velmora-locate-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // An "openvpn" whose --version prints `line`; a new file each time (a new inode, as a package
  // upgrade makes).
  std::string program(const std::string& line) {
    const std::string path = dir_ + "/openvpn";
    const std::string next = path + ".new";
    std::ofstream(next) << "#!/bin/sh\necho '" << line << "'\n";
    EXPECT_EQ(chmod(next.c_str(), 0755), 0);
    EXPECT_EQ(rename(next.c_str(), path.c_str()), 0);
    return path;
  }
  std::string dir_;
};

TEST_F(LocateOpenVpnTest, AsksAgainUnlessItIsTheSameUnchangedFile) {
  const std::string path = program("OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)]");
  const LocatedOpenVpn found = locateOpenVpn({path});
  EXPECT_EQ(found.path, path);
  EXPECT_EQ(found.identity, openVpnIdentity(path));
  EXPECT_TRUE(found.identity.starts_with(path + " ")) << found.identity;
  // Unchanged: the same answer, from what was found before.
  EXPECT_EQ(locateOpenVpn({path}, found.identity).path, path);

  struct Change {
    const char* name;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"replaced by another file", [&] { program("OpenVPN 2.4.9 x86_64-pc-linux-gnu"); }},
      {"rewritten in place",
       [&] { std::ofstream(path, std::ios::trunc) << "#!/bin/sh\necho 'OpenVPN 2.4.9'\n"; }},
      {"its mode changed", [&] {
         program("OpenVPN 2.4.9 x86_64-pc-linux-gnu");
         const std::string before = openVpnIdentity(path);
         ASSERT_EQ(chmod(path.c_str(), 0750), 0);
         EXPECT_NE(openVpnIdentity(path), before);
       }}};
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    program("OpenVPN 2.6.14 x86_64-pc-linux-gnu [SSL (OpenSSL)]");
    const std::string good = locateOpenVpn({path}).identity;
    change.make();
    if (HasFatalFailure()) return;
    // Now too old: the version is asked again and the file refused.
    try {
      locateOpenVpn({path}, good);
      ADD_FAILURE() << "an OpenVPN older than 2.5 was taken on an earlier answer";
    } catch (const HelperError& e) {
      EXPECT_EQ(e.code(), kTunnelHelperNoOpenVpn);
      EXPECT_NE(std::string(e.what()).find("older than 2.5"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velmora::tunnel
