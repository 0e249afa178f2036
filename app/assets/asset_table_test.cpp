/*
 * Checks the hash, the perfect-hash layout and the serving rules, from the lowest layer up. The
 * hash is compared with fixed vectors, and the layouts are checked by counting distinct slots.
 * SmallTable then compresses a few bodies and places them with phf_build, so the serving tests
 * take the same lookup and decoding path as the compiled table. FRONTEND_ASSETS itself is compared
 * with the files in the build folder, which needs MORVANE_BUILD_DIR in the environment. The last
 * test covers the application context and version parsing.
 */
#include "app/assets/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/assets/phf.h"
#include "app/assets/siphash.h"
#include "app/config/app_context.h"

namespace morvane::app {
namespace {

// Writes h1 and then h2, least significant byte first, which is the byte order of the expected
// vectors. A low byte of 0xa3 in h1 becomes the first character.
std::string bytes_of(const Hash128& h) {
  std::string out;
  for (uint64_t half : {h.h1, h.h2})
    for (int i = 0; i < 8; ++i) out += static_cast<char>((half >> (8 * i)) & 0xff);
  return out;
}

TEST(SipHash, MatchesTheReference128BitVectors) {
  // SipHash-2-4 with 128-bit output, key 00..0f, message 00 01 .. n-1.
  const unsigned char want[3][16] = {
      {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93},
      {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45},
      {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4},
  };
  // The length is given because the first byte is zero and would otherwise end the string at once.
  const std::string message("\x00\x01\x02", 3);
  for (size_t n = 0; n < 3; ++n) {
    // Key bytes 00..07 read as a little-endian number give 0x0706050403020100, and 08..0f give the
    // second half. The rounds 2 and 4 must be passed, since the defaults are 1 and 3.
    auto got = bytes_of(siphash128(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message.substr(0, n), 2, 4));
    EXPECT_EQ(got, std::string(reinterpret_cast<const char*>(want[n]), 16)) << "length " << n;
  }
}

// A table laid out by another build of the front end, with its seed and
// pairs. With the right SipHash-1-3 and slot arithmetic the seed and pairs
// place its paths in different slots; a slip in the hash scatters them into
// collisions (random slots would give about 25 distinct of 38). The two
// program-named pictures of that build were hashed under other names, so
// they are left out here.
TEST(PerfectHash, ReproducesAPublishedLayout) {
  const std::vector<std::string_view> paths = {"/index.html",
                                               "/assets/index-DNtKXr9H.js",
                                               "/assets/index-Ma5EGXmh.css",
                                               "/assets/index-emU56Xgy.js",
                                               "/icons/icon.ico",
                                               "/icons/icon.png",
                                               "/icons/header_aurora_bg.png",
                                               "/icons/cg_header_logo.png",
                                               "/icons/status_shield_vector.svg",
                                               "/icons/sidebar_shield_lock.png",
                                               "/icons/ribbon/new_archive.png",
                                               "/icons/ribbon/open_archive.png",
                                               "/icons/ribbon/add_files.png",
                                               "/icons/ribbon/extract.png",
                                               "/icons/ribbon/verify.png",
                                               "/icons/ribbon/sfx.png",
                                               "/icons/ribbon/benchmark.png",
                                               "/icons/ribbon/settings.png",
                                               "/icons/ribbon/docs.png",
                                               "/icons/ribbon/support.png",
                                               "/icons/ribbon/about.png",
                                               "/icons/ribbon/help.png",
                                               "/icons/ribbon/convert.png",
                                               "/icons/ribbon/decrypt.png",
                                               "/icons/ribbon/encrypt.png",
                                               "/icons/ribbon/join.png",
                                               "/icons/ribbon/optimize.png",
                                               "/icons/ribbon/repair.png",
                                               "/icons/ribbon/split.png",
                                               "/icons/cg_header_logo_clean.png",
                                               "/icons/cg_header_logo_perfect.png",
                                               "/icons/cg_header_logo_trans.png",
                                               "/icons/header_logo_3d.png",
                                               "/icons/official_folder_logo.png",
                                               "/icons/ready_shield.png",
                                               "/icons/status_badge_clean.png",
                                               "/icons/status_badge_extracted.png",
                                               "/icons/status_shield_clean.png"};
  ASSERT_EQ(paths.size(), 38u);
  // Eight pairs are what 40 entries need at one pair per five keys: (40 + 4) / 5 = 8.
  const Displacement pairs[] = {{0, 20}, {0, 16}, {13, 11}, {14, 19}, {1, 0}, {22, 9}, {1, 8}, {9, 0}};
  std::set<size_t> slots;
  // The modulus is the full table's 40 entries, not the 38 paths listed; with 38, the paths would
  // land in other slots.
  for (auto p : paths) slots.insert(phf_slot(p, 0xE207DE9EB6020399ULL, pairs, 40));
  EXPECT_EQ(slots.size(), 38u);
}

TEST(PerfectHash, BuildsLayoutsThatPlaceEveryKeyAlone) {
  // The sizes straddle the step in the number of pairs: 5 keys need one pair, 6 need two, and 300
  // need 60. A single key is the smallest set that can be built.
  for (size_t n : {1u, 2u, 5u, 6u, 40u, 300u}) {
    std::vector<std::string> owned;
    for (size_t i = 0; i < n; ++i) owned.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    // The views point into the strings of owned, so they are taken only once that vector has
    // stopped growing.
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    const PhfLayout layout = phf_build(keys);
    EXPECT_EQ(layout.displacements.size(), (n + 4) / 5);
    std::set<size_t> slots;
    for (size_t i = 0; i < n; ++i) {
      const size_t slot = phf_slot(keys[i], layout.seed, layout.displacements, n);
      // phf_slot works from the seed and pairs alone, as a lookup does, so this shows that the
      // builder and the lookup agree on each key's place.
      EXPECT_EQ(slot, layout.slot_of_key[i]);
      slots.insert(slot);
    }
    // n distinct slots, all below n, mean that the table is full, with no gaps and no shared slot.
    EXPECT_EQ(slots.size(), n);
  }
  EXPECT_THROW(phf_build(std::vector<std::string_view>{}), std::invalid_argument);
}

// A small table made here: two paths, one shared stream.
struct SmallTable {
  // These vectors own what table refers to: entries hold views into paths and pointers into
  // streams. They must stay unchanged once the constructor has filled them.
  std::vector<std::string> paths;
  std::vector<std::string> streams;
  std::vector<AssetEntry> entries;
  std::vector<Displacement> disps;
  std::vector<std::string_view> hashes{"'sha256-AAAA'"};
  std::vector<PageScriptHashes> pages;
  std::vector<Displacement> page_disps;
  // Holds spans over this object's own vectors, so the object is used in place; the spans of a
  // copy would still refer to the original's vectors.
  AssetTable table{};

