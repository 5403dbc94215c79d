# Turns a file into a C++ string literal of "\xNN" escapes, byte for byte.
# A string literal compiles far faster than a byte-array initializer, and the
# escapes keep every byte (line ends, zero bytes) exactly as in the file.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=SYMBOL -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
# Break the literal into lines of 64 bytes so editors and compilers stay happy.
string(REPEAT "\\\\x.." 64 line)
string(REGEX REPLACE "(${line})" "\\1\"\n\"" escaped "${escaped}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <cstddef>\n"
  "extern const char ${NAME}[];\n"
  "extern const std::size_t ${NAME}_LEN;\n"
  "const char ${NAME}[] =\n\"${escaped}\";\n"
  "const std::size_t ${NAME}_LEN = sizeof ${NAME} - 1;\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
