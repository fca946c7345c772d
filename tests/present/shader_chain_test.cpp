// The shader chain against the librashader double. Every case runs in its own
// process (see CMakeLists.txt): which folder the binary sits in and the search
// path decide which double, if any, lib() finds.
#include <SDL3/SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "present/presenter.h"
#include "present/shader_chain.h"
#include "tests/present/libra_double.h"
#include "tests/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

const std::string kDir = LIBRA_DIR;
const char* const kNoLibrary = "no librashader.so next to the game or on the system";

// Names the double that lib() actually loaded, by calling a function which the doubles export. It
// gives an empty string when the symbol isn't there, so a failed lookup shows up as a plain
// mismatch in EXPECT_EQ and not as a crash.
std::string tag() {
    auto fn = reinterpret_cast<LibraDoubleTagFn>(SDL_LoadFunction(lib().handle, "libra_double_tag"));
    return fn ? fn() : "";
}

// Returns the loaded double's own record by reference, so each call sees the current counters.
// With no such symbol it hands out a static, zero-initialised record instead, which lets tests ask
// for "no frames" or "no presets" even where no library was ever loaded.
LibraDoubleRecord& record() {
    auto fn = reinterpret_cast<LibraDoubleRecordFn>(SDL_LoadFunction(lib().handle, "libra_double_record"));
    static LibraDoubleRecord none{};
    return fn ? *fn() : none;
}

// Whether the process still has the library mapped.
bool still_loaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only if the library is already mapped, and never maps it. A
    // handle gained this way still raises the reference count, so it has to be closed again or the
    // question itself would keep the library in memory.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Takes over SDL's log output for as long as it lives and puts the previous function back at the
