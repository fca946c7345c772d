/*
 * Creates an rc_client on stub callbacks, checks that it starts with no user or game, and compares
 * a buffer's hash with a known MD5.
 */
#include <rc_client.h>
#include <rc_consoles.h>
#include <rc_hash.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::uint32_t read_nothing(std::uint32_t, std::uint8_t*, std::uint32_t, rc_client_t*) { return 0; }

// Never invokes the server callback, so a request would stay unanswered; the test starts none.
void refuse_call(const rc_api_request_t*, rc_client_server_callback_t, void*, rc_client_t*) {}

TEST(Rcheevos, CreatesAndDestroysAClient) {
  rc_client_t* client = rc_client_create(read_nothing, refuse_call);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(rc_client_get_user_info(client), nullptr);
  EXPECT_EQ(rc_client_get_game_info(client), nullptr);
  rc_client_set_hardcore_enabled(client, 0);
  EXPECT_EQ(rc_client_get_hardcore_enabled(client), 0);
  rc_client_destroy(client);
}

// Hashing is compiled in (RC_CLIENT_SUPPORTS_HASH); a Mega Drive hash is the plain MD5.
TEST(Rcheevos, HashesABuffer) {
  const std::uint8_t data[] = {'a', 'b', 'c'};
  // Room for 32 hex digits and the terminating zero.
  char hash[33] = {};
  ASSERT_TRUE(rc_hash_generate_from_buffer(hash, RC_CONSOLE_MEGA_DRIVE, data, sizeof data));
  EXPECT_EQ(std::string(hash), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
