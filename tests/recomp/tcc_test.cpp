// The compiler host on the project's libtcc and on scripted stand-ins.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "recomp/runtime.h"
#include "recomp/tcc.h"

namespace korvane::recomp {
namespace {

// Drives Compiler through load, compile and symbol lookup, first on the real library (an empty
// folder string) and then on scripted libraries in subfolders of kFakes, each giving one fixed
// outcome. A load has to succeed before compile can do anything, and a failed compile returns null
// and leaves its reason in compiler.error. The scripted libraries export counters of deleted
// states and added symbols, which the tests read to check who frees a state and when. The last
// test takes the same path through Runtime::build.
const std::string kFakes = KORVANE_FAKE_TCC_DIR;

// RTLD_NOLOAD hands back a library only if it is already in the process, so null also tells that
// nothing holds it loaded. The returned pointer lies inside the library and is good only while a
// Compiler keeps it open. The folder must end in a slash, as the name is appended directly.
int* fake_counter(const std::string& folder, const char* name) {
    void* lib = dlopen((folder + "libtcc.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    int* counter = static_cast<int*>(dlsym(lib, name));
    dlclose(lib);  // only drops the reference taken here
    return counter;
}

TEST(Compiler, LoadsTheLibraryBesideTheProgramAndCompiles) {
    Compiler compiler;
    ASSERT_TRUE(compiler.load("")) << compiler.error;
    ASSERT_TRUE(compiler.loaded());
    // The compiled code reads this variable through the address passed below, so get() yields 42 +
    // 1 = 43.
    static int host_value = 42;
    auto module = compiler.compile("extern int host_value;\nint get(void) { return host_value + 1; }\n",
                                   {{"host_value", &host_value}});
    ASSERT_NE(module, nullptr) << compiler.error;
    EXPECT_TRUE(compiler.error.empty());
    auto get = reinterpret_cast<int (*)()>(module->symbol("get"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(get(), 43);
    EXPECT_EQ(module->symbol("absent"), nullptr);

    // A second load keeps the table the module uses.
    const TccApi* table = compiler.api.get();
    // The path plays no part once a library is loaded: the call reports success, and code compiled
    // earlier must still run.
    EXPECT_TRUE(compiler.load("/nowhere/"));
    EXPECT_EQ(compiler.api.get(), table);
    EXPECT_EQ(get(), 43);
}

TEST(Compiler, RejectsErrorsAndWarningsAndRecovers) {
    Compiler compiler;
    ASSERT_TRUE(compiler.load("")) << compiler.error;
    EXPECT_EQ(compiler.compile("int f(void) { return undeclared; }\n", {}), nullptr);
    EXPECT_NE(compiler.error.find("undeclared"), std::string::npos) << compiler.error;
    // A warning alone fails under -Werror (no system headers either).
    EXPECT_EQ(compiler.compile("int f(void) { int* p = 0; char* q = p; return q != 0; }\n", {}), nullptr);
    EXPECT_FALSE(compiler.error.empty());
    EXPECT_EQ(compiler.compile("#include <stdio.h>\n", {}), nullptr);
    // The semantics headers' switch is on.
    auto module = compiler.compile("#ifndef KORVANE_SEM_NO_STDINT\n#error off\n#endif\nint ok;\n", {});
    // The same compiler succeeds after three failures, and the success clears the text they left.
    EXPECT_NE(module, nullptr) << compiler.error;
    EXPECT_TRUE(compiler.error.empty());
}

TEST(Compiler, CompileBeforeLoadTouchesNothing) {
    Compiler compiler;
    EXPECT_EQ(compiler.compile("int x;", {}), nullptr);
    EXPECT_EQ(compiler.error, "compiler not loaded");
    EXPECT_FALSE(compiler.loaded());
}

TEST(Compiler, LoadFailuresNameThePath) {
    Compiler compiler;
    EXPECT_FALSE(compiler.load("/no/such/folder"));  // no separator is added
    // rfind with position 0 is a prefix test; what follows the colon is the loader's own wording
    // and is left open.
    EXPECT_EQ(compiler.error.rfind("cannot load /no/such/folderlibtcc.so: ", 0), 0u) << compiler.error;
    EXPECT_FALSE(compiler.loaded());

    // This library opens but lacks one function, so load has to close it again: the handle is null
    // and RTLD_NOLOAD finds nothing.
    EXPECT_FALSE(compiler.load(kFakes + "no_get_symbol/"));
    EXPECT_EQ(compiler.error, kFakes + "no_get_symbol/libtcc.so has no tcc_get_symbol");
    EXPECT_FALSE(compiler.loaded());
    EXPECT_EQ(compiler.handle, nullptr);
    EXPECT_EQ(fake_counter(kFakes + "no_get_symbol/", "fake_tcc_deletes"), nullptr) << "library still loaded";

    // A failed load leaves the compiler able to load another library.
    EXPECT_TRUE(compiler.load(kFakes + "full/"));
}

TEST(Compiler, DiagnosticsBecomeLinesAndRelocationFailuresKeepThem) {
    Compiler compiler;
    ASSERT_TRUE(compiler.load(kFakes + "full/")) << compiler.error;
    int* deletes = fake_counter(kFakes + "full/", "fake_tcc_deletes");
    int* symbols = fake_counter(kFakes + "full/", "fake_tcc_symbols");
    ASSERT_TRUE(deletes && symbols);

    // Counts are compared as differences, so whatever the library counted earlier does not matter.
    const int before = *deletes;
    EXPECT_EQ(compiler.compile("two diagnostics", {}), nullptr);
    // Diagnostics are joined by a newline, with none after the last.
    EXPECT_EQ(compiler.error, "first: bad\nsecond: worse");
    // A failed compile frees its state exactly once, with no module left to do it.
    EXPECT_EQ(*deletes, before + 1);

    EXPECT_EQ(compiler.compile("relocation diagnostic", {}), nullptr);
    EXPECT_EQ(compiler.error, "undefined symbol 'missing'");
    // With no diagnostic from the library, the text names the step that failed, here relocation
    // and below compilation.
    EXPECT_EQ(compiler.compile("silent relocation", {}), nullptr);
    EXPECT_EQ(compiler.error, "relocation failed");
    // The caller reads an empty text as success: a failure always has one.
    EXPECT_EQ(compiler.compile("silent failure", {}), nullptr);
    EXPECT_EQ(compiler.error, "compilation failed");

    static const char a = 0, b = 0;
    const int symbols_before = *symbols;
    auto module = compiler.compile("fine", {{"a", &a}, {"b", &b}});
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(compiler.error.empty());
    EXPECT_EQ(*symbols, symbols_before + 2);
    EXPECT_NE(module->symbol("present"), nullptr);
    // The successful module owns its state, so the count moves only at reset.
    const int live = *deletes;
    module.reset();
    EXPECT_EQ(*deletes, live + 1);

    // A module without a state deletes nothing.
    { CompiledModule empty(compiler.api.get(), nullptr); }
    EXPECT_EQ(*deletes, live + 1);
}

TEST(Compiler, NoStateIsOutOfMemory) {
    Compiler compiler;
    ASSERT_TRUE(compiler.load(kFakes + "no_state/")) << compiler.error;
    // Loading worked, so the failure arises in compile, when no state can be created.
    EXPECT_EQ(compiler.compile("fine", {}), nullptr);
    EXPECT_EQ(compiler.error, "out of memory");
}

// A module without the unit functions fails the build and installs nothing.
TEST(Compiler, ARuntimeBuildNeedsEveryUnitSymbol) {
    Compiler compiler;
    ASSERT_TRUE(compiler.load(kFakes + "full/")) << compiler.error;
    // One HALT (0x76) followed by zeros; static, as the layout refers to the bytes by pointer.
    static const uint8_t rom[0x100] = {0x76};
    CpuLayout layout;
    layout.regions = {{rom, sizeof rom}};
    layout.placements = {{0, 0, sizeof rom, 0, 0}};
    layout.vectors = {0};
    Runtime rt(std::move(layout));
    std::string error;
    EXPECT_FALSE(rt.build(compiler, "", &error));
    EXPECT_EQ(error, "missing unit 0");
    EXPECT_FALSE(rt.built());
    EXPECT_TRUE(rt.functions.empty());
    EXPECT_TRUE(rt.slots.empty());

    // The compiler's own text is not copied onto itself.
    Compiler unloaded;
    Runtime other(CpuLayout{});
    // The error pointer is the compiler's own string, so source and destination are one object and
    // the message must survive.
    EXPECT_FALSE(other.build(unloaded, "", &unloaded.error));
    EXPECT_EQ(unloaded.error, "compiler not loaded");
}

}  // namespace
}  // namespace korvane::recomp
