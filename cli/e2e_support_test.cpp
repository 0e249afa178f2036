// Helpers for the end-to-end tests (compiled into the test binary only).
#include "cli/e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/io.h"

// POSIX leaves the declaration of this variable to the program; run_morvane copies the child's
// environment from it.
extern char** environ;

namespace morvane::cli::test {

// A build folder named in the environment wins only when the program exists there: with
// MORVANE_BUILD_DIR=/b that is /b/cli/morvane. Otherwise the path compiled into the tests is
// returned, without checking it.
std::filesystem::path morvane_binary() {
  if (const char* dir = std::getenv("MORVANE_BUILD_DIR")) {
    auto p = std::filesystem::path(dir) / "cli" / "morvane";
    if (std::filesystem::exists(p)) return p;
  }
  return MORVANE_CLI_BINARY;
}

// Argument and environment arrays are built before the fork, so the child only rearranges
// descriptors and calls execve. The parent sends the input, drains both outputs until they end,
// and only then reaps the child.
RunResult run_morvane(const std::vector<std::string>& args, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  const std::string binary = morvane_binary().string();
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    // Inherited variables that the options mention are dropped here, so an override does not
    // appear twice and a nullopt entry stays unset.
    if (!options.env.count(key)) env_store.push_back(kv);
  }
  for (const auto& [k, v] : options.env) {
    if (v) env_store.push_back(k + "=" + *v);
  }
  // These pointers borrow from `binary` and `args`, which outlive the execve; the closing null
  // ends the list.
  std::vector<char*> argv{const_cast<char*>(binary.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (!options.stdin_data) {
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
    } else {
      dup2(in_pipe[0], 0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Once duplicated onto 0, 1 and 2 the originals must go: a child still holding in_pipe[1]
    // would keep its own standard input from ever ending.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    // No controlling terminal: a test never waits on a prompt.
    setsid();
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    // Status 127 reports a failed chdir or execve, as shells do for a command not found. _exit
    // skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // The parent drops its copies of the child's ends; with out_pipe[1] still open here, reading
  // would never see the end and the loop below would not finish.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.stdin_data) {
    const std::string& d = *options.stdin_data;
    size_t off = 0;
    while (off < d.size()) {
      ssize_t n = write(in_pipe[1], d.data() + off, d.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  // Closing the write end is what tells the child its input is complete.
  close(in_pipe[1]);
  RunResult r;
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  int interrupt_in = options.interrupt_after_ms;
  while (open_fds > 0) {
    int ready = poll(fds, 2, interrupt_in >= 0 ? interrupt_in : -1);
    if (ready < 0) break;
    if (ready == 0 && interrupt_in >= 0) {
      kill(pid, SIGINT);
      // With the timeout back at -1 the signal is sent once, and later polls wait without limit
      // for whatever the child still prints.
      interrupt_in = -1;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe closed with nothing left in it may report POLLHUP alone; the read then returns 0
      // and retires it. poll skips entries whose descriptor is negative.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that exits with 3 gives 3; one killed by SIGINT (2) gives 130.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TempDir::TempDir() : path_(base::make_private_temp_dir("morvane_clitest_")) {}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each folder is opened up when visited, before the iterator steps into it. Links are passed
    // over because changing permissions would follow them to a target outside the temporary
    // folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

// Missing parent folders are created, so "a/same.txt" works in a fresh folder; existing content is
// replaced.
void write_file(const std::filesystem::path& p, const std::string& data) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace morvane::cli::test

namespace morvane::cli::test {

// The standard fixes the mt19937 sequence, so the same seed and length give the same bytes on each
// run; each byte is the low eight bits of one draw.
std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::map<std::string, std::string> tree_contents(const std::filesystem::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    // is_regular_file follows links, hence the second test. Empty folders leave no trace in the
    // map.
    if (e.is_regular_file() && !e.is_symlink()) out[e.path().lexically_relative(root).string()] = read_file(e.path());
  }
  return out;
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// Only standard output is captured; a failed popen gives an empty string, like a command that
// prints nothing.
std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace morvane::cli::test