// end. Captured lines are not passed on. It has to be declared before the call whose message is
// wanted, and it must stay where it is, since SDL holds its address as the callback data.
struct LogCapture {
    std::vector<std::string> lines;
    SDL_LogOutputFunction prev = nullptr;
    void* prev_data = nullptr;
    static void out(void* data, int, SDL_LogPriority, const char* message) {
        static_cast<LogCapture*>(data)->lines.emplace_back(message);
    }
    LogCapture() {
        SDL_GetLogOutputFunction(&prev, &prev_data);
        SDL_SetLogOutputFunction(out, this);
    }
    ~LogCapture() { SDL_SetLogOutputFunction(prev, prev_data); }
    // Compares whole lines, so a test must give the exact text, prefix included.
    bool has(const std::string& line) const {
        for (const auto& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
};

// The presets live in one folder for the whole process, removed when it ends.
fs::path write_preset(const std::string& name, const std::string& body) {
    static const korvane::testing::TempDir dir;
    const fs::path file = dir / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the caller loads the file. Writing the same name again replaces the earlier contents.
    std::ofstream(file) << body;
    return file;
}

// Files beside the program come before bare names, which leave the search to the system loader,
// and within each pair the plain .so precedes .so.2. With a null or empty folder just the bare
// pair is left. The folder is passed with its trailing slash.
TEST(ShaderLib, CandidateOrder) {
    const std::vector<std::string> beside = {"/opt/game/librashader.so", "/opt/game/librashader.so.2",
                                             "librashader.so", "librashader.so.2"};
    EXPECT_EQ(library_candidates("/opt/game/"), beside);
    const std::vector<std::string> bare = {"librashader.so", "librashader.so.2"};
    EXPECT_EQ(library_candidates(nullptr), bare);
    EXPECT_EQ(library_candidates(""), bare);
}

TEST(ShaderLib, BesideTheProgramComesFirst) {
    // Starts non-empty to show that a successful search clears the caller's error text.
    std::string error = "x";
    ASSERT_TRUE(ShaderChain::library_found(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(tag(), "beside");  // not "beside2", nor "system" from the search path
    EXPECT_EQ(lib().api_version, 7u);
}

TEST(ShaderLib, SoBeatsSo2OnTheSystemPath) {
    std::string error;
    ASSERT_TRUE(ShaderChain::library_found(error)) << error;
    EXPECT_EQ(tag(), "system");
    // Asking again in the same process must give the same success, again with an empty error.
    ASSERT_TRUE(ShaderChain::library_found(error));
    EXPECT_EQ(error, "");
}

TEST(ShaderLib, So2WhenAlone) {
    std::string error;
    ASSERT_TRUE(ShaderChain::library_found(error)) << error;
    EXPECT_EQ(tag(), "so2only");
}

// The outcome of the first search holds for the whole process, failure included. The test fails a
// search, puts a working double in place, and expects the same failure and the same text from
// library_found and then from load.
TEST(ShaderLib, NoneFoundIsNotRetried) {
    std::string error;
    EXPECT_FALSE(ShaderChain::library_found(error));
    EXPECT_EQ(error, kNoLibrary);
    // A library that turns up later is not looked for.
    const fs::path beside = fs::path(kDir) / "bin-none" / "librashader.so";
    // Overwriting is allowed so that a copy left by an interrupted run doesn't make this throw.
    fs::copy_file(fs::path(kDir) / "sys" / "librashader.so", beside, fs::copy_options::overwrite_existing);
    error.clear();
    EXPECT_FALSE(ShaderChain::library_found(error));
    EXPECT_EQ(error, kNoLibrary);
    std::error_code ec;
    // The copy has to go again, or the next run would start with a library in this folder. The
    // error code overload keeps a failed removal from throwing.
    fs::remove(beside, ec);

    SDL_Surface* surface = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ShaderChain chain(renderer);
    // The renderer here is a software one, which load also refuses, yet the error is about the
    // library: the library is checked before the renderer.
    EXPECT_FALSE(chain.load(write_preset("a.slangp", ""), error));
    EXPECT_EQ(error, kNoLibrary);
    EXPECT_FALSE(chain.loaded());
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(surface);
}

// Shared check for a library that is found but can't be used: the search fails with the given
// text, no handle is kept, and the file is unmapped again. The path must name the file the search
// really opens, because any other path would count as not loaded.
void expect_refused(const char* text, const std::string& path) {
    std::string error;
    EXPECT_FALSE(ShaderChain::library_found(error));
    EXPECT_EQ(error, text);
    EXPECT_EQ(lib().handle, nullptr);
    EXPECT_FALSE(still_loaded(path));
}

TEST(ShaderLib, Abi1Refused) {
    expect_refused("this librashader is a version the game can't use (it needs ABI 2)", kDir + "/sys/librashader.so");
}

// The body matches the ABI 1 case; what differs is the double the process is set up to find. Older
// and newer ABIs are both refused, so the check is for equality and not for a minimum.
TEST(ShaderLib, Abi3Refused) {
    expect_refused("this librashader is a version the game can't use (it needs ABI 2)", kDir + "/sys/librashader.so");
}

// One missing entry point is enough to refuse the whole library at the search, so no later call
// can meet a null function.
TEST(ShaderLib, MissingEntryPoint) {
    expect_refused("this librashader lacks calls the game needs", kDir + "/noframe/librashader.so");
}

TEST(ShaderSoftware, RendererNotOpenGl) {
    SDL_Surface* surface = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();
    {
        // The inner scope ends the chain while the renderer it was given still exists.
        ShaderChain chain(renderer);
        std::string error;
        EXPECT_FALSE(chain.load(write_preset("a.slangp", ""), error));
        EXPECT_EQ(error, "shaders need Direct3D 11 or OpenGL, and the picture is drawn with software");
        EXPECT_FALSE(chain.loaded());
        EXPECT_EQ(record().preset_creates, 0);  // refused before the preset is read
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(surface);
}

TEST(ShaderSoftware, NoChainNoRun) {
    SDL_Surface* surface = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_XRGB8888);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    SDL_Texture* source = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, 4, 4);
    {
        ShaderChain chain(renderer);
        // Nothing has been loaded, so run must return null without calling into the library.
        // Callers take null to mean that the source should be drawn the ordinary way.
        EXPECT_EQ(chain.run(source, 4, 4, 8, 8, 1), nullptr);
        EXPECT_EQ(record().frames, 0);
    }
    SDL_DestroyTexture(source);
    SDL_DestroyRenderer(renderer);
    SDL_DestroySurface(surface);
}

// SDL's OpenGL renderer on a hidden window; cases skip without a display.
class ShaderGl : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, but TearDown still runs.
    // That is why every handle starts as null and is tested before it is destroyed.
    void SetUp() override {
        if (!SDL_Init(SDL_INIT_VIDEO)) GTEST_SKIP() << "no video (run under xvfb-run): " << SDL_GetError();
        window_ = SDL_CreateWindow("shader", 64, 48, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        // The driver is asked for by name, since SDL might otherwise choose another one. If the
        // window failed, renderer_ stays null and the single check below covers both failures.
        if (window_) renderer_ = SDL_CreateRenderer(window_, "opengl");
        if (!renderer_) GTEST_SKIP() << "no OpenGL renderer: " << SDL_GetError();
        target_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, 16, 8);
        ASSERT_NE(target_, nullptr);
        // These lookups come after the renderer is created, because that is what brings up the
        // OpenGL context they depend on.
        gl_get_ = reinterpret_cast<void (*)(unsigned, int*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
        gl_enabled_ = reinterpret_cast<unsigned char (*)(unsigned)>(SDL_GL_GetProcAddress("glIsEnabled"));
        gl_active_ = reinterpret_cast<void (*)(unsigned)>(SDL_GL_GetProcAddress("glActiveTexture"));
    }
    // Goes from dependent to owner: textures, renderer, window, then SDL itself. Destroying the
    // renderer first would also free its textures and leave stale pointers here. A chain declared
    // in a test body is already gone by now, so it too ends before the renderer.
    void TearDown() override {
        if (source_) SDL_DestroyTexture(source_);
        if (target_) SDL_DestroyTexture(target_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // A 4 x 2 source: each pixel its own colour.
    void make_source() {
        source_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_STREAMING, 4, 2);
        ASSERT_NE(source_, nullptr);
        // The pitch is in bytes: 4 pixels of 4 bytes make 16.
        SDL_UpdateTexture(source_, nullptr, kSource, 16);
    }

    // Draws a texture over the whole 16 x 8 target and reads the target back.
    std::vector<uint32_t> show(SDL_Texture* texture) {
        // The target stays selected after the call, which read_target relies on and the state test
        // uses to have SDL draw into a texture. A null texture gives just the black clear.
        SDL_SetRenderTarget(renderer_, target_);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        if (texture) {
            // Each source pixel covers a block of 4 x 4 (16 / 4 across, 8 / 2 down). Nearest
            // sampling keeps the block edges sharp and no blending keeps alpha out of it, so
            // colours can be compared exactly.
            SDL_SetTextureScaleMode(texture, SDL_SCALEMODE_NEAREST);
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            SDL_RenderTexture(renderer_, texture, nullptr, nullptr);
        }
        return read_target();
    }

    // Reads whatever render target is current, top row first, as 0xRRGGBB values. A failed read
    // gives an empty vector, so callers check the size before they index into it.
    std::vector<uint32_t> read_target() {
        SDL_Surface* s = SDL_RenderReadPixels(renderer_, nullptr);
        std::vector<uint32_t> out;
        if (!s) return out;
        SDL_Surface* c = SDL_ConvertSurface(s, SDL_PIXELFORMAT_XRGB8888);
        for (int y = 0; y < c->h; ++y) {
            // Rows are stepped by pitch, in bytes, because a surface row may be longer than its
            // pixels. The mask drops the unused top byte, whose value is not defined by the
            // format.
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(c->pixels) + y * c->pitch);
            for (int x = 0; x < c->w; ++x) out.push_back(row[x] & 0xFFFFFF);
        }
        SDL_DestroySurface(c);
        SDL_DestroySurface(s);
        return out;
    }

    int gl_int(unsigned name) {
        // The -1 stays in place if OpenGL rejects the name and writes nothing, so a failed query
        // can't pass for a binding of 0.
        int v = -1;
        gl_get_(name, &v);
        return v;
    }

    static constexpr uint32_t kSource[8] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                            0x808000, 0x008080, 0x800080, 0x404040};
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* target_ = nullptr;
    SDL_Texture* source_ = nullptr;
    void (*gl_get_)(unsigned, int*) = nullptr;
    unsigned char (*gl_enabled_)(unsigned) = nullptr;
    void (*gl_active_)(unsigned) = nullptr;
};

TEST_F(ShaderGl, OptionsVersionCapsAt5) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    EXPECT_TRUE(chain.loaded());
    EXPECT_EQ(lib().api_version, 7u);
    // The options version is the lower of the library's API version and 5: here 7 gives 5, and in
    // the next test 3 stays 3.
    EXPECT_EQ(record().options_version, 5u);
    EXPECT_EQ(record().glsl_version, 330);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
    chain.unload();
    EXPECT_FALSE(chain.loaded());
    // unload has to free the library's chain at once, not leave it to the destructor.
    EXPECT_EQ(record().live_chains, 0);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

// Runs against a double with API version 3. The options must not claim a version newer than the
// library knows, so 3 is passed on uncapped.
TEST_F(ShaderGl, OptionsVersionOfAnOlderLibrary) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    EXPECT_EQ(tag(), "api3");
    EXPECT_EQ(record().options_version, 3u);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

TEST_F(ShaderGl, PresetErrors) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"preset-fail line 3: unknown key\n", "line 3: unknown key"},
        {"preset-fail-silent\n", "unknown error"},
        {"chain-fail shader.slang(12): bad pass\n", "shader.slang(12): bad pass"},
        {"chain-fail-silent\n", "unknown error"},
    };
    // One chain takes all the failures in turn, so this also shows that a failed load leaves the
    // object fit for another try.
    ShaderChain chain(renderer_);
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(chain.load(write_preset("bad.slangp", c.body), error)) << c.body;
        EXPECT_EQ(error, c.error) << c.body;
        EXPECT_FALSE(chain.loaded());
    }
    std::string error;
    const fs::path missing = fs::path(::testing::TempDir()) / "no-such-preset.slangp";
    EXPECT_FALSE(chain.load(missing, error));
    EXPECT_EQ(error, "can't open preset " + missing.string());
    // Every error and text the library gave back was released through it.
    EXPECT_EQ(record().errors_made, 5);
    // Four failing cases and the missing file make 5 errors. The two silent cases carry no text,
    // which leaves 3 strings to free.
    EXPECT_EQ(record().errors_freed, 5);
    EXPECT_EQ(record().strings_freed, 3);
    // Both chain-fail cases got as far as a preset, yet none is freed here: creating a chain
    // consumes the preset even when it fails, and freeing it afterwards would be a second free.
    EXPECT_EQ(record().preset_frees, 0);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

