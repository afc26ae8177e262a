# Renders a manual page as the text of the Windows ZIP: its Windows sections (the register
# win), plain ASCII, CR LF line ends.
#   cmake -DGROFF=groff -DIN=page.1 -DOUT=page.txt -P ManToText.cmake
# ASCII reads the same in Notepad, whatever the ANSI code page, and with type in a console of
# any OEM code page; -P-cbou: no escape sequences, no overstriking.
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou -rwin=1 ${IN}
                OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR errors)
  message(FATAL_ERROR "groff failed on ${IN}: ${errors}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
