# Generates a C++ source that holds text files as byte arrays, with every
# line ending turned into CR LF (the form the program stores and serves).
# Run as: cmake -DIN_DIR=<dir> -DOUT=<file.cpp> -DNAMES=<a,b> -DFUNCTION=<name>
#               -DHEADER=<include> -P EmbedFiles.cmake
# The source defines `const std::vector<TEmbeddedFile>& FUNCTION()`.
string(REPLACE "," ";" NAMES "${NAMES}")
set(body "// Generated at build time. Do not edit.\n#include <vector>\n\n#include \"${HEADER}\"\n\nnamespace quorin {\nnamespace {\n")
set(entries "")
set(index 0)
foreach(name IN LISTS NAMES)
  file(READ "${IN_DIR}/${name}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}.tmp" "${text}")
  file(READ "${OUT}.tmp" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char kFile${index}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE "${OUT}.tmp")
string(APPEND body "}  // namespace\n\nconst std::vector<TEmbeddedFile>& ${FUNCTION}() {\n  static const std::vector<TEmbeddedFile> files = {\n${entries}  };\n  return files;\n}\n\n}  // namespace quorin\n")
file(WRITE "${OUT}" "${body}")
