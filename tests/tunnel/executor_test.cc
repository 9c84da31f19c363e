// The three executors over real child processes: the exact command line each one starts,
// sudo's password on standard input, the end of a process (exit status plus end-of-file on
// both pipes), line splitting and UTF-8 safety of what children print.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appcore/data/command/default_executor.h"
#include "appcore/data/command/pkexec_executor.h"
#include "appcore/data/command/sudo_executor.h"
#include "appcore/domain/exception/vpn/pkexec_unavailable_exception.h"
#include "appcore/platform/async/gio_await.h"
#include "appcore/platform/process/gio_process.h"
#include "tests/support/loop_harness.h"
#include "tests/tunnel/tunnel_test_support.h"

namespace velmora {
namespace {

using test::runTask;

struct ChildRun {
  std::vector<std::string> out;
  std::vector<std::string> err;
  int code = -1000;
  // Lines seen when the exit was reported.
  size_t outAtExit = 0;
};

// Starts through the executor and collects everything until the exit is reported.
ChildRun runThrough(CommandExecutor& executor, const std::string& exe,
                    const std::vector<std::string>& args) {
  auto process = runTask(executor.start(exe, args));
  auto run = std::make_shared<ChildRun>();
  auto a = process->listenStdout([run](const std::string& l) { run->out.push_back(l); });
  auto b = process->listenStderr([run](const std::string& l) { run->err.push_back(l); });
  bool exited = false;
  process->onExit([run, &exited](int code) {
    run->code = code;
    run->outAtExit = run->out.size();
    exited = true;
  });
  test::runLoopUntil([&] { return exited; });
  return *run;
}

class ExecutorTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stand-ins on PATH.  pkexec: a real one needs the system bus, polkitd and an
    // authentication agent, none of which a test session has.  sudo: the real one is tested
    // as an unprivileged user in tunnel_sudo_test; here the stand-in shows exactly what
    // arrives on its standard input and that the input is closed.
    test::writeScript(dir_.file("pkexec"),
                      "printf 'pkexec\\n'; for a; do printf '%s\\n' \"$a\"; done");
    test::writeScript(dir_.file("sudo"),
                      "printf 'sudo\\n'; for a; do printf '%s\\n' \"$a\"; done\n"
                      "printf 'stdin: %s\\n' \"$(od -An -tx1 | tr -d ' \\n')\"");
    test::writeScript(dir_.file("argv"), "for a; do printf '%s\\n' \"$a\"; done");
  }
  test::TempDir dir_;
  test::ScopedPath path_{dir_.path() + ":/usr/bin:/bin"};
};

TEST_F(ExecutorTest, CommandLinesAreExactlyAsTheTableSays) {
  DefaultExecutor def;
  PkexecExecutor pk;
  SudoExecutor sudo("pw");
  std::vector<std::string> args{"-SIGTERM", "1234"};
  EXPECT_EQ(def.commandLine("kill", args), (std::vector<std::string>{"kill", "-SIGTERM", "1234"}));
  EXPECT_EQ(pk.commandLine("kill", args),
            (std::vector<std::string>{"pkexec", "kill", "-SIGTERM", "1234"}));
  EXPECT_EQ(sudo.commandLine("kill", args),
            (std::vector<std::string>{"sudo", "-S", "kill", "-SIGTERM", "1234"}));
}

TEST_F(ExecutorTest, ProgramsReceiveTheirArgumentsWithoutAShell) {
  // Shell syntax in an argument must arrive as plain text.
  std::vector<std::string> args{"-SIGTERM", "1234", "$(id) ; echo x", "two words", ""};
  struct Case {
    std::shared_ptr<CommandExecutor> executor;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases = {
      {std::make_shared<DefaultExecutor>(),
       {"-SIGTERM", "1234", "$(id) ; echo x", "two words", ""}},
      {std::make_shared<PkexecExecutor>(),
       {"pkexec", dir_.file("argv"), "-SIGTERM", "1234", "$(id) ; echo x", "two words", ""}},
  };
  for (auto& c : cases) {
    ChildRun run = runThrough(*c.executor, dir_.file("argv"), args);
    EXPECT_EQ(run.out, c.expected);
    EXPECT_EQ(run.code, 0);
  }
}

TEST_F(ExecutorTest, SudoGetsThePasswordAndALineBreakThenEndOfInput) {
  struct Case {
    std::string password;
    std::string seen;  // the bytes on sudo's standard input, in hex
  };
  for (const Case& c : {Case{"s3cret pw", "7333637265742070770a"}, Case{"", "0a"}}) {
    SudoExecutor sudo(c.password);
    auto process = runTask(sudo.start("kill", {"-SIGTERM", "1234"}));
    // Standard input is closed before the process is handed back.
    EXPECT_THROW(runTask(process->writeStdin("late")), GErrorException);
    std::vector<std::string> out;
    auto sub = process->listenStdout([&](const std::string& l) { out.push_back(l); });
    EXPECT_EQ(runTask(process->exitCode()), 0);
    // od ends only at end-of-file, so the last line also proves the input was closed.
    EXPECT_EQ(out, (std::vector<std::string>{"sudo", "-S", "kill", "-SIGTERM", "1234",
                                             "stdin: " + c.seen}));
  }
}

TEST_F(ExecutorTest, APassedSudoThatNeverReadsItsInputIsNoError) {
  // The password write may meet a closed pipe; the exit code then tells the story.
  test::writeScript(dir_.file("sudo"), "exec 0<&-; echo refused >&2; exit 1");
  SudoExecutor sudo(std::string(200000, 'p'));
  ChildRun run = runThrough(sudo, "openvpn", {});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, std::vector<std::string>{"refused"});
}

