// The strength meter of the compress dialog: a score from 0 to 4, the time
// an attacker would need at 10,000 guesses per second, and advice.
//
// The estimate comes from zxcvbn-c, which measures entropy and names the
// kind of each part of the password it recognised (dictionary word, keyboard
// pattern, repeat, sequence, date, year). The score follows zxcvbn's guess
// thresholds and the advice zxcvbn's rules, told from those parts: zxcvbn-c
// does not say which word list a word came from, so a word's advice is
// chosen by its rank alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::app {

struct PasswordFeedback {
  std::optional<std::string> warning;
  std::vector<std::string> suggestions;
};

struct PasswordEstimate {
  int score = 0;                    // 0 to 4
  std::optional<uint64_t> guesses;  // absent when the count does not fit in 64 bits
  double guesses_log10 = 0;
  std::optional<PasswordFeedback> feedback;
};

// Runs the estimator on a non-empty password.
PasswordEstimate estimate_password(std::string_view password);

// "less than a second", "1 minute", "3 days", "centuries"...
std::string crack_time_words(double seconds);

// What the meter shows.
struct PasswordStrength {
  int score = 0;           // 0 to 4
  std::string crack_time;  // crack_time_words at 10,000 guesses per second
  std::optional<std::string> warning;
  std::vector<std::string> suggestions;
};

// The meter's reading of an estimate.
PasswordStrength strength_of(const PasswordEstimate& estimate);
// The meter's reading of a password; the empty password never reaches the
// estimator: it reads score 0 and "instant".
PasswordStrength rate_password(std::string_view password);

}  // namespace morvane::app
