# The instruction-semantics headers, embedded as text for the recompiler. The
# text is generated at build time from the header file itself, so the embedded
# copy can never drift from what the interpreters compile.
#
# Run as a script (cmake -P) this file writes one such source:
#   -DINPUT=<header> -DOUTPUT=<.cpp> -DFUNCTION=<name in korvane::recomp>
if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" _hex HEX)
  string(LENGTH "${_hex}" _digits)
  math(EXPR _bytes "${_digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _body "${_hex}")
  file(WRITE "${OUTPUT}.tmp"
    "// Generated from ${INPUT}; do not edit.\n"
    "namespace korvane::recomp {\n"
    "namespace {\n"
    "const unsigned char kText[${_bytes} + 1] = {\n    ${_body}0};\n"
    "}  // namespace\n"
    "const char* ${FUNCTION}() { return reinterpret_cast<const char*>(kText); }\n"
    "}  // namespace korvane::recomp\n")
  file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
  return()
endif()

set(KORVANE_SEM_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# korvane_sem_text(TARGET HEADER FUNCTION): adds to TARGET a generated source
# defining `const char* korvane::recomp::FUNCTION()`, the text of HEADER.
function(korvane_sem_text target header function)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${header} -DOUTPUT=${out} -DFUNCTION=${function}
            -P "${KORVANE_SEM_TEXT_SCRIPT}"
    DEPENDS "${header}" "${KORVANE_SEM_TEXT_SCRIPT}"
    COMMENT "Embedding ${header}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