TEST_F(ExecutorTest, AProgramThatCannotStartFailsTheStart) {
  DefaultExecutor def;
  EXPECT_THROW(runTask(def.start("/nonexistent/openvpn", {})), GErrorException);
  test::writeFile(dir_.file("notexec"), "#!/bin/sh\necho hi\n", 0644);
  EXPECT_THROW(runTask(def.start(dir_.file("notexec"), {})), GErrorException);
  // pkexec missing from PATH: the failure says so and names the other privilege method.
  test::ScopedPath onlyBin("/nonexistent");
  PkexecExecutor pk;
  EXPECT_THROW(runTask(pk.start("openvpn", {})), PkexecUnavailableException);
}

TEST_F(ExecutorTest, TheEndWaitsForEndOfFileOnThePipes) {
  // The shell exits at once; a background child keeps standard output open and prints later.
  DefaultExecutor def;
  ChildRun run = runThrough(def, "/bin/sh", {"-c", "echo first; (sleep 0.3; echo late) & exit 3"});
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.out, (std::vector<std::string>{"first", "late"}));
  EXPECT_EQ(run.outAtExit, 2u) << "the exit must come after the last line";
}

TEST_F(ExecutorTest, ExitBySignalIsReportedNegative) {
  DefaultExecutor def;
  ChildRun run = runThrough(def, "/bin/sh", {"-c", "kill -TERM $$"});
  EXPECT_EQ(run.code, -15);
}

TEST_F(ExecutorTest, LinesAreSplitAtEveryLineEndAndMadeValidUtf8) {
  DefaultExecutor def;
  ChildRun run = runThrough(def, "/usr/bin/printf",
                            {"ok\\377\\376end\\r\\nsecond\\rthird\\n\\nП\\320\\nlast"});
  ASSERT_EQ(run.out.size(), 6u);
  EXPECT_EQ(run.out[0],
            "ok\xEF\xBF\xBD\xEF\xBF\xBD"
            "end");
  EXPECT_EQ(run.out[1], "second");
  EXPECT_EQ(run.out[2], "third");
  EXPECT_EQ(run.out[3], "");
  EXPECT_EQ(run.out[4], "П\xEF\xBF\xBD");
  EXPECT_EQ(run.out[5], "last");
  for (const auto& l : run.out) EXPECT_TRUE(g_utf8_validate(l.data(), l.size(), nullptr)) << l;
}

TEST_F(ExecutorTest, LinesBeforeTheFirstListenerAreKeptAndAnUnwatchedPipeIsDrained) {
  DefaultExecutor def;
  auto process = runTask(def.start("/bin/sh", {"-c", "echo early; echo err >&2"}));
  // The exit is reported after both pipes were read to their end, all before any listener.
  runTask(process->exitCode());
  std::vector<std::string> out, err;
  auto a = process->listenStdout([&](const std::string& l) { out.push_back(l); });
  auto b = process->listenStderr([&](const std::string& l) { err.push_back(l); });
  EXPECT_EQ(out, std::vector<std::string>{"early"});
  EXPECT_EQ(err, std::vector<std::string>{"err"});

  // Far more than a pipe holds, with the listener cancelled: the child still ends.
  auto big =
      runTask(def.start("/bin/sh", {"-c", "head -c 3000000 /dev/zero | tr '\\0' 'x'; echo"}));
  size_t seen = 0;
  auto sub = big->listenStdout([&](const std::string& l) { seen += l.size(); });
  sub.cancel();
  EXPECT_EQ(runTask(big->exitCode()), 0);
  EXPECT_EQ(seen, 0u);
}

TEST_F(ExecutorTest, AnExitHandlerAttachedLateStillHearsTheCode) {
  DefaultExecutor def;
  auto process = runTask(def.start("/bin/sh", {"-c", "exit 7"}));
  EXPECT_EQ(runTask(process->exitCode()), 7);
  EXPECT_EQ(runTask(process->exitCode()), 7);
}

TEST(LineSplitterTest, TableOfChunkings) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  std::vector<Case> cases = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r", "\nb"}, {"a", "b"}},
      {{"a\r\r\nb\r"}, {"a", "", "b"}},
      {{""}, {}},
      {{"\n"}, {""}},
      {{"no end"}, {"no end"}},
      {{std::string(LineSplitter::kMaxLine + 3, 'x')},
       {std::string(LineSplitter::kMaxLine, 'x'), "xxx"}},
  };
  for (const auto& c : cases) {
    LineSplitter s;
    std::vector<std::string> out;
    for (const auto& chunk : c.chunks) s.feed(chunk, out);
    s.finish(out);
    EXPECT_EQ(out, c.lines);
  }
}

}  // namespace
}  // namespace velmora
