#include "cli/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "cli/errors.h"
#include "engine/io.h"
#include "engine/utf8.h"

namespace morvane::cli {

Secret& Secret::operator=(const Secret& o) {
  if (this != &o) {
    clear();
    append(o.view());
  }
  return *this;
}

Secret::Secret(Secret&& o) noexcept : buf_(std::move(o.buf_)), size_(o.size_), cap_(o.cap_) {
  o.size_ = o.cap_ = 0;
}

Secret& Secret::operator=(Secret&& o) noexcept {
  if (this != &o) {
    clear();
    buf_ = std::move(o.buf_);
    size_ = o.size_;
    cap_ = o.cap_;
    o.size_ = o.cap_ = 0;
  }
  return *this;
}

void Secret::reserve(size_t n) {
  if (n <= cap_) return;
  size_t cap = cap_ ? cap_ : 64;
  while (cap < n) cap *= 2;
  auto fresh = std::make_unique<char[]>(cap);
  if (size_) std::memcpy(fresh.get(), buf_.get(), size_);
  if (buf_) vault::secure_wipe(buf_.get(), cap_);
  buf_ = std::move(fresh);
  cap_ = cap;
}

void Secret::push_back(char c) {
  reserve(size_ + 1);
  buf_[size_++] = c;
}

void Secret::append(std::string_view text) {
  reserve(size_ + text.size());
  if (!text.empty()) std::memcpy(buf_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

void Secret::pop_back() noexcept {
  if (size_) buf_[--size_] = 0;
}

void Secret::clear() noexcept {
  if (buf_) vault::secure_wipe(buf_.get(), cap_);
  size_ = 0;
}

bool is_valid_utf8(std::string_view s) { return vault::utf8_lossy(s) == s; }

namespace {

// The terminal state to put back if an interrupt ends the prompt.
struct termios g_saved_tty;
volatile sig_atomic_t g_tty_fd = -1;

extern "C" void restore_tty_and_reraise(int sig) {
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_saved_tty);
  (void)!write(STDERR_FILENO, "\n", 1);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Echo off for the lifetime of the object; the line discipline still edits
// (Backspace, Ctrl-U, Ctrl-W) and still echoes the final line feed.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) fail_errno(errno);
    g_saved_tty = saved_;
    g_tty_fd = fd_;
    for (size_t i = 0; i < std::size(kSignals); ++i) old_[i] = std::signal(kSignals[i], restore_tty_and_reraise);
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      int err = errno;
      restore();
      fail_errno(err);
    }
  }
  ~NoEcho() { restore(); }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  void restore() {
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    for (size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], old_[i]);
    g_tty_fd = -1;
  }
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  int fd_;
  struct termios saved_;
  void (*old_[std::size(kSignals)])(int) = {};
};

}  // namespace

Secret read_password_line(int fd) {
  std::optional<NoEcho> no_echo;
  if (isatty(fd)) {
    (void)!write(STDERR_FILENO, "Password: ", 10);
    no_echo.emplace(fd);
  }
  Secret line;
  bool got_any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    if (n == 0) {
      if (!got_any) throw IoFailure("unexpected end of file", vault::IoKind::UnexpectedEof);
      break;
    }
    got_any = true;
    if (c == '\n') break;
    line.push_back(c);
    c = 0;
  }
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  return line;
}

std::optional<Secret> read_password(std::optional<Secret> password_arg, bool password_stdin) {
  if (password_stdin) {
    return with_context("Failed to read password from stdin", [] { return read_password_line(STDIN_FILENO); });
  }
  if (password_arg) return password_arg;
  if (const char* env = std::getenv(kPasswordEnvVar)) {
    std::string_view value(env);
    if (is_valid_utf8(value)) return Secret(value);
  }
  return std::nullopt;
}

}  // namespace morvane::cli