  SmallTable(std::initializer_list<std::pair<std::string, std::string>> init) {
    const std::vector<std::pair<std::string, std::string>> files(init);
    std::vector<std::string_view> keys;
    for (const auto& [path, body] : files) {
      // Passed to the encoder as the room available and written back as the length produced, to
      // which out is then cut.
      size_t size = BrotliEncoderMaxCompressedSize(body.size()) + 16;
      std::string out(size, '\0');
      BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, body.size(), reinterpret_cast<const uint8_t*>(body.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      streams.push_back(out);
      paths.push_back(path);
    }
    // A separate loop, because paths may move its strings while it grows, and a view of a short
    // string would then be left dangling.
    for (const auto& p : paths) keys.push_back(p);
    PhfLayout layout = phf_build(keys);
    // Entries are stored by slot, not in the order given, because find_asset reads just the slot
    // that phf_slot computes.
    entries.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
      entries[layout.slot_of_key[i]] = {paths[i], reinterpret_cast<const unsigned char*>(streams[i].data()),
                                        streams[i].size()};
    disps = layout.displacements;
    std::vector<std::string_view> page_keys{"/index.html"};
    // AssetTable has one seed for both tables, so the page layout must use the seed chosen for the
    // assets. With a single key each seed works: the slot is a remainder by 1, hence 0, and the
    // pair {0, 0} fits.
    auto page_layout = phf_layout_for_seed(page_keys, layout.seed);
    page_disps = page_layout->displacements;
    // The page brings no hashes of its own, so the expected policies contain only the global one.
    pages.push_back({"/index.html", {}});
    // Comes last because a span records a vector's address and size at this moment.
    table = {layout.seed, disps, entries, hashes, page_disps, pages};
  }
};

TEST(AssetTable, ServesByTheFallbackOrder) {
  SmallTable t({{"/index.html", "<html>home</html>"},
                {"/assets/app.js", "console.log(1)"},
                {"/docs.html", "<html>docs</html>"},
                {"/guide/index.html", "<html>guide</html>"}});
  const std::string csp = content_security_policy();
  struct Case {
    std::string request, key;
  };
  // Lookups are case-sensitive, so "/ASSETS/APP.JS" falls through to the index page.
  // "/assets\app.js" is normalized to a key, but "\assets\app.js" becomes "//assets/app.js", which
  // is not one. "/docs" hits on the second candidate and "/guide" on the third.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/extract", "/index.html"},
      {"/compress", "/index.html"},
      {"/ASSETS/APP.JS", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets\\app.js", "/assets/app.js"},
      {"\\assets\\app.js", "/index.html"},
      {"/docs", "/docs.html"},
      {"/guide", "/guide/index.html"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(t.table, c.request, csp);
    // Stops the test here on a miss, since the lines below dereference served.
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->key, c.key) << c.request;
    EXPECT_EQ(served->body, *get_asset(t.table, c.key));
    if (c.key.ends_with(".html")) {
      EXPECT_EQ(served->content_type, "text/html; charset=utf-8");
      // The sources are those of the policy's default-src, followed by the global hash. The single
      // joining space holds only for a base policy that ends in ";".
      EXPECT_EQ(served->csp, csp + " script-src 'self' morvane: 'sha256-AAAA';");
    } else {
      EXPECT_EQ(served->content_type, "text/javascript; charset=utf-8");
      EXPECT_EQ(served->csp, "");
    }
  }
  // The one-page table maps this name to slot 0 as well; the name comparison fails there, so only
  // the global hash remains.
  EXPECT_EQ(page_script_hashes(t.table, "/other.html"), std::vector<std::string_view>{"'sha256-AAAA'"});
}

TEST(AssetTable, NothingToServeWithoutAnIndexPage) {
  SmallTable t({{"/a.js", "1"}});
  // "/" becomes "index.html", so the candidates are "/index.html", "/index.html.html",
  // "/index.html/index.html" and "/index.html" again, and none of them is a key.
  EXPECT_FALSE(serve_asset(t.table, "/", content_security_policy()));
  // With one entry each path lands in slot 0, so this relies on the comparison of the stored path.
  EXPECT_FALSE(get_asset(t.table, "/b.js"));
}

TEST(AssetTable, RefusesBrokenStreams) {
  // Larger than the decoder's 4096-byte window, so the output has to be gathered over at least 25
  // passes.
  const std::string body(100000, 'x');
  size_t size = BrotliEncoderMaxCompressedSize(body.size());
  std::string stream(size, '\0');
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, body.size(),
                                    reinterpret_cast<const uint8_t*>(body.data()), &size,
                                    reinterpret_cast<uint8_t*>(stream.data())));
  stream.resize(size);
  // The span borrows the string's bytes. The temporaries passed below live until brotli_decode has
  // returned, which is long enough.
  auto span_of = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(brotli_decode(span_of(stream)), body);
  EXPECT_FALSE(brotli_decode(span_of(stream.substr(0, stream.size() - 1))));  // ends early
  // The decoder reports success with four bytes left over, so it is the offset check that refuses
  // this input.
  EXPECT_FALSE(brotli_decode(span_of(stream + "junk")));                      // not one stream
  EXPECT_FALSE(brotli_decode(span_of(std::string("\xff\xff\xff\xff", 4))));   // malformed
}

TEST(AssetTable, ContentTypesFollowTheExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.html", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.png", "image/png"},
      {"/a.webp", "image/webp"},
      {"/a.svg", "image/svg+xml"},
      {"/a.ico", "image/x-icon"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are, which the byte-for-byte comparison depends on.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The table compiled into the program holds every file of the front end's
// build, byte for byte.
TEST(FrontendAssets, HoldEveryBuiltFileExactly) {
  // The build's own copy of the front end (the test runs from CTest, which
  // names the build folder).
  const char* build = std::getenv("MORVANE_BUILD_DIR");
  // Checked before use, because a path cannot be built from a null pointer.
  ASSERT_NE(build, nullptr);
  const std::filesystem::path dist = std::filesystem::path(build) / "app" / "ui-dist";
  ASSERT_TRUE(std::filesystem::exists(dist / "index.html"));
  size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // generic_string gives "/" separators on each platform, as the keys have: assets/x.js under
    // dist becomes "/assets/x.js".
    const std::string key = "/" + std::filesystem::relative(e.path(), dist).generic_string();
    auto body = get_asset(FRONTEND_ASSETS, key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(*body, read_file(e.path())) << key;
  }
  // The loop shows that each file has an entry; equal counts then rule out entries with no file
  // behind them.
  EXPECT_EQ(files, FRONTEND_ASSETS.entries.size());
  // A route of the page rather than a file, so it must fall back to the index page.
  auto index = serve_asset(FRONTEND_ASSETS, "/extract", content_security_policy());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->key, "/index.html");
  EXPECT_NE(index->body.find("startup-splash"), std::string::npos);
}

TEST(AppContext, CarriesTheWindowAndPolicy) {
  const AppContext ctx = build_app_context(FRONTEND_ASSETS);
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.title.size(), 42u);
  EXPECT_EQ(ctx.window.width, 1200);
  EXPECT_EQ(ctx.window.min_height, 600);
  EXPECT_EQ(ctx.package.version.minor, 2u);
  EXPECT_TRUE(ctx.csp.starts_with("default-src 'self' morvane:; style-src 'self' 'unsafe-inline'; img-src "));
  EXPECT_NE(ctx.csp.find("font-src 'self' data:; connect-src 'self' morvane: https://"), std::string::npos);
  EXPECT_EQ(ctx.csp.back(), ';');
  // csp_with_script_hashes appends a script-src, and browsers ignore a repeated directive, so one
  // already present would cancel the added hashes.
  EXPECT_EQ(ctx.csp.find("script-src"), std::string::npos);
  // Two parts are too few, and text after the third number is refused too.
  EXPECT_THROW(parse_version("0.2"), std::invalid_argument);
  EXPECT_THROW(parse_version("0.2.2-x"), std::invalid_argument);
}

}  // namespace
}  // namespace morvane::app
