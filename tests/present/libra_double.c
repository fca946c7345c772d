/* A stand-in for librashader: the calls the shader chain makes, checking what
 * they are given and recording it. A preset file asks for failures by lines:
 *   preset-fail <text> | preset-fail-silent
 *   chain-fail <text>  | chain-fail-silent
 *   frame-fail <text>
 * A frame draws the input mirrored left to right into the output. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libra_double.h"

#ifndef LIBRA_DOUBLE_API
#define LIBRA_DOUBLE_API 7
#endif
#ifndef LIBRA_DOUBLE_TAG
#define LIBRA_DOUBLE_TAG "double"
#endif

#define EXPORT __attribute__((visibility("default")))

typedef unsigned int GLenum;
typedef unsigned int GLuint;
typedef int GLint;
typedef int GLsizei;
typedef unsigned int GLbitfield;
typedef unsigned char GLboolean;
typedef char GLchar;

#define GL_TEXTURE_2D 0x0DE1
#define GL_READ_FRAMEBUFFER 0x8CA8
#define GL_DRAW_FRAMEBUFFER 0x8CA9
#define GL_COLOR_ATTACHMENT0 0x8CE0
#define GL_COLOR_BUFFER_BIT 0x4000
#define GL_NEAREST 0x2600
#define GL_ARRAY_BUFFER 0x8892
#define GL_UNIFORM_BUFFER 0x8A11
#define GL_PIXEL_UNPACK_BUFFER 0x88EC
#define GL_TEXTURE0 0x84C0
#define GL_FRAMEBUFFER_SRGB 0x8DB9
#define GL_BLEND 0x0BE2
#define GL_SCISSOR_TEST 0x0C11
#define GL_VERTEX_SHADER 0x8B31
#define GL_FRAGMENT_SHADER 0x8B30

typedef const void* (*Loader)(const char*);

/* Entry points this double calls, held per chain. Each member is named as the GL call without its
   gl prefix, because FETCH builds the looked-up name from it: BlitFramebuffer asks the loader for
   glBlitFramebuffer. */
struct Gl {
    void (*GenFramebuffers)(GLsizei, GLuint*);
    void (*DeleteFramebuffers)(GLsizei, const GLuint*);
    void (*BindFramebuffer)(GLenum, GLuint);
    void (*FramebufferTexture2D)(GLenum, GLenum, GLenum, GLuint, GLint);
    void (*BlitFramebuffer)(GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLint, GLbitfield, GLenum);
    void (*GenBuffers)(GLsizei, GLuint*);
    void (*DeleteBuffers)(GLsizei, const GLuint*);
    void (*BindBuffer)(GLenum, GLuint);
    void (*GenVertexArrays)(GLsizei, GLuint*);
    void (*DeleteVertexArrays)(GLsizei, const GLuint*);
    void (*BindVertexArray)(GLuint);
    void (*GenSamplers)(GLsizei, GLuint*);
    void (*DeleteSamplers)(GLsizei, const GLuint*);
    void (*BindSampler)(GLuint, GLuint);
    void (*ActiveTexture)(GLenum);
    void (*Enable)(GLenum);
    GLboolean (*IsEnabled)(GLenum);
    GLuint (*CreateShader)(GLenum);
    void (*ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*);
    void (*CompileShader)(GLuint);
    void (*DeleteShader)(GLuint);
    GLuint (*CreateProgram)(void);
    void (*AttachShader)(GLuint, GLuint);
    void (*LinkProgram)(GLuint);
    void (*UseProgram)(GLuint);
    void (*DeleteProgram)(GLuint);
};

struct Error {
    char* text; /* none: it has no text to give */
};

/* What a preset file asked for. chain_fail_set with an empty chain_fail means an error that
   carries no text. */
struct Preset {
    char chain_fail[128];
    bool chain_fail_set;
    char frame_fail[128];
    bool frame_fail_set;
};

/* fbo[0] is the read side and fbo[1] the draw side of the blit. frame_fail is a copy, since the
   preset it comes from is freed while the chain is made. */
struct Chain {
    struct Gl gl;
    GLuint fbo[2];
    GLuint buffer;
    GLuint vertex_array;
    GLuint sampler;
    GLuint program;
    char frame_fail[128];
    bool frame_fail_set;
};

struct Image {
    uint32_t handle;
    uint32_t format;
    uint32_t width;
    uint32_t height;
};

/* The fields fill 16 bytes with no gaps: version at 0, glsl_version at 8, use_dsa at 10 and rest
   at 11 to 15. rest gives a name to bytes the caller's own struct may hold as padding, so that
   they can be checked. */
struct Options {
    uint64_t version;
    uint16_t glsl_version;
    bool use_dsa;
    uint8_t rest[5];
};

static struct LibraDoubleRecord record;

