# Turns a file into a C++ string literal of "\xNN" escapes, byte for byte, with the
# response header that answers with it laid right before it, so that one send from
# the program's own bytes (or its file) carries both.
# A string literal compiles far faster than a byte-array initializer, and the
# escapes keep every byte (line ends, zero bytes) exactly as in the file.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=SYMBOL -DCONTENT_TYPE_HEX=hex -P embed.cmake
# (the content type in hex, as string(HEX) gives it)
file(SIZE "${INPUT}" length)
# The header format of server/response.cpp's format_header; a unit test holds the two together.
string(HEX "HTTP/1.1 200 OK\r\nContent-Type: " before_type)
string(HEX "\r\nContent-Length: ${length}\r\nConnection: close\r\n\r\n" after_type)
set(header_hex "${before_type}${CONTENT_TYPE_HEX}${after_type}")
string(LENGTH "${header_hex}" header_length)
math(EXPR header_length "${header_length} / 2")
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${header_hex}${hex}")
# Break the literal into lines of 64 bytes so editors and compilers stay happy.
string(REPEAT "\\\\x.." 64 line)
string(REGEX REPLACE "(${line})" "\\1\"\n\"" escaped "${escaped}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; edit that file instead.\n"
  "#include <cstddef>\n"
  "extern const char ${NAME}_ANSWER[];\n"
  "extern const std::size_t ${NAME}_HEADER_LEN;\n"
  "extern const char* const ${NAME};\n"
  "extern const std::size_t ${NAME}_LEN;\n"
  "const char ${NAME}_ANSWER[] =\n\"${escaped}\";\n"
  "const std::size_t ${NAME}_HEADER_LEN = ${header_length};\n"
  "const char* const ${NAME} = ${NAME}_ANSWER + ${header_length};\n"
  "const std::size_t ${NAME}_LEN = sizeof ${NAME}_ANSWER - 1 - ${header_length};\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
