#include <curl/curl.h>
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The program loads libcurl at run time; the headers only give it the types.
TEST(Libcurl, LoadsAtRunTime) {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto version = reinterpret_cast<decltype(&curl_version)>(dlsym(lib, "curl_version"));
  auto init = reinterpret_cast<decltype(&curl_easy_init)>(dlsym(lib, "curl_easy_init"));
  auto cleanup = reinterpret_cast<decltype(&curl_easy_cleanup)>(dlsym(lib, "curl_easy_cleanup"));
  ASSERT_NE(version, nullptr);
  ASSERT_NE(init, nullptr);
  ASSERT_NE(cleanup, nullptr);
  EXPECT_EQ(std::string(version()).rfind("libcurl/", 0), 0u) << version();
  CURL* handle = init();
  EXPECT_NE(handle, nullptr);
  cleanup(handle);
  // No dlclose: libcurl's TLS back end keeps its global state for the life of the
  // process, and unmapping it would turn that state into leak reports.
}

}  // namespace