#define MAX_ISSUED 64
/* Addresses handed out and not yet given back: errors, their texts, presets and chains share the
   one table, with NULL marking a free place. A pointer issued while all 64 places are taken isn't
   entered, so later checks turn it down. */
static void* issued[MAX_ISSUED];

static void issue(void* p) {
    for (int i = 0; i < MAX_ISSUED; ++i) {
        if (!issued[i]) {
            issued[i] = p;
            return;
        }
    }
}

static bool take_back(void* p) {
    /* Without this, NULL would match the first free place and count as issued. */
    if (!p) return false;
    for (int i = 0; i < MAX_ISSUED; ++i) {
        if (issued[i] == p) {
            issued[i] = NULL;
            return true;
        }
    }
    return false;
}

static bool was_issued(const void* p) {
    if (!p) return false;
    for (int i = 0; i < MAX_ISSUED; ++i) {
        if (issued[i] == p) return true;
    }
    return false;
}

static void bad(const char* what) {
    /* The count goes up for each bad call, but the text is written only when it was 0, so
       first_bad keeps the earliest one. */
    if (record.bad_calls++ == 0) snprintf(record.first_bad, sizeof record.first_bad, "%s", what);
}

/* The text is copied, so callers may pass a local buffer that ends with their call. NULL makes an
   error without text, for which libra_error_write gives 1. */
static struct Error* make_error(const char* text) {
    struct Error* e = calloc(1, sizeof *e);
    if (text) e->text = strdup(text);
    issue(e);
    record.errors_made++;
    return e;
}

/* "word" alone or "word <text>" on a line of the preset. */
static bool find_word(const char* body, const char* word, char* text, size_t size) {
    const size_t n = strlen(word);
    for (const char* line = body; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        /* The character after the word must end it. So preset-fail doesn't match a line
           preset-fail-silent, where a hyphen follows. */
        if (strncmp(line, word, n) != 0 || (line[n] != ' ' && line[n] != '\n' && line[n] != '\0')) continue;
        const char* start = line[n] == ' ' ? line + n + 1 : line + n;
        size_t len = strcspn(start, "\n");
        /* Longer text is cut to leave room for the terminator: a size of 128 keeps 127 characters. */
        if (len >= size) len = size - 1;
        memcpy(text, start, len);
        text[len] = '\0';
        return true;
    }
    return false;
}

EXPORT struct LibraDoubleRecord* libra_double_record(void) { return &record; }
EXPORT const char* libra_double_tag(void) { return LIBRA_DOUBLE_TAG; }

EXPORT size_t libra_instance_abi_version(void) {
    /* Read at each call, so a test can change the answer without another build of the library.
       Without the variable it is 2; text that is no number gives 0. */
    const char* abi = getenv("LIBRA_DOUBLE_ABI");
    return abi ? (size_t)strtoul(abi, NULL, 10) : 2;
}

EXPORT size_t libra_instance_api_version(void) { return LIBRA_DOUBLE_API; }

EXPORT struct Error* libra_preset_create(const char* filename, struct Preset** out) {
    record.preset_creates++;
    if (!filename || !out) {
        bad("preset_create: no file name or no out");
        return make_error("bad arguments");
    }
    if (*out) bad("preset_create: out handle not none");
    FILE* f = fopen(filename, "rb");
    if (!f) {
        char text[600];
        snprintf(text, sizeof text, "can't open preset %s", filename);
        return make_error(text);
    }
    char body[4096];
    /* At most 4095 bytes are read, which leaves a byte for the terminator find_word needs; lines
       beyond that have no effect. */
    size_t got = fread(body, 1, sizeof body - 1, f);
    body[got] = '\0';
    fclose(f);
    char text[128];
    if (find_word(body, "preset-fail-silent", text, sizeof text)) return make_error(NULL);
    if (find_word(body, "preset-fail", text, sizeof text)) return make_error(text);
    struct Preset* p = calloc(1, sizeof *p);
    if (find_word(body, "chain-fail-silent", text, sizeof text)) {
        p->chain_fail_set = true;
        p->chain_fail[0] = '\0';
    } else if (find_word(body, "chain-fail", p->chain_fail, sizeof p->chain_fail)) {
        p->chain_fail_set = true;
    }
    /* A bare frame-fail still sets the flag, and the frame's error then has an empty text rather
       than none. */
    p->frame_fail_set = find_word(body, "frame-fail", p->frame_fail, sizeof p->frame_fail);
    issue(p);
    *out = p;
    return NULL;
}

EXPORT struct Error* libra_preset_free(struct Preset** preset) {
    record.preset_frees++;
    /* The address must leave the table before free, since a later calloc may hand out the same one
       and issue it anew. */
    if (!preset || !take_back(*preset)) {
        bad("preset_free: not a preset it issued");
        return NULL;
    }
    free(*preset);
    *preset = NULL;
    return NULL;
}