// A failed load doesn't fall back to the preset that worked before. The old chain is freed, run
// returns null, and the frame count stays at the 1 from before the failure.
TEST_F(ShaderGl, FailedLoadLeavesNoChain) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    make_source();
    ASSERT_NE(chain.run(source_, 4, 2, 8, 4, 1), nullptr);
    EXPECT_FALSE(chain.load(write_preset("bad.slangp", "preset-fail nope\n"), error));
    EXPECT_FALSE(chain.loaded());
    EXPECT_EQ(record().live_chains, 0);
    EXPECT_EQ(chain.run(source_, 4, 2, 8, 4, 2), nullptr);
    EXPECT_EQ(record().frames, 1);
    EXPECT_EQ(record().bad_calls, 0) << record().first_bad;
}

// The double's frame mirrors the picture left to right, which proves that the output really came
// through the library and wasn't just a copy of the source.
TEST_F(ShaderGl, MirroredFrame) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    make_source();
    SDL_Texture* out = chain.run(source_, 4, 2, 16, 8, 77);
    ASSERT_NE(out, nullptr);
    const LibraDoubleRecord& r = record();
    EXPECT_EQ(r.frame_count, 77u);
    EXPECT_EQ(r.in_image[1], 0x8058u);
    EXPECT_EQ(r.in_image[2], 4u);
    EXPECT_EQ(r.in_image[3], 2u);
    EXPECT_EQ(r.out_image[1], 0x8058u);
    EXPECT_EQ(r.out_image[2], 16u);
    EXPECT_EQ(r.out_image[3], 8u);
    EXPECT_TRUE(r.frame_tail_null);
    // Blending or clipping left on from SDL's drawing would alter what the library writes, so both
    // have to be off by the time it is called.
    EXPECT_FALSE(r.blend_at_frame);
    EXPECT_FALSE(r.scissor_at_frame);
    EXPECT_EQ(r.bad_calls, 0) << r.first_bad;
    const std::vector<uint32_t> picture = show(out);
    ASSERT_EQ(picture.size(), 16u * 8u);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Only the column is reversed. At x 13, y 5 the block is column 3, row 1, so the index
            // is 4 + 3 - 3 = 4, or 0x808000. The row is not reversed, so a picture that came out
            // upside down would fail too.
            EXPECT_EQ(picture[y * 16 + x], kSource[(y / 4) * 4 + 3 - x / 4]) << x << "," << y;
        }
    }
}

