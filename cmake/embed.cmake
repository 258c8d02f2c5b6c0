# Turns a file into a C++ source that defines a std::string_view over its bytes.
# Usage: cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P embed.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace qv7 {\n\nnamespace {\nconstexpr char kData[] = {\n  ${bytes} '\\0'};\n}  // namespace\n\nextern const std::string_view ${SYMBOL};\nconst std::string_view ${SYMBOL}(kData, ${size});\n\n}  // namespace qv7\n")
