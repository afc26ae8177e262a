# Writes a text for Windows: a manual page rendered as plain text (GROFF set), or a text file as
# it is (GROFF unset); either way with CR LF line ends.
#   cmake [-DGROFF=groff] -DIN=file -DOUT=file -P ManToText.cmake
if(GROFF)
  # UTF-8 (the pages hold letters such as é); -P-cbou: no escape sequences, no overstriking.
  execute_process(COMMAND ${GROFF} -t -man -Tutf8 -P-cbou ${IN}
                  OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors)
    message(FATAL_ERROR "groff failed on ${IN}: ${errors}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
