// Where the password comes from: the real program against one encrypted
// vault, with every source and combination that decides which wins.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/e2e_support.h"

namespace morvane::cli::test {
namespace {

struct SourceCase {
  const char* name;
  std::vector<std::string> extra_args;
  std::optional<std::string> stdin_data;
  std::optional<std::string> env;  // MORVANE_PASSWORD; nothing: unset
  int status;
  // The check is a substring search, and an empty string is found at offset 0 of any text, so ""
  // puts no condition on the error output.
  const char* err_has;  // "" for none
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SourceCase; failures then print the case name instead of raw bytes.
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// All cases share one vault, encrypted once with "pw" before the first of them. They only list it,
// so their order does not matter; a case that changed the folder would affect the others.
class PasswordSources : public ::testing::TestWithParam<SourceCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    write_file(*dir_ / "in/a.txt", "secret contents\n");
    RunOptions o;
    o.cwd = dir_->path();
    o.env["MORVANE_PASSWORD"] = std::nullopt;
    auto r = run_morvane({"compress", "-o", "v.mrvn", "--password", "pw", "in"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* PasswordSources::dir_ = nullptr;

TEST_P(PasswordSources, DecidesTheListing) {
  const auto& c = GetParam();
  RunOptions o;
  o.cwd = dir_->path();
  o.stdin_data = c.stdin_data;
  // Set even when the case has no value: nullopt unsets the variable, so a password in the test
  // runner's own environment cannot decide the result.
  o.env["MORVANE_PASSWORD"] = c.env;
  std::vector<std::string> args = {"list", "v.mrvn"};
  args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
  auto r = run_morvane(args, o);
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
  if (c.status == 0) {
    EXPECT_NE(r.out.find("Encryption: XChaCha20-Poly1305\n"), std::string::npos);
    EXPECT_NE(r.out.find("in/a.txt"), std::string::npos);
  }
  // Not a terminal: no prompt is shown, and the password is never echoed.
  EXPECT_EQ(r.err.find("Password: "), std::string::npos);
  EXPECT_EQ(r.out.find("pw\n"), std::string::npos);
}

// The cases keep c_str() pointers into these strings, so they must have static storage and stay
// unmodified.
const std::string kRequired = "Archive is encrypted - password required";
const std::string kIncorrect = "Incorrect password. Please verify and try again.";
const std::string kStdinFailed = "Failed to read password from stdin";

// For "pw\r\n" the reader takes three bytes up to the LF and then drops the CR, leaving "pw".
// Empty input ends before any byte and is a read failure, not an empty password. An empty argument
// or variable still yields a password and so fails as incorrect, whereas the invalid UTF-8 value
// counts as no password and fails as required. The case names become test names, so they must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordSources,
    ::testing::Values(
        SourceCase{"NoSource", {}, std::nullopt, std::nullopt, 1, kRequired.c_str()},
        SourceCase{"Argument", {"--password", "pw"}, std::nullopt, std::nullopt, 0, ""},
        SourceCase{"WrongArgument", {"--password", "pX"}, std::nullopt, std::nullopt, 1, kIncorrect.c_str()},
        SourceCase{"Environment", {}, std::nullopt, "pw", 0, ""},
        SourceCase{"StdinLine", {"--password-stdin"}, "pw\n", std::nullopt, 0, ""},
        SourceCase{"StdinCrLf", {"--password-stdin"}, "pw\r\n", std::nullopt, 0, ""},
        SourceCase{"StdinNoLineEnd", {"--password-stdin"}, "pw", std::nullopt, 0, ""},
        SourceCase{"StdinOnlyFirstLine", {"--password-stdin"}, "pw\nmore\n", std::nullopt, 0, ""},
        SourceCase{"StdinEmpty", {"--password-stdin"}, "", std::nullopt, 1, kStdinFailed.c_str()},
        SourceCase{"StdinBeatsEnvironment", {"--password-stdin"}, "pw\n", "wrong", 0, ""},
        SourceCase{"ArgumentBeatsEnvironment", {"--password", "pw"}, std::nullopt, "wrong", 0, ""},
        // An empty argument is a password, the empty one.
        SourceCase{"EmptyArgumentBeatsEnvironment", {"--password="}, std::nullopt, "pw", 1, kIncorrect.c_str()},
        SourceCase{"EmptyEnvironmentIsAPassword", {}, std::nullopt, "", 1, kIncorrect.c_str()},
        SourceCase{"NonUtf8EnvironmentIsNone", {}, std::nullopt, std::string("p\xff"), 1, kRequired.c_str()}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(PasswordForEncryption, EmptyPasswordIsRefused) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  // One row per source. The piped row needs its "\n": a bare line ending reads as an empty
  // password, while no input at all would fail earlier, in the read.
  for (auto [args, stdin_data, env] :
       std::vector<std::tuple<std::vector<std::string>, std::optional<std::string>, std::optional<std::string>>>{
           {{"--password", ""}, std::nullopt, std::nullopt},
           {{"--password-stdin"}, "\n", std::nullopt},
           {{}, std::nullopt, ""}}) {
    RunOptions o;
    o.cwd = dir.path();
    o.stdin_data = stdin_data;
    o.env["MORVANE_PASSWORD"] = env;
    std::vector<std::string> argv = {"compress", "-o", "v.mrvn", "a.txt"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_morvane(argv, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("An empty password cannot protect a vault"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "v.mrvn"));
  }
}

// A script can pipe the password in, and the vault then opens with it.
TEST(PasswordForEncryption, PipedPasswordEncrypts) {
  TempDir dir;
  write_file(dir / "a.txt", "piped");
  RunOptions o;
  o.cwd = dir.path();
  o.stdin_data = "s3cret\n";
  o.env["MORVANE_PASSWORD"] = std::nullopt;
  auto r = run_morvane({"c", "--password-stdin", "-o", "v.mrvn", "a.txt"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Encryption: XChaCha20-Poly1305 + Argon2id\n"), std::string::npos);
  // The second run takes the password from the environment instead, without a line feed, which
  // shows that the line ending never became part of the key.
  o.stdin_data.reset();
  o.env["MORVANE_PASSWORD"] = "s3cret";
  auto t = run_morvane({"test", "v.mrvn"}, o);
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("Password verified successfully.\n"), std::string::npos);
}

// The password is resolved before the output kind is looked at.
TEST(PasswordForEncryption, EnvironmentPasswordRefusedForZip) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  RunOptions o;
  o.cwd = dir.path();
  o.env["MORVANE_PASSWORD"] = "pw";
  auto r = run_morvane({"compress", "-o", "out.zip", "a.txt"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Encryption (--password) is only supported for .mrvn archives\n");
  EXPECT_EQ(r.out, "");
}

// A password line from a pipe is read in blocks, up to a bounded length: a
// stream with no line end is refused instead of buffered without limit.
TEST(PasswordForEncryption, OverlongPipedLineIsRefused) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  RunOptions o;
  o.cwd = dir.path();
  o.env["MORVANE_PASSWORD"] = std::nullopt;
  // The longest accepted line: 4096 bytes plus the CR make 4097, just what the reader allows
  // before it strips the CR and checks the length against 4096 again.
  o.stdin_data = std::string(4096, 'p') + "\r\n";
  auto ok = run_morvane({"c", "--password-stdin", "-o", "v.mrvn", "a.txt"}, o);
  EXPECT_EQ(ok.status, 0) << ok.err;
  // With full 512-byte blocks, eight bring the line to 4096 bytes and the ninth would make 4608,
  // over 4097, so reading stops there.
  o.stdin_data = std::string(10000, 'p');  // within a pipe buffer, so the writer never blocks
  auto r = run_morvane({"c", "--password-stdin", "-o", "w.mrvn", "a.txt"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("password line longer than 4096 bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "w.mrvn"));
}

// Suspending the prompt (Ctrl-Z) hands the terminal back as it was found;
// resuming must turn echo off again, or the rest of the password shows.
TEST(PasswordPrompt, EchoStaysOffAfterSuspendAndResume) {
  // O_NOCTTY keeps the terminal from becoming the test process's own controlling terminal. The
  // other end can be opened only after grantpt and unlockpt.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  TempDir dir;
  const std::string bin = morvane_binary().string();
  const std::string vault = (dir / "none.mrvn").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // The setsid above matters here: only a session leader without a controlling terminal can
    // acquire one by opening it.
    int s = ::open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (s < 0) _exit(127);
    ::dup2(s, 0);
    ::dup2(s, 1);
    ::dup2(s, 2);
    ::execl(bin.c_str(), bin.c_str(), "l", vault.c_str(), "--password-stdin", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit skips the exit handlers and stdio buffers copied from the
    // test process.
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Both ends of the pair share one set of terminal settings, so the parent can watch the child's
  // echo flag through the master.
  auto echo_on = [&] {
    struct termios t;
    return ::tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
  };
  // Waits up to 1000 times 10 ms for the prompt. Typing sooner could lose the password, because
  // NoEcho changes the settings with TCSAFLUSH, which discards unread input.
  bool quiet = false;
  for (int i = 0; i < 1000 && !quiet; ++i) {
    quiet = !echo_on();
    if (!quiet) ::usleep(10000);
  }
  // Not an ASSERT, so the test goes on to finish and reap the child.
  EXPECT_TRUE(quiet) << "the prompt never turned echo off";
  ::kill(pid, SIGTSTP);
  ::usleep(300000);
  ::kill(pid, SIGCONT);
  ::usleep(300000);
  // The handler puts the saved settings back before it raises SIGTSTP again, so echo is off here
  // only if it reapplied the quiet ones afterwards.
  EXPECT_FALSE(echo_on()) << "echo came back on after the prompt was resumed";
  ASSERT_EQ(::write(master, "pw\n", 3), 3);
  int status = 0;
  // Polls for the exit without blocking and keeps reading the terminal, since a child whose output
  // nobody takes could block. On the last round the child is killed and reaped, so a hang cannot
  // outlive the test.
  for (int i = 0; i < 1000; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    char drain[256];
    struct pollfd pfd = {master, POLLIN, 0};
    if (::poll(&pfd, 1, 0) > 0) (void)!::read(master, drain, sizeof drain);
    ::usleep(10000);
    if (i == 999) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not finish after the password was typed";
    }
  }
  ::close(master);
  // WEXITSTATUS means something only after a normal exit, so WIFEXITED comes first; death by a
  // signal fails the check too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);  // the vault does not exist
}

}  // namespace
}  // namespace morvane::cli::test