EXPORT int32_t libra_error_write(struct Error* error, char** out) {
    if (!was_issued(error) || !out) {
        bad("error_write: not an error it issued");
        return 1;
    }
    /* A silent error is a proper case, not a misuse, so it gives 1 without a bad call. */
    if (!error->text) return 1;
    *out = strdup(error->text);
    /* The text is a separate copy: it outlives the error and has to go back through
       libra_error_free_string. */
    issue(*out);
    return 0;
}

EXPORT int32_t libra_error_free_string(char** text) {
    if (!text || !take_back(*text)) {
        bad("error_free_string: not a text it issued");
        return 1;
    }
    free(*text);
    *text = NULL;
    record.strings_freed++;
    return 0;
}

EXPORT int32_t libra_error_free(struct Error** error) {
    if (!error || !take_back(*error)) {
        bad("error_free: not an error it issued");
        return 1;
    }
    free((*error)->text);
    free(*error);
    *error = NULL;
    record.errors_freed++;
    return 0;
}

/* Expects loader, gl and ok in the calling function. The address is copied as bytes because ISO C
   has no conversion from an object pointer to a function pointer. ok stays false once a lookup
   fails, though the rest are still fetched. */
#define FETCH(name)                            \
    do {                                       \
        const void* f = loader("gl" #name);    \
        memcpy(&gl->name, &f, sizeof f);       \
        ok &= f != NULL;                       \
    } while (0)

static bool fetch_gl(Loader loader, struct Gl* gl) {
    bool ok = true;
    FETCH(GenFramebuffers);
    FETCH(DeleteFramebuffers);
    FETCH(BindFramebuffer);
    FETCH(FramebufferTexture2D);
    FETCH(BlitFramebuffer);
    FETCH(GenBuffers);
    FETCH(DeleteBuffers);
    FETCH(BindBuffer);
    FETCH(GenVertexArrays);
    FETCH(DeleteVertexArrays);
    FETCH(BindVertexArray);
    FETCH(GenSamplers);
    FETCH(DeleteSamplers);
    FETCH(BindSampler);
    FETCH(ActiveTexture);
    FETCH(Enable);
    FETCH(IsEnabled);
    FETCH(CreateShader);
    FETCH(ShaderSource);
    FETCH(CompileShader);
    FETCH(DeleteShader);
    FETCH(CreateProgram);
    FETCH(AttachShader);
    FETCH(LinkProgram);
    FETCH(UseProgram);
    FETCH(DeleteProgram);
    return ok;
}

/* The program is there for disturb to make current; the picture itself comes from a blit and uses
   no shader. */
static GLuint make_program(const struct Gl* gl) {
    static const char* vs = "#version 330\nvoid main() { gl_Position = vec4(0.0); }\n";
    static const char* fs = "#version 330\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint v = gl->CreateShader(GL_VERTEX_SHADER);
    GLuint f = gl->CreateShader(GL_FRAGMENT_SHADER);
    gl->ShaderSource(v, 1, &vs, NULL);
    gl->ShaderSource(f, 1, &fs, NULL);
    gl->CompileShader(v);
    gl->CompileShader(f);
    GLuint p = gl->CreateProgram();
    gl->AttachShader(p, v);
    gl->AttachShader(p, f);
    gl->LinkProgram(p);
    /* Deleting an attached shader only marks it; GL keeps it until the program goes, so
       libra_gl_filter_chain_free has just the program to delete. */
    gl->DeleteShader(v);
    gl->DeleteShader(f);
    return p;
}

/* Leaves the state a real filter chain may leave behind. */
static void disturb(const struct Chain* c) {
    /* Runs at the end of chain creation and of a successful frame, so a caller that counts on its
       earlier bindings, active texture unit or sRGB switch can be caught out. */
    const struct Gl* gl = &c->gl;
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, c->fbo[0]);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, c->fbo[1]);
    gl->UseProgram(c->program);
    gl->BindVertexArray(c->vertex_array);
    gl->BindBuffer(GL_ARRAY_BUFFER, c->buffer);
    gl->BindBuffer(GL_UNIFORM_BUFFER, c->buffer);
    gl->BindBuffer(GL_PIXEL_UNPACK_BUFFER, c->buffer);
    gl->ActiveTexture(GL_TEXTURE0 + 5);
    gl->BindSampler(3, c->sampler);
    gl->BindSampler(15, c->sampler);
    gl->Enable(GL_FRAMEBUFFER_SRGB);
}

