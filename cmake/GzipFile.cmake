# Compresses a file as Debian wants its manual pages and changelogs: gzip -9n, so that the
# result holds no name and no time and is the same bytes on every build.
#   cmake -DGZIP=gzip -DIN=file -DOUT=file.gz -P GzipFile.cmake
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip failed on ${IN}")
endif()
