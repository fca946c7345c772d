/*
 * Loads libtcc at run time, compiles C text in memory and calls the result, then checks that
 * compile errors reach a callback. Tcc resolves its entry points while it is constructed, and
 * start returns a state that reports into the caller's string, which must outlive that state. The
 * order is fixed: compile, add host symbols, relocate, then look up and call.
 */
#include <dlfcn.h>
#include <libtcc.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace {

// Only the type is examined, so the header is checked without linking against the library.
static_assert(std::is_same_v<decltype(&tcc_relocate), int (*)(TCCState*)>,
              "libtcc.h must declare the one-argument tcc_relocate");

constexpr int kOutputMemory = 1;

int host_bias() { return 1000; }

void collect(void* opaque, const char* message) {
  auto* text = static_cast<std::string*>(opaque);
  if (!text->empty()) *text += '\n';
  *text += message;
}

// The entry points, taken from the copy beside the executables as the program does.
struct Tcc {
  // Must stay ahead of the function pointers: members are initialized in declaration order, and
  // get reads lib.
  void* lib = dlopen(KORVANE_LIBTCC_PATH, RTLD_NOW | RTLD_LOCAL);
  template <typename F>
  F get(const char* name) const {
    // If loading failed, each pointer becomes null and complete returns false, with no lookup on a
    // null handle.
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
  }
  decltype(&tcc_new) make = get<decltype(&tcc_new)>("tcc_new");
  decltype(&tcc_delete) destroy = get<decltype(&tcc_delete)>("tcc_delete");
  decltype(&tcc_set_error_func) set_error_func = get<decltype(&tcc_set_error_func)>("tcc_set_error_func");
  decltype(&tcc_set_options) set_options = get<decltype(&tcc_set_options)>("tcc_set_options");
  decltype(&tcc_set_output_type) set_output_type = get<decltype(&tcc_set_output_type)>("tcc_set_output_type");
  decltype(&tcc_compile_string) compile_string = get<decltype(&tcc_compile_string)>("tcc_compile_string");
  decltype(&tcc_add_symbol) add_symbol = get<decltype(&tcc_add_symbol)>("tcc_add_symbol");
  decltype(&tcc_relocate) relocate = get<decltype(&tcc_relocate)>("tcc_relocate");
  decltype(&tcc_get_symbol) get_symbol = get<decltype(&tcc_get_symbol)>("tcc_get_symbol");
  ~Tcc() {
    // Unmaps the library's code, so a state has to be destroyed before its Tcc goes out of scope.
    if (lib) dlclose(lib);
  }
  bool complete() const {
    return make && destroy && set_error_func && set_options && set_output_type && compile_string &&
           add_symbol && relocate && get_symbol;
  }
  TCCState* start(std::string* errors) const {
    TCCState* s = make();
    if (!s) return nullptr;
    set_error_func(s, errors, collect);
    set_options(s, "-nostdinc -nostdlib -Werror");
    set_output_type(s, kOutputMemory);
    return s;
  }
};

TEST(Libtcc, CompilesRelocatesAndCallsCode) {
  Tcc tcc;
  ASSERT_NE(tcc.lib, nullptr) << dlerror();
  ASSERT_TRUE(tcc.complete());
  std::string errors;
  TCCState* s = tcc.start(&errors);
  ASSERT_NE(s, nullptr);
  const char* source =
      "int host_bias(void);\n"
      "static const unsigned char table[4] = {3, 5, 7, 11};\n"
      "int step(int x) { return x * table[x & 3] + host_bias(); }\n";
  ASSERT_EQ(tcc.compile_string(s, source), 0) << errors;
  tcc.add_symbol(s, "host_bias", reinterpret_cast<const void*>(&host_bias));
  ASSERT_GE(tcc.relocate(s), 0) << errors;
  auto step = reinterpret_cast<int (*)(int)>(tcc.get_symbol(s, "step"));
  ASSERT_NE(step, nullptr);
  // 2 & 3 selects table entry 7, giving 14 + 1000 = 1014. The second call masks 7 to 3, giving 77
  // + 1000 = 1077.
  EXPECT_EQ(step(2), 2 * 7 + 1000);
  EXPECT_EQ(step(7), 7 * 11 + 1000);
  EXPECT_EQ(tcc.get_symbol(s, "absent"), nullptr);
  EXPECT_TRUE(errors.empty()) << errors;
  tcc.destroy(s);
}

TEST(Libtcc, ReportsErrorsThroughTheCallback) {
  Tcc tcc;
  ASSERT_TRUE(tcc.complete());
  std::string errors;
  TCCState* s = tcc.start(&errors);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(tcc.compile_string(s, "int broken(void) { return undeclared; }\n"), 0);
  EXPECT_NE(errors.find("undeclared"), std::string::npos) << errors;
  tcc.destroy(s);
}

}  // namespace
