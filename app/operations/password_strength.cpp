/*
 * Rates a password with zxcvbn and turns the result into a score, advice and a crack time in
 * words. A non-empty password goes from rate_password to estimate_password, which converts the
 * library's entropy from bits to a power of ten, scores it and picks advice from the list of
 * matches. strength_of then divides the guesses by a fixed rate and has crack_time_words phrase
 * the seconds. The match list is owned by estimate_password and must outlive the choice of advice.
 */
#include "app/operations/password_strength.h"

#include <zxcvbn.h>

#include <cmath>
#include <limits>
#include <memory>

namespace morvane::app {
namespace {

// strength_of also uses this rate as a power of ten, the 4 it subtracts from guesses_log10, so the
// two must change together.
constexpr double kGuessesPerSecond = 10'000;

// zxcvbn's score thresholds on the guess count (each with its small
// allowance, so that a count right at a power of ten scores as intended).
int score_for(double guesses_log10) {
  // The cap at 300 keeps pow finite, as a double ends near 1.8e308. A guesses_log10 of 6 gives
  // 1,000,000, below 1,000,005, so the score is 1.
  const double g = std::pow(10.0, std::min(guesses_log10, 300.0));
  if (g < 1e3 + 5) return 0;
  if (g < 1e6 + 5) return 1;
  if (g < 1e8 + 5) return 2;
  if (g < 1e10 + 5) return 3;
  return 4;
}

bool is_straight_row(std::string_view token) {
  static constexpr std::string_view kRows[] = {"`1234567890-=",
                                               "qwertyuiop[]\\",
                                               "asdfghjkl;'",
                                               "zxcvbnm,./",
                                               "~!@#$%^&*()_+",
                                               "QWERTYUIOP{}|",
                                               "ASDFGHJKL:\"",
                                               "ZXCVBNM<>?",
                                               "789",
                                               "456",
                                               "123"};
  // Both directions count: lkj is found as jkl. Shifted and plain rows are separate, so a token
  // that mixes them, such as Qwe, matches none.
  std::string reversed(token.rbegin(), token.rend());
  for (auto row : kRows)
    if (row.find(token) != std::string_view::npos || row.find(reversed) != std::string_view::npos) return true;
  return false;
}

bool all_same(std::string_view token) { return token.find_first_not_of(token.front()) == std::string_view::npos; }

bool starts_upper_then_lower(std::string_view t) {
  // Password passes and PassWord does not; a single capital is left to all_upper.
  if (t.size() < 2 || !std::isupper(static_cast<unsigned char>(t[0]))) return false;
  for (size_t i = 1; i < t.size(); ++i)
    if (std::isupper(static_cast<unsigned char>(t[i]))) return false;
  return true;
}

bool all_upper(std::string_view t) {
  // Without a letter the answer is false: ABC1 counts as upper case, 123 does not.
  bool letter = false;
  for (unsigned char c : t) {
    if (std::islower(c)) return false;
    letter |= std::isupper(c) != 0;
  }
  return letter;
}

// Advice for the part of the password that weighs most, or nothing.
std::optional<PasswordFeedback> match_feedback(const ZxcMatch_t& m, std::string_view token, bool sole) {
  // MULTIPLE_MATCH is a flag added to the kind of match, so it is masked off before the switch and
  // tested on its own.
  const int type = m.Type & ~MULTIPLE_MATCH;
  const bool repeated = (m.Type & MULTIPLE_MATCH) != 0;
  if (repeated || type == REPEATS_MATCH) {
    return PasswordFeedback{all_same(token)
                                ? "Repeats like \"aaa\" are easy to guess."
                                : "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".",
                            {"Avoid repeated words and characters."}};
  }
  switch (type) {
    case DICTIONARY_MATCH:
    case DICT_LEET_MATCH:
    case USER_MATCH:
    case USER_LEET_MATCH: {
      const bool leet = type == DICT_LEET_MATCH || type == USER_LEET_MATCH;
      PasswordFeedback f;
      // The match's entropy is log2 of its rank plus what capitals cost.
      const double rank = std::exp2(m.Entrpy);
      // An entropy of 3 gives rank 8, a top-10 password; 6 gives 64, a top-100 one.
      if (sole && !leet) {
        f.warning = rank <= 10    ? "This is a top-10 common password."
                    : rank <= 100 ? "This is a top-100 common password."
                                  : "This is a very common password.";
      } else if (m.Entrpy * std::log10(2.0) <= 4) {
        // The limit is 10^4 guesses: 13 bits come to 3.91 and get the warning, 14 come to 4.21 and
        // do not.
        f.warning = "This is similar to a commonly used password.";
      }
      if (starts_upper_then_lower(token)) {
        f.suggestions.push_back("Capitalization doesn't help very much.");
      } else if (all_upper(token)) {
        f.suggestions.push_back("All-uppercase is almost as easy to guess as all-lowercase.");
      }
      if (leet) f.suggestions.push_back("Predictable substitutions like '@' instead of 'a' don't help very much.");
      return f;
    }
    case SPATIAL_MATCH:
      return PasswordFeedback{is_straight_row(token) ? "Straight rows of keys are easy to guess."
                                                     : "Short keyboard patterns are easy to guess.",
                              {"Use a longer keyboard pattern with more turns."}};
    case SEQUENCE_MATCH:
      return PasswordFeedback{"Sequences like abc or 6543 are easy to guess.", {"Avoid sequences."}};
    case YEAR_MATCH:
      return PasswordFeedback{"Recent years are easy to guess.",
                              {"Avoid recent years.", "Avoid years that are associated with you."}};
    case DATE_MATCH:
      return PasswordFeedback{"Dates are often easy to guess.",
                              {"Avoid dates and years that are associated with you."}};
    default:
      return std::nullopt;
  }
}

PasswordFeedback feedback_for(int score, const ZxcMatch_t* matches, std::string_view password) {
  if (matches == nullptr) {
    return {std::nullopt,
            {"Use a few words, avoid common phrases.", "No need for symbols, digits, or uppercase letters."}};
  }
  if (score > 2) return {};
  const ZxcMatch_t* longest = matches;
  size_t count = 0;
  for (const ZxcMatch_t* m = matches; m; m = m->Next) {
    ++count;
    // The strict comparison keeps the earlier of two equally long matches.
    if (m->Length > longest->Length) longest = m;
  }
  // substr throws for a start past the end, hence the clamp; a length that runs past the end is
  // cut by substr itself.
  const auto begin = static_cast<size_t>(std::max(0, longest->Begin));
  const std::string_view token =
      password.substr(std::min(begin, password.size()), static_cast<size_t>(std::max(1, longest->Length)));
  constexpr const char* kExtra = "Add another word or two. Uncommon words are better.";
  auto f = match_feedback(*longest, token, count == 1);
  // A kind of match without advice of its own gets only the general suggestion.
  if (!f) return {std::nullopt, {kExtra}};
  f->suggestions.insert(f->suggestions.begin(), kExtra);
  return *f;
}

std::string count_words(uint64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

}  // namespace

PasswordEstimate estimate_password(std::string_view password) {
  // zxcvbn-c reads a NUL-terminated text; a NUL inside the password ends it
  // there, which only lowers the estimate.
  const std::string text(password);
  ZxcMatch_t* info = nullptr;
  const double bits = ZxcvbnMatch(text.c_str(), nullptr, &info);
  std::unique_ptr<ZxcMatch_t, void (*)(ZxcMatch_t*)> owned(info, ZxcvbnFreeInfo);

  PasswordEstimate e;
  e.guesses_log10 = bits * std::log10(2.0);
  // Only a count below 2^64 fits the integer; from 64 bits up guesses stays unset and strength_of
  // works from guesses_log10. Negative bits are raised to 0, which gives one guess.
  if (bits < 64) e.guesses = static_cast<uint64_t>(std::exp2(std::max(0.0, bits)));
  e.score = score_for(e.guesses_log10);
  e.feedback = feedback_for(e.score, info, text);
  return e;
}

std::string crack_time_words(double seconds) {
  uint64_t n;
  // NaN needs its own test, since it fails both ordering comparisons and would reach the integer
  // conversion below, which is undefined for it.
  if (std::isnan(seconds) || seconds <= 0) {
    n = 0;
  } else if (seconds >= 18446744073709551616.0) {  // 2^64: saturate instead of converting out of range
    n = std::numeric_limits<uint64_t>::max();
  } else {
    n = static_cast<uint64_t>(seconds);
  }
  // A month is 31 days and a year is 12 such months, 372 days. Division rounds down, so 119
  // seconds read as 1 minute.
  constexpr uint64_t kMinute = 60, kHour = 3'600, kDay = 86'400, kMonth = 2'678'400, kYear = 32'140'800,
                     kCentury = 3'214'080'000;
  if (n == 0) return "less than a second";
  if (n < kMinute) return count_words(n, "second");
  if (n < kHour) return count_words(n / kMinute, "minute");
  if (n < kDay) return count_words(n / kHour, "hour");
  if (n < kMonth) return count_words(n / kDay, "day");
  if (n < kYear) return count_words(n / kMonth, "month");
  if (n < kCentury) return count_words(n / kYear, "year");
  return "centuries";
}

PasswordStrength strength_of(const PasswordEstimate& e) {
  // For 20 bits, 1,048,576 guesses take about 104.9 seconds, which reads as 1 minute. A power that
  // overflows to infinity is saturated by crack_time_words and reads as centuries.
  const double seconds =
      e.guesses ? static_cast<double>(*e.guesses) / kGuessesPerSecond : std::pow(10.0, e.guesses_log10 - 4);
  PasswordStrength out;
  out.score = e.score;
  out.crack_time = crack_time_words(seconds);
  if (e.feedback) {
    out.warning = e.feedback->warning;
    out.suggestions = e.feedback->suggestions;
  }
  return out;
}

PasswordStrength rate_password(std::string_view password) {
  // Answered without running the library, and with no advice.
  if (password.empty()) return PasswordStrength{0, "instant", std::nullopt, {}};
  return strength_of(estimate_password(password));
}

}  // namespace morvane::app
