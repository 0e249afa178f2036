// Helpers shared by the tests of every layer: random and text-like data,
// and a private scratch folder removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/io.h"

namespace morvane::base::testing {

inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    std::memcpy(s.data() + i, &v, std::min<size_t>(8, n - i));
  }
  return s;
}

// Text-like data: compresses, but not to nothing.
inline std::string text_bytes(size_t n, uint32_t seed) {
  static const char* words[] = {"vault ", "chunk ", "parity ", "index ", "zstd ", "delta ", "\n", "table "};
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n + 8);
  while (s.size() < n) s += words[rng() % 8];
  s.resize(n);
  return s;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_private_temp_dir("morvane_vaulttest_"); }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  fs::path put(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
  fs::path dir_;
};

// Holds a checked-in file to what its generator makes now (`fresh`); with
// MORVANE_WRITE_GENERATED set, writes it first.
inline std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void expect_generated(const std::filesystem::path& file, const std::string& fresh) {
  if (std::getenv("MORVANE_WRITE_GENERATED")) std::ofstream(file, std::ios::binary) << fresh;
  EXPECT_EQ(file_text(file), fresh) << file << " differs from what makes it: run this test with "
                                    << "MORVANE_WRITE_GENERATED=1 to write it again";
}

}  // namespace morvane::base::testing