EXPORT struct Error* libra_gl_filter_chain_create(struct Preset** preset, Loader loader,
                                                 const struct Options* options, struct Chain** out) {
    record.chain_creates++;
    if (!preset || !was_issued(*preset)) {
        bad("chain_create: not the address of a preset it issued");
        return make_error("bad preset");
    }
    if (!options || !out || !loader) {
        bad("chain_create: no options, out or loader");
        return make_error("bad arguments");
    }
    for (int i = 0; i < 5; ++i) {
        if (options->rest[i] != 0) bad("chain_create: options bytes 11 to 15 not zero");
    }
    record.options_version = options->version;
    record.glsl_version = options->glsl_version;
    record.use_dsa = options->use_dsa;
    /* The real library takes the preset over. */
    struct Preset* p = *preset;
    /* From here the preset belongs to this call whatever follows: even a chain that fails to build
       uses it up and leaves the caller's handle NULL. The argument errors above leave it with the
       caller. */
    take_back(p);
    *preset = NULL;
    const bool fail = p->chain_fail_set;
    char fail_text[128];
    memcpy(fail_text, p->chain_fail, sizeof fail_text);
    struct Chain* c = calloc(1, sizeof *c);
    c->frame_fail_set = p->frame_fail_set;
    memcpy(c->frame_fail, p->frame_fail, sizeof c->frame_fail);
    free(p);
    if (fail) {
        free(c);
        return make_error(fail_text[0] ? fail_text : NULL);
    }
    if (!fetch_gl(loader, &c->gl)) {
        free(c);
        return make_error("an OpenGL call is missing");
    }
    /* From here on an OpenGL context has to be current; the requested failures and a missing entry
       point return before any GL object exists. */
    c->gl.GenFramebuffers(2, c->fbo);
    c->gl.GenBuffers(1, &c->buffer);
    c->gl.GenVertexArrays(1, &c->vertex_array);
    c->gl.GenSamplers(1, &c->sampler);
    c->program = make_program(&c->gl);
    disturb(c);
    /* Issued last, so that only a complete chain passes was_issued. */
    issue(c);
    record.live_chains++;
    *out = c;
    return NULL;
}

#ifndef LIBRA_DOUBLE_NO_FRAME
EXPORT struct Error* libra_gl_filter_chain_frame(struct Chain** chain, size_t frame_count, struct Image image,
                                                struct Image out, const void* viewport, const float* mvp,
                                                const void* options) {
    record.frames++;
    if (!chain || !was_issued(*chain)) {
        bad("chain_frame: not the address of a chain it issued");
        return make_error("bad chain");
    }
    const struct Chain* c = *chain;
    record.frame_count = frame_count;
    record.in_image[0] = image.handle;
    record.in_image[1] = image.format;
    record.in_image[2] = image.width;
    record.in_image[3] = image.height;
    record.out_image[0] = out.handle;
    record.out_image[1] = out.format;
    record.out_image[2] = out.width;
    record.out_image[3] = out.height;
    record.frame_tail_null = !viewport && !mvp && !options;
    /* Read before this call binds anything and before a requested failure returns, so the record
       holds the state the caller came with. */
    record.blend_at_frame = c->gl.IsEnabled(GL_BLEND) != 0;
    record.scissor_at_frame = c->gl.IsEnabled(GL_SCISSOR_TEST) != 0;
    /* A failing frame draws nothing and doesn't call disturb. */
    if (c->frame_fail_set) return make_error(c->frame_fail);
    const struct Gl* gl = &c->gl;
    gl->BindFramebuffer(GL_READ_FRAMEBUFFER, c->fbo[0]);
    gl->FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image.handle, 0);
    gl->BindFramebuffer(GL_DRAW_FRAMEBUFFER, c->fbo[1]);
    gl->FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out.handle, 0);
    /* The target's x runs from out.width down to 0, which mirrors the picture: with both 320 wide,
       source column 0 lands in column 319. y runs the same way on both sides. */
    gl->BlitFramebuffer(0, 0, (GLint)image.width, (GLint)image.height, (GLint)out.width, 0, 0, (GLint)out.height,
                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
    disturb(c);
    return NULL;
}
#endif

EXPORT struct Error* libra_gl_filter_chain_free(struct Chain** chain) {
    record.chain_frees++;
    if (!chain || !take_back(*chain)) {
        bad("chain_free: not the address of a chain it issued");
        return NULL;
    }
    struct Chain* c = *chain;
    /* Uses the chain's own entry points, so the context must still be current when it is freed. */
    c->gl.DeleteFramebuffers(2, c->fbo);
    c->gl.DeleteBuffers(1, &c->buffer);
    c->gl.DeleteVertexArrays(1, &c->vertex_array);
    c->gl.DeleteSamplers(1, &c->sampler);
    c->gl.DeleteProgram(c->program);
    free(c);
    *chain = NULL;
    record.live_chains--;
    return NULL;
}
