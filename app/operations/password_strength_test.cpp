/*
 * Checks the strength meter from the inside out: the wording of crack times, then the reading of
 * hand-built estimates, then whole passwords. The early tests call crack_time_words and
 * strength_of directly, so a failure there points at units or wording, while one that shows up
 * only in rate_password points at the estimator or the choice of advice. Advice is compared as
 * exact text against two constant sets. The tests share nothing that changes, so they can run in
 * any order.
 */
#include "app/operations/password_strength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace morvane::app {
namespace {

TEST(PasswordStrength, CrackTimeWords) {
  // Most rows pair the last value of one unit with the first of the next, and counts are cut, not
  // rounded: 59.9 reads as 59 seconds and 119 as 1 minute. A month is 31 days (31 x 86,400 =
  // 2,678,400), a year twelve of those (32,140,800), and "centuries" starts at a hundred such
  // years. NaN compares false with every number, so it needs its own row; it must read like zero,
  // and infinity like the largest value.
  const std::vector<std::pair<double, std::string>> cases = {
      {-5, "less than a second"},  {0, "less than a second"},
      {0.5, "less than a second"}, {1, "1 second"},
      {59.9, "59 seconds"},        {60, "1 minute"},
      {119, "1 minute"},           {120, "2 minutes"},
      {3'599, "59 minutes"},       {3'600, "1 hour"},
      {86'399, "23 hours"},        {86'400, "1 day"},
      {2'678'399, "30 days"},      {2'678'400, "1 month"},
      {32'140'799, "11 months"},   {32'140'800, "1 year"},
      {3'214'079'999, "99 years"}, {3'214'080'000, "centuries"},
      {1e30, "centuries"},         {std::nan(""), "less than a second"},
      {INFINITY, "centuries"},
  };
  for (const auto& [seconds, words] : cases) EXPECT_EQ(crack_time_words(seconds), words) << seconds;
}

TEST(PasswordStrength, GuessCountsBecomeSecondsAtTenThousandPerSecond) {
  // Divided by 10,000 these give 0.5, 60, 120 and 3,214,080,000 seconds; the last is exactly where
  // "centuries" begins.
  const std::vector<std::pair<uint64_t, std::string>> cases = {{5'000, "less than a second"},
                                                               {600'000, "1 minute"},
                                                               {1'200'000, "2 minutes"},
                                                               {32'140'800'000'000ull, "centuries"}};
  for (const auto& [guesses, words] : cases) {
    // guesses_log10 stays 0, which would mean 0.0001 seconds, so the rows from one minute up pass
    // only if the exact count wins over the logarithm.
    PasswordEstimate e;
    e.guesses = guesses;
    EXPECT_EQ(strength_of(e).crack_time, words) << guesses;
  }
  // A count beyond 64 bits goes through its logarithm.
  PasswordEstimate huge;
  // guesses stays absent; 10^25 guesses come to 10^21 seconds.
  huge.guesses_log10 = 25;
  EXPECT_EQ(strength_of(huge).crack_time, "centuries");
  PasswordEstimate big_but_short;
  big_but_short.guesses_log10 = 6.0;  // 10^2 seconds
  // An absent count must not by itself mean "centuries": 100 seconds is cut to one whole minute.
  EXPECT_EQ(strength_of(big_but_short).crack_time, "1 minute");
}

TEST(PasswordStrength, EmptyPasswordIsInstant) {
  const PasswordStrength s = rate_password("");
  EXPECT_EQ(s.score, 0);
  // crack_time_words(0) would say "less than a second", so this word shows that the empty password
  // takes its own path.
  EXPECT_EQ(s.crack_time, "instant");
  EXPECT_FALSE(s.warning);
  EXPECT_TRUE(s.suggestions.empty());
}

// Compared byte for byte, so rewording a warning in the meter means changing it here and in the
// table of typical passwords.
const std::set<std::string> kWarnings = {"Straight rows of keys are easy to guess.",
                                         "Short keyboard patterns are easy to guess.",
                                         "Repeats like \"aaa\" are easy to guess.",
                                         "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".",
                                         "This is a top-10 common password.",
                                         "This is a top-100 common password.",
                                         "This is a very common password.",
                                         "This is similar to a commonly used password.",
                                         "Sequences like abc or 6543 are easy to guess.",
                                         "Recent years are easy to guess.",
                                         "A word by itself is easy to guess.",
                                         "Dates are often easy to guess.",
                                         "Names and surnames by themselves are easy to guess.",
                                         "Common names and surnames are easy to guess."};
const std::set<std::string> kSuggestions = {"Use a few words, avoid common phrases.",
                                            "No need for symbols, digits, or uppercase letters.",
                                            "Add another word or two. Uncommon words are better.",
                                            "Capitalization doesn't help very much.",
                                            "All-uppercase is almost as easy to guess as all-lowercase.",
                                            "Reversed words aren't much harder to guess.",
                                            "Predictable substitutions like '@' instead of 'a' don't help very much.",
                                            "Use a longer keyboard pattern with more turns.",
                                            "Avoid repeated words and characters.",
                                            "Avoid sequences.",
                                            "Avoid recent years.",
                                            "Avoid years that are associated with you.",
                                            "Avoid dates and years that are associated with you."};

// The rows below fill this by position, with the maximum before the minimum; swapping the two
// integers still compiles. Both bounds are inclusive, so 2, 0 accepts scores 0, 1 and 2, while 4,
// 4 demands exactly 4.
struct Rated {
  const char* password;
  int max_score;
  int min_score;
  const char* warning;     // null: no warning expected
  const char* suggestion;  // one suggestion that must be among them, or null
};

TEST(PasswordStrength, RatesTypicalPasswords) {
  // "Password" and "p@ssw0rd" lead to the same common word, yet the capital keeps the top-10
  // warning while the substitutions turn it into "similar to".
  const std::vector<Rated> cases = {
      {"password", 0, 0, "This is a top-10 common password.", "Add another word or two. Uncommon words are better."},
      {"aaaaaa", 0, 0, "Repeats like \"aaa\" are easy to guess.", "Avoid repeated words and characters."},
      {"abcabcabc", 0, 0, "Repeats like \"abcabcabc\" are only slightly harder to guess than \"abc\".", nullptr},
      {"abcdef", 0, 0, "Sequences like abc or 6543 are easy to guess.", "Avoid sequences."},
      {"12/05/1987", 2, 0, "Dates are often easy to guess.", "Avoid dates and years that are associated with you."},
      {"p@ssw0rd", 1, 0, "This is similar to a commonly used password.",
       "Predictable substitutions like '@' instead of 'a' don't help very much."},
      {"Password", 1, 0, "This is a top-10 common password.", "Capitalization doesn't help very much."},
      {"wsxcde", 1, 0, "Short keyboard patterns are easy to guess.", "Use a longer keyboard pattern with more turns."},
      {"correct horse battery staple", 4, 4, nullptr, nullptr},
      {"j8#Lq2!vRz0@pW5m", 4, 4, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    const PasswordStrength r = rate_password(c.password);
    EXPECT_LE(r.score, c.max_score);
    EXPECT_GE(r.score, c.min_score);
    if (c.warning) {
      // An absent warning compares unequal to the text, so it fails the check without being
      // dereferenced.
      EXPECT_EQ(r.warning, c.warning);
    } else if (r.score > 2) {
      // Above score 2 the meter gives no advice at all; both rows with a null warning require a 4
      // and so land here.
      EXPECT_FALSE(r.warning);
      EXPECT_TRUE(r.suggestions.empty());
    }
    if (r.warning) {
      EXPECT_TRUE(kWarnings.count(*r.warning));
    }
    // Serves twice: insert reports a suggestion given a second time, and the finished set answers
    // whether the expected one is present.
    std::set<std::string> seen;
    for (const auto& s : r.suggestions) {
      EXPECT_TRUE(kSuggestions.count(s)) << s;
      EXPECT_TRUE(seen.insert(s).second) << "twice: " << s;
    }
    if (c.suggestion) {
      EXPECT_TRUE(seen.count(c.suggestion)) << c.suggestion;
    }
  }
}

TEST(PasswordStrength, LongPasswordsStayQuick) {
  // The command runs on the window's own thread at every key press.
  for (size_t n : {1'000u, 100'000u}) {
    std::string pw(n, 'a');
    // Breaks the run of 'a' at every seventh place. Since 7 and 20 share no factor, i % 20 visits
    // all twenty values, giving 'b', 'i', 'p', 'c' and so on up to 'u', and never an 'a'.
    for (size_t i = 0; i < n; i += 7) pw[i] = static_cast<char>('b' + i % 20);
    const PasswordStrength r = rate_password(pw);
    EXPECT_EQ(r.score, 4);
  }
}

}  // namespace
}  // namespace morvane::app