// SDL remembers the OpenGL state it last set and skips calls it thinks are redundant. Whatever the
// chain and the library change must therefore be put back, or SDL's next draw would use the wrong
// state. The test compares bindings first and then checks a real draw.
TEST_F(ShaderGl, StateRestoredAndSdlStillBlends) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    make_source();
    show(nullptr);  // SDL now draws into the target's framebuffer
    // SDL queues its drawing; the flush makes sure that its OpenGL calls have been issued before
    // the bindings are read.
    SDL_FlushRenderer(renderer_);
    const unsigned kBindings[] = {0x8CA6, 0x8CAA, 0x8B8D, 0x85B5, 0x8894, 0x84E0};
    std::vector<int> before;
    for (unsigned b : kBindings) before.push_back(gl_int(b));
    // If this were 0, a chain that simply bound 0 at the end would pass the comparison without
    // restoring anything.
    EXPECT_NE(before[0], 0);
    ASSERT_NE(chain.run(source_, 4, 2, 16, 8, 1), nullptr);
    for (size_t i = 0; i < std::size(kBindings); ++i) EXPECT_EQ(gl_int(kBindings[i]), before[i]) << std::hex << kBindings[i];
    EXPECT_EQ(gl_int(0x8A28), 0);  // GL_UNIFORM_BUFFER_BINDING
    EXPECT_EQ(gl_int(0x88EF), 0);  // GL_PIXEL_UNPACK_BUFFER_BINDING
    EXPECT_EQ(gl_enabled_(0x8DB9), 0);
    for (unsigned unit = 0; unit < 16; ++unit) {
        // Sampler bindings belong to a texture unit, so each unit has to be made active to be
        // asked. This disturbs the very state under test, so the unit saved as the last entry of
        // before is set again after the loop.
        gl_active_(0x84C0 + unit);
        EXPECT_EQ(gl_int(0x8919), 0) << "sampler on unit " << unit;  // GL_SAMPLER_BINDING
    }
    gl_active_(static_cast<unsigned>(before[5]));

    // SDL's next blended draw: half white over black.
    SDL_SetRenderTarget(renderer_, target_);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    // White at alpha 128 over black gives 255 * 128 / 255 = 128. Had the chain left blending off
    // behind SDL's back, the result would be 255. The tolerance of 2 allows for rounding.
    SDL_SetRenderDrawColor(renderer_, 255, 255, 255, 128);
    SDL_RenderFillRect(renderer_, nullptr);
    const std::vector<uint32_t> picture = read_target();
    ASSERT_FALSE(picture.empty());
    const int green = (picture[0] >> 8) & 0xFF;
    EXPECT_NEAR(green, 128, 2);
}

