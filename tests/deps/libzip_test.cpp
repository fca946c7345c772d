/*
 * Writes one stored and one deflated member to a zip in a temporary directory, then reopens it and
 * compares contents, sizes and method. The archive is written out at zip_close, so that call has
 * to succeed before the file is opened again, and both source strings must stay alive and
 * unchanged until then.
 */
#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

using korvane::testing::TempDir;

// Reads one member completely; empty on any failure.
std::string read_member(zip_t* archive, const char* name) {
  zip_stat_t st;
  if (zip_stat(archive, name, 0, &st) != 0) return {};
  zip_file_t* file = zip_fopen(archive, name, 0);
  if (!file) return {};
  std::string data(st.size, '\0');
  const zip_int64_t got = zip_fread(file, data.data(), data.size());
  zip_fclose(file);
  // A short or failed read gives an empty string, so a member that is really empty looks the same
  // as a failure.
  return got == static_cast<zip_int64_t>(st.size) ? data : std::string{};
}

TEST(Libzip, WritesAndReadsBackAnArchive) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir.path() / "set.zip").string();
  const std::string stored = "plain bytes";
  std::string deflated(20000, 'A');
  // Index 0 becomes 'a', 13 becomes 'n' and 26 is 'a' again; the text stays repetitive enough for
  // deflate to shrink it.
  for (std::size_t i = 0; i < deflated.size(); i += 13) deflated[i] = static_cast<char>('a' + i % 26);

  int error = 0;
  zip_t* out = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(out, nullptr) << "zip_open error " << error;
  zip_source_t* a = zip_source_buffer(out, stored.data(), stored.size(), 0);
  zip_source_t* b = zip_source_buffer(out, deflated.data(), deflated.size(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Once added, a source belongs to the archive and must not be freed here.
  const zip_int64_t ia = zip_file_add(out, "stored.bin", a, ZIP_FL_ENC_UTF_8);
  const zip_int64_t ib = zip_file_add(out, "roms/deflated.bin", b, ZIP_FL_ENC_UTF_8);
  ASSERT_GE(ia, 0);
  ASSERT_GE(ib, 0);
  ASSERT_EQ(zip_set_file_compression(out, ia, ZIP_CM_STORE, 0), 0);
  ASSERT_EQ(zip_set_file_compression(out, ib, ZIP_CM_DEFLATE, 9), 0);
  ASSERT_EQ(zip_close(out), 0) << zip_strerror(out);

  zip_t* in = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(in, nullptr) << "zip_open error " << error;
  EXPECT_EQ(zip_get_num_entries(in, 0), 2);
  EXPECT_EQ(read_member(in, "stored.bin"), stored);
  EXPECT_EQ(read_member(in, "roms/deflated.bin"), deflated);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(in, "roms/deflated.bin", 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE);
  EXPECT_LT(st.comp_size, st.size);
  EXPECT_EQ(zip_name_locate(in, "missing.bin", 0), -1);
  zip_discard(in);
}

}  // namespace
