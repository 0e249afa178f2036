#include "cli/password.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/error.h"
#include "base/io.h"
#include "base/utf8.h"
#include "cli/errors.h"

namespace morvane::cli {

Secret& Secret::operator=(const Secret& o) {
  if (this != &o) {
    clear();
    append(o.view());
  }
  return *this;
}

Secret::Secret(Secret&& o) noexcept : buf_(std::move(o.buf_)), size_(o.size_), cap_(o.cap_) { o.size_ = o.cap_ = 0; }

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
  if (buf_) base::secure_wipe(buf_.get(), cap_);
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
  if (buf_) base::secure_wipe(buf_.get(), cap_);
  size_ = 0;
}

bool is_valid_utf8(std::string_view s) { return base::utf8_lossy(s) == s; }

namespace {

// The terminal states around the prompt: the one to put back when a signal
// ends or suspends it, and the quiet one to apply again on resume.
struct termios g_saved_tty;
struct termios g_quiet_tty;
volatile sig_atomic_t g_tty_fd = -1;

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, nullptr);
}

extern "C" void restore_tty_and_reraise(int sig) {
  const int saved_errno = errno;
  if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_saved_tty);
  if (sig == SIGTSTP) {
    // Suspended (Ctrl-Z): stop with the terminal as it was found, and on
    // resume turn echo off again, or the rest of the password would show.
    set_handler(SIGTSTP, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    set_handler(SIGTSTP, restore_tty_and_reraise);
    if (g_tty_fd >= 0) tcsetattr(g_tty_fd, TCSANOW, &g_quiet_tty);
    errno = saved_errno;
    return;
  }
  (void)!write(STDERR_FILENO, "\n", 1);
  set_handler(sig, SIG_DFL);
  raise(sig);
}

// Echo off for the lifetime of the object; the line discipline still edits
// (Backspace, Ctrl-U, Ctrl-W) and still echoes the final line feed.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) fail_errno(errno);
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL | ICANON;
    g_saved_tty = saved_;
    g_quiet_tty = quiet;
    g_tty_fd = fd_;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      struct sigaction sa {};
      sa.sa_handler = restore_tty_and_reraise;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sigaction(kSignals[i], &sa, &old_[i]);
    }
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
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_[i], nullptr);
    g_tty_fd = -1;
  }
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
  int fd_;
  struct termios saved_;
  struct sigaction old_[std::size(kSignals)] = {};
};

// Longer lines are refused rather than buffered without end.
constexpr size_t kMaxPasswordLine = 4096;

// Wipes a stack buffer that held password bytes.
template <size_t N>
struct WipedBuffer {
  char data[N];
  ~WipedBuffer() { base::secure_wipe(data, N); }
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
  WipedBuffer<512> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data, sizeof buf.data);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(errno);
    }
    if (n == 0) {
      if (!got_any) throw IoFailure("unexpected end of file", base::IoKind::UnexpectedEof);
      break;
    }
    got_any = true;
    const auto* nl = static_cast<const char*>(std::memchr(buf.data, '\n', size_t(n)));
    const size_t take = nl ? size_t(nl - buf.data) : size_t(n);
    if (line.size() + take > kMaxPasswordLine + 1)  // + 1: a CR before the LF
      throw IoFailure("password line longer than " + std::to_string(kMaxPasswordLine) + " bytes",
                      base::IoKind::InvalidData);
    line.append(std::string_view(buf.data, take));
    if (nl) {
      // What follows the line stays unread where the input can seek back.
      const auto rest = off_t(size_t(n) - take - 1);
      if (rest > 0) (void)::lseek(fd, -rest, SEEK_CUR);
      break;
    }
  }
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  if (line.size() > kMaxPasswordLine)
    throw IoFailure("password line longer than " + std::to_string(kMaxPasswordLine) + " bytes",
                    base::IoKind::InvalidData);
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
