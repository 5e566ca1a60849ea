# Writes a C++ source that holds the PEM root bundle INPUT as one raw string literal (OUTPUT).
# Run with `cmake -DINPUT=... -DOUTPUT=... -P embed_ca_bundle.cmake`; a raw literal keeps this
# to a plain read and write, so the step costs well under a second.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Root certificate bundle ${INPUT} not found (Debian package ca-certificates)")
endif()
file(READ "${INPUT}" pem)
string(FIND "${pem}" ")larkfetch_roots\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the literal's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include \"net/ca_bundle.hpp\"\n\n"
  "namespace larkfetch {\n\n"
  "namespace {\n"
  "constexpr char kRoots[] = R\"larkfetch_roots(${pem})larkfetch_roots\";\n"
  "}  // namespace\n\n"
  "std::string_view builtin_root_certificates() { return {kRoots, sizeof(kRoots) - 1}; }\n\n"
  "}  // namespace larkfetch\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