TEST_F(ShaderGl, NoDirectStateAccessBelow45) {
    // Installed before load, since that is when the message is logged. The exact text expects the
    // context to report version 3.3.
    LogCapture log;
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    EXPECT_TRUE(log.has("Shader: OpenGL 3.3 (no direct state access: no shader cache)"));
    EXPECT_FALSE(record().use_dsa);
}

TEST_F(ShaderGl, OutputSize) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    make_source();
    // A zero or negative size is turned down before the library is called, as the frame count of 0
    // below confirms.
    EXPECT_EQ(chain.run(source_, 4, 2, 0, 8, 1), nullptr);
    EXPECT_EQ(chain.run(source_, 4, 2, 16, 0, 1), nullptr);
    EXPECT_EQ(chain.run(source_, 4, 2, -3, 8, 1), nullptr);
    EXPECT_EQ(record().frames, 0);
    SDL_Texture* a = chain.run(source_, 4, 2, 16, 8, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(chain.run(source_, 4, 2, 16, 8, 2), a);  // same size: the same texture
    // A new size has to reach both the returned texture and the image description given to the
    // library, so both are checked.
    SDL_Texture* b = chain.run(source_, 4, 2, 8, 4, 3);
    ASSERT_NE(b, nullptr);
    float w = 0, h = 0;
    SDL_GetTextureSize(b, &w, &h);
    EXPECT_EQ(w, 8.0f);
    EXPECT_EQ(h, 4.0f);
    EXPECT_EQ(record().out_image[2], 8u);
    EXPECT_EQ(record().out_image[3], 4u);
}

// A frame that fails is not a failed load: run returns null and logs the library's text, but the
// chain stays loaded. The error object must still be freed.
TEST_F(ShaderGl, FailingFrame) {
    LogCapture log;
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("frame.slangp", "frame-fail pass 2 lost its target\n"), error)) << error;
    make_source();
    EXPECT_EQ(chain.run(source_, 4, 2, 16, 8, 1), nullptr);
    EXPECT_TRUE(log.has("Shader: a frame failed: pass 2 lost its target"));
    EXPECT_TRUE(chain.loaded());
    EXPECT_EQ(record().errors_made, record().errors_freed);
    // SDL draws normally afterwards.
    const std::vector<uint32_t> picture = show(source_);
    ASSERT_EQ(picture.size(), 16u * 8u);
    EXPECT_EQ(picture[0], kSource[0]);
    EXPECT_EQ(picture[15 + 7 * 16], kSource[7]);
}

