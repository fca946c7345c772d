/*
 * Checks that cJSON turns an object into typed members found by exact name, and that cut-off or
 * empty text yields null instead of a tree.
 */
#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Cjson, ParsesObject) {
  cJSON* root = cJSON_Parse(R"({"name":"korvane","laps":[3,5,7],"online":true,"gain":0.5})");
  ASSERT_NE(root, nullptr);
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(root, "name");
  ASSERT_TRUE(cJSON_IsString(name));
  EXPECT_EQ(std::string(name->valuestring), "korvane");
  const cJSON* laps = cJSON_GetObjectItemCaseSensitive(root, "laps");
  ASSERT_TRUE(cJSON_IsArray(laps));
  ASSERT_EQ(cJSON_GetArraySize(laps), 3);
  EXPECT_EQ(cJSON_GetArrayItem(laps, 2)->valueint, 7);
  EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "online")));
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItemCaseSensitive(root, "gain")->valuedouble, 0.5);
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(root, "missing"), nullptr);
  // Frees the whole tree, so name and laps, which point into it, are invalid from here on.
  cJSON_Delete(root);
}

TEST(Cjson, RejectsMalformedText) {
  EXPECT_EQ(cJSON_Parse(R"({"name":)"), nullptr);
  EXPECT_EQ(cJSON_Parse(""), nullptr);
}

}  // namespace
