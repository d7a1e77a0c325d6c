# Writes OUT, a header defining DDS_VERSION: the project's version and, in a git work
# tree, the commit (with -dirty for uncommitted changes). Run at every build, it rewrites
# OUT only when the text changes, so nothing is rebuilt for nothing.
set(version "${VERSION}")
find_program(GIT git)
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE} describe --always --dirty --abbrev=10
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND commit)
    set(version "${VERSION} (git ${commit})")
  endif()
endif()
set(text "#define DDS_VERSION \"${version}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