// Left half red, right half blue.
FrameBuffer halves() {
    FrameBuffer f;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) f.pixels[y * 320 + x] = x < 160 ? 1 : 2;
    }
    f.palette[1] = 0xFF0000;
    f.palette[2] = 0x0000FF;
    return f;
}

class PresenterGl : public ShaderGl {
protected:
    // Draws two frames blended, with scanlines and a border, into an 800 x 480
    // target: the picture is 640 x 480 at x 80, two rows per frame row.
    std::vector<uint32_t> draw(ShaderChain& chain) {
        Presenter p(renderer_);
        p.shader_chain = &chain;
        // Frame blending needs a previous frame. Both are the same, so mixing them leaves pure red
        // and blue, and the tests can compare exact colours.
        p.submit(halves());
        p.submit(halves());
        PresentSettings s;
        // Fit keeps 320 x 240 in proportion: 480 rows allow a factor of 2, so the picture is 640
        // wide and (800 - 640) / 2 = 80 is left on each side for the border.
        s.scale = ScaleMode::Fit;
        s.filter = FilterMode::Nearest;
        s.scanlines = 100;
        s.frame_blend = true;
        s.border = true;
        s.shader = true;
        SDL_Texture* target = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_XRGB8888, SDL_TEXTUREACCESS_TARGET, 800, 480);
        SDL_SetRenderTarget(renderer_, target);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        p.draw(s, 0.5, nullptr);
        std::vector<uint32_t> out = read_target();
        // The target is deselected before it is destroyed, and only after its pixels have been
        // read.
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_DestroyTexture(target);
        return out;
    }
};

TEST_F(PresenterGl, DrawsThroughTheChain) {
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("ok.slangp", "ok\n"), error)) << error;
    const std::vector<uint32_t> picture = draw(chain);
    ASSERT_EQ(picture.size(), 800u * 480u);
    // Mirrored, opaque, and no scanline rows (output rows 21 and 23 would be one).
    for (int y : {0, 20, 21, 23, 479}) {
        // The picture spans columns 80 to 719 and changes colour at 400. Column 100 is red in the
        // frame and column 700 blue, so the swapped colours show the chain's output. Scanlines are
        // set to 100, yet rows 21 and 23 are not darkened: the presenter leaves them out when the
        // chain draws.
        EXPECT_EQ(picture[y * 800 + 100], 0x0000FFu) << y;
        EXPECT_EQ(picture[y * 800 + 700], 0xFF0000u) << y;
    }
    // The chain is asked for the size of the picture, not of the whole 800 x 480 target.
    EXPECT_EQ(record().out_image[2], 640u);
    EXPECT_EQ(record().out_image[3], 480u);
    // The border is kept: the red blocks at 96 / 255 on the left, blue on the right.
    EXPECT_EQ(picture[100 * 800 + 10], 0x600000u);
    // Column 790 lies in the right border. The border keeps the frame's own order of colours, so
    // it isn't part of what the chain mirrors.
    EXPECT_EQ(picture[100 * 800 + 790], 0x000060u);
}

// When run returns null, the presenter draws the same frame without the chain. The colours are
// then in their original order and the scanlines that the chain would have replaced are back.
TEST_F(PresenterGl, DrawsNormallyWhenAFrameFails) {
    LogCapture log;
    ShaderChain chain(renderer_);
    std::string error;
    ASSERT_TRUE(chain.load(write_preset("frame.slangp", "frame-fail no output\n"), error)) << error;
    const std::vector<uint32_t> picture = draw(chain);
    ASSERT_EQ(picture.size(), 800u * 480u);
    EXPECT_TRUE(log.has("Shader: a frame failed: no output"));
    EXPECT_EQ(picture[20 * 800 + 100], 0xFF0000u);
    EXPECT_EQ(picture[20 * 800 + 700], 0x0000FFu);
    // Scanlines at full strength: the second row of each frame row is black.
    EXPECT_EQ(picture[21 * 800 + 100], 0u);
    EXPECT_EQ(picture[100 * 800 + 10], 0x600000u);
}

}  // namespace
}  // namespace korvane
