# Run by CPack once the package's files are staged: every staged file, folder and link takes the
# source date as its time, so that the archive records no time of the build.
execute_process(COMMAND find ${CPACK_TEMPORARY_DIRECTORY} -exec touch -h -d @${CPACK_KORVALIN_SOURCE_DATE} {} +
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot set the times of the staged files in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
