# Writes a UTF-8 text as a text of the DOS ZIP: code page 437, CR LF line ends.
#   cmake -DICONV=iconv -DIN=text.utf8 -DOUT=TEXT.TXT -P ToCodePage437.cmake
# A character that code page 437 does not have fails the build (iconv without -c stops at
# it), rather than being dropped or replaced; OUT is then not left behind.
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT}.utf8 "${text}")
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP437 ${OUT}.utf8
                OUTPUT_FILE ${OUT} RESULT_VARIABLE result ERROR_VARIABLE errors)
file(REMOVE ${OUT}.utf8)
if(NOT result EQUAL 0 OR errors)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "${IN} has a character that code page 437 does not have: ${errors}")
endif()
