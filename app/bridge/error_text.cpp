/*
 * Turns failure text that carries system wording into the program's own sentences. front_end_text
 * scans for numbered markers, checks that the words before each one are what strerror gives for
 * that number, and swaps words and marker together for the result of os_error_sentence. Everything
 * else is copied through in order.
 */
#include "app/bridge/error_text.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace morvane::app {

// The views returned point at string literals, so they stay valid for the whole run. Numbers
// without a case get the general sentence, so the result is never empty.
std::string_view os_error_sentence(int err) {
  switch (err) {
    case EEXIST:
      return "A file or folder with that name already exists";
    case ENOENT:
      return "The file or folder does not exist";
    case ENOTDIR:
      return "A part of the path is not a folder";
    case EISDIR:
      return "It is a folder, not a file";
    case EACCES:
    case EPERM:
      return "Access denied";
    case ENOSPC:
    case EDQUOT:
      return "Not enough free space on the disk";
    case EFBIG:
      return "The file is too large for the disk's file system";
    case EROFS:
      return "The disk is read-only";
    case ENOTEMPTY:
      return "The folder is not empty";
    case EBUSY:
    case ETXTBSY:
      return "The file is in use";
    case ENAMETOOLONG:
      return "The name is too long";
    case EXDEV:
      return "The item cannot be moved to another disk this way";
    case ELOOP:
      return "The path goes through a symbolic link, which is not followed";
    case EIO:
      return "The disk reported a read or write error";
    case EMFILE:
    case ENFILE:
      return "Too many files are open";
    case ENOMEM:
      return "Not enough memory";
    case EINVAL:
      return "The operation is not valid for this item";
    default:
      return "The file system refused the operation";
  }
}

std::string front_end_text(std::string_view text) {
  static constexpr std::string_view kLead = " (os error ";
  std::string out;
  size_t done = 0;
  for (size_t at = text.find(kLead); at != std::string_view::npos; at = text.find(kLead, at + 1)) {
    const size_t digits = at + kLead.size();
    int err = 0;
    auto [end, ec] = std::from_chars(text.data() + digits, text.data() + text.size(), err);
    const size_t close = static_cast<size_t>(end - text.data());
    // A marker with no digits, a number too big for int, or no closing bracket right after the
    // digits is left as text.
    if (ec != std::errc() || close >= text.size() || text[close] != ')') continue;
    // Only the system's own text for that number is replaced; anything else
    // before the marker was written here and stays.
    const std::string_view raw = std::strerror(err);
    // The first test keeps the unsigned subtraction from wrapping and stops a match from reaching
    // into text already replaced. For "Failed to rename: File exists (os error 17)", at is 29 and
    // raw is 11 long, so the comparison starts at 18.
    if (at < done + raw.size() || text.substr(at - raw.size(), raw.size()) != raw) continue;
    out.append(text.substr(done, at - raw.size() - done));
    out.append(os_error_sentence(err));
    done = close + 1;
  }
  // With no replacement made, done is still 0 and this copies the whole input.
  out.append(text.substr(done));
  return out;
}

}  // namespace morvane::app
