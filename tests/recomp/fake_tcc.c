/* A stand-in for libtcc with scripted behaviour, to reach the compiler
   host's failure paths. The source text picks the behaviour:
   "two diagnostics", "silent failure", "relocation diagnostic",
   "silent relocation"; anything else compiles. Built once per variant:
   FAKE_NO_GET_SYMBOL leaves out tcc_get_symbol, FAKE_NO_STATE makes tcc_new fail. */
#include <stdlib.h>
#include <string.h>

typedef void (*error_fn)(void* opaque, const char* message);

struct fake_state {
    void* opaque;
    error_fn fn;
    int relocate_result;
    int diagnose_on_relocate;
};

int fake_tcc_deletes = 0;
int fake_tcc_symbols = 0;

void* tcc_new(void) {
#ifdef FAKE_NO_STATE
    return 0;
#else
    return calloc(1, sizeof(struct fake_state));
#endif
}

void tcc_delete(void* s) {
    ++fake_tcc_deletes;
    free(s);
}

void tcc_set_error_func(void* s, void* opaque, error_fn fn) {
    ((struct fake_state*)s)->opaque = opaque;
    ((struct fake_state*)s)->fn = fn;
}

void tcc_set_options(void* s, const char* options) {
    (void)s;
    (void)options;
}

int tcc_set_output_type(void* s, int type) {
    (void)s;
    return type == 1 ? 0 : -1;
}

int tcc_compile_string(void* s, const char* source) {
    struct fake_state* f = (struct fake_state*)s;
    if (strcmp(source, "two diagnostics") == 0) {
        f->fn(f->opaque, "first: bad");
        f->fn(f->opaque, "second: worse");
        return -1;
    }
    if (strcmp(source, "silent failure") == 0) return -1;
    if (strcmp(source, "relocation diagnostic") == 0) {
        f->relocate_result = -1;
        f->diagnose_on_relocate = 1;
    }
    if (strcmp(source, "silent relocation") == 0) f->relocate_result = -1;
    return 0;
}

int tcc_add_symbol(void* s, const char* name, const void* address) {
    (void)s;
    (void)name;
    (void)address;
    ++fake_tcc_symbols;
    return 0;
}

int tcc_relocate(void* s) {
    struct fake_state* f = (struct fake_state*)s;
    if (f->diagnose_on_relocate) f->fn(f->opaque, "undefined symbol 'missing'");
    return f->relocate_result;
}

#ifndef FAKE_NO_GET_SYMBOL
void* tcc_get_symbol(void* s, const char* name) {
    (void)s;
    return strcmp(name, "present") == 0 ? (void*)&fake_tcc_deletes : 0;
}
#endif
